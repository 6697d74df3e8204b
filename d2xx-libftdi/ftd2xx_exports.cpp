// The 41 D2XX entry points over libftdi1. Each one checks its arguments, finds the open
// channel behind a handle and lets it do the work; no exception crosses this boundary.
// README.md lists how each function is backed.
#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"

#include <ftdi.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "port_settings.h"
#include "registry.h"

using d2xx_libftdi::Channel;
using d2xx_libftdi::registry;

namespace {

template <typename Body>
FT_STATUS guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return FT_INSUFFICIENT_RESOURCES;
    } catch (...) {
        return FT_OTHER_ERROR;
    }
}

template <typename Body>
FT_STATUS onChannel(FT_HANDLE handle, Body body) noexcept {
    return guarded([&]() -> FT_STATUS {
        const auto channel = registry().find(handle);
        if (!channel) return FT_INVALID_HANDLE;
        return body(*channel);
    });
}

// For functions with no equivalent here: a bad handle is still reported as such.
FT_STATUS notSupported(FT_HANDLE handle) noexcept {
    return onChannel(handle, [](Channel&) { return static_cast<FT_STATUS>(FT_NOT_SUPPORTED); });
}

void copyNodeText(void* destination, const char* text, std::size_t capacity) {
    if (destination != nullptr) std::memcpy(destination, text, capacity);
}

}  // namespace

extern "C" {

FT_STATUS FT_API FT_CreateDeviceInfoList(FT_DWORD* lpdwNumDevs) {
    if (lpdwNumDevs == nullptr) return FT_INVALID_PARAMETER;
    return guarded([&] { return registry().createList(lpdwNumDevs); });
}

FT_STATUS FT_API FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* pDest, FT_DWORD* lpdwNumDevs) {
    if (pDest == nullptr || lpdwNumDevs == nullptr) return FT_INVALID_PARAMETER;
    return guarded([&] { return registry().copyList(pDest, lpdwNumDevs); });
}

FT_STATUS FT_API FT_GetDeviceInfoDetail(FT_DWORD dwIndex, FT_DWORD* lpdwFlags, FT_DWORD* lpdwType,
                                        FT_DWORD* lpdwID, FT_DWORD* lpdwLocId, void* lpSerialNumber,
                                        void* lpDescription, FT_HANDLE* pftHandle) {
    return guarded([&]() -> FT_STATUS {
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
    if (pHandle == nullptr) return FT_INVALID_PARAMETER;
    if (deviceNumber < 0) return FT_DEVICE_NOT_FOUND;
    return guarded([&] { return registry().openIndex(static_cast<FT_DWORD>(deviceNumber), pHandle); });
}

FT_STATUS FT_API FT_OpenEx(void* pArg1, FT_DWORD Flags, FT_HANDLE* pHandle) {
    if (pHandle == nullptr) return FT_INVALID_PARAMETER;
    return guarded([&]() -> FT_STATUS {
        switch (Flags) {
            case FT_OPEN_BY_SERIAL_NUMBER:
            case FT_OPEN_BY_DESCRIPTION: {
                if (pArg1 == nullptr) return FT_INVALID_PARAMETER;
                const char* wanted = static_cast<const char*>(pArg1);
                const bool bySerial = Flags == FT_OPEN_BY_SERIAL_NUMBER;
                return registry().openMatching(
                    [&](const FT_DEVICE_LIST_INFO_NODE& node) {
                        const char* text = bySerial ? node.SerialNumber : node.Description;
                        return text[0] != '\0' && std::strcmp(text, wanted) == 0;
                    },
                    pHandle);
            }
            case FT_OPEN_BY_LOCATION: {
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
    return guarded([&] { return registry().close(ftHandle); });
}

FT_STATUS FT_API FT_Read(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToRead, FT_DWORD* lpBytesReturned) {
    if (lpBytesReturned == nullptr || (lpBuffer == nullptr && dwBytesToRead > 0)) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel& channel) {
        return channel.read(static_cast<unsigned char*>(lpBuffer), dwBytesToRead, lpBytesReturned);
    });
}

FT_STATUS FT_API FT_Write(FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToWrite, FT_DWORD* lpBytesWritten) {
    if (lpBytesWritten == nullptr || (lpBuffer == nullptr && dwBytesToWrite > 0)) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel& channel) {
        return channel.write(static_cast<const unsigned char*>(lpBuffer), dwBytesToWrite, lpBytesWritten);
    });
}

FT_STATUS FT_API FT_SetBaudRate(FT_HANDLE ftHandle, FT_ULONG BaudRate) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.setBaudRate(BaudRate); });
}

// libftdi derives the divisor from a baud rate itself and takes no raw divisor.
FT_STATUS FT_API FT_SetDivisor(FT_HANDLE ftHandle, unsigned short) { return notSupported(ftHandle); }

FT_STATUS FT_API FT_SetDataCharacteristics(FT_HANDLE ftHandle, unsigned char WordLength, unsigned char StopBits,
                                           unsigned char Parity) {
    return onChannel(ftHandle, [&](Channel& channel) {
        return channel.setDataCharacteristics(WordLength, StopBits, Parity);
    });
}

FT_STATUS FT_API FT_SetTimeouts(FT_HANDLE ftHandle, FT_ULONG ReadTimeout, FT_ULONG WriteTimeout) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.setTimeouts(ReadTimeout, WriteTimeout); });
}

FT_STATUS FT_API FT_SetFlowControl(FT_HANDLE ftHandle, unsigned short FlowControl, unsigned char XonChar,
                                   unsigned char XoffChar) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.setFlowControl(FlowControl, XonChar, XoffChar); });
}

FT_STATUS FT_API FT_SetDtr(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setDtr(true); });
}

