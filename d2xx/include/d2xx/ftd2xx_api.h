// The D2XX driver API as the tool uses it: types, status codes, constants and the prototypes
// of the 41 entry points that the adapter resolves at run time.
//
// Written from FTDI's published function descriptions (D2XX Programmer's Guide). Three kinds of
// library implement it: the vendor's driver, our own over libftdi1, and the board simulator.
#ifndef TARNFLASH_D2XX_FTD2XX_API_H
#define TARNFLASH_D2XX_FTD2XX_API_H

#include <stdint.h>

#ifdef _WIN32
// On 32-bit x86 the callee pops its arguments under __stdcall, so the convention has to be part of
// both the prototypes and the pointer types: a call through a plain pointer would leave the stack
// unbalanced. Compilers for 64-bit Windows accept the keyword and ignore it.
#define FT_API __stdcall
typedef unsigned long FT_ULONG;  // 32 bits on Windows
typedef long FT_LONG;
#else
#define FT_API
// unsigned long is 64 bits on 64-bit Linux and macOS. With it here, a library storing 32 bits
// through an FT_DWORD pointer would fill only half of the caller's variable, and the fields of
// FT_DEVICE_LIST_INFO_NODE would move.
typedef uint32_t FT_ULONG;  // the driver's ULONG and DWORD are 32 bits on every platform
typedef int32_t FT_LONG;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef FT_ULONG FT_STATUS;
typedef FT_ULONG FT_DWORD;
// Opaque to the caller. Registry keys its map of open channels by this value, so an unknown or
// already closed handle can be answered with FT_INVALID_HANDLE.
typedef void* FT_HANDLE;
typedef FT_ULONG FT_DEVICE;

// Status codes.
enum {
    // Zero is the one success value, so callers can compare with FT_OK alone. The numbers cross
    // into separately built libraries: renumbering one would change what a returned status means
    // without a compile error.
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    // Writer reports this for a transfer that failed or ended short, for events that cannot be
    // handled and for a finish() that outlasts its deadline. One code covers several causes, so
    // Writer keeps the libusb value beside it for noteFailureCause().
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18
};

// Device types reported in FT_DEVICE_LIST_INFO_NODE::Type.
enum {
    // Zero is a real type here and FT_DEVICE_UNKNOWN is 3, so a zero-filled node reads as a BM
    // chip rather than as unknown.
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9
};

// FT_DEVICE_LIST_INFO_NODE::Flags.
enum { FT_FLAGS_OPENED = 1, FT_FLAGS_HISPEED = 2 };

// FT_OpenEx flags.
enum { FT_OPEN_BY_SERIAL_NUMBER = 1, FT_OPEN_BY_DESCRIPTION = 2, FT_OPEN_BY_LOCATION = 4 };

// FT_Purge mask.
enum { FT_PURGE_RX = 1, FT_PURGE_TX = 2 };

// FT_SetFlowControl modes.
enum {
    FT_FLOW_NONE = 0x0000,
    FT_FLOW_RTS_CTS = 0x0100,
    FT_FLOW_DTR_DSR = 0x0200,
    FT_FLOW_XON_XOFF = 0x0400
};

// FT_SetBitMode modes.
enum {
    // Zero sets no mode bit; the others are one bit each, up to 0x40, so every value fits the
    // unsigned char ucEnable of FT_SetBitMode.
    FT_BITMODE_RESET = 0x00,
    FT_BITMODE_ASYNC_BITBANG = 0x01,
    // In this mode the bytes given to FT_Write are commands for the MPSSE engine, with the opcodes
    // of command_bytes.h, and FT_Read returns the engine's answers.
    FT_BITMODE_MPSSE = 0x02,
    FT_BITMODE_SYNC_BITBANG = 0x04,
    FT_BITMODE_MCU_HOST = 0x08,
    FT_BITMODE_FAST_SERIAL = 0x10,
    FT_BITMODE_CBUS_BITBANG = 0x20,
    FT_BITMODE_SYNC_FIFO = 0x40
};

