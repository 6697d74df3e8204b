// An image's segments through one engine, one operation each (gaps of an Intel HEX file stay on
// the flash as they are): what program and verify do on each board.
#ifndef TARNFLASH_CLI_COMMANDS_IMAGE_WRITE_H
#define TARNFLASH_CLI_COMMANDS_IMAGE_WRITE_H

#include <functional>

#include "engine.h"
#include "image/image.h"

enum class Operation { program, verify };

// Ends at the first segment whose result is neither completed nor a mismatch; afterEach runs
// after every operation (to record its figures).
fastflash::Result writeImage(fastflash::Engine& engine, const BoardInfo& board, const image::Image& image,
                             Operation operation, const fastflash::Options& options,
                             const std::function<void()>& afterEach);

#endif
