// The adapter on the simulated board: driver loading, open and close, byte transport, MPSSE
// set-up and GPIO writes.
#include "sim_fixture.h"

using testing::ElementsAre;
using testing::IsEmpty;

using AdapterTest = SimTest;

// ---- Driver loading, open, close --------------------------------------------------------------

TEST_F(AdapterTest, CompleteLibraryLoadsSilentlyAndFillsEverySlot) {
    // SetUp loaded it already and checked the result and the log; a second engine shows the slots.
    RecordingEngine second;
    EXPECT_EQ(second.LoadFTLib(), 0u);
    EXPECT_TRUE(second.isDriverLoaded());
    EXPECT_THAT(second.log, IsEmpty());
    // The trace stays empty because loading looks up entry points without calling one, so a driver
    // call made during loading would show here.
    EXPECT_THAT(traceFunctions(), IsEmpty());
}

TEST_F(AdapterTest, OpenPassesTheIndexAndReturnsTheDriversStatusSilently) {
    addTarnBoard("TA01");
    EXPECT_EQ(engine.OpenDevice(1), 0u);
    EXPECT_TRUE(engine.isDeviceOpen());
    engine.CloseDevice();
    // The count starts when the fault is armed: the open that succeeded above does not use it up,
    // so 1 means the next FT_Open.
    tsim_fail_call("FT_Open", 1, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(engine.OpenDevice(0), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    const std::vector<SimCall> opens = callsOf("FT_Open");
    // A call that the simulator fails is traced too, so both opens are here and their indexes can
    // be compared.
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].args[0], 1u);
    EXPECT_EQ(opens[1].args[0], 0u);
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST_F(AdapterTest, CloseClosesOnceAndDestructionClosesAnOpenDevice) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    engine.CloseDevice();
    // The second close finds no open device and must not reach the driver, which the single
    // FT_Close below proves.
    engine.CloseDevice();
    EXPECT_FALSE(engine.isDeviceOpen());
    EXPECT_EQ(callsOf("FT_Close").size(), 1u);

    {
        // An engine that loaded the library but opened nothing goes out of scope here, and its
        // destructor must add no FT_Close: the count stays at 1.
        RecordingEngine idle;
        ASSERT_EQ(idle.LoadFTLib(), 0u);
    }
    EXPECT_EQ(callsOf("FT_Close").size(), 1u);
    {
        // This engine is destroyed with its device still open, so the destructor itself has to
        // make the second FT_Close.
        RecordingEngine open;
        ASSERT_EQ(open.LoadFTLib(), 0u);
        ASSERT_EQ(open.OpenDevice(0), 0u);
    }
    EXPECT_EQ(callsOf("FT_Close").size(), 2u);
}

// ---- Byte transport ---------------------------------------------------------------------------

TEST_F(AdapterTest, WriteByteReportsFailedAndShortWrites) {
    plugAndOpenBoard();
    EXPECT_EQ(engine.WriteByte(0x87), 0u);
    // The driver reports success but 0 bytes moved. WriteByte has to notice the count and make the
    // FT_IO_ERROR itself, with a log line different from that of a failed call.
    tsim_short_count("FT_Write", 1, 0);
    EXPECT_EQ(engine.WriteByte(0x87), static_cast<FT_STATUS>(FT_IO_ERROR));
    // The next write first sets the bridge up again, with one write of its own.
    tsim_fail_call("FT_Write", 2, FT_IO_ERROR + 6);
    // FT_IO_ERROR + 6 differs from the status a short write gets, so this shows that the driver's
    // own status is handed through.
    EXPECT_EQ(engine.WriteByte(0x87), static_cast<FT_STATUS>(FT_IO_ERROR + 6));
    EXPECT_THAT(engine.log, ElementsAre("Error : All bytes not written..", "Error : A write to the device failed or was cut short, the device was set up again..",
                                        "Error : Call to FT_Write failed.."));
}

TEST_F(AdapterTest, ReadBytesWaitsForTheWholeCountThenReadsItInOneCall) {
    plugAndOpenBoard();
    // The length field holds the count less one, low byte first, so 0x09 0x00 asks for 10 bytes.
    // The closing 0x87 makes the bridge send its reply at once instead of holding it back until
    // the latency timer runs out.
    unsigned char frame[4] = {0x20, 0x09, 0x00, 0x87};  // clock in 10 bytes
    unsigned int moved = 0;
    ASSERT_EQ(engine.WriteBytes(frame, 4, &moved), 0u);
    EXPECT_EQ(moved, 4u);
    Bytes in(10);
    EXPECT_EQ(engine.ReadBytes(in.data(), 10, &moved), 0u);
    EXPECT_EQ(moved, 10u);
    const std::vector<SimCall> reads = callsOf("FT_Read");
    // One read of the full 10 means that ReadBytes polled the queue until everything was there and
    // did not collect the bytes piece by piece.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].args[0], 10u);
}

