#include "cd2xx.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "d2xx/board_wiring.h"
#include "d2xx/command_bytes.h"
#include "platform/driver_library.h"

namespace {

const std::uint32_t errorDllNotFound = 1157;
const std::uint32_t errorDllInitFailed = 1114;

// The low GPIO byte of the SPI set-up: clock low, data out high, chip select low, PROG_B asserted,
// and the unused pins' bits set, which moves none of them (they are inputs).
const unsigned char spiLowValue =
    static_cast<unsigned char>(tarnboard::selected(tarnboard::idleLevels(true)) | tarnboard::unusedBits);
const unsigned char spiLowDirection = tarnboard::lowDirection;
const unsigned char mpsseOutputPins = tarnboard::mpsseOutputBits;
const unsigned char syncOpcodes[2] = {mpsse::syncProbeFirst, mpsse::syncProbeSecond};

const FT_ULONG writeTimeoutMs = 5000;

std::uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Sets or clears one bit of a shadow byte.
void setBit(unsigned char& byte, unsigned char pin, unsigned char on) {
    const unsigned char mask = static_cast<unsigned char>(1u << pin);
    byte = on ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
}

// The bit-mode entry point is spelt with a lower-case m in its failure line, as users know it.
const char* nameInLog(const char* entryPoint) {
    return std::strcmp(entryPoint, "FT_SetBitMode") == 0 ? "FT_SetBitmode" : entryPoint;
}

bool validPinArguments(unsigned char pin, unsigned char level, unsigned char direction) {
    return pin <= 7 && level <= 1 && direction <= 1;
}

}  // namespace

namespace spiclock {

std::uint16_t divisorFor(std::uint32_t maxHz) {
    if (maxHz >= fastestHz) return 0;
    if (maxHz == 0) return 0xFFFF;
    const std::uint32_t halfPeriods = (baseHz / 2 + maxHz - 1) / maxHz;  // 1 + divisor, rounded up
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(halfPeriods - 1, 0xFFFF));
}

std::uint32_t hzOf(std::uint16_t divisor) { return baseHz / ((1u + divisor) * 2u); }

}  // namespace spiclock

cd2xx::cd2xx() : clock(steadyMs) {}

cd2xx::~cd2xx() {
    if (ftHandle != nullptr) {
        pFT_Close(ftHandle);
        ftHandle = nullptr;
    }
}

void cd2xx::addLog(wxString) {}

void cd2xx::setClock(MillisecondClock replacement) {
    clock = replacement ? std::move(replacement) : MillisecondClock(steadyMs);
}

std::uint64_t cd2xx::nowMs() const { return clock(); }

// ---- Driver loading ---------------------------------------------------------------------------

std::uint32_t cd2xx::LoadFTLib() {
    driverLoaded = false;
    ftLibrary = platform::loadDriverLibrary();
    if (ftLibrary == nullptr) {
        addLog(wxString("Error : Unable to load ") + platform::driverLibraryName() + "..");
        return errorDllNotFound;
    }
    if (!resolveEntryPoints()) return errorDllInitFailed;
    driverLoaded = true;
    return 0;
}

