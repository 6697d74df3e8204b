// Through the whole stack on Linux: scanning, opening, the queue status, a full programming run.
#include <dlfcn.h>
#include <libusb.h>

#include <gtest/gtest.h>

#include <iostream>

#include "usb_stack_fixture.h"

// The fixture's SetUp has loaded the library before this body runs, so the test asks where the
// copies already in the process came from, not what a fresh search would find.
TEST_F(UsbStack, ToolLoadsOurLibraryFromItsFolderAndLibftdiDrivesTheSimulatedBus) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, and null otherwise.
    // pathOfSymbol turns null into an empty path, so a missing library fails the expectation
    // instead of crashing.
    void* d2xxLibrary = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
    const std::string d2xxPath = pathOfSymbol(d2xxLibrary, "FT_Open");
    EXPECT_NE(d2xxPath.find("/" TARNFLASH_PRIVATE_LIBDIR "/libftd2xx.so"), std::string::npos) << d2xxPath;
    void* usbLibrary = dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    const std::string usbPath = pathOfSymbol(usbLibrary, "libusb_open");
    EXPECT_NE(usbPath.find("/sim-usb/"), std::string::npos) << usbPath;
    // Even with RTLD_NOLOAD a successful dlopen takes a reference, which is given back here.
    if (d2xxLibrary != nullptr) dlclose(d2xxLibrary);
    if (usbLibrary != nullptr) dlclose(usbLibrary);
}

