// Intel HEX as FPGA flash tools write it (.mcs, .hex): data records under extended linear or
// segment addresses, an end-of-file record; start-address records carry nothing for a flash.
#include <algorithm>
#include <cctype>

#include "image.h"

namespace image {
namespace {

// The values are the type byte as it stands in a record, so the parser's switch compares them with
// it directly.
enum RecordType : std::uint8_t {
    data = 0x00,
    endOfFile = 0x01,
    extendedSegmentAddress = 0x02,
    startSegmentAddress = 0x03,
    extendedLinearAddress = 0x04,
    startLinearAddress = 0x05,
};

// The address is 64 bits wide so that base plus offset plus length cannot wrap before
// buildSegments checks it against 4 GiB. The line is kept because sorting loses the file's order
// and errors must still name the place.
struct DataRecord {
    std::uint64_t address;
    std::vector<std::uint8_t> bytes;
    std::size_t line;
};

// Returns false so that bool functions can fail in one statement. parseIntelHex returns an
// optional instead and writes "fail(...), std::nullopt": the comma runs fail for its message and
// returns the nullopt.
bool fail(ImageError& error, std::size_t line, const std::string& message) {
    error.message = "Intel HEX, line " + std::to_string(line) + ": " + message;
    return false;
}

// Returns -1 for anything but a hex digit; both cases of letter are accepted. The cast to unsigned
// char is needed because toupper is undefined for negative values.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of one record line (after its colon), or false with the reason.
bool decodeLine(const std::string& text, std::size_t line, std::vector<std::uint8_t>& bytes, ImageError& error) {
    if (text.empty() || text[0] != ':') return fail(error, line, "a record must start with ':'");
    if ((text.size() - 1) % 2 != 0) return fail(error, line, "odd number of hex digits");
    bytes.clear();
    for (std::size_t i = 1; i + 1 < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return fail(error, line, "not a hex digit at column " + std::to_string(i + 1));
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // The smallest record has 5 bytes: length, two of address, type and checksum. This check also
    // keeps bytes[0] in the next one within bounds.
    if (bytes.size() < 5) return fail(error, line, "record too short");
    // From here on bytes[0] can be relied on as the data length, which parseIntelHex does when it
    // copies the payload.
    if (bytes.size() != 5u + bytes[0])
        return fail(error, line, "record length " + std::to_string(bytes[0]) + " does not match its data");
    // The checksum byte makes the whole record add up to 0 modulo 256. For ":00000001FF" the sum
    // is 0x01 + 0xFF = 0x100, which is 0 in eight bits.
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return fail(error, line, "checksum mismatch");
    return true;
}

// Starts with one empty line, so index plus 1 is the line number and a final newline leaves an
// empty last line, which the parser skips. Dropping '\r' makes CRLF and LF files read alike.
std::vector<std::string> splitLines(const std::vector<std::uint8_t>& content) {
    std::vector<std::string> lines(1);
    for (std::uint8_t c : content) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += static_cast<char>(c);
    }
    return lines;
}

// For a string of nothing but white space, first is the end and last the beginning, so the
// comparison fails and the result is empty.
std::string trimmed(const std::string& s) {
    const auto first = std::find_if(s.begin(), s.end(), [](unsigned char c) { return !std::isspace(c); });
    const auto last = std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return !std::isspace(c); }).base();
    return first < last ? std::string(first, last) : std::string();
}

// Sorted by address; touching records join one segment, gaps start a new one.
bool buildSegments(std::vector<DataRecord>& records, Image& result, ImageError& error) {
    // In address order, each record need only be compared with the end of the last segment to find
    // an overlap or a gap.
    std::stable_sort(records.begin(), records.end(),
                     [](const DataRecord& a, const DataRecord& b) { return a.address < b.address; });
    for (const DataRecord& r : records) {
        // A record without data would otherwise create an empty segment, which Image rules out.
        if (r.bytes.empty()) continue;
        if (r.address + r.bytes.size() > 0x100000000ull)
            return fail(error, r.line, "data beyond the 4 GiB address space");
        if (!result.segments.empty()) {
            Segment& last = result.segments.back();
            if (r.address < last.end())
                return fail(error, r.line, "its data overlaps data given earlier in the file");
            // With 16 bytes at 0x00 and 16 at 0x10, the second record starts at the first one's
            // end, 0x10, and extends it; a record at 0x20 would then join too, while one at 0x30
            // opens a new segment.
            if (r.address == last.end()) {
                last.bytes.insert(last.bytes.end(), r.bytes.begin(), r.bytes.end());
                continue;
            }
        }
        result.segments.push_back({static_cast<std::uint32_t>(r.address), r.bytes});
    }
    return true;
}

}  // namespace

std::optional<Image> parseIntelHex(const std::vector<std::uint8_t>& content, ImageError& error) {
    const std::vector<std::string> lines = splitLines(content);
    std::vector<DataRecord> records;
    // Added to the offset of each data record until another address record replaces it; 0 until
    // the first one.
    std::uint64_t base = 0;
    // Both a flag and a place: line numbers start at 1, so 0 means that no end-of-file record has
    // been seen.
    std::size_t endLine = 0;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t line = i + 1;
        const std::string text = trimmed(lines[i]);
        if (text.empty()) continue;
        if (endLine != 0) return fail(error, line, "a record after the end-of-file record"), std::nullopt;
        if (!decodeLine(text, line, bytes, error)) return std::nullopt;
        const std::uint8_t count = bytes[0];
        // The offset is stored with its high byte first: bytes 0x12 0x34 give 0x1234.
        const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1] << 8 | bytes[2]);
        const std::uint8_t type = bytes[3];
        const std::uint8_t* payload = bytes.data() + 4;
        switch (type) {
        case data:
            records.push_back({base + offset, std::vector<std::uint8_t>(payload, payload + count), line});
            break;
        case endOfFile:
            if (count != 0) return fail(error, line, "the end-of-file record carries data"), std::nullopt;
            endLine = line;
            break;
        case extendedSegmentAddress:
        case extendedLinearAddress:
            if (count != 2) return fail(error, line, "an address record must hold 2 bytes"), std::nullopt;
            // The two kinds differ only in the shift: 0x0010 as a linear address gives 0x100000,
            // as a segment address 0x100.
            base = static_cast<std::uint64_t>(payload[0] << 8 | payload[1]) << (type == extendedLinearAddress ? 16 : 4);
            break;
        case startSegmentAddress:
        case startLinearAddress:
            if (count != 4) return fail(error, line, "a start address record must hold 4 bytes"), std::nullopt;
            break;  // where a processor would start: nothing for a flash
        default:
            return fail(error, line, "unknown record type " + std::to_string(type)), std::nullopt;
        }
    }
    // Without the end record the file may have been truncated, so it is refused even if each line
    // in it is valid.
    if (endLine == 0) return fail(error, lines.size(), "the end-of-file record is missing"), std::nullopt;

    Image result;
    result.format = Format::intelHex;
    if (!buildSegments(records, result, error)) return std::nullopt;
    if (result.segments.empty()) return fail(error, endLine, "the file holds no data"), std::nullopt;
    return result;
}

}  // namespace image
