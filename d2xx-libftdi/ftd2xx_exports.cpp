// The 41 D2XX entry points over libftdi1. Each one checks its arguments, finds the open
// channel behind a handle and lets it do the work; no exception crosses this boundary, and each
// failure is traced when the trace is on (failure_trace.h). README.md lists how each function is
// backed.
#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"

#include <ftdi.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "failure_trace.h"
#include "port_settings.h"
#include "registry.h"

using d2xx_libftdi::Channel;
using d2xx_libftdi::registry;

namespace {

// The frame around a call's work: it clears the cause, runs the body, turns exceptions into a
// status and traces whatever is not FT_OK. The body's own status is returned unchanged.
template <typename Body>
FT_STATUS guarded(const char* call, Body body) noexcept {
    FT_STATUS status = FT_OTHER_ERROR;
    try {
        // The record outlives a call on this thread. Without this, a failure that notes no cause,
        // such as a bad handle, would be traced with the cause of an earlier call.
        d2xx_libftdi::currentCause() = {};
        status = body();
    } catch (const std::bad_alloc&) {
        // Running out of memory keeps a status of its own; other exceptions end as FT_OTHER_ERROR
        // in the handler below.
        status = FT_INSUFFICIENT_RESOURCES;
    } catch (...) {
        status = FT_OTHER_ERROR;
    }
    if (status != FT_OK) d2xx_libftdi::traceFailure(call, status);
    return status;
}

// Looks the handle up before the body runs, so a body can rely on a channel being there. The
// lookup sits inside guarded, which means that an unknown handle is traced under the call's name
// and an exception from the registry is caught as well.
template <typename Body>
FT_STATUS onChannel(const char* call, FT_HANDLE handle, Body body) noexcept {
    return guarded(call, [&]() -> FT_STATUS {
        const auto channel = registry().find(handle);
        if (!channel) return FT_INVALID_HANDLE;
        return body(*channel);
    });
}

// For calls that only read what the handle knows: they too fail while a write failure stands.
template <typename Body>
FT_STATUS onUsableChannel(const char* call, FT_HANDLE handle, Body body) noexcept {
    // The channel's usable status takes precedence over the body: after a failed write in flight
    // the caller gets that failure, and the body's output pointers stay unwritten. Calls that use
    // a channel operation go through onChannel instead, because those operations make their own
    // check.
    return onChannel(call, handle, [&](Channel& channel) -> FT_STATUS {
        const FT_STATUS usable = channel.usable();
        return usable != FT_OK ? usable : body(channel);
    });
}

// For functions with no equivalent here: a bad handle is still reported as such.
FT_STATUS notSupported(const char* call, FT_HANDLE handle) noexcept {
    // The answer depends on the handle first: an unknown one gives FT_INVALID_HANDLE, one with a
    // standing write failure gives that failure, and only a usable one gives FT_NOT_SUPPORTED.
    return onUsableChannel(call, handle, [](Channel&) { return static_cast<FT_STATUS>(FT_NOT_SUPPORTED); });
}

// Goes through guarded although nothing can throw here, so that a rejected argument is traced like
// other failures. The handle is not looked at: with both a null pointer and a bad handle the
// caller sees FT_INVALID_PARAMETER.
FT_STATUS invalidParameter(const char* call) noexcept {
    return guarded(call, [] { return static_cast<FT_STATUS>(FT_INVALID_PARAMETER); });
}

// Copies the node's whole array, not just the text up to its terminator. The caller's buffer must
// therefore have the full size of the node's field even for a short text. A null destination means
// that the caller does not want this text.
void copyNodeText(void* destination, const char* text, std::size_t capacity) {
    if (destination != nullptr) std::memcpy(destination, text, capacity);
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD* lpdwNumDevs) {
    if (lpdwNumDevs == nullptr) return invalidParameter("FT_CreateDeviceInfoList");
    return guarded("FT_CreateDeviceInfoList", [&] { return registry().createList(lpdwNumDevs); });
}

// The caller owns pDest and must have sized it from the count that FT_CreateDeviceInfoList gave;
// only null pointers are rejected here.
FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, FT_DWORD* lpdwNumDevs) {
    if (pDest == nullptr || lpdwNumDevs == nullptr) return invalidParameter("FT_GetDeviceInfoList");
    return guarded("FT_GetDeviceInfoList", [&] { return registry().copyList(pDest, lpdwNumDevs); });
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD dwIndex, FT_DWORD* lpdwFlags, FT_DWORD* lpdwType,
                                        FT_DWORD* lpdwID, FT_DWORD* lpdwLocId, void* lpSerialNumber,
                                        void* lpDescription, FT_HANDLE* pftHandle) {
    return guarded("FT_GetDeviceInfoDetail", [&]() -> FT_STATUS {
        // The node is filled locally first, so a failed lookup leaves the caller's variables
        // untouched. Each output is optional, and a null pointer just skips it.
        FT_DEVICE_LIST_INFO_NODE node{};
        const FT_STATUS status = registry().node(dwIndex, node);
        if (status != FT_OK) return status;
        if (lpdwFlags != nullptr) *lpdwFlags = node.Flags;
        if (lpdwType != nullptr) *lpdwType = node.Type;
        if (lpdwID != nullptr) *lpdwID = node.ID;
        if (lpdwLocId != nullptr) *lpdwLocId = node.LocId;
        copyNodeText(lpSerialNumber, node.SerialNumber, sizeof node.SerialNumber);
        copyNodeText(lpDescription, node.Description, sizeof node.Description);
        if (pftHandle != nullptr) *pftHandle = node.ftHandle;
        return FT_OK;
    });
}