TEST_F(AdapterTest, ReadBytesOfNothingReadsZeroBytesAtOnce) {
    plugAndOpenBoard();
    unsigned char none[1];
    // Starting from 99 shows that ReadBytes writes the count even when there is nothing to move.
    unsigned int moved = 99;
    EXPECT_EQ(engine.ReadBytes(none, 0, &moved), 0u);
    EXPECT_EQ(moved, 0u);
    // An empty queue already satisfies a count of 0, so one query is enough, yet the FT_Read is
    // still made, with length 0.
    EXPECT_THAT(traceFunctions(), ElementsAre("FT_GetQueueStatus", "FT_Read"));
}

// Millions of queue queries on the simulated clock: the trace stays off, and an FT_Read would
// show as the injected status in place of the time-out's.
TEST_F(AdapterTest, ReadBytesGivesUpAfterTheBoundWithoutReading) {
    plugAndOpenBoard();
    tsim_trace_enable(0);
    tsim_fail_call("FT_Read", 1, FT_OTHER_ERROR);
    Bytes in(8);
    unsigned int moved = 99;
    const std::uint64_t start = tsim_time_ns();
    EXPECT_EQ(engine.ReadBytes(in.data(), 8, &moved), static_cast<FT_STATUS>(FT_IO_ERROR));
    const std::uint64_t waitedNs = tsim_time_ns() - start;
    tsim_trace_enable(1);
    // The engine's clock counts whole milliseconds.
    EXPECT_GE(waitedNs, (cd2xx::readTimeoutMs - 1) * 1000000ull);
    // No read command was sent, so the queue stays empty and the wait runs to its end. The 10 ms
    // of slack leave room for the last queries, while the lower bound gives up 1 ms because the
    // wait may begin partway through a millisecond.
    EXPECT_LT(waitedNs, (cd2xx::readTimeoutMs + 10) * 1000000ull);
    EXPECT_EQ(moved, 0u);
}

