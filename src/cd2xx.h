// cd2xx: the adapter between the tool and a D2XX driver library.
//
// Loads the library at run time and resolves its 41 entry points, holds the one open device,
// moves bytes to and from it, and puts its channel into MPSSE mode for SPI with GPIO writes.
// Every failure is reported as one line through the addLog hook.
#ifndef TARNFLASH_CD2XX_H
#define TARNFLASH_CD2XX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include <wx/string.h>

#include "d2xx/ftd2xx_api.h"

// The bridge's SPI clock with divide-by-5 off: 60 MHz / ((1 + divisor) * 2).
namespace spiclock {
constexpr std::uint32_t baseHz = 60000000;
constexpr std::uint32_t fastestHz = baseHz / 2;
// The smallest divisor whose clock is not above maxHz (the slowest, 65535, below 458 Hz).
std::uint16_t divisorFor(std::uint32_t maxHz);
std::uint32_t hzOf(std::uint16_t divisor);
}  // namespace spiclock

class cd2xx {
public:
    cd2xx();
    virtual ~cd2xx();
    cd2xx(const cd2xx&) = delete;
    cd2xx& operator=(const cd2xx&) = delete;

    // Reporting hook: one line of text, without a line end. Does nothing here.
    virtual void addLog(wxString line);

    // Loads the driver library and fills the entry-point table.
    // \retval 0     every entry point resolved
    // \retval 1157  the library could not be loaded (ERROR_DLL_NOT_FOUND)
    // \retval 1114  an entry point is missing; loading stopped there (ERROR_DLL_INIT_FAILED)
    std::uint32_t LoadFTLib();
    // True once LoadFTLib resolved all 41 entry points; a partly loaded library counts as none.
    bool isDriverLoaded() const;

    // The driver's device information list, taken afresh. When a call fails, status is its
    // status, failedCall its name and nodes is empty.
    struct DeviceList {
        FT_STATUS status = FT_OK;
        const char* failedCall = nullptr;
        std::vector<FT_DEVICE_LIST_INFO_NODE> nodes;
    };
    DeviceList ListDevices();

    // Opens the device at this position of the driver's device information list.
    FT_STATUS OpenDevice(unsigned int index);
    void CloseDevice();
    bool isDeviceOpen() const { return ftHandle != nullptr; }
    // The open device's handle (null when none is), for D2XX calls made beside the adapter.
    FT_HANDLE deviceHandle() const { return ftHandle; }

    // Byte transport on the open device.
    FT_STATUS WriteByte(unsigned char byte);
    FT_STATUS WriteBytes(unsigned char* data, unsigned int count, unsigned int* written);
    // Waits (bounded by readTimeoutMs) until count bytes are queued, then reads them.
    // \retval FT_IO_ERROR  the bytes did not arrive in time
    FT_STATUS ReadBytes(unsigned char* data, unsigned int count, unsigned int* read);
    void ClearReadBuffer();
    // One read of count bytes, bounded by the driver's own read timeout (set to timeoutMs when it
    // differs from the last one set), so that a long read takes one call. As FT_Read, it answers
    // FT_OK when fewer bytes came within the timeout; *read says how many.
    FT_STATUS ReadWithin(unsigned char* data, unsigned int count, unsigned int* read, std::uint32_t timeoutMs);

    // MPSSE set-up and GPIO.
    FT_STATUS InitMPSSE();
    FT_STATUS InitSPI();
    // The SPI clock: the fastest the bridge makes (60 MHz base, divide-by-5 off) that is not
    // above maxHz; *actualHz tells which. Set up again after a resynchronisation.
    FT_STATUS SetSPIClock(std::uint32_t maxHz, std::uint32_t* actualHz);
    FT_STATUS WriteLowGPIOs(unsigned char value, unsigned char direction);
    FT_STATUS WriteHighGPIOs(unsigned char value, unsigned char direction);
    FT_STATUS WriteLowGPIO(unsigned char pin, unsigned char level, unsigned char direction);
    FT_STATUS WriteHighGPIO(unsigned char pin, unsigned char level, unsigned char direction);
    // The GPIO bytes that single-pin writes build on: as the last whole-byte write that went out
    // whole, or the last single-pin write, left them.
    struct GpioByte {
        unsigned char value;
        unsigned char direction;
    };
    GpioByte lowGPIOs() const { return {lowGPIOValue, lowGPIODirection}; }
    GpioByte highGPIOs() const { return {highGPIOValue, highGPIODirection}; }