FT_STATUS FT_API FT_Open(int deviceNumber, FT_HANDLE* pHandle) {
    if (pHandle == nullptr) return invalidParameter("FT_Open");
    // Answered before the cast below, which would turn -1 into a huge unsigned index. A null
    // pHandle is checked even earlier, so it wins over a negative number.
    if (deviceNumber < 0) return guarded("FT_Open", [] { return static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND); });
    return guarded("FT_Open", [&] { return registry().openIndex(static_cast<FT_DWORD>(deviceNumber), pHandle); });
}

FT_STATUS FT_API FT_OpenEx(void* pArg1, FT_DWORD Flags, FT_HANDLE* pHandle) {
    if (pHandle == nullptr) return invalidParameter("FT_OpenEx");
    return guarded("FT_OpenEx", [&]() -> FT_STATUS {
        // Flags is compared as a whole value, not as a bit mask: two of the open flags combined
        // land in the default case and give FT_INVALID_PARAMETER.
        switch (Flags) {
            case FT_OPEN_BY_SERIAL_NUMBER:
            case FT_OPEN_BY_DESCRIPTION: {
                if (pArg1 == nullptr) return FT_INVALID_PARAMETER;
                const char* wanted = static_cast<const char*>(pArg1);
                // Serial number and description share this branch; the flag only selects which
                // text of the node is compared.
                const bool bySerial = Flags == FT_OPEN_BY_SERIAL_NUMBER;
                return registry().openMatching(
                    [&](const FT_DEVICE_LIST_INFO_NODE& node) {
                        const char* text = bySerial ? node.SerialNumber : node.Description;
                        // A device whose strings could not be read is listed with empty ones.
                        // Excluding empty text keeps a search for "" from opening such a device.
                        // The comparison is exact and case-sensitive, so the start of a serial
                        // number does not match.
                        return text[0] != '\0' && std::strcmp(text, wanted) == 0;
                    },
                    pHandle);
            }
            case FT_OPEN_BY_LOCATION: {
                // Here pArg1 is the location number itself, carried in the pointer, and must not
                // be dereferenced. That is why null is not rejected in this branch: it stands for
                // location 0. The way through uintptr_t makes the narrowing to FT_DWORD well
                // defined on 64-bit hosts.
                const auto location = static_cast<FT_DWORD>(reinterpret_cast<std::uintptr_t>(pArg1));
                return registry().openMatching(
                    [&](const FT_DEVICE_LIST_INFO_NODE& node) { return node.LocId == location; }, pHandle);
            }
            default:
                return FT_INVALID_PARAMETER;
        }
    });
}

FT_STATUS FT_API FT_Close(FT_HANDLE ftHandle) {
    // Handled by the registry rather than through onChannel, because the registry is what connects
    // handles with channels and so has to take part when one ends.
    return guarded("FT_Close", [&] { return registry().close(ftHandle); });
}

