/*
 * Programs one byte with raw MPSSE commands over D2XX and judges from the array whether the flash
 * took it. flashTakesProgramAt prepares the byte through the simulator, opens driver index 0, then
 * sends write enable, program and status polls through command. A driver failure or a poll that
 * runs out gives the same false as a refused program.
 */
#include "flash_probe.h"

#include <vector>

#define TARNFLASH_D2XX_IMPLEMENTATION
#include "d2xx/ftd2xx_api.h"
#include "tarnsim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits 0, 1, 3 and 7 are outputs; bit 7 stays low in both values, so PROG_B is not asserted.
constexpr std::uint8_t selected = 0x02, deselected = 0x0A, directions = 0x8B;  // CS is ADBUS3

bool write(FT_HANDLE handle, const Bytes& bytes) {
    FT_DWORD written = 0;
    return FT_Write(handle, const_cast<std::uint8_t*>(bytes.data()), static_cast<FT_DWORD>(bytes.size()), &written) ==
               FT_OK &&
           written == bytes.size();
}

// One SPI command: chip select, the bytes out, read bytes in, deselect, send immediate.
bool command(FT_HANDLE handle, const Bytes& out, std::uint8_t* in = nullptr) {
    // The length field holds the count minus one, low byte first: a 5-byte program sends 0x04,
    // 0x00. An empty out would wrap to 0xFF.
    Bytes stream = {0x80, selected, directions, 0x11, static_cast<std::uint8_t>(out.size() - 1), 0x00};
    stream.insert(stream.end(), out.begin(), out.end());
    if (in != nullptr) stream.insert(stream.end(), {0x20, 0x00, 0x00});
    stream.insert(stream.end(), {0x80, deselected, directions, 0x87});
    if (!write(handle, stream)) return false;
    if (in == nullptr) return true;
    FT_DWORD got = 0;
    return FT_Read(handle, in, 1, &got) == FT_OK && got == 1;
}

bool waitIdle(FT_HANDLE handle) {
    for (int poll = 0; poll < 100000; ++poll) {
        std::uint8_t status = 0xFF;
        if (!command(handle, {0x05}, &status)) return false;
        if ((status & 0x01) == 0) return true;
    }
    return false;
}

}  // namespace

bool flashTakesProgramAt(int board, std::uint32_t address) {
    std::uint8_t before = 0;
    tsim_flash_read(board, address, &before, 1);
    // Programming only clears bits, so starting from 0xFF makes a written 0x00 show whatever the
    // byte held before.
    const std::uint8_t erased = 0xFF;
    tsim_flash_write(board, address, &erased, 1);
    FT_DWORD count = 0;
    FT_HANDLE handle = nullptr;
    bool taken = false;
    if (FT_CreateDeviceInfoList(&count) == FT_OK && FT_Open(0, &handle) == FT_OK) {
        const bool ready = FT_SetTimeouts(handle, 1000, 1000) == FT_OK &&
                           FT_SetBitMode(handle, 0x00, FT_BITMODE_RESET) == FT_OK &&
                           FT_SetBitMode(handle, 0x0B, FT_BITMODE_MPSSE) == FT_OK &&
                           write(handle, {0x86, 0x00, 0x00, 0x80, deselected, directions});
        if (ready && command(handle, {0x06}) &&
            command(handle, {0x02, static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                             static_cast<std::uint8_t>(address), 0x00}) &&
            waitIdle(handle)) {
            std::uint8_t after = 0xFF;
            tsim_flash_read(board, address, &after, 1);
            taken = after == 0x00;
        }
        command(handle, {0x04});  // a refused program leaves the latch set
        FT_Close(handle);
    }
    // Runs even when the device did not open, since the byte was already overwritten.
    tsim_flash_write(board, address, &before, 1);
    return taken;
}
