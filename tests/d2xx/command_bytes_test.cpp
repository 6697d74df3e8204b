// Each named command byte against the number that its source publishes: FTDI's AN_108 (command
// processor for MPSSE) for the bridge, the JEDEC common command set as the W25Q128JV, N25Q128A and
// MX25L12835F datasheets list it for the flash.
#include <cstdint>

#include <gtest/gtest.h>

#include "d2xx/command_bytes.h"

namespace {

// One row sets a constant from the header beside the number written out by hand. The third column
// must stay a literal: taken from the header, it would compare the constant with itself.
struct Named {
    const char* name;
    std::uint8_t value;
    std::uint8_t published;
};

// The table arrives as a pointer, which no longer knows its length, so the caller passes the
// number of rows. A mismatch does not end the loop, and one run therefore reports every wrong row
// by name.
void expectPublished(const Named* table, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        EXPECT_EQ(table[i].value, table[i].published) << table[i].name;
}

}  // namespace

TEST(CommandBytes, MpsseOpcodesAreThoseOfAn108) {
    // The clocking opcodes are built from bits, which helps when checking a row: 0x11 writes on
    // the falling edge, 0x20 reads on the rising edge, and 0x31 is the two combined. The bad
    // command reply is a byte that the chip sends back, not one that it is sent.
    const Named table[] = {
        {"clock bytes out on -ve edge, MSB first", mpsse::clockBytesOutOnFallingEdge, 0x11},
        {"clock bytes in on +ve edge, MSB first", mpsse::clockBytesInOnRisingEdge, 0x20},
        {"clock bytes out on -ve, in on +ve, MSB first", mpsse::clockBytesOutFallingInRising, 0x31},
        {"set data bits low byte", mpsse::setLowGpio, 0x80},
        {"read data bits low byte", mpsse::readLowGpio, 0x81},
        {"set data bits high byte", mpsse::setHighGpio, 0x82},
        {"read data bits high byte", mpsse::readHighGpio, 0x83},
        {"connect TDI to TDO for loopback", mpsse::loopbackOn, 0x84},
        {"disconnect loopback", mpsse::loopbackOff, 0x85},
        {"set TCK/SK divisor", mpsse::setClockDivisor, 0x86},
        {"send immediate", mpsse::sendImmediate, 0x87},
        {"disable clock divide by 5", mpsse::divideBy5Off, 0x8A},
        {"enable clock divide by 5", mpsse::divideBy5On, 0x8B},
        {"enable 3 phase data clocking", mpsse::threePhaseClockingOn, 0x8C},
        {"disable 3 phase data clocking", mpsse::threePhaseClockingOff, 0x8D},
        {"enable adaptive clocking", mpsse::adaptiveClockingOn, 0x96},
        {"disable adaptive clocking", mpsse::adaptiveClockingOff, 0x97},
        {"bad command reply", mpsse::badCommandReply, 0xFA},
        {"first bogus opcode of the synchronisation (AN_135)", mpsse::syncProbeFirst, 0xAA},
        {"second bogus opcode of the synchronisation (AN_135)", mpsse::syncProbeSecond, 0xAB},
    };
    // Dividing the sizes gives the row count only here, where table is still an array. New rows
    // are then covered without changing a number.
    expectPublished(table, sizeof table / sizeof table[0]);
}

TEST(CommandBytes, FlashOpcodesAreThoseOfTheDatasheets) {
    // The last two rows are bit masks within status register 1, not opcodes. That is why 0x01 and
    // 0x02 occur twice: as opcodes they are write status and page program, as masks busy and write
    // enable latch.
    const Named table[] = {
        {"read JEDEC ID", spinor::readJedecId, 0x9F},
        {"write enable", spinor::writeEnable, 0x06},
        {"write disable", spinor::writeDisable, 0x04},
        {"read status register 1", spinor::readStatus, 0x05},
        {"read status register 2", spinor::readStatus2, 0x35},
        {"write status register", spinor::writeStatus, 0x01},
        {"read data", spinor::readData, 0x03},
        {"fast read", spinor::fastRead, 0x0B},
        {"page program", spinor::pageProgram, 0x02},
        {"4 KiB sector erase", spinor::sectorErase4K, 0x20},
        {"32 KiB block erase", spinor::blockErase32K, 0x52},
        {"64 KiB block erase", spinor::blockErase64K, 0xD8},
        {"chip erase", spinor::chipErase, 0xC7},
        {"read SFDP", spinor::readSfdp, 0x5A},
        {"status: busy", spinor::statusBusy, 0x01},
        {"status: write enable latch", spinor::statusWriteEnabled, 0x02},
    };
    // The count comes from the array itself, so a row added above is checked too.
    expectPublished(table, sizeof table / sizeof table[0]);
}
