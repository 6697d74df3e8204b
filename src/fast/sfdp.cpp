/*
 * Reads a chip's SFDP tables through the caller's read function and decodes them into an SfdpInfo.
 * parseSfdp leads: it checks the signature, picks the tables from the parameter headers, then
 * decodes the basic table and, where there is one, the sector map, which is checked against the
 * chip size found in the basic table. The decoders return a reason as text, empty for success, and
 * the first reason ends the parse. The erase queries then answer from the filled SfdpInfo without
 * reading the chip again.
 */
#include "sfdp.h"

#include <algorithm>
#include <cstdio>

namespace fastflash {
namespace {

constexpr std::uint32_t signature = 0x50444653;  // "SFDP", least significant byte first
constexpr std::uint16_t bfptId = 0xFF00;
constexpr std::uint16_t sectorMapId = 0xFF81;
// The SFDP header's length; each parameter header after it takes 8 bytes too.
constexpr std::uint32_t headerBytes = 8;
// The DWORDs that decodeBfpt reads without looking at the table's length: density and erase types
// end with DWORD 9.
constexpr std::uint32_t bfptMinDwords = 9;
// A table pointer is 24 bits, but no chip this tool drives publishes more than a few hundred
// bytes: a pointer or length past this bound is a corrupt header, not a reason to read megabytes.
constexpr std::uint32_t sfdpAreaLimit = 0x10000;
constexpr std::uint32_t largestChip = 16u << 20;  // three address bytes

// Where one table lies: pointer is a byte address in the SFDP area, dwords the table's length in
// units of four bytes.
struct ParameterHeader {
    std::uint16_t id = 0;
    std::uint8_t minor = 0, major = 0;
    std::uint32_t dwords = 0;
    std::uint32_t pointer = 0;
};

// Built byte by byte, so the host's byte order and the buffer's alignment do not matter.
std::uint32_t le32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// Both bit numbers are inclusive: bits(0xE5, 7, 4) is 0xE. The field must be narrower than 32
// bits, or the shift that makes the mask is undefined.
std::uint32_t bits(std::uint32_t dword, unsigned high, unsigned low) {
    return (dword >> low) & ((1u << (high - low + 1)) - 1);
}

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Uses a unit only when it divides evenly: 1572864 gives "1536 KiB", 1536 gives "1536 bytes".
std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Starts from a fresh result, so values decoded before the failure do not reach the caller.
SfdpResult failed(SfdpResult::Kind kind, const std::string& reason) {
    SfdpResult result;
    result.kind = kind;
    result.reason = reason;
    return result;
}

SfdpResult malformed(const std::string& why) { return failed(SfdpResult::malformed, "malformed: " + why); }

// The ID is split: its low byte comes first and its high byte last, with the length and pointer
// between them.
ParameterHeader decodeHeader(const std::uint8_t* b) {
    ParameterHeader h;
    h.id = static_cast<std::uint16_t>(b[7] << 8 | b[0]);
    h.minor = b[1];
    h.major = b[2];
    h.dwords = b[3];
    h.pointer = std::uint32_t(b[4]) | std::uint32_t(b[5]) << 8 | std::uint32_t(b[6]) << 16;
    return h;
}

// Why a parameter header cannot be followed, or empty.
std::string headerProblem(const ParameterHeader& h, std::uint32_t headersEnd, const char* what) {
    if (h.dwords == 0) return std::string(what) + " has length 0";
    if (h.pointer % 4 != 0) return std::string(what) + " at " + hex(h.pointer, 6) + " is not DWORD-aligned";
    if (h.pointer < headersEnd)
        return std::string(what) + " at " + hex(h.pointer, 6) + " overlaps the parameter headers";
    // The sum cannot wrap: a 24-bit pointer plus at most 255 * 4 = 1020 bytes.
    if (h.pointer + h.dwords * 4 > sfdpAreaLimit)
        return std::string(what) + " at " + hex(h.pointer, 6) + " (" + std::to_string(h.dwords * 4) +
               " bytes) lies outside the SFDP area";
    return {};
}

// Takes the table in one read. The header must have passed headerProblem, which bounds the area
// read and rules out a length of 0; out is untouched when the read fails.
bool readDwords(const SfdpReader& read, const ParameterHeader& h, std::vector<std::uint32_t>* out) {
    std::vector<std::uint8_t> bytes(h.dwords * 4);
    if (!read(h.pointer, bytes.data(), bytes.size())) return false;
    out->resize(h.dwords);
    for (std::uint32_t i = 0; i < h.dwords; ++i) (*out)[i] = le32(&bytes[i * 4]);
    return true;
}

// Typical erase time of DWORD 10: a 5-bit count and 2-bit unit per erase type.
std::uint32_t eraseTypicalUs(std::uint32_t dword10, int index) {
    static const std::uint32_t unitUs[4] = {1000, 16000, 128000, 1000000};
    // Each erase type has 7 bits, from bit 4 up: index 0 takes bits 4 to 10, index 3 bits 25 to
    // 31. A count of 2 with unit 1 gives (2 + 1) * 16000 = 48000 us.
    const unsigned low = 4 + 7 * static_cast<unsigned>(index);
    return (bits(dword10, low + 4, low) + 1) * unitUs[bits(dword10, low + 6, low + 5)];
}

// Multipliers are stored as N with max = 2 * (N + 1) * typical.
std::uint32_t maxFactor(std::uint32_t field) { return 2 * (field + 1); }

// The returned text is empty or starts with "refused" or "malformed", and parseSfdp chooses the
// result's kind by that first word. dw[n] is DWORD n + 1. The caller must have set
// info->bfptDwords, which decides how many of the optional DWORDs are decoded.
std::string decodeBfpt(const std::vector<std::uint32_t>& dw, SfdpInfo* info) {
    // DWORD 1: address bytes and the 4 KiB erase.
    switch (bits(dw[0], 18, 17)) {
    // Both modes accept three-byte addresses; they differ in whether four-byte ones work too.
    case 0:
    case 1:
        break;
    case 2:
        return "refused: the chip takes four-byte addresses only";
    default:
        return "malformed: DWORD 1 gives a reserved address mode";
    }
    if (bits(dw[0], 1, 0) == 1) info->smallEraseOpcode = static_cast<std::uint8_t>(bits(dw[0], 15, 8));

    // DWORD 2: density in bits, as a count less one or as 2^N.
    std::uint64_t sizeBits = 0;
    // The top bit chooses the form. As a count, 0x07FFFFFF stands for 134217728 bits, which is 16
    // MiB; the same size as an exponent is 0x8000001B, 2^27.
    if (dw[1] & 0x80000000u) {
        const std::uint32_t n = dw[1] & 0x7FFFFFFFu;
        // A shift of a 64-bit value by 64 or more is undefined, so the exponent is bounded before
        // it is used.
        if (n > 63) return "malformed: density of 2^" + std::to_string(n) + " bits";
        sizeBits = std::uint64_t{1} << n;
    } else {
        sizeBits = std::uint64_t{dw[1]} + 1;
    }
    // Also catches exponents below 3, which give less than one byte.
    if (sizeBits % 8 != 0) return "malformed: density of " + std::to_string(sizeBits) + " bits is not whole bytes";
    const std::uint64_t sizeBytes = sizeBits / 8;
    // A well-formed chip that is too large is refused, not malformed. The bound also makes the
    // cast below lossless.
    if (sizeBytes > largestChip) return "refused: the chip holds " + sizeText(sizeBytes) + ", more than 16 MiB";
    info->size = static_cast<std::uint32_t>(sizeBytes);

    // DWORDs 8 and 9: erase types, each a size exponent and an opcode.
    for (int i = 0; i < 4; ++i) {
        // Two erase types share a DWORD, the lower half first. A half of 0x200C is opcode 0x20
        // erasing 2^12 = 4096 bytes.
        const std::uint32_t half = (dw[7 + i / 2] >> (16 * (i % 2))) & 0xFFFF;
        const std::uint32_t exponent = half & 0xFF;
        // An exponent of 0 marks an unused slot. Its size stays 0, which the code below and the
        // lookups by opcode test for.
        if (exponent == 0) continue;
        // The exponent is bounded before the shift, and no erase type may be larger than the chip.
        if (exponent < 8 || exponent > 24 || (std::uint64_t{1} << exponent) > sizeBytes)
            return "malformed: erase type " + std::to_string(i + 1) + " erases 2^" + std::to_string(exponent) +
                   " bytes on a chip of " + sizeText(sizeBytes);
        info->eraseTypes[i].size = 1u << exponent;
        info->eraseTypes[i].opcode = static_cast<std::uint8_t>(half >> 8);
    }
    // A table of 9 or 10 DWORDs is accepted without times and page size; hasTimes is then not set.
    if (info->bfptDwords < 11) return {};

    // DWORDs 10 and 11: typical times and their multipliers to the maximum, the page size.
    const std::uint32_t eraseFactor = maxFactor(bits(dw[9], 3, 0));
    for (int i = 0; i < 4; ++i) {
        SfdpEraseType& erase = info->eraseTypes[i];
        if (erase.size == 0) continue;
        erase.typicalUs = eraseTypicalUs(dw[9], i);
        // The largest case is 32 s times a factor of 32, 1024 s, which still fits 32 bits in
        // microseconds.
        erase.maxUs = erase.typicalUs * eraseFactor;
    }
    const std::uint32_t programFactor = maxFactor(bits(dw[10], 3, 0));
    info->hasTimes = true;
    // The field is an exponent: 8 gives pages of 256 bytes.
    info->pageSize = 1u << bits(dw[10], 7, 4);
    // A count less one in units of 8 or 64 us: a count field of 10 with the larger unit gives 11 *
    // 64 = 704 us.
    info->pageProgramTypicalUs = (bits(dw[10], 12, 8) + 1) * (bits(dw[10], 13, 13) ? 64 : 8);
    info->pageProgramMaxUs = info->pageProgramTypicalUs * programFactor;
    static const std::uint32_t chipUnitUs[4] = {16000, 256000, 4000000, 64000000};
    // Kept in 64 bits because the maximum can pass 32: 2048 s times 32 is 65536000000 us. Such a
    // value is then held at UINT32_MAX instead of wrapping to a short timeout.
    const std::uint64_t chipTypical = std::uint64_t{bits(dw[10], 28, 24) + 1} * chipUnitUs[bits(dw[10], 30, 29)];
    // Chip erase is an erase, but it is given beside the program times: take the longer bound.
    const std::uint64_t chipMax = chipTypical * std::max(eraseFactor, programFactor);
    info->chipEraseTypicalUs = static_cast<std::uint32_t>(std::min<std::uint64_t>(chipTypical, UINT32_MAX));
    info->chipEraseMaxUs = static_cast<std::uint32_t>(std::min<std::uint64_t>(chipMax, UINT32_MAX));
    if (info->pageSize > info->size) return "malformed: page of " + sizeText(info->pageSize);
    if (info->bfptDwords < 15) return {};

    // DWORD 15: Quad Enable Requirements.
    info->quadEnable = static_cast<QuadEnable>(bits(dw[14], 22, 20));
    return {};
}

// Walks the descriptors: command descriptors (bit 1 clear, two DWORDs) come first, then map
// descriptors (bit 1 set) each followed by its regions; bit 0 marks the last descriptor.
std::string decodeSectorMap(const std::vector<std::uint32_t>& dw, std::uint32_t chipSize, SfdpSectorMap* map) {
    // i is the first DWORD of the current descriptor, and each branch moves it past the whole
    // descriptor.
    std::size_t i = 0;
    bool last = false;
    while (!last) {
        // Checked on each turn before the read, so a table in which no descriptor is marked as
        // last stops here instead of running past its end.
        if (i >= dw.size()) return "malformed: the sector map ends without its last descriptor";
        const std::uint32_t head = dw[i];
        last = (head & 1) != 0;
        if ((head & 2) == 0) {
            // The command's second DWORD must be there before it is read.
            if (i + 1 >= dw.size()) return "malformed: a sector map detection command is cut short";
            map->detections.push_back({static_cast<std::uint8_t>(bits(head, 15, 8)), dw[i + 1],
                                       static_cast<std::uint8_t>(bits(head, 31, 24))});
            i += 2;
            continue;
        }
        SfdpSectorMap::Configuration config;
        config.id = static_cast<std::uint8_t>(bits(head, 15, 8));
        const std::uint32_t regions = bits(head, 23, 16) + 1;
        // The regions take the DWORDs after the head: a head at index 2 with three regions uses 3
        // to 5, so the table needs at least 6.
        if (i + regions >= dw.size())
            return "malformed: sector map configuration " + std::to_string(config.id) +
                   " has more regions than the table holds";
        std::uint64_t offset = 0;
        for (std::uint32_t r = 1; r <= regions; ++r) {
            // The field counts units of 256 bytes less one: 0xFF gives 256 * 256 = 65536 bytes.
            const std::uint64_t length = (std::uint64_t{bits(dw[i + r], 31, 8)} + 1) * 256;
            config.regions.push_back({static_cast<std::uint32_t>(offset),
                                      static_cast<std::uint32_t>(std::min<std::uint64_t>(offset + length, UINT32_MAX)),
                                      static_cast<std::uint8_t>(bits(dw[i + r], 3, 0))});
            offset += length;
        }
        // A configuration is kept only when its regions add up to exactly the chip's size. This
        // also drops those whose offsets passed 32 bits and were cut short above.
        if (offset != chipSize)
            return "malformed: sector map configuration " + std::to_string(config.id) + " covers " + sizeText(offset) +
                   " of a " + sizeText(chipSize) + " chip";
        map->configurations.push_back(config);
        // The regions and the head itself.
        i += regions + 1;
    }
    // Detection commands alone describe no layout.
    if (map->configurations.empty()) return "malformed: the sector map has no configuration";
    return {};
}

// nullptr for a revision without a known name; revisionText then gives the numbers alone.
const char* revisionLetter(std::uint8_t major, std::uint8_t minor) {
    if (major != 1) return nullptr;
    switch (minor) {
    case 0:
        return "JESD216";
    case 5:
        return "JESD216A";
    case 6:
        return "JESD216B";
    case 7:
        return "JESD216C";
    case 8:
        return "JESD216D";
    default:
        return nullptr;
    }
}

}  // namespace

const char* quadEnableText(QuadEnable qer) {
    // There is no default case: a field value that matches no enumerator also ends at "not given".
    switch (qer) {
    case QuadEnable::noBit:
        return "no quad enable bit";
    case QuadEnable::sr2Bit1Buggy:
        return "QE in status 2 bit 1, written as the second byte of 0x01 (one byte clears status 2)";
    case QuadEnable::sr1Bit6:
        return "QE in status 1 bit 6, status written with one byte";
    case QuadEnable::sr2Bit7:
        return "QE in bit 7 of the register read with 0x3F and written with 0x3E";
    case QuadEnable::sr2Bit1:
        return "QE in status 2 bit 1, written as the second byte of 0x01 (one byte leaves status 2)";
    case QuadEnable::sr2Bit1Read35:
        return "QE in status 2 bit 1, read with 0x35, written as the second byte of 0x01";
    case QuadEnable::sr2Bit1Write31:
        return "QE in status 2 bit 1, read with 0x35, written with 0x31";
    case QuadEnable::notGiven:
        break;
    }
    return "not given";
}

// eraseType counts from 1, so type 1 is bit 0 of a region's mask. The detection commands are not
// run here, so the erase has to be allowed in all configurations, in each region that the
// half-open range touches; one region without the type is enough to refuse.
bool SfdpSectorMap::allows(int eraseType, std::uint32_t begin, std::uint32_t end) const {
    if (eraseType < 1 || eraseType > 4) return false;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (eraseType - 1));
    for (const Configuration& config : configurations)
        for (const Region& region : config.regions)
            if (region.begin < end && begin < region.end && (region.eraseTypes & bit) == 0) return false;
    return true;
}