bool cd2xx::resolveEntryPoints() {
#define TARNFLASH_CD2XX_RESOLVE(name, params)                                              \
    p##name = reinterpret_cast<PFN_##name>(platform::findSymbol(ftLibrary, #name));        \
    if (p##name == nullptr) {                                                              \
        addLog(wxString("Error : Could not get proc address for ") + nameInLog(#name) + ".."); \
        return false;                                                                      \
    }
    TARNFLASH_D2XX_FUNCTIONS(TARNFLASH_CD2XX_RESOLVE)
#undef TARNFLASH_CD2XX_RESOLVE
    return true;
}

bool cd2xx::isDriverLoaded() const { return driverLoaded; }

cd2xx::DeviceList cd2xx::ListDevices() {
    DeviceList list;
    FT_DWORD count = 0;
    list.status = pFT_CreateDeviceInfoList(&count);
    if (list.status != FT_OK) {
        list.failedCall = "FT_CreateDeviceInfoList";
        return list;
    }
    if (count == 0) return list;
    list.nodes.resize(count);
    list.status = pFT_GetDeviceInfoList(list.nodes.data(), &count);
    if (list.status != FT_OK) {
        list.failedCall = "FT_GetDeviceInfoList";
        list.nodes.clear();
        return list;
    }
    // The driver may report more devices than the first call counted; only those fit.
    list.nodes.resize(std::min<std::size_t>(count, list.nodes.size()));
    return list;
}

FT_STATUS cd2xx::OpenDevice(unsigned int index) {
    brokenWrite = false;
    bridgeOutOfStep = false;
    outOfStepAfterRead = false;
    resynchroniseFailureReported = false;
    clockSetUp.clear();
    readTimeoutSetMs = readTimeoutUnknown;
    return pFT_Open(static_cast<int>(index), &ftHandle);
}

void cd2xx::CloseDevice() {
    if (ftHandle == nullptr) return;
    pFT_Close(ftHandle);
    ftHandle = nullptr;
    bridgeOutOfStep = false;
    outOfStepAfterRead = false;
}

// ---- Byte transport ---------------------------------------------------------------------------

FT_STATUS cd2xx::WriteByte(unsigned char byte) {
    FT_DWORD written = 0;
    const FT_STATUS status = writeToDevice(&byte, 1, &written);
    if (status != FT_OK) {
        addLog("Error : Call to FT_Write failed..");
        return status;
    }
    if (written != 1) {
        addLog("Error : All bytes not written..");
        return FT_IO_ERROR;
    }
    return FT_OK;
}

FT_STATUS cd2xx::WriteBytes(unsigned char* data, unsigned int count, unsigned int* written) {
    FT_DWORD moved = 0;
    const FT_STATUS status = writeToDevice(data, count, &moved);
    *written = moved;
    return status;
}

FT_STATUS cd2xx::writeToDevice(unsigned char* data, unsigned int count, FT_DWORD* written) {
    *written = 0;
    if (bridgeOutOfStep) {
        const FT_STATUS resynchronised = resynchroniseBridge();
        if (resynchronised != FT_OK) {
            brokenWrite = true;
            return resynchronised;
        }
    }
    const FT_STATUS status = pFT_Write(ftHandle, data, count, written);
    if (status != FT_OK || *written != count) {
        brokenWrite = true;
        // With no device open nothing was sent, so nothing is out of step.
        bridgeOutOfStep = ftHandle != nullptr;
    }
    return status;
}

bool cd2xx::takeBrokenWrite() {
    const bool broken = brokenWrite;
    brokenWrite = false;
    return broken;
}

void cd2xx::readBroken() {
    if (ftHandle == nullptr || bridgeOutOfStep) return;
    bridgeOutOfStep = true;
    outOfStepAfterRead = true;
}

void cd2xx::rememberClockSetUp(std::initializer_list<unsigned char> commands) {
    clockSetUp.assign(commands);
}

// Drops what the bridge holds of the broken command (transmit buffer, a command waiting for its
// bytes), starts its MPSSE engine afresh and sends the clock set-up and the low GPIO byte again,
// with the flash deselected and PROG_B as it was; then two opcodes that the engine does not know,
// whose echo marks the end of whatever was still coming in. A flash command cut off this way ends
// with the chip select rising: the flash ignores an incomplete command, and a page program that
// got some of its data programs only those, inside its own page.
FT_STATUS cd2xx::resynchroniseBridge() {
    std::vector<unsigned char> restore = clockSetUp;
    if (lowGPIODirection != 0) {
        setBit(lowGPIOValue, tarnboard::chipSelectPin, 1);
        restore.insert(restore.end(), {mpsse::setLowGpio, lowGPIOValue, lowGPIODirection});
    }
    restore.insert(restore.end(), {syncOpcodes[0], syncOpcodes[1], mpsse::sendImmediate});
    FT_STATUS status = pFT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX);
    if (status == FT_OK) status = pFT_SetBitMode(ftHandle, 0x00, FT_BITMODE_RESET);
    if (status == FT_OK) status = pFT_SetBitMode(ftHandle, mpsseOutputPins, FT_BITMODE_MPSSE);
    if (status == FT_OK) {
        FT_DWORD written = 0;
        status = pFT_Write(ftHandle, restore.data(), static_cast<FT_DWORD>(restore.size()), &written);
        if (status == FT_OK && written != restore.size()) status = FT_IO_ERROR;
    }
    if (status == FT_OK) status = awaitSyncEcho();
    if (status == FT_OK) {
        bridgeOutOfStep = false;
        resynchroniseFailureReported = false;
        addLog(outOfStepAfterRead
                   ? "Error : A read from the device failed or came short, the device was set up again.."
                   : "Error : A write to the device failed or was cut short, the device was set up again..");
        outOfStepAfterRead = false;
        return FT_OK;
    }
    if (!resynchroniseFailureReported) {
        resynchroniseFailureReported = true;
        addLog("Error : A write to the device failed or was cut short, and the device could not be "
               "set up again..");
    }
    return status;
}

// Reads, within readTimeoutMs, until the engine's answers to the two unknown opcodes have come:
// everything before them belongs to commands before the set-up and is thrown away.
FT_STATUS cd2xx::awaitSyncEcho() {
    const unsigned char echo[4] = {mpsse::badCommandReply, syncOpcodes[0], mpsse::badCommandReply,
                                   syncOpcodes[1]};
    unsigned char tail[4] = {0, 0, 0, 0};
    const std::uint64_t start = nowMs();
    for (;;) {
        const bool queryStartsPastBound = nowMs() - start >= readTimeoutMs;
        FT_DWORD queued = 0;
        FT_STATUS status = pFT_GetQueueStatus(ftHandle, &queued);
        if (status != FT_OK) return status;
        if (queued == 0) {
            if (queryStartsPastBound) return FT_IO_ERROR;
            continue;
        }
        unsigned char piece[64];
        FT_DWORD got = 0;
        status = pFT_Read(ftHandle, piece, std::min<FT_DWORD>(queued, sizeof piece), &got);
        if (status != FT_OK) return status;
        for (FT_DWORD i = 0; i < got; ++i) {
            std::memmove(tail, tail + 1, sizeof tail - 1);
            tail[sizeof tail - 1] = piece[i];
            if (std::memcmp(tail, echo, sizeof echo) == 0) return FT_OK;
        }
    }
}

FT_STATUS cd2xx::ReadBytes(unsigned char* data, unsigned int count, unsigned int* read) {
    const std::uint64_t start = nowMs();
    FT_DWORD queued = 0;
    FT_STATUS status;
    // Polls without pausing so the read starts the moment the last byte is in. Only a query that
    // began after the bound can end the wait.
    for (;;) {
        const bool queryStartsPastBound = nowMs() - start >= readTimeoutMs;
        status = pFT_GetQueueStatus(ftHandle, &queued);
        if (status != FT_OK || queued >= count) break;
        if (queryStartsPastBound) {
            *read = 0;
            return FT_IO_ERROR;
        }
    }
    if (status != FT_OK) {
        // The queue cannot be asked; the one read goes ahead, limited to the time left.
        const std::uint64_t elapsed = nowMs() - start;
        const std::uint64_t left = elapsed < readTimeoutMs ? readTimeoutMs - elapsed : 1;
        return readWithinBound(data, count, read, left);
    }
    FT_DWORD got = 0;
    status = pFT_Read(ftHandle, data, count, &got);
    *read = got;
    return status;
}

// With a read timeout of 0 the driver waits for the whole count, so the read gets the time left
// as its own timeout and the usual settings come back afterwards. When the timeout cannot be set
// the read is not made: it could block for good.
FT_STATUS cd2xx::readWithinBound(unsigned char* data, unsigned int count, unsigned int* read,
                                 std::uint64_t leftMs) {
    *read = 0;
    const FT_STATUS bounded = pFT_SetTimeouts(ftHandle, static_cast<FT_ULONG>(leftMs), writeTimeoutMs);
    if (bounded != FT_OK) return bounded;
    FT_DWORD got = 0;
    const FT_STATUS status = pFT_Read(ftHandle, data, count, &got);
    *read = got;
    pFT_SetTimeouts(ftHandle, 0, writeTimeoutMs);
    readTimeoutSetMs = 0;
    return status;
}

FT_STATUS cd2xx::ReadWithin(unsigned char* data, unsigned int count, unsigned int* read, std::uint32_t timeoutMs) {
    *read = 0;
    if (timeoutMs != readTimeoutSetMs) {
        const FT_STATUS set = pFT_SetTimeouts(ftHandle, timeoutMs, writeTimeoutMs);
        if (set != FT_OK) {
            readTimeoutSetMs = readTimeoutUnknown;
            return set;
        }
        readTimeoutSetMs = timeoutMs;
    }
    FT_DWORD got = 0;
    const FT_STATUS status = pFT_Read(ftHandle, data, count, &got);
    *read = got;
    return status;
}

FT_STATUS cd2xx::drainReadQueue(unsigned char* scratch, unsigned int size) {
    const std::uint64_t start = nowMs();
    FT_DWORD queued = 0;
    const FT_STATUS first = pFT_GetQueueStatus(ftHandle, &queued);
    FT_STATUS status = first;
    while (status == FT_OK && queued > 0) {
        FT_DWORD got = 0;
        pFT_Read(ftHandle, scratch, std::min<FT_DWORD>(queued, size), &got);
        // A read that moves nothing would leave the queue as it is and the loop spinning.
        if (got == 0 || nowMs() - start >= readTimeoutMs) break;
        status = pFT_GetQueueStatus(ftHandle, &queued);
    }
    return first;
}

void cd2xx::ClearReadBuffer() {
    unsigned char scratch[64];
    drainReadQueue(scratch, sizeof scratch);
}

// ---- MPSSE set-up and GPIO --------------------------------------------------------------------

// Ten D2XX calls in a fixed order; the first that fails ends the set-up with its line. No MPSSE
// command is written here: the first ones are InitSPI's.
FT_STATUS cd2xx::InitMPSSE() {
    unsigned char scratch[8];
    const SetUpStep steps[] = {
        {"Error : FT_ResetDevice failed..", [&] { return pFT_ResetDevice(ftHandle); }},
        {"Error : FT_Purge failed..", [&] { return pFT_Purge(ftHandle, FT_PURGE_RX | FT_PURGE_TX); }},
        {"Error : Could not clear read buffer..", [&] { return drainReadQueue(scratch, sizeof scratch); }},
        {"Error : FT_SetUSBParameters failed..", [&] { return pFT_SetUSBParameters(ftHandle, 65536, 65535); }},
        {"Error : FT_SetChars failed..", [&] { return pFT_SetChars(ftHandle, 0, 0, 0, 0); }},
        {"Error : FT_SetTimeouts failed..", [&] {
             const FT_STATUS set = pFT_SetTimeouts(ftHandle, 0, writeTimeoutMs);
             readTimeoutSetMs = set == FT_OK ? 0 : readTimeoutUnknown;
             return set;
         }},
        {"Error : FT_SetLatencyTimer failed..", [&] { return pFT_SetLatencyTimer(ftHandle, 1); }},
        {"Error : FT_SetFlowControl failed..", [&] { return pFT_SetFlowControl(ftHandle, FT_FLOW_RTS_CTS, 0, 0); }},
        {"Error : MPSSE Reset failed..", [&] { return pFT_SetBitMode(ftHandle, 0x00, FT_BITMODE_RESET); }},
        {"Error : Call to FT_SetBitmode with MODE failed..",
         [&] { return pFT_SetBitMode(ftHandle, mpsseOutputPins, FT_BITMODE_MPSSE); }},
    };
    return runSetUpSteps(steps, sizeof steps / sizeof steps[0]);
}

FT_STATUS cd2xx::runSetUpSteps(const SetUpStep* steps, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const FT_STATUS status = steps[i].call();
        if (status != FT_OK) {
            addLog(steps[i].failureLine);
            return status;
        }
    }
    return FT_OK;
}