// One interface of the driver's device information list. Four 32-bit fields, the serial number
// and description as zero-terminated 8-bit text, then the handle when the interface is open.
typedef struct {
    // The layout is shared with separately built libraries that fill a caller's array, so order
    // and sizes must stay. The four integers take 16 bytes, the serial number ends at 32 and the
    // description at 96, where a pointer is already aligned: no padding, and a node of 104 bytes
    // with 64-bit pointers or 100 with 32-bit ones.
    FT_ULONG Flags;
    FT_ULONG Type;
    // VID 0x0403 with PID 0x6010 gives 0x04036010; ID >> 16 gives the VID back and ID & 0xFFFF the
    // PID.
    FT_ULONG ID;  // VID << 16 | PID
    // Also the key for openFailure() and the tarnflash_open_failure entry point. There 0 means the
    // thread's last failed open of whichever device, so 0 cannot pick out a node.
    FT_DWORD LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
} FT_DEVICE_LIST_INFO_NODE;

// The 41 entry points, in the order the adapter resolves them. Each X has a pointer type PFN_X.
#define TARNFLASH_D2XX_FUNCTIONS(F)                                                                   \
    F(FT_CreateDeviceInfoList, (FT_DWORD * lpdwNumDevs))                                              \
    F(FT_GetDeviceInfoList, (FT_DEVICE_LIST_INFO_NODE * pDest, FT_DWORD * lpdwNumDevs))               \
    F(FT_GetDeviceInfoDetail, (FT_DWORD dwIndex, FT_DWORD * lpdwFlags, FT_DWORD * lpdwType,           \
                               FT_DWORD * lpdwID, FT_DWORD * lpdwLocId, void* lpSerialNumber,         \
                               void* lpDescription, FT_HANDLE* pftHandle))                            \
    F(FT_Open, (int deviceNumber, FT_HANDLE* pHandle))                                                \
    F(FT_OpenEx, (void* pArg1, FT_DWORD Flags, FT_HANDLE* pHandle))                                   \
    F(FT_Close, (FT_HANDLE ftHandle))                                                                 \
    F(FT_Read, (FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToRead,                           \
                FT_DWORD * lpBytesReturned))                                                          \
    F(FT_Write, (FT_HANDLE ftHandle, void* lpBuffer, FT_DWORD dwBytesToWrite,                         \
                 FT_DWORD * lpBytesWritten))                                                          \
    F(FT_SetBaudRate, (FT_HANDLE ftHandle, FT_ULONG BaudRate))                                        \
    F(FT_SetDivisor, (FT_HANDLE ftHandle, unsigned short Divisor))                                    \
    F(FT_SetDataCharacteristics, (FT_HANDLE ftHandle, unsigned char WordLength,                       \
                                  unsigned char StopBits, unsigned char Parity))                      \
    F(FT_SetTimeouts, (FT_HANDLE ftHandle, FT_ULONG ReadTimeout, FT_ULONG WriteTimeout))              \
    F(FT_SetFlowControl, (FT_HANDLE ftHandle, unsigned short FlowControl, unsigned char XonChar,      \
                          unsigned char XoffChar))                                                    \
    F(FT_SetDtr, (FT_HANDLE ftHandle))                                                                \
    F(FT_ClrDtr, (FT_HANDLE ftHandle))                                                                \
    F(FT_SetRts, (FT_HANDLE ftHandle))                                                                \
    F(FT_ClrRts, (FT_HANDLE ftHandle))                                                                \
    F(FT_GetModemStatus, (FT_HANDLE ftHandle, FT_ULONG * pModemStatus))                               \
    F(FT_GetQueueStatus, (FT_HANDLE ftHandle, FT_DWORD * dwRxBytes))                                  \
    F(FT_GetDeviceInfo, (FT_HANDLE ftHandle, FT_DEVICE * lpftDevice, FT_DWORD * lpdwID,               \
                         char* SerialNumber, char* Description, void* Dummy))                         \
    F(FT_GetDriverVersion, (FT_HANDLE ftHandle, FT_DWORD * lpdwVersion))                              \
    F(FT_GetLibraryVersion, (FT_DWORD * lpdwVersion))                                                 \
    F(FT_GetComPortNumber, (FT_HANDLE ftHandle, FT_LONG * lplComPortNumber))                          \
    F(FT_GetStatus, (FT_HANDLE ftHandle, FT_DWORD * dwRxBytes, FT_DWORD * dwTxBytes,                  \
                     FT_DWORD * dwEventDWord))                                                        \
    F(FT_SetEventNotification, (FT_HANDLE ftHandle, FT_DWORD Mask, void* Param))                      \
    F(FT_SetChars, (FT_HANDLE ftHandle, unsigned char EventChar, unsigned char EventCharEnabled,      \
                    unsigned char ErrorChar, unsigned char ErrorCharEnabled))                         \
    F(FT_SetBreakOn, (FT_HANDLE ftHandle))                                                            \
    F(FT_SetBreakOff, (FT_HANDLE ftHandle))                                                           \
    F(FT_Purge, (FT_HANDLE ftHandle, FT_ULONG Mask))                                                  \
    F(FT_ResetDevice, (FT_HANDLE ftHandle))                                                           \
    F(FT_ResetPort, (FT_HANDLE ftHandle))                                                             \
    F(FT_CyclePort, (FT_HANDLE ftHandle))                                                             \
    F(FT_Rescan, (void))                                                                              \
    F(FT_Reload, (unsigned short wVid, unsigned short wPid))                                          \
    F(FT_SetResetPipeRetryCount, (FT_HANDLE ftHandle, FT_DWORD dwCount))                              \
    F(FT_StopInTask, (FT_HANDLE ftHandle))                                                            \
    F(FT_RestartInTask, (FT_HANDLE ftHandle))                                                         \
    F(FT_SetDeadmanTimeout, (FT_HANDLE ftHandle, FT_ULONG ulDeadmanTimeout))                          \
    F(FT_SetBitMode, (FT_HANDLE ftHandle, unsigned char ucMask, unsigned char ucEnable))              \
    F(FT_SetUSBParameters, (FT_HANDLE ftHandle, FT_ULONG ulInTransferSize,                            \
                            FT_ULONG ulOutTransferSize))                                              \
    F(FT_SetLatencyTimer, (FT_HANDLE ftHandle, unsigned char ucLatency))