FT_STATUS FT_API FT_Read(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToRead, FT_DWORD* lpBytesReturned) {
    // A null buffer is accepted when no bytes are asked for; the counter is required in either
    // case, since FT_OK alone does not say how many bytes arrived.
    if (lpBytesReturned == nullptr || (lpBuffer == nullptr && dwBytesToRead > 0)) return invalidParameter("FT_Read");
    return onChannel("FT_Read", ftHandle, [&](Channel& channel) {
        return channel.read(static_cast<unsigned char*>(lpBuffer), dwBytesToRead, lpBytesReturned);
    });
}

FT_STATUS FT_API FT_Write(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToWrite, FT_DWORD* lpBytesWritten) {
    // The same argument rule as in FT_Read. The buffer is not const in the D2XX signature, but the
    // channel takes it as const and so only reads from it.
    if (lpBytesWritten == nullptr || (lpBuffer == nullptr && dwBytesToWrite > 0)) return invalidParameter("FT_Write");
    return onChannel("FT_Write", ftHandle, [&](Channel& channel) {
        return channel.write(static_cast<const unsigned char*>(lpBuffer), dwBytesToWrite, lpBytesWritten);
    });
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE ftHandle, FT_ULONG BaudRate) {
    return onChannel("FT_SetBaudRate", ftHandle, [&](Channel& channel) { return channel.setBaudRate(BaudRate); });
}

// libftdi derives the divisor from a baud rate itself and takes no raw divisor.
FT_STATUS FT_API FT_SetDivisor(FT_HANDLE ftHandle, unsigned short) { return notSupported("FT_SetDivisor", ftHandle); }

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE ftHandle, unsigned char WordLength, unsigned char StopBits,
                                           unsigned char Parity) {
    // The three values are passed on as they come; whether they are valid is for the channel to
    // decide, and its status is what the caller gets.
    return onChannel("FT_SetDataCharacteristics", ftHandle, [&](Channel& channel) {
        return channel.setDataCharacteristics(WordLength, StopBits, Parity);
    });
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE ftHandle, FT_ULONG ReadTimeout, FT_ULONG WriteTimeout) {
    return onChannel("FT_SetTimeouts", ftHandle, [&](Channel& channel) {
        // Both values are milliseconds and belong to this handle only, so two open channels can
        // wait for different times.
        return channel.setTimeouts(ReadTimeout, WriteTimeout);
    });
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE ftHandle, unsigned short FlowControl, unsigned char XonChar,
                                   unsigned char XoffChar) {
    return onChannel("FT_SetFlowControl", ftHandle, [&](Channel& channel) {
        return channel.setFlowControl(FlowControl, XonChar, XoffChar);
    });
}

FT_STATUS FT_API FT_SetDtr(FT_HANDLE ftHandle) {
    // Setting and clearing a line are one channel operation with the wanted level as its argument;
    // FT_ClrDtr and the RTS pair follow the same pattern.
    return onChannel("FT_SetDtr", ftHandle, [](Channel& channel) { return channel.setDtr(true); });
}

FT_STATUS FT_API FT_ClrDtr(FT_HANDLE ftHandle) {
    return onChannel("FT_ClrDtr", ftHandle, [](Channel& channel) { return channel.setDtr(false); });
}

FT_STATUS FT_API FT_SetRts(FT_HANDLE ftHandle) {
    return onChannel("FT_SetRts", ftHandle, [](Channel& channel) { return channel.setRts(true); });
}

FT_STATUS FT_API FT_ClrRts(FT_HANDLE ftHandle) {
    return onChannel("FT_ClrRts", ftHandle, [](Channel& channel) { return channel.setRts(false); });
}

FT_STATUS FT_API FT_GetModemStatus(FT_HANDLE ftHandle, FT_ULONG* pModemStatus) {
    if (pModemStatus == nullptr) return invalidParameter("FT_GetModemStatus");
    return onChannel("FT_GetModemStatus", ftHandle, [&](Channel& channel) {
        return channel.modemStatus(pModemStatus);
    });
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes) {
    if (dwRxBytes == nullptr) return invalidParameter("FT_GetQueueStatus");
    // This call may sleep briefly inside the channel, unlike FT_GetStatus, so a loop around it
    // does not spin.
    return onChannel("FT_GetQueueStatus", ftHandle, [&](Channel& channel) { return channel.queueStatus(dwRxBytes); });
}