FT_STATUS cd2xx::InitSPI() {
    // Divisor 0: 12 MHz / ((1 + 0) * 2) = 6 MHz SPI clock.
    unsigned char divisor[3] = {mpsse::setClockDivisor, 0x00, 0x00};
    rememberClockSetUp({divisor[0], divisor[1], divisor[2]});
    FT_DWORD written = 0;
    FT_STATUS status = writeToDevice(divisor, sizeof divisor, &written);
    if (status != FT_OK) return status;
    return WriteLowGPIOs(spiLowValue, spiLowDirection);
}

FT_STATUS cd2xx::SetSPIClock(std::uint32_t maxHz, std::uint32_t* actualHz) {
    const std::uint16_t divisor = spiclock::divisorFor(maxHz);
    *actualHz = spiclock::hzOf(divisor);
    unsigned char commands[4] = {mpsse::divideBy5Off, mpsse::setClockDivisor,
                                 static_cast<unsigned char>(divisor & 0xFF), static_cast<unsigned char>(divisor >> 8)};
    clockSetUp.assign(commands, commands + sizeof commands);
    FT_DWORD written = 0;
    const FT_STATUS status = writeToDevice(commands, sizeof commands, &written);
    if (status != FT_OK) return status;
    return written == sizeof commands ? static_cast<FT_STATUS>(FT_OK) : static_cast<FT_STATUS>(FT_IO_ERROR);
}