// params arrives with its own parentheses, which keep its commas from splitting the macro
// argument. FT_Open yields typedef FT_STATUS(FT_API* PFN_FT_Open)(int deviceNumber, FT_HANDLE*
// pHandle); the semicolon is part of the macro because the list puts nothing between its entries.
#define TARNFLASH_D2XX_DECLARE_PFN(name, params) typedef FT_STATUS(FT_API* PFN_##name) params;
// Declares types only, so including the header creates no link dependency on a D2XX library. The
// prototypes below come from the same list, so a changed signature reaches the pointer types and
// the implementing libraries together.
TARNFLASH_D2XX_FUNCTIONS(TARNFLASH_D2XX_DECLARE_PFN)
#undef TARNFLASH_D2XX_DECLARE_PFN

// Prototypes, for the libraries that implement the API (they define TARNFLASH_D2XX_IMPLEMENTATION).
#ifdef TARNFLASH_D2XX_IMPLEMENTATION
#ifdef _WIN32
#define FT_EXPORT __declspec(dllexport)
#else
#define FT_EXPORT __attribute__((visibility("default")))
#endif
#define TARNFLASH_D2XX_DECLARE_FN(name, params) FT_EXPORT FT_STATUS FT_API name params;
TARNFLASH_D2XX_FUNCTIONS(TARNFLASH_D2XX_DECLARE_FN)
#undef TARNFLASH_D2XX_DECLARE_FN
#endif

#ifdef __cplusplus
}
#endif

#endif