FT_STATUS FT_API FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE* lpftDevice, FT_DWORD* lpdwID, char* SerialNumber,
                                  char* Description, void*) {
    return onUsableChannel("FT_GetDeviceInfo", ftHandle, [&](Channel& channel) {
        // The answer comes from the list entry the channel was opened with, so no USB request is
        // made. The last parameter is ignored, and each output may be null.
        const FT_DEVICE_LIST_INFO_NODE& node = channel.entry().node;
        if (lpftDevice != nullptr) *lpftDevice = node.Type;
        if (lpdwID != nullptr) *lpdwID = node.ID;
        copyNodeText(SerialNumber, node.SerialNumber, sizeof node.SerialNumber);
        copyNodeText(Description, node.Description, sizeof node.Description);
        return static_cast<FT_STATUS>(FT_OK);
    });
}

// The driver underneath is libftdi; its version is reported.
FT_STATUS FT_API FT_GetDriverVersion(FT_HANDLE ftHandle, FT_DWORD* lpdwVersion) {
    if (lpdwVersion == nullptr) return invalidParameter("FT_GetDriverVersion");
    // The handle does not influence the version, but it must be usable for an answer to be given.
    return onUsableChannel("FT_GetDriverVersion", ftHandle, [&](Channel&) {
        const ftdi_version_info version = ftdi_get_library_version();
        *lpdwVersion = d2xx_libftdi::versionWord(version.major, version.minor, version.micro);
        return static_cast<FT_STATUS>(FT_OK);
    });
}

FT_STATUS FT_API FT_GetLibraryVersion(FT_DWORD* lpdwVersion) {
    // There is no handle to look up, so after the null check the word is built straight from the
    // build's version macros, with 0 as its third part.
    if (lpdwVersion == nullptr) return invalidParameter("FT_GetLibraryVersion");
    *lpdwVersion = d2xx_libftdi::versionWord(TARNFLASH_VERSION_MAJOR, TARNFLASH_VERSION_MINOR, 0);
    return FT_OK;
}

// Linux has no COM port numbers; D2XX answers -1 for "none assigned".
FT_STATUS FT_API FT_GetComPortNumber(FT_HANDLE ftHandle, FT_LONG* lplComPortNumber) {
    if (lplComPortNumber == nullptr) return invalidParameter("FT_GetComPortNumber");
    // The -1 is written only for a usable handle; otherwise the caller's variable keeps its value
    // and the status tells why.
    return onUsableChannel("FT_GetComPortNumber", ftHandle, [&](Channel&) {
        *lplComPortNumber = -1;
        return static_cast<FT_STATUS>(FT_OK);
    });
}

// Bytes waiting as FT_GetQueueStatus counts them (without its wait), the bytes written that are
// still in flight, and no events (none are tracked).
FT_STATUS FT_API FT_GetStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes, FT_DWORD* dwTxBytes, FT_DWORD* dwEventDWord) {
    if (dwRxBytes == nullptr || dwTxBytes == nullptr || dwEventDWord == nullptr)
        return invalidParameter("FT_GetStatus");
    return onChannel("FT_GetStatus", ftHandle, [&](Channel& channel) {
        *dwEventDWord = 0;
        // By now the event word is already 0, even if this call fails. With an unknown handle the
        // body does not run, and none of the three outputs is written.
        return channel.status(dwRxBytes, dwTxBytes);
    });
}

FT_STATUS FT_API FT_SetEventNotification(FT_HANDLE ftHandle, FT_DWORD, void*) {
    // The event mask and the event object are ignored and nothing will be signalled, so a caller
    // has to poll FT_GetQueueStatus or FT_GetStatus.
    return notSupported("FT_SetEventNotification", ftHandle);
}

FT_STATUS FT_API FT_SetChars(FT_HANDLE ftHandle, unsigned char EventChar, unsigned char EventCharEnabled,
                             unsigned char ErrorChar, unsigned char ErrorCharEnabled) {
    return onChannel("FT_SetChars", ftHandle, [&](Channel& channel) {
        return channel.setChars(EventChar, EventCharEnabled, ErrorChar, ErrorCharEnabled);
    });
}