// The number at the end of an offered name is the position in the list of interfaces, not of
// boards. An FT2232H takes two positions, so a second board's channel A is number 2. Behind an
// FT232R (one position) and an FT4232H (four), channel A is number 1 + 4 = 5.
TEST_F(UsbStack, ScanOffersChannelAOfEachBoardAmongOtherFtdiDevices) {
    struct Case {
        const char* layout;
        std::vector<tsim_bridge> bus;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {"one board", {TSIM_FT2232H}, {"Tarn Artix 7 FPGA Module A 0"}},
        {"two boards", {TSIM_FT2232H, TSIM_FT2232H}, {"Tarn Artix 7 FPGA Module A 0", "Tarn Artix 7 FPGA Module A 2"}},
        {"behind other FTDI devices", {TSIM_FT232R, TSIM_FT4232H, TSIM_FT2232H}, {"Tarn Artix 7 FPGA Module A 5"}},
        {"no board", {TSIM_FT4232H}, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty bus and an empty entry list, so nothing from the previous
        // layout can count towards its result.
        tsim_reset();
        for (tsim_bridge bridge : c.bus) addBoard(bridge, nullptr);
        engine.entries.clear();
        EXPECT_EQ(engine.scanDevices(), 0u) << c.layout;
        EXPECT_EQ(engine.entries, c.offered) << c.layout;
        EXPECT_TRUE(engine.log.empty()) << c.layout;
    }
}

TEST_F(UsbStack, ListNodesCarryEachInterfacesIdentity) {
    addBoard(TSIM_FT232R, "A1B2C3");
    addTarnBoard("TA0001");
    FT_DWORD count = 0;
    ASSERT_EQ(d2xx<PFN_FT_CreateDeviceInfoList>("FT_CreateDeviceInfoList")(&count), FT_OK);
    // One interface of the FT232R plus two of the Tarn board.
    ASSERT_EQ(count, 3u);
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    ASSERT_EQ(d2xx<PFN_FT_GetDeviceInfoList>("FT_GetDeviceInfoList")(nodes.data(), &count), FT_OK);

    EXPECT_STREQ(nodes[0].Description, "FT232R USB UART");
    EXPECT_STREQ(nodes[0].SerialNumber, "A1B2C3");
    // The ID holds the USB vendor in the upper 16 bits and the product in the lower: 0x0403 and
    // 0x6001.
    EXPECT_EQ(nodes[0].ID, 0x04036001u);
    EXPECT_EQ(nodes[0].Type, static_cast<FT_ULONG>(FT_DEVICE_232R));
    EXPECT_EQ(nodes[0].Flags, 0u);
    for (int i : {1, 2}) {
        EXPECT_EQ(nodes[i].ID, 0x04036010u);
        EXPECT_EQ(nodes[i].Type, static_cast<FT_ULONG>(FT_DEVICE_2232H));
        EXPECT_EQ(nodes[i].Flags, static_cast<FT_ULONG>(FT_FLAGS_HISPEED));
        EXPECT_EQ(nodes[i].ftHandle, nullptr);
    }
    // The channel letter follows a space in the description but is joined directly to the serial
    // number, so TA0001 becomes TA0001A and TA0001B.
    EXPECT_STREQ(nodes[1].Description, "Tarn Artix 7 FPGA Module A");
    EXPECT_STREQ(nodes[2].Description, "Tarn Artix 7 FPGA Module B");
    EXPECT_STREQ(nodes[1].SerialNumber, "TA0001A");
    EXPECT_STREQ(nodes[2].SerialNumber, "TA0001B");
    EXPECT_NE(nodes[1].LocId, nodes[2].LocId);
    // With the low four bits masked off, the location must still tell the two devices apart.
    EXPECT_NE(nodes[0].LocId & ~0xFu, nodes[1].LocId & ~0xFu);

    // An open interface is flagged and carries its handle.
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(d2xx<PFN_FT_Open>("FT_Open")(1, &handle), FT_OK);
    // FT_CreateDeviceInfoList is not called again, so the flag and the handle must show up in the
    // list built before the open.
    ASSERT_EQ(d2xx<PFN_FT_GetDeviceInfoList>("FT_GetDeviceInfoList")(nodes.data(), &count), FT_OK);
    EXPECT_EQ(nodes[1].Flags, static_cast<FT_ULONG>(FT_FLAGS_HISPEED | FT_FLAGS_OPENED));
    EXPECT_EQ(nodes[1].ftHandle, handle);
    EXPECT_EQ(nodes[2].Flags, static_cast<FT_ULONG>(FT_FLAGS_HISPEED));
    // The refused open is given the same handle variable, so the close below uses the handle from
    // the node instead of relying on what that call left in it.
    EXPECT_EQ(d2xx<PFN_FT_Open>("FT_Open")(1, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(d2xx<PFN_FT_Close>("FT_Close")(nodes[1].ftHandle), FT_OK);
}

TEST_F(UsbStack, BoardThatCannotBeOpenedForItsStringsIsListedNamelessAndNotOffered) {
    addTarnBoard();
    // libusb error codes are negative, and the cast carries the code through the unsigned status
    // parameter.
    tsim_fail_call("libusb_open", 1, static_cast<uint32_t>(LIBUSB_ERROR_ACCESS));  // no permission
    // A board that cannot be read does not make the scan fail: it returns 0 and just adds no
    // entry.
    EXPECT_EQ(engine.scanDevices(), 0u);
    EXPECT_TRUE(engine.entries.empty());
    FT_DWORD count = 0;
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(2);
    count = 2;
    // The test builds no list of its own, so these nodes come from the list the scan made. Vendor
    // and product are in the device descriptor, which libusb supplies without opening the device,
    // so the ID is known although the description is empty.
    ASSERT_EQ(d2xx<PFN_FT_GetDeviceInfoList>("FT_GetDeviceInfoList")(nodes.data(), &count), FT_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(nodes[0].Description, "");
    EXPECT_EQ(nodes[0].ID, 0x04036010u);
}

TEST_F(UsbStack, OpenTakesChannelAFromTheKernelDriverAndCloseGivesItBack) {
    const int board = addTarnBoard();
    ASSERT_EQ(engine.scanDevices(), 0u);
    // Checked before the open, because otherwise a driver that was never bound would pass the
    // check after it.
    ASSERT_EQ(tsim_usb_kernel_driver_bound(board, 0), 1);

    // The last log line is read only when there is one, since back() on an empty vector is
    // undefined.
    ASSERT_EQ(engine.openSPI(0), FT_OK) << (engine.log.empty() ? "" : engine.log.back());
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 0), 0);
    EXPECT_EQ(tsim_usb_interface_claimed(board, 0), 1);
    EXPECT_EQ(tsim_usb_kernel_driver_bound(board, 1), 1);  // channel B stays with the kernel
    EXPECT_EQ(tsim_usb_interface_claimed(board, 1), 0);

    engine.closeSPI();
    expectBoardGivenBack(board);
    // As the kernel saw it: the claim detached the serial driver, the release attached it again.
    const std::vector<SimCall> claims = callsOf("libusb_claim_interface");
    const std::vector<SimCall> releases = callsOf("libusb_release_interface");
    ASSERT_EQ(claims.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(claims[0].status, 0u);
    // The second argument recorded is 1 on the claim for the detach, and 1 on the release for the
    // re-attach.
    EXPECT_EQ(claims[0].args[1], 1u);
    EXPECT_EQ(releases[0].args[1], 1u);
    // libusb keeps this setting per device handle, so one call covers both the claim and the
    // release.
    EXPECT_EQ(callsOf("libusb_set_auto_detach_kernel_driver").size(), 1u);
}

TEST_F(UsbStack, QueueStatusIsAnsweredFromTransfersInFlightNeverFromAWaitOnTheChip) {
    const int board = addTarnBoard();
    const Bytes image = randomBytes(64 * 1024, 1);
    programFirstBoard(image);
    ASSERT_FALSE(engine.log.empty());
    EXPECT_EQ(engine.log.back(), kCompleted);
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
    // No synchronous read at all: each one would wait out the chip's latency timer when empty.
    EXPECT_TRUE(callsOf("libusb_bulk_transfer").empty());
    std::size_t inSubmissions = 0;
    // The first argument recorded is the endpoint address, and 0x81 is channel A's IN endpoint.
    // Each match adds 1. Requiring at least one shows that the data did arrive through
    // asynchronous reads, so the empty list above is not due to a run without reads.
    for (const SimCall& call : callsOf("libusb_submit_transfer")) inSubmissions += call.args[0] == 0x81;
    EXPECT_GT(inSubmissions, 0u);
    expectBoardGivenBack(board);
}

TEST_F(UsbStack, TwoMebibyteImageIsProgrammedAndReadBack) {
    const int board = addTarnBoard();
    const Bytes image = randomBytes(2 * 1024 * 1024, 2);
    tsim_trace_enable(0);  // a long run: statistics only
    // The counters are read before and after the run, so that only their differences, the cost of
    // this run, are reported.
    tsim_stats before{};
    tsim_get_stats(&before);
    // Host CPU time is real, while the times in t come from the simulated clock and do not depend
    // on how fast the host is.
    const double cpuBefore = cpuSeconds();
    const StackEngine::Times t = programFirstBoard(image);
    const double cpu = cpuSeconds() - cpuBefore;
    tsim_stats after{};
    tsim_get_stats(&after);

    ASSERT_FALSE(engine.log.empty());
    EXPECT_EQ(engine.log.back(), kCompleted);
    EXPECT_EQ(flashContents(board, 0, image.size()), image);
    // The name is relative, so it resolves in the temporary folder that the fixture's environment
    // makes current.
    EXPECT_EQ(readFile("Out.bin"), image);
    expectBoardGivenBack(board);

    // Each phase runs from the previous time stamp to its own, so the five add up to the total.
    // The figures are printed and recorded but not held to a limit.
    std::cout << "2 MiB through libftd2xx (libftdi) -> libftdi1 -> simulated libusb:\n"
              << "  simulated ms: set-up " << t.ready - t.start << ", erase " << t.erased - t.ready << ", program "
              << t.programmed - t.erased << ", verify " << t.verified - t.programmed << ", close "
              << t.closed - t.verified << ", total " << t.closed - t.start << "\n"
              << "  USB transfers " << after.usb_transfers - before.usb_transfers << " (out "
              << after.usb_bytes_out - before.usb_bytes_out << " bytes, in "
              << after.usb_bytes_in - before.usb_bytes_in << " bytes), libusb calls "
              << after.d2xx_calls - before.d2xx_calls << "\n"
              << "  host CPU " << cpu << " s\n";
    RecordProperty("simulated_erase_ms", static_cast<int>(t.erased - t.ready));
    RecordProperty("simulated_program_ms", static_cast<int>(t.programmed - t.erased));
    RecordProperty("simulated_verify_ms", static_cast<int>(t.verified - t.programmed));
    RecordProperty("usb_transfers", static_cast<int>(after.usb_transfers - before.usb_transfers));
}
