/*
 * Reads a file whole into memory, has parse turn it into an image and sums the image up in a line.
 * Each failure, from opening to parsing, returns nullopt with the path leading the reason. The
 * caller can therefore print error.message as it stands.
 */
#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/native_text.h"

namespace image {
namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::optional<Image> load(const std::string& path, ImageError& error) {
    std::FILE* file = native::openFile(path, "rb");
    if (file == nullptr) {
        error.message = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> content;
    std::uint8_t chunk[65536];
    bool failed = false;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        content.insert(content.end(), chunk, chunk + got);
        // Checked after each chunk, so an oversized file costs at most one chunk of memory beyond
        // the limit.
        if (content.size() > largestFile) break;
        // A short read means end of file or a failure, and only ferror tells which.
        if (got < sizeof chunk) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    // Kept before fclose, which may overwrite errno.
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        error.message = path + ": " + std::strerror(readError);
        return std::nullopt;
    }
    if (content.size() > largestFile) {
        error.message = path + ": the file is larger than " + std::to_string(largestFile >> 20) + " MiB";
        return std::nullopt;
    }
    std::optional<Image> parsed = parse(content, path, error);
    if (!parsed) error.message = path + ": " + error.message;
    return parsed;
}

std::string describe(const Image& image) {
    // endAddress is one past the last byte, so 0x200 bytes at 0 read as 0x000000-0x0001FF.
    std::string text = std::string(formatName(image.format)) + ", " + std::to_string(image.byteCount()) +
                       " bytes at " + hex(image.firstAddress()) + "-" + hex(image.endAddress() - 1);
    if (image.segments.size() > 1) text += " in " + std::to_string(image.segments.size()) + " pieces";
    if (image.header)
        text += "; design " + image.header->design + ", part " + image.header->part + ", " + image.header->date +
                " " + image.header->time;
    return text;
}

}  // namespace image