FT_STATUS FT_API FT_SetBreakOn(FT_HANDLE ftHandle) {
    // Break on and break off are the same channel operation with true or false; the channel
    // remembers the state in breakOn.
    return onChannel("FT_SetBreakOn", ftHandle, [](Channel& channel) { return channel.setBreak(true); });
}

FT_STATUS FT_API FT_SetBreakOff(FT_HANDLE ftHandle) {
    return onChannel("FT_SetBreakOff", ftHandle, [](Channel& channel) { return channel.setBreak(false); });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE ftHandle, FT_ULONG Mask) {
    // Uses onChannel and not onUsableChannel: a purge is one of the ways out of a standing write
    // failure, so that failure must not stop the call before it reaches the channel. The same
    // holds for FT_ResetDevice and FT_SetBitMode.
    return onChannel("FT_Purge", ftHandle, [&](Channel& channel) { return channel.purge(Mask); });
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE ftHandle) {
    return onChannel("FT_ResetDevice", ftHandle, [](Channel& channel) { return channel.reset(); });
}

// Port reset and port cycling are requests to the host's hub driver, which libftdi does not make.
FT_STATUS FT_API FT_ResetPort(FT_HANDLE ftHandle) { return notSupported("FT_ResetPort", ftHandle); }

FT_STATUS FT_API FT_CyclePort(FT_HANDLE ftHandle) { return notSupported("FT_CyclePort", ftHandle); }

// Every list is read from the bus afresh; a rescan is one more enumeration.
FT_STATUS FT_API FT_Rescan(void) {
    return guarded("FT_Rescan", [] {
        // createList needs a place for the number of devices; FT_Rescan has no output for it, so
        // the count is dropped and only the status is passed on.
        FT_DWORD count = 0;
        return registry().createList(&count);
    });
}

FT_STATUS FT_API FT_Reload(unsigned short, unsigned short) {
    // Without a handle there is nothing to look up, so this cannot use notSupported and answers
    // directly, still with a trace line.
    return guarded("FT_Reload", [] { return static_cast<FT_STATUS>(FT_NOT_SUPPORTED); });
}

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE ftHandle, FT_DWORD) {
    return notSupported("FT_SetResetPipeRetryCount", ftHandle);
}

FT_STATUS FT_API FT_StopInTask(FT_HANDLE ftHandle) {
    // Each channel has a reader of its own, so stopping it leaves other open handles receiving.
    // FT_RestartInTask is the counterpart.
    return onChannel("FT_StopInTask", ftHandle, [](Channel& channel) { return channel.stopReader(); });
}

FT_STATUS FT_API FT_RestartInTask(FT_HANDLE ftHandle) {
    return onChannel("FT_RestartInTask", ftHandle, [](Channel& channel) { return channel.restartReader(); });
}

FT_STATUS FT_API FT_SetDeadmanTimeout(FT_HANDLE ftHandle, FT_ULONG) {
    // The timeout value is ignored, but a bad handle is still told apart from the missing
    // function.
    return notSupported("FT_SetDeadmanTimeout", ftHandle);
}

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE ftHandle, unsigned char ucMask, unsigned char ucEnable) {
    return onChannel("FT_SetBitMode", ftHandle, [&](Channel& channel) { return channel.setBitMode(ucMask, ucEnable); });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE ftHandle, FT_ULONG ulInTransferSize, FT_ULONG ulOutTransferSize) {
    // The order is in, then out, and both sizes go to the channel unchanged; a swap would compile
    // without complaint, as both have the same type.
    return onChannel("FT_SetUSBParameters", ftHandle, [&](Channel& channel) {
        return channel.setUsbParameters(ulInTransferSize, ulOutTransferSize);
    });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE ftHandle, unsigned char ucLatency) {
    // The parameter's type limits the value to 0 to 255 milliseconds; no narrower range is checked
    // at this level.
    return onChannel("FT_SetLatencyTimer", ftHandle, [&](Channel& channel) {
        return channel.setLatencyTimer(ucLatency);
    });
}

}  // extern "C"
