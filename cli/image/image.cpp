/*
 * Decides what kind of image a file is and hands it to the matching parser, or keeps it as raw
 * bytes at address 0. Content is tried before the name, so a misnamed file is still recognised,
 * and the extension counts only when the content tests fail. Image's address methods take the
 * first and last segments as the ends, so they rely on segments in ascending order.
 */
#include "image.h"

#include <algorithm>
#include <cctype>

namespace image {
namespace {

const std::uint8_t bitstreamMagic[] = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0,
                                       0x0F, 0xF0, 0x00, 0x00, 0x01, 0x61};

bool startsWithBitstreamMagic(const std::vector<std::uint8_t>& content) {
    // The size test keeps equal from reading past a shorter file.
    return content.size() >= sizeof bitstreamMagic &&
           std::equal(std::begin(bitstreamMagic), std::end(bitstreamMagic), content.begin());
}

// Intel HEX is text whose first non-blank character is a colon.
bool looksLikeIntelHex(const std::vector<std::uint8_t>& content) {
    const auto first = std::find_if(content.begin(), content.end(),
                                    [](std::uint8_t c) { return !std::isspace(c); });
    if (first == content.end() || *first != ':') return false;
    // One byte outside printable text rules Intel HEX out, so binary data that happens to start
    // with a colon is not mistaken for it.
    return std::all_of(content.begin(), content.end(),
                       [](std::uint8_t c) { return c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F); });
}

std::string lowerExtension(const std::string& name) {
    const std::string::size_type dot = name.rfind('.');
    const std::string::size_type slash = name.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "v1.2/image" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

const char* formatName(Format format) {
    switch (format) {
    case Format::raw: return "raw binary";
    case Format::bitstream: return "Xilinx bitstream";
    case Format::intelHex: return "Intel HEX";
    }
    return "?";
}

std::uint64_t Image::byteCount() const {
    std::uint64_t count = 0;
    for (const Segment& s : segments) count += s.bytes.size();
    return count;
}

std::uint64_t Image::firstAddress() const { return segments.empty() ? 0 : segments.front().address; }

std::uint64_t Image::endAddress() const { return segments.empty() ? 0 : segments.back().end(); }

// Segments at 0-15 and 32-47 span 48 bytes but hold 32, so there is a gap. This assumes that
// segments do not overlap; an empty image has no gap.
bool Image::hasGaps() const { return endAddress() - firstAddress() != byteCount(); }

std::optional<Image> parse(const std::vector<std::uint8_t>& content, const std::string& name,
                           ImageError& error) {
    if (startsWithBitstreamMagic(content)) return parseBitstream(content, error);
    if (looksLikeIntelHex(content)) return parseIntelHex(content, error);
    const std::string extension = lowerExtension(name);
    // Refused here, since otherwise it would be taken as raw data.
    if (extension == ".bit") {
        error.message = "not a Xilinx bitstream: its header is missing";
        return std::nullopt;
    }
    // Comes before the empty test, so an empty .hex file gets the Intel HEX parser's answer.
    if (extension == ".mcs" || extension == ".hex") return parseIntelHex(content, error);
    if (content.empty()) {
        error.message = "the file is empty";
        return std::nullopt;
    }
    Image raw;
    raw.format = Format::raw;
    raw.segments.push_back({0, content});
    return raw;
}

bool isArtix7Part(const std::string& part) {
    std::string p;
    for (char c : part) p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The prefix is optional: "XC7A35T" and "7a35t" both pass, while "7a" alone fails for want of
    // a digit.
    if (p.rfind("xc", 0) == 0) p = p.substr(2);
    return p.rfind("7a", 0) == 0 && p.size() > 2 && std::isdigit(static_cast<unsigned char>(p[2]));
}

}  // namespace image