std::string SfdpInfo::revisionText() const {
    std::string text = "SFDP " + std::to_string(bfptMajor) + "." + std::to_string(bfptMinor);
    if (const char* name = revisionLetter(bfptMajor, bfptMinor)) text += std::string(" (") + name + ")";
    return text;
}

// Unused slots are skipped by their size, since their opcode means nothing. The pointer leads into
// this SfdpInfo and must not outlive it.
const SfdpEraseType* SfdpInfo::eraseTypeFor(std::uint8_t opcode) const {
    for (const SfdpEraseType& erase : eraseTypes)
        if (erase.size != 0 && erase.opcode == opcode) return &erase;
    return nullptr;
}

bool SfdpInfo::eraseAllowed(std::uint8_t opcode, std::uint32_t begin, std::uint32_t end) const {
    for (int i = 0; i < 4; ++i) {
        const SfdpEraseType& erase = eraseTypes[i];
        if (erase.size == 0 || erase.opcode != opcode) continue;
        // The range may span several units but must consist of whole ones: with 4 KiB units 0x1000
        // to 0x3000 passes and 0x1800 to 0x3000 does not. An empty range is refused.
        if (begin % erase.size != 0 || end % erase.size != 0 || begin >= end || end > size) return false;
        // i counts from 0, the sector map's erase types from 1.
        return !hasSectorMap || sectorMap.allows(i + 1, begin, end);
    }
    return false;
}