FT_STATUS cd2xx::WriteLowGPIOs(unsigned char value, unsigned char direction) {
    return writeGpioByte(mpsse::setLowGpio, value, direction, lowGPIOValue, lowGPIODirection);
}

FT_STATUS cd2xx::WriteHighGPIOs(unsigned char value, unsigned char direction) {
    return writeGpioByte(mpsse::setHighGpio, value, direction, highGPIOValue, highGPIODirection);
}

FT_STATUS cd2xx::WriteLowGPIO(unsigned char pin, unsigned char level, unsigned char direction) {
    return writeGpioPin(mpsse::setLowGpio, pin, level, direction, lowGPIOValue, lowGPIODirection);
}

FT_STATUS cd2xx::WriteHighGPIO(unsigned char pin, unsigned char level, unsigned char direction) {
    return writeGpioPin(mpsse::setHighGpio, pin, level, direction, highGPIOValue, highGPIODirection);
}

// A whole GPIO byte; the shadow bytes follow only a complete write.
FT_STATUS cd2xx::writeGpioByte(unsigned char opcode, unsigned char value, unsigned char direction,
                               unsigned char& shadowValue, unsigned char& shadowDirection) {
    unsigned char command[3] = {opcode, value, direction};
    FT_DWORD written = 0;
    const FT_STATUS status = writeToDevice(command, sizeof command, &written);
    if (status != FT_OK) return status;
    if (written != sizeof command) return FT_IO_ERROR;
    shadowValue = value;
    shadowDirection = direction;
    return FT_OK;
}

// One pin of a GPIO byte. The shadow bytes take the new pin state before the write, so a failed
// write is sent along by the next one; a short write is not reported.
FT_STATUS cd2xx::writeGpioPin(unsigned char opcode, unsigned char pin, unsigned char level,
                              unsigned char direction, unsigned char& shadowValue,
                              unsigned char& shadowDirection) {
    if (!validPinArguments(pin, level, direction)) return FT_INVALID_PARAMETER;
    setBit(shadowValue, pin, level);
    setBit(shadowDirection, pin, direction);
    unsigned char command[3] = {opcode, shadowValue, shadowDirection};
    FT_DWORD written = 0;
    return writeToDevice(command, sizeof command, &written);
}