FT_STATUS FT_API FT_ClrDtr(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setDtr(false); });
}

FT_STATUS FT_API FT_SetRts(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setRts(true); });
}

FT_STATUS FT_API FT_ClrRts(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setRts(false); });
}

FT_STATUS FT_API FT_GetModemStatus(FT_HANDLE ftHandle, FT_ULONG* pModemStatus) {
    if (pModemStatus == nullptr) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel& channel) { return channel.modemStatus(pModemStatus); });
}

FT_STATUS FT_API FT_GetQueueStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes) {
    if (dwRxBytes == nullptr) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel& channel) { return channel.queueStatus(dwRxBytes); });
}

FT_STATUS FT_API FT_GetDeviceInfo(FT_HANDLE ftHandle, FT_DEVICE* lpftDevice, FT_DWORD* lpdwID, char* SerialNumber,
                                  char* Description, void*) {
    return onChannel(ftHandle, [&](Channel& channel) {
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
    if (lpdwVersion == nullptr) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel&) {
        const ftdi_version_info version = ftdi_get_library_version();
        *lpdwVersion = d2xx_libftdi::versionWord(version.major, version.minor, version.micro);
        return static_cast<FT_STATUS>(FT_OK);
    });
}

FT_STATUS FT_API FT_GetLibraryVersion(FT_DWORD* lpdwVersion) {
    if (lpdwVersion == nullptr) return FT_INVALID_PARAMETER;
    *lpdwVersion = d2xx_libftdi::versionWord(TARNFLASH_VERSION_MAJOR, TARNFLASH_VERSION_MINOR, 0);
    return FT_OK;
}

// Linux has no COM port numbers; D2XX answers -1 for "none assigned".
FT_STATUS FT_API FT_GetComPortNumber(FT_HANDLE ftHandle, FT_LONG* lplComPortNumber) {
    if (lplComPortNumber == nullptr) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel&) {
        *lplComPortNumber = -1;
        return static_cast<FT_STATUS>(FT_OK);
    });
}

// Bytes waiting as FT_GetQueueStatus counts them; writes finish inside FT_Write, so nothing
// waits to be sent, and no events are tracked.
FT_STATUS FT_API FT_GetStatus(FT_HANDLE ftHandle, FT_DWORD* dwRxBytes, FT_DWORD* dwTxBytes, FT_DWORD* dwEventDWord) {
    if (dwRxBytes == nullptr || dwTxBytes == nullptr || dwEventDWord == nullptr) return FT_INVALID_PARAMETER;
    return onChannel(ftHandle, [&](Channel& channel) {
        *dwTxBytes = 0;
        *dwEventDWord = 0;
        return channel.queueStatus(dwRxBytes);
    });
}

FT_STATUS FT_API FT_SetEventNotification(FT_HANDLE ftHandle, FT_DWORD, void*) { return notSupported(ftHandle); }

FT_STATUS FT_API FT_SetChars(FT_HANDLE ftHandle, unsigned char EventChar, unsigned char EventCharEnabled,
                             unsigned char ErrorChar, unsigned char ErrorCharEnabled) {
    return onChannel(ftHandle, [&](Channel& channel) {
        return channel.setChars(EventChar, EventCharEnabled, ErrorChar, ErrorCharEnabled);
    });
}

FT_STATUS FT_API FT_SetBreakOn(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setBreak(true); });
}

FT_STATUS FT_API FT_SetBreakOff(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.setBreak(false); });
}

FT_STATUS FT_API FT_Purge(FT_HANDLE ftHandle, FT_ULONG Mask) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.purge(Mask); });
}

FT_STATUS FT_API FT_ResetDevice(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.reset(); });
}

// Port reset and port cycling are requests to the host's hub driver, which libftdi does not make.
FT_STATUS FT_API FT_ResetPort(FT_HANDLE ftHandle) { return notSupported(ftHandle); }

FT_STATUS FT_API FT_CyclePort(FT_HANDLE ftHandle) { return notSupported(ftHandle); }

// Every list is read from the bus afresh; a rescan is one more enumeration.
FT_STATUS FT_API FT_Rescan(void) {
    return guarded([] {
        FT_DWORD count = 0;
        return registry().createList(&count);
    });
}

FT_STATUS FT_API FT_Reload(unsigned short, unsigned short) { return FT_NOT_SUPPORTED; }

FT_STATUS FT_API FT_SetResetPipeRetryCount(FT_HANDLE ftHandle, FT_DWORD) { return notSupported(ftHandle); }

FT_STATUS FT_API FT_StopInTask(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.stopReader(); });
}

FT_STATUS FT_API FT_RestartInTask(FT_HANDLE ftHandle) {
    return onChannel(ftHandle, [](Channel& channel) { return channel.restartReader(); });
}

FT_STATUS FT_API FT_SetDeadmanTimeout(FT_HANDLE ftHandle, FT_ULONG) { return notSupported(ftHandle); }

FT_STATUS FT_API FT_SetBitMode(FT_HANDLE ftHandle, unsigned char ucMask, unsigned char ucEnable) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.setBitMode(ucMask, ucEnable); });
}

FT_STATUS FT_API FT_SetUSBParameters(FT_HANDLE ftHandle, FT_ULONG ulInTransferSize, FT_ULONG ulOutTransferSize) {
    return onChannel(ftHandle, [&](Channel& channel) {
        return channel.setUsbParameters(ulInTransferSize, ulOutTransferSize);
    });
}

FT_STATUS FT_API FT_SetLatencyTimer(FT_HANDLE ftHandle, unsigned char ucLatency) {
    return onChannel(ftHandle, [&](Channel& channel) { return channel.setLatencyTimer(ucLatency); });
}

}  // extern "C"