SfdpResult parseSfdp(const SfdpReader& read) {
    std::uint8_t head[headerBytes];
    if (!read(0, head, sizeof head)) return malformed("the SFDP header could not be read");
    const std::uint32_t found = le32(head);
    if (found != signature) {
        // All ones or all zeros is what a data line that nothing drives reads as, so the chip is
        // taken to have no SFDP rather than a broken one.
        if (found == 0xFFFFFFFFu || found == 0)
            return failed(SfdpResult::absent, "no SFDP: the chip does not answer 0x5A");
        return malformed("signature " + hex(found, 8) + " instead of \"SFDP\"");
    }
    SfdpResult result;
    SfdpInfo& info = result.info;
    info.sfdpMinor = head[4];
    info.sfdpMajor = head[5];
    if (info.sfdpMajor != 1) return malformed("SFDP major revision " + std::to_string(info.sfdpMajor));
    // The byte holds the count less one: 1 means two headers, which end at byte 24. At most 256
    // headers are read.
    const std::uint32_t headerCount = std::uint32_t{head[6]} + 1;
    const std::uint32_t headersEnd = headerBytes + 8 * headerCount;
    std::vector<std::uint8_t> headers(8 * headerCount);
    if (!read(headerBytes, headers.data(), headers.size()))
        return malformed("truncated, the parameter headers (" + std::to_string(headerCount) + ") could not be read");

    // The first header is the Basic Flash Parameter Table's; a later one of higher revision
    // replaces it. The Sector Map is optional.
    ParameterHeader bfpt = decodeHeader(headers.data());
    if (bfpt.id != bfptId || bfpt.major != 1)
        return malformed("the first parameter header is not the Basic Flash Parameter Table");
    ParameterHeader sectorMap;
    bool hasSectorMap = false;
    for (std::uint32_t i = 1; i < headerCount; ++i) {
        const ParameterHeader h = decodeHeader(&headers[8 * i]);
        // Compares with the table chosen so far, so the highest minor revision wins and a tie
        // keeps the earlier one. A later table too short to decode is passed over instead of
        // failing the parse.
        if (h.id == bfptId && h.major == 1 && h.minor > bfpt.minor && h.dwords >= bfptMinDwords) bfpt = h;
        // The first Sector Map counts; further ones are ignored.
        if (h.id == sectorMapId && !hasSectorMap) {
            sectorMap = h;
            hasSectorMap = true;
        }
    }
    if (bfpt.dwords < bfptMinDwords)
        return malformed("Basic Flash Parameter Table of " + std::to_string(bfpt.dwords) + " DWORDs, fewer than 9");
    std::string problem = headerProblem(bfpt, headersEnd, "the Basic Flash Parameter Table");
    if (!problem.empty()) return malformed(problem);
    std::vector<std::uint32_t> dwords;
    if (!readDwords(read, bfpt, &dwords))
        return malformed("truncated, the Basic Flash Parameter Table at " + hex(bfpt.pointer, 6) + " (" +
                         std::to_string(bfpt.dwords * 4) + " bytes) could not be read");
    // Set before decodeBfpt, which reads bfptDwords to know where the table ends.
    info.bfptMajor = bfpt.major;
    info.bfptMinor = bfpt.minor;
    info.bfptDwords = bfpt.dwords;
    problem = decodeBfpt(dwords, &info);
    // rfind from position 0 matches at the start of the text alone, so this tests the first word.
    if (!problem.empty())
        return failed(problem.rfind("refused", 0) == 0 ? SfdpResult::refused : SfdpResult::malformed, problem);

    if (hasSectorMap) {
        problem = headerProblem(sectorMap, headersEnd, "the Sector Map table");
        if (!problem.empty()) return malformed(problem);
        // Reuses dwords: the basic table is already decoded into info, and its size is what the
        // map is checked against.
        if (!readDwords(read, sectorMap, &dwords))
            return malformed("truncated, the Sector Map table at " + hex(sectorMap.pointer, 6) + " could not be read");
        problem = decodeSectorMap(dwords, info.size, &info.sectorMap);
        if (!problem.empty()) return failed(SfdpResult::malformed, problem);
        info.hasSectorMap = true;
    }
    // Set last, after both tables have passed their checks.
    result.kind = SfdpResult::valid;
    return result;
}

}  // namespace fastflash