    // The clock that bounds every wait on the device, in milliseconds. Tests replace it with the
    // simulated board's clock so that a time-out takes simulated, not wall, time.
    using MillisecondClock = std::function<std::uint64_t()>;
    void setClock(MillisecondClock clock);
    std::uint64_t nowMs() const;

    // How long ReadBytes waits for its bytes.
    static constexpr std::uint32_t readTimeoutMs = 5000;

protected:
    unsigned char lowGPIOValue = 0;
    unsigned char highGPIOValue = 0;
    unsigned char lowGPIODirection = 0;
    unsigned char highGPIODirection = 0;

#define TARNFLASH_CD2XX_SLOT(name, params) PFN_##name p##name = nullptr;
    TARNFLASH_D2XX_FUNCTIONS(TARNFLASH_CD2XX_SLOT)
#undef TARNFLASH_CD2XX_SLOT

    void* ftLibrary = nullptr;
    FT_HANDLE ftHandle = nullptr;

    // Reads away whatever the receive queue holds, in pieces no longer than the scratch buffer,
    // until it is empty, a read moves nothing or readTimeoutMs passed. Returns the status of the
    // first queue query.
    FT_STATUS drainReadQueue(unsigned char* scratch, unsigned int size);

    // Every write to the device goes through here. A write that fails or moves fewer bytes than
    // asked leaves the bridge's MPSSE engine inside a command, waiting for bytes that it would take
    // from whatever is sent next: the write is marked as broken, and the bridge is brought back in
    // step (resynchroniseBridge, one log line) before anything else is written.
    FT_STATUS writeToDevice(unsigned char* data, unsigned int count, FT_DWORD* written);
    // True when a write since the last call broke; clears the mark. Command frames ask it at their
    // end, so a broken frame is never taken for a good one.
    bool takeBrokenWrite();
    // The same, leaving the mark: a frame sends none of its further fields once a write broke.
    bool writeBroken() const { return brokenWrite; }
    // The clock commands of the SPI set-up, sent again when the bridge is set up again.
    void rememberClockSetUp(std::initializer_list<unsigned char> commands);
    // After a read that failed or came short, the rest of its answer may still arrive and would
    // be taken for the answer to what is sent next: the bridge is brought back in step (one log
    // line) before anything else is written.
    void readBroken();

private:
    // One step of a set-up sequence: a D2XX call and the line that reports its failure.
    struct SetUpStep {
        const char* failureLine;
        std::function<FT_STATUS()> call;
    };
    FT_STATUS runSetUpSteps(const SetUpStep* steps, std::size_t count);
    bool resolveEntryPoints();
    FT_STATUS writeGpioByte(unsigned char opcode, unsigned char value, unsigned char direction,
                           unsigned char& shadowValue, unsigned char& shadowDirection);
    FT_STATUS writeGpioPin(unsigned char opcode, unsigned char pin, unsigned char level,
                          unsigned char direction, unsigned char& shadowValue,
                          unsigned char& shadowDirection);
    FT_STATUS readWithinBound(unsigned char* data, unsigned int count, unsigned int* read,
                              std::uint64_t leftMs);
    FT_STATUS resynchroniseBridge();
    FT_STATUS awaitSyncEcho();

    MillisecondClock clock;
    bool driverLoaded = false;
    bool brokenWrite = false;
    bool bridgeOutOfStep = false;
    bool outOfStepAfterRead = false;
    // A board that is gone fails every attempt; its failure is reported once.
    bool resynchroniseFailureReported = false;
    std::vector<unsigned char> clockSetUp;
    // The read timeout last given to the driver; unknown after opening.
    static constexpr std::uint32_t readTimeoutUnknown = 0xFFFFFFFF;
    std::uint32_t readTimeoutSetMs = readTimeoutUnknown;
};

#endif
