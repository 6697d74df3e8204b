// Configuration images as the command line reads them: raw binaries, Xilinx bitstreams (.bit) and
// Intel HEX files (.mcs, .hex) as FPGA flash tools write them. Each becomes the bytes to program
// and the flash address where they go, in segments: an Intel HEX file may leave gaps, which stay
// on the flash as they are.
#ifndef TARNFLASH_CLI_IMAGE_IMAGE_H
#define TARNFLASH_CLI_IMAGE_IMAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image {

enum class Format { raw, bitstream, intelHex };
const char* formatName(Format format);

struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t end() const { return address + static_cast<std::uint64_t>(bytes.size()); }
};

// The header of a Xilinx bitstream.
struct BitstreamHeader {
    std::string design;  // design name, with the tool's ";UserID=...;Version=..." when present
    std::string part;    // e.g. "7a35tcsg324"
    std::string date;
    std::string time;
    std::uint32_t payloadLength = 0;
};

struct Image {
    Format format = Format::raw;
    std::vector<Segment> segments;  // in address order, none overlapping, none empty
    std::optional<BitstreamHeader> header;

    std::uint64_t byteCount() const;
    // The lowest and one past the highest address that the image covers (0, 0 when empty).
    std::uint64_t firstAddress() const;
    std::uint64_t endAddress() const;
    bool hasGaps() const;
};

// Why a file was refused; the message names the place (a line of an Intel HEX file, a field of a
// bitstream header).
struct ImageError {
    std::string message;
};

// Parses file contents. `name` is the file's name, whose extension is asked only when the content
// does not tell the format: a file named .bit, .mcs or .hex whose content is no such file is
// refused rather than programmed as raw bytes.
std::optional<Image> parse(const std::vector<std::uint8_t>& content, const std::string& name,
                           ImageError& error);

std::optional<Image> parseBitstream(const std::vector<std::uint8_t>& content, ImageError& error);
std::optional<Image> parseIntelHex(const std::vector<std::uint8_t>& content, ImageError& error);

// True for parts of the Artix-7 family ("7a..." with or without the "xc" prefix).
bool isArtix7Part(const std::string& part);

}  // namespace image

#endif
