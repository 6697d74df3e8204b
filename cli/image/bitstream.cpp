// Xilinx bitstream files: a header of tagged fields (design name 'a', part 'b', date 'c', time
// 'd'), then the configuration data ('e', with a 32-bit length), which is what the flash holds.
#include "image.h"

namespace image {
namespace {

// A cursor over the file's bytes. byte, bigEndian and text check no bounds, so has must be asked
// before each of them. The vector is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

    // Compares with what is left instead of adding count to position, so a large count cannot
    // overflow.
    bool has(std::size_t count) const { return bytes.size() - position >= count; }
    std::uint32_t bigEndian(std::size_t width) {
        std::uint32_t value = 0;
        // Bytes 0x01 0x02 give 0x0102, or 258. A width above 4 would shift the first bytes out.
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[position++];
        return value;
    }
    std::uint8_t byte() { return bytes[position++]; }
    // A text field: its bytes up to the first zero.
    std::string text(std::size_t length) {
        std::string value(bytes.begin() + static_cast<long>(position),
                          bytes.begin() + static_cast<long>(position + length));
        // Moves past the whole field even when the text ends at an earlier zero, so the next key
        // is found.
        position += length;
        return value.substr(0, value.find('\0'));
    }
    std::size_t at() const { return position; }
    std::size_t left() const { return bytes.size() - position; }

private:
    const std::vector<std::uint8_t>& bytes;
    std::size_t position = 0;
};

// Returns false so that a caller can report and leave in one statement; parseBitstream drops the
// value with a comma and returns nullopt.
bool fail(ImageError& error, const std::string& message) {
    error.message = "Xilinx bitstream: " + message;
    return false;
}

bool readTextFields(Reader& in, BitstreamHeader& header, ImageError& error) {
    for (const char expected : {'a', 'b', 'c', 'd'}) {
        // Three bytes: the key and its two-byte length.
        if (!in.has(3)) return fail(error, "the header ends early");
        const char key = static_cast<char>(in.byte());
        // The fields must come in this order. The message uses at() - 1 because the key has
        // already been consumed.
        if (key != expected)
            return fail(error, std::string("field '") + expected + "' expected at byte " +
                                   std::to_string(in.at() - 1) + ", found '" + key + "'");
        const std::size_t length = in.bigEndian(2);
        if (!in.has(length)) return fail(error, std::string("field '") + key + "' runs past the end");
        const std::string value = in.text(length);
        switch (key) {
        case 'a': header.design = value; break;
        case 'b': header.part = value; break;
        case 'c': header.date = value; break;
        default: header.time = value; break;
        }
    }
    return true;
}

}  // namespace

std::optional<Image> parseBitstream(const std::vector<std::uint8_t>& content, ImageError& error) {
    Reader in(content);
    BitstreamHeader header;
    if (!in.has(2)) return fail(error, "the header ends early"), std::nullopt;
    const std::size_t preamble = in.bigEndian(2);
    // The 2 covers the key length read after the preamble. A preamble of 9 bytes puts the 'a' key
    // at byte 13: 2 + 9 + 2.
    if (!in.has(preamble + 2)) return fail(error, "the header ends early"), std::nullopt;
    in.text(preamble);
    in.bigEndian(2);  // the length of the one-byte key that follows
    if (!readTextFields(in, header, error)) return std::nullopt;
    // Five bytes: the key and its four-byte length. The size test comes first so that byte() stays
    // in bounds.
    if (!in.has(5) || in.byte() != 'e') return fail(error, "the data field 'e' is missing"), std::nullopt;
    header.payloadLength = in.bigEndian(4);
    if (header.payloadLength == 0) return fail(error, "the data field is empty"), std::nullopt;
    // Only a shortage is an error; bytes after the announced length are left out of the segment.
    if (in.left() < header.payloadLength)
        return fail(error, "the header announces " + std::to_string(header.payloadLength) +
                               " bytes of data, the file holds " + std::to_string(in.left())),
               std::nullopt;

    Image result;
    result.format = Format::bitstream;
    const auto begin = content.begin() + static_cast<long>(in.at());
    result.segments.push_back({0, std::vector<std::uint8_t>(begin, begin + header.payloadLength)});
    result.header = header;
    return result;
}

}  // namespace image
