// Asks the simulated flash itself whether it takes a change at an address: a one-byte page
// program sent straight through the simulator's D2XX library, around the engine, so that the
// chip's own decoding of its status bits (its datasheet rows) decides, not the engine's.
#ifndef TARNFLASH_TESTS_FAST_FLASH_PROBE_H
#define TARNFLASH_TESTS_FAST_FLASH_PROBE_H

#include <cstdint>

// Whether the flash of the only board programs a byte at address. The array is left as it was.
bool flashTakesProgramAt(int board, std::uint32_t address);

#endif
