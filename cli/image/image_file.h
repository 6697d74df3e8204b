// Reading an image file from disk and parsing it, with the refusals a user needs to see.
#ifndef TARNFLASH_CLI_IMAGE_IMAGE_FILE_H
#define TARNFLASH_CLI_IMAGE_IMAGE_FILE_H

#include <optional>
#include <string>

#include "image.h"

namespace image {

// Files beyond this are refused unread: no image format for a 16 MiB flash comes near it.
constexpr std::uint64_t largestFile = 256ull << 20;

// Reads and parses the file; on failure error holds one line that names the file.
std::optional<Image> load(const std::string& path, ImageError& error);

// One line describing the image: format, size, address range and, for a bitstream, its header.
std::string describe(const Image& image);

}  // namespace image

#endif
