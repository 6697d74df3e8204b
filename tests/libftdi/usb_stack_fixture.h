// The stack a board owner on Linux runs, end to end: the tool's engine, our D2XX library from
// the tool's private folder, Debian's libftdi1, and the board simulated at the USB level by the
// simulator's libusb-1.0 (linked into the tests, so libftdi binds to it).
#ifndef TARNFLASH_TESTS_LIBFTDI_USB_STACK_FIXTURE_H
#define TARNFLASH_TESTS_LIBFTDI_USB_STACK_FIXTURE_H

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d2xx/ftd2xx_api.h"
#include "sim_readers.h"
#include "stack_engine.h"
#include "tarnsim.h"
#include "tarnsim_usb.h"

#include "test_bytes.h"

extern const std::string kCompleted;

std::uint64_t simulatedMs();
bool contains(const std::vector<std::string>& lines, const std::string& text);
double cpuSeconds();
std::string pathOfSymbol(void* library, const char* name);
// The folder the tests run in (Out.bin and flash files go there).
std::string workingDirectory();

class UsbStack : public testing::Test {
protected:
    StackEngine engine;

    void SetUp() override;
    void TearDown() override;

    int addBoard(tsim_bridge bridge, const char* serial, const char* flashFile = nullptr);
    int addTarnBoard(const char* serial = "TA0001", const char* flashFile = nullptr) {
        return addBoard(TSIM_FT2232H, serial, flashFile);
    }
    // Scans, then programs the image into the first board found, as the programming command does.
    StackEngine::Times programFirstBoard(const Bytes& image);
    // After any run: the handle is closed, nothing of the board is held, channel A is the kernel's again.
    void expectBoardGivenBack(int board);

    template <typename Function>
    Function d2xx(const char* name) {
        void* library = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr);
        if (library == nullptr) return nullptr;
        auto entry = reinterpret_cast<Function>(dlsym(library, name));
        dlclose(library);
        return entry;
    }
};

#endif