// After a failed queue query the one read still happens, with the time left as its timeout.
TEST_F(AdapterTest, ReadBytesAfterAFailedQueueQueryMakesOneBoundedRead) {
    plugAndOpenBoard();
    unsigned char frame[4] = {0x20, 0x03, 0x00, 0x87};
    unsigned int moved = 0;
    ASSERT_EQ(engine.WriteBytes(frame, 4, &moved), 0u);
    tsim_trace_clear();
    // Without a queue count ReadBytes cannot tell when the bytes are there, so it must leave the
    // waiting to FT_Read under a temporary timeout.
    tsim_fail_call("FT_GetQueueStatus", 1, FT_IO_ERROR);
    Bytes in(4);
    EXPECT_EQ(engine.ReadBytes(in.data(), 4, &moved), 0u);
    EXPECT_EQ(moved, 4u);
    EXPECT_THAT(traceFunctions(),
                ElementsAre("FT_GetQueueStatus", "FT_SetTimeouts", "FT_Read", "FT_SetTimeouts"));
    const std::vector<SimCall> timeouts = callsOf("FT_SetTimeouts");
    // A read timeout of 0 lets FT_Read block without limit, so the time left has to be passed as a
    // positive number, at most the whole bound.
    EXPECT_GT(timeouts[0].args[0], 0u);
    EXPECT_LE(timeouts[0].args[0], cd2xx::readTimeoutMs);
    EXPECT_EQ(timeouts[0].args[1], 5000u);
    // Afterwards the pair 0 and 5000 that InitMPSSE sets is put back, so the shortened timeout
    // does not leak into later reads.
    EXPECT_EQ(timeouts[1].args[0], 0u);
    EXPECT_EQ(timeouts[1].args[1], 5000u);

    // The read's own status comes back.
    tsim_fail_call("FT_GetQueueStatus", 1, FT_IO_ERROR);
    tsim_fail_call("FT_Read", 1, FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(engine.ReadBytes(in.data(), 4, &moved), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
}

TEST_F(AdapterTest, ClearReadBufferDrainsInPiecesOfItsBufferUntilEmpty) {
    plugAndOpenBoard();
    engine.ClearReadBuffer();
    EXPECT_THAT(traceFunctions(), ElementsAre("FT_GetQueueStatus"));

    unsigned char frame[4] = {0x20, 199, 0x00, 0x87};  // 200 bytes arrive
    unsigned int moved = 0;
    ASSERT_EQ(engine.WriteBytes(frame, 4, &moved), 0u);
    // The bytes arrive some time after the command is written. Draining earlier could find part of
    // them and give other read sizes.
    waitUntilQueued(200);
    engine.ClearReadBuffer();
    std::vector<std::uint64_t> asked;
    for (const SimCall& read : callsOf("FT_Read")) asked.push_back(read.args[0]);
    // 200 bytes through a 64-byte buffer make three full reads, 192 bytes, and one of the 8 that
    // remain.
    EXPECT_THAT(asked, ElementsAre(64u, 64u, 64u, 8u));
    EXPECT_EQ(callsOf("FT_GetQueueStatus").back().count, 0u);
    EXPECT_THAT(engine.log, IsEmpty());
}

// ---- MPSSE set-up -----------------------------------------------------------------------------

TEST_F(AdapterTest, InitMpsseMakesTheTenStepsWithTheirArguments) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    // Dropping the trace of the open makes calls[0] the first step of InitMPSSE, which the indexes
    // below rely on.
    tsim_trace_clear();
    EXPECT_EQ(engine.InitMPSSE(), 0u);
    const std::vector<SimCall> calls = traceCalls();
    std::vector<std::string> names;
    for (const SimCall& call : calls) names.push_back(call.function);
    EXPECT_THAT(names, ElementsAre("FT_ResetDevice", "FT_Purge", "FT_GetQueueStatus",
                                   "FT_SetUSBParameters", "FT_SetChars", "FT_SetTimeouts",
                                   "FT_SetLatencyTimer", "FT_SetFlowControl", "FT_SetBitMode",
                                   "FT_SetBitMode"));
    EXPECT_EQ(calls[1].args[0], 3u);
    EXPECT_EQ(calls[3].args[0], 65536u);
    EXPECT_EQ(calls[3].args[1], 65535u);
    // The driver gets no read timeout, so ReadBytes has to bound its own waiting. Writes are
    // limited to 5000 ms.
    EXPECT_EQ(calls[5].args[0], 0u);
    EXPECT_EQ(calls[5].args[1], 5000u);
    EXPECT_EQ(calls[6].args[0], 1u);
    EXPECT_EQ(calls[7].args[0], 0x0100u);
    EXPECT_EQ(calls[8].args[0], 0x00u);
    EXPECT_EQ(calls[8].args[1], 0x00u);
    // The mode is set twice: first a reset with mask and mode 0, then mode 0x02, the MPSSE, with
    // mask 0x03.
    EXPECT_EQ(calls[9].args[0], 0x03u);
    EXPECT_EQ(calls[9].args[1], 0x02u);
    // InitMPSSE configures the driver and sends the bridge no command bytes. The clock and the
    // pins are left to InitSPI.
    EXPECT_THAT(callsOf("FT_Write"), IsEmpty());
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST_F(AdapterTest, InitMpsseStopsAtTheFirstFailingStepWithItsLine) {
    struct Case {
        const char* function;
        // Counts calls of the same function. It matters for FT_SetBitMode, which is called twice
        // and has a log line for each call.
        unsigned nth;
        const char* line;
        std::size_t callsMade;  // including the failing one
    };
    const Case cases[] = {
        {"FT_ResetDevice", 1, "Error : FT_ResetDevice failed..", 1},
        {"FT_Purge", 1, "Error : FT_Purge failed..", 2},
        {"FT_GetQueueStatus", 1, "Error : Could not clear read buffer..", 3},
        {"FT_SetUSBParameters", 1, "Error : FT_SetUSBParameters failed..", 4},
        {"FT_SetChars", 1, "Error : FT_SetChars failed..", 5},
        {"FT_SetTimeouts", 1, "Error : FT_SetTimeouts failed..", 6},
        {"FT_SetLatencyTimer", 1, "Error : FT_SetLatencyTimer failed..", 7},
        {"FT_SetFlowControl", 1, "Error : FT_SetFlowControl failed..", 8},
        {"FT_SetBitMode", 1, "Error : MPSSE Reset failed..", 9},
        {"FT_SetBitMode", 2, "Error : Call to FT_SetBitmode with MODE failed..", 10},
    };
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // All cases share one open device, so the log and trace of the previous case must go
        // first, or the call counts would add up.
        forget();
        tsim_clear_faults();
        tsim_fail_call(c.function, c.nth, FT_IO_ERROR);
        EXPECT_EQ(engine.InitMPSSE(), static_cast<FT_STATUS>(FT_IO_ERROR));
        EXPECT_THAT(engine.log, ElementsAre(c.line));
        EXPECT_EQ(traceFunctions().size(), c.callsMade);
    }
}

TEST_F(AdapterTest, InitMpsseReadsAwayBytesLeftInTheQueueInPiecesOfEight) {
    plugAndOpenBoard();  // in MPSSE mode: a read command makes the board queue bytes
    unsigned char frame[4] = {0x20, 19, 0x00, 0x87};
    unsigned int moved = 0;
    // A length field of 19 asks for 20 bytes, which nobody reads before the set-up runs again.
    ASSERT_EQ(engine.WriteBytes(frame, 4, &moved), 0u);
    waitUntilQueued(20);
    // A reset and a purge that report success and do nothing, as when bytes come in between.
    tsim_fail_call("FT_ResetDevice", 1, FT_OK);
    tsim_fail_call("FT_Purge", 1, FT_OK);
    EXPECT_EQ(engine.InitMPSSE(), 0u);
    std::vector<std::uint64_t> asked;
    for (const SimCall& read : callsOf("FT_Read")) asked.push_back(read.args[0]);
    // The 20 bytes go in reads of 8, 8 and 4, and the set-up then carries on to both mode changes.
    EXPECT_THAT(asked, ElementsAre(8u, 8u, 4u));
    EXPECT_EQ(callsOf("FT_SetBitMode").size(), 2u);
}

TEST_F(AdapterTest, InitSpiSetsTheClockThenTheLowByte) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    ASSERT_EQ(engine.InitMPSSE(), 0u);
    tsim_trace_clear();
    EXPECT_EQ(engine.InitSPI(), 0u);
    // 0x86 sets the clock divisor, here 0, and 0x80 sets the low pins as value, then direction.
    // Direction 0x8B is 1000 1011, so pins 0, 1, 3 and 7 are outputs. Value 0xF2 is 1111 0010,
    // which drives 1 and 7 high and 0 and 3 low.
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x86, 0x00, 0x00}, Bytes{0x80, 0xF2, 0x8B}));
    EXPECT_EQ(engine.lowGPIOs().value, 0xF2);
    EXPECT_EQ(engine.lowGPIOs().direction, 0x8B);
    EXPECT_THAT(engine.log, IsEmpty());
}

