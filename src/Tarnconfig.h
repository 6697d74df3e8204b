// tarnConfig: the flash configuration engine of the Tarn Artix 7 FPGA Module.
//
// Holds the loaded image and the boards found by the last scan, opens an SPI connection to a
// board through the adapter, drives PROG_B and the flash chip select, speaks the SPI NOR flash
// command set and runs erase, program and verify. It reports only through its six virtual hooks
// and contains no user-interface code.
#ifndef TARNFLASH_TARNCONFIG_H
#define TARNFLASH_TARNCONFIG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <wx/string.h>

#include "board_discovery.h"
#include "cd2xx.h"

// The window's own frames, as pure calculations (the seam's spi_framing.h has the common ones).
namespace spiframe {
// MPSSE: clock n bytes in on the rising edge, MSB first, then send them to the host at once.
std::array<unsigned char, 4> readCommand(unsigned int n);
// Number of 64 KiB sectors from address 0 that hold count bytes.
unsigned int sectorsHolding(std::uint32_t count);
}  // namespace spiframe

// One board found by a scan.
struct deviceEntry {
    wxString description;   // the board's description, cut after 27 characters
    unsigned int ftIndex = 0;  // its position in the driver's device information list
    wxString serialNumber;  // checked again before the board is opened
};

// The steps of one programming run, announced to the caller as each begins: set-up (open, PROG_B,
// the first chip-select pulse), erase, program and verify (each followed by the pulse before the
// next), and finish (PROG_B released, device closed).
enum class RunPhase { setUp, erase, program, verify, finish };

// How a programming run ended.
enum class RunOutcome {
    completed,  // the flash was read back and matches the image
    mismatch,   // the flash was read back and differs from the image
    failed,     // the flash could not be read back and compared
    stopped,    // a stop request cut a phase short
    refused,    // nothing was touched: no image, or no current board at that position
};

class tarnConfig : public cd2xx {
public:
    static constexpr unsigned int maxDevices = discovery::maxBoards;
    static constexpr std::uint32_t imageCapacity = 0x8000000;  // 128 MiB
    static constexpr std::uint32_t flashAddressSpace = 0x1000000;  // 24-bit addresses: 16 MiB
    static constexpr std::uint32_t noImageLoaded = 1000;  // verify's result without an image
    static constexpr std::uint32_t sectorSize = 0x10000;
    static constexpr unsigned int pageSize = 256;
    static constexpr unsigned int readChunkSize = 0x8000;

    // Bounds of the waits for the flash, from flash datasheets' maximum times with a wide margin
    // (W25Q128JV: page program 3 ms, 64 KiB erase 2 s, chip erase 200 s; MX25L12835F and
    // N25Q128 are alike).
    static constexpr std::uint64_t pageProgramTimeoutMs = 100;
    static constexpr std::uint64_t sectorEraseTimeoutMs = 6000;
    static constexpr std::uint64_t bulkEraseTimeoutMs = 400000;

    tarnConfig();
    ~tarnConfig() override;

    // Reporting hooks, in slot order after addLog. All do nothing here.
    void addLog(wxString line) override;
    virtual void clearLog();
    virtual void addDeviceToList(wxString entry);
    virtual void updateStatus(unsigned int done);
    virtual void setMaxStatusValue(unsigned int total);
    virtual void refreshUI();

    // Reads an image file whole into imageBuffer; 0 or the platform's error code.
    std::uint32_t LoadFile(const wchar_t* path);
    // Copies an image from memory into imageBuffer, as LoadFile does with a file. An image larger
    // than the buffer, or no buffer, is refused with one line and leaves no image loaded.
    // \retval true   the image is loaded (an empty one loads none)
    // \retval false  refused
    bool setImage(const unsigned char* data, std::size_t length);
    // The image buffer (null when it could not be allocated), whose first imageSize() bytes are
    // the loaded image; 0 bytes when none is.
    const unsigned char* imageBytes() const { return imageBuffer; }
    unsigned int imageSize() const { return imageLength; }

