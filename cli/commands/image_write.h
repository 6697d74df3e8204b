// An image's segments through one engine run (gaps of an Intel HEX file stay on the flash as they
// are): what program and verify do on each board.
#ifndef TARNFLASH_CLI_COMMANDS_IMAGE_WRITE_H
#define TARNFLASH_CLI_COMMANDS_IMAGE_WRITE_H

#include "engine.h"
#include "image/image.h"

enum class Operation { program, verify };

// The engine's view of the image's segments; the image keeps their bytes.
fastflash::Segments segmentsOf(const image::Image& image);

fastflash::Result writeImage(fastflash::Engine& engine, const BoardInfo& board, const image::Image& image,
                             Operation operation, const fastflash::Options& options);

#endif