TEST_F(AdapterTest, InitSpiFailuresLeaveTheShadowBytesAlone) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    ASSERT_EQ(engine.InitMPSSE(), 0u);
    tsim_trace_clear();
    tsim_fail_call("FT_Write", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.InitSPI(), static_cast<FT_STATUS>(FT_IO_ERROR));
    // A failed clock command ends InitSPI before the pin command is sent.
    EXPECT_EQ(callsOf("FT_Write").size(), 1u);
    EXPECT_THAT(engine.log, IsEmpty());
    // The next set-up first sets the bridge up again (one write), then sends its two commands.
    tsim_short_count("FT_Write", 3, 2);
    // The third write is the pin command, of which 2 of 3 bytes move. The pins are then in doubt,
    // so the shadow must stay at its values from before the set-up.
    EXPECT_EQ(engine.InitSPI(), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(engine.lowGPIOs().value, 0x00);
    EXPECT_EQ(engine.lowGPIOs().direction, 0x00);
    EXPECT_THAT(engine.log, ElementsAre("Error : A write to the device failed or was cut short, the device was set up again.."));
}

// ---- GPIO -------------------------------------------------------------------------------------

TEST_F(AdapterTest, SinglePinWritesChangeOneBitAndSendTheWholeByte) {
    plugAndOpenBoard();
    // The arguments are pin, value and direction. From 0xF2, setting bit 3 gives 0xFA, and
    // clearing bit 7 then gives 0x7A. Direction stays 0x8B, as both pins were outputs already. The
    // high byte starts at 0, so pin 2 gives 0x04 for both.
    EXPECT_EQ(engine.WriteLowGPIO(3, 1, 1), 0u);
    EXPECT_EQ(engine.WriteLowGPIO(7, 0, 1), 0u);
    EXPECT_EQ(engine.WriteHighGPIO(2, 1, 1), 0u);
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x80, 0xFA, 0x8B}, Bytes{0x80, 0x7A, 0x8B},
                                      Bytes{0x82, 0x04, 0x04}));
}