    // Device discovery.
    std::uint32_t scanDevices();
    // The boards found by the last scan, by position from 0 to boardCount() - 1.
    unsigned int boardCount() const { return deviceCount; }
    const deviceEntry& boardAt(unsigned int position) const { return devices[position]; }

    // SPI connection and control lines.
    FT_STATUS openSPI(unsigned int index);
    void closeSPI();
    FT_STATUS AssertProgB();
    FT_STATUS DeAssertProgB();
    FT_STATUS AssertCS();
    FT_STATUS DeAssertCS();
    FT_STATUS ToggleCS();

    // SPI transfer primitives: one MPSSE frame each, n from 1 to 65536.
    FT_STATUS writeToFlash(unsigned char* data, unsigned int n);
    FT_STATUS readFromFlash(unsigned char* data, unsigned int n);

    // SPI flash command set.
    FT_STATUS FlashReadID9Fh(unsigned char* id, unsigned char count);
    FT_STATUS flashWriteEnable();
    FT_STATUS flashReadStatus(unsigned char* status);
    FT_STATUS flashWriteStatus(unsigned char value);
    FT_STATUS dataRead(unsigned char* data, long address, unsigned int count);
    FT_STATUS pageProgram(unsigned char* data, long address, unsigned int count);
    FT_STATUS sectorErase(unsigned int count);
    FT_STATUS bulkErase();

    // Programming and verification of the loaded image.
    FT_STATUS programFlash();
    FT_STATUS verify();

    // Logs why the loaded image cannot be programmed and answers false; true when it can.
    bool imageReadyToProgram();
    // The whole programming run on the board at this position of devices, in its fixed order:
    // openSPI, AssertProgB, ToggleCS, sectorErase, ToggleCS, programFlash, ToggleCS, verify,
    // DeAssertProgB, closeSPI. Each step runs whatever the earlier ones reported, with two
    // exceptions: a run refused before any device is touched (no image, no current board at the
    // position, no driver) ends there with one line, and a stop request skips the flash phases
    // still to come (PROG_B is released and the device closed all the same).
    using PhaseListener = std::function<void(RunPhase)>;
    RunOutcome programBoard(unsigned int position, const PhaseListener& onPhase = PhaseListener());

    // Stop request: the running operation ends at its next safe point, sends no further flash
    // command, logs one line and returns nonzero. Cleared by clearStopRequest.
    void requestStop();
    void clearStopRequest();
    bool stopRequested() const;

protected:
    unsigned int deviceCount = 0;
    unsigned char* imageBuffer = nullptr;
    unsigned int imageLength = 0;
    deviceEntry devices[maxDevices];

private:
    enum class Comparison { none, equal, different };

    // Logs the stop line and answers true when a stop was requested; a run that answered true
    // once was cut short.
    bool stopHere();
    bool stopAtPhaseBoundary();
    // The checks of openSPI that touch no device; nonzero, with its line, when it refuses.
    FT_STATUS refuseToOpen(unsigned int index);
    FT_STATUS openAndSetUp(unsigned int index);
    // Command frames: one begins with no broken write on record, and one in which a write broke
    // fails even where its own statuses are not looked at.
    void beginFrame();
    FT_STATUS endFrame(FT_STATUS status);
    RunOutcome outcomeOfRun() const;
    // Logs the refusal and answers true when count bytes reach beyond the 24-bit address space.
    bool beyondFlash(std::uint32_t count, const char* refused);
    FT_STATUS checkBoardUnchanged(unsigned int index);
    FT_STATUS writeCommand(unsigned char opcode, long address);
    FT_STATUS waitForFlash(std::uint64_t timeoutMs, const char* operation, bool refresh);

    bool stopFlag = false;
    bool stopTaken = false;
    Comparison lastComparison = Comparison::none;
};

#endif