TEST_F(AdapterTest, SinglePinWritesRefuseBadArgumentsAndSendNothing) {
    plugAndOpenBoard();
    // Each row breaks one argument: a pin above 7, a value above 1, a direction above 1.
    const unsigned char bad[][3] = {{8, 1, 1}, {3, 2, 1}, {3, 1, 2}};
    for (const auto& args : bad) {
        EXPECT_EQ(engine.WriteLowGPIO(args[0], args[1], args[2]),
                  static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
        EXPECT_EQ(engine.WriteHighGPIO(args[0], args[1], args[2]),
                  static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    }
    EXPECT_THAT(writes(), IsEmpty());
    // A refused call must leave the shadow alone too, or the next valid write would send the bad
    // change along.
    EXPECT_EQ(engine.lowGPIOs().value, 0xF2);
    EXPECT_EQ(engine.lowGPIOs().direction, 0x8B);
}

// Until set-up every pin is an input, so a single-pin write before it drives only that pin.
TEST_F(AdapterTest, BeforeSetUpASinglePinWriteDrivesThatPinOnly) {
    addTarnBoard("TA01");
    ASSERT_EQ(engine.OpenDevice(0), 0u);
    ASSERT_EQ(engine.InitMPSSE(), 0u);
    tsim_trace_clear();
    EXPECT_EQ(engine.WriteLowGPIO(3, 1, 1), 0u);
    // Both shadow bytes are still 0 here, so setting bit 3 gives 0x08 as value and as direction.
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x80, 0x08, 0x08}));
}

// A failed single-pin write keeps the new state, and the next write sends it along. A short
// single-pin write is not reported.
TEST_F(AdapterTest, SinglePinWriteFailureKeepsTheNewStateForTheNextWrite) {
    plugAndOpenBoard();
    tsim_fail_call("FT_Write", 1, FT_IO_ERROR);
    EXPECT_EQ(engine.WriteLowGPIO(3, 1, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(engine.WriteLowGPIO(7, 0, 1), 0u);
    // The last write is the one to check, because the set-up after the failure puts a write of its
    // own before it. 0x7A is 0xF2 with bit 3 set by the failed call and bit 7 cleared by this one.
    EXPECT_EQ(writes().back(), (Bytes{0x80, 0x7A, 0x8B}));
    tsim_short_count("FT_Write", 1, 1);
    EXPECT_EQ(engine.WriteLowGPIO(7, 1, 1), 0u);
}

TEST_F(AdapterTest, WholeByteWritesUpdateTheShadowOnlyAfterAFullWrite) {
    plugAndOpenBoard();
    EXPECT_EQ(engine.WriteHighGPIOs(0x55, 0xF0), 0u);
    EXPECT_EQ(engine.highGPIOs().value, 0x55);
    EXPECT_EQ(engine.highGPIOs().direction, 0xF0);
    // Two of the three bytes move, so the bridge takes 0x80 0x00 and still waits for the direction
    // byte.
    tsim_short_count("FT_Write", 1, 2);
    EXPECT_EQ(engine.WriteLowGPIOs(0x00, 0xFF), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(engine.lowGPIOs().value, 0xF2);
    EXPECT_EQ(engine.lowGPIOs().direction, 0x8B);
    // The first write after the short one sets the bridge up again: clock, the low byte with the
    // flash deselected, and the two opcodes whose echo synchronises the stream.
    tsim_fail_call("FT_Write", 2, FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(engine.WriteHighGPIOs(0x00, 0x00), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    // The failed 0x00 must not replace 0x55. Unlike the single-pin writes, a whole-byte write that
    // fails leaves no trace in the shadow.
    EXPECT_EQ(engine.highGPIOs().value, 0x55);
    EXPECT_EQ(engine.highGPIOs().direction, 0xF0);
    // The trace holds the bytes that the device took.
    EXPECT_THAT(writes(), ElementsAre(Bytes{0x82, 0x55, 0xF0}, Bytes{0x80, 0x00},
                                      Bytes{0x86, 0x00, 0x00, 0x80, 0xFA, 0x8B, 0xAA, 0xAB, 0x87}, Bytes{}));
}
