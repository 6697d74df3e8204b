/*
 * Settles the figures a flash chip is driven with, from its chip-table match and its SFDP, and
 * keeps for each listed figure where it came from. One Decider does the work for a call of
 * decideIdentity: it picks the table entry, judges the SFDP, fills in the chip and its register
 * access by the known or the unknown route, then cleans up erases and protection and lists the
 * sources. The steps share the result, the map of origins and the list of differences, so their
 * order matters. A refusal ends the run early and leaves the rest of the result incomplete, so
 * callers must look at it first.
 */
#include "flash_identity.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace fastflash {
namespace {

constexpr std::uint32_t KiB = 1024;
// Status 2 as JESD216's Quad Enable Requirements read it.
constexpr std::uint8_t readStatus2 = 0x35;

// Picks the largest unit that divides the size exactly, so no rounding hides a difference: 8388608
// gives "8 MiB", 1572864 gives "1536 KiB" and 1000 gives "1000 bytes".
std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Microseconds in, milliseconds out below ten seconds and seconds from there on: 896000 gives "896
// ms", 700 gives "0.7 ms" and 40000000 gives "40 s". %g drops trailing zeros and keeps six
// significant digits.
std::string timeText(std::uint64_t us) {
    char text[32];
    if (us >= 10000000)
        std::snprintf(text, sizeof text, "%g s", static_cast<double>(us) / 1e6);
    else
        std::snprintf(text, sizeof text, "%g ms", static_cast<double>(us) / 1e3);
    return text;
}

std::string hex2(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// The key of an erase in the origins map and the source list, such as "erase_0x20"; "_max" is
// appended for its longest time. Code that sets an origin and code that lists it must build the
// key the same way, or the origin falls back to the default one.
std::string eraseFigure(std::uint8_t opcode) { return "erase_" + hex2(opcode); }

std::string eraseText(const EraseCommand& erase) {
    std::string text = sizeText(erase.size);
    if (erase.step != 0) text += ", sent every " + sizeText(erase.step);
    return text;
}

std::string wayText(const StatusWriteWay& way) {
    return way.withStatus1 ? "as the second byte of 0x01" : "with " + hex2(way.opcode);
}

// Describes the settled access, not the table's. With a second register read by 0x35 and written
// by 0x31 the text ends "; the second register read with 0x35, written with 0x31". When the
// register is not read, the ways to write it are left out of the text.
std::string accessText(const RegisterAccess& access) {
    std::string text = access.status1WithSecond ? "status 1 written with the second register after it"
                                                : "status 1 written alone";
    if (access.secondRead == 0) return text + "; the second register not read";
    text += "; the second register read with " + hex2(access.secondRead);
    std::vector<std::string> ways;
    for (const StatusWriteWay& way : access.secondWrites) ways.push_back(wayText(way));
    return text + (ways.empty() ? ", never written" : ", written " + joined(ways, " or else "));
}

// A mask of 0 means the chip has no such bit and gives an empty string. The separator is part of
// the result, so protectionText can chain the calls without checking which bits exist.
std::string bitText(const char* name, const StatusBit& bit) {
    if (bit.mask == 0) return {};
    return std::string(", ") + name + " " + hex2(bit.mask) + (bit.reg == StatusBit::second ? " of the second register" : "");
}

// The BP bits are stored as single masks and joined by OR for display: 0x04, 0x08 and 0x10 read as
// 0x1C. With anyBitProtectsAll set, TB, SEC and the first unit no longer decide anything and are
// not shown.
std::string protectionText(const ProtectionLayout& layout) {
    std::uint8_t bp = 0;
    for (std::uint8_t bit : layout.bpBits) bp |= bit;
    if (layout.anyBitProtectsAll)
        return "any BP bit (" + hex2(bp) + ")" + (layout.cmp.mask != 0 ? " or CMP" : "") + " set protects the whole chip";
    return "BP " + hex2(bp) + bitText("TB", layout.tb) + bitText("SEC", layout.sec) + bitText("CMP", layout.cmp) +
           ", from " + sizeText(layout.firstUnit);
}

// Tells whether decoding the layout needs the second register. A bit without a mask does not
// count, whatever register it names, since it does not exist on the chip.
bool usesSecondRegister(const ProtectionLayout& layout) {
    for (const StatusBit& bit : {layout.tb, layout.sec, layout.cmp})
        if (bit.mask != 0 && bit.reg == StatusBit::second) return true;
    return false;
}

// A typical time only sizes the first status poll: the shorter of two, so that no time is lost.
std::uint32_t shorterTypical(std::uint32_t a, std::uint32_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return std::min(a, b);
}

// The ways a settled entry writes its second register, in the order tried.
std::vector<StatusWriteWay> waysOf(const ChipInfo& entry) {
    std::vector<StatusWriteWay> ways;
    if (entry.secondRegisterWrittenWithStatus1) ways.push_back({true, 0});
    if (entry.secondRegisterWrite != 0) ways.push_back({false, entry.secondRegisterWrite});
    return ways;
}

// Opcode 0 stands for "no such erase" throughout, so it never matches, even if the list holds an
// empty command. The pointer goes into the caller's vector and lasts only as long as that does.
const EraseCommand* eraseWith(const std::vector<EraseCommand>& erases, std::uint8_t opcode) {
    for (const EraseCommand& erase : erases)
        if (erase.opcode == opcode && opcode != 0) return &erase;
    return nullptr;
}

// Works once, on references: the input, its match and its SFDP result must be non-null and outlive
// the object, and run moves on from the fields' initial values without resetting them, so a second
// run would need a new Decider.
class Decider {
public:
    explicit Decider(const IdentityInput& in) : in(in), match(*in.match), sfdp(*in.sfdp) {}
    ChipIdentity run();

private:
    struct Origin {
        Source source;
        std::string from;
    };

    bool judgeSfdp();
    void decideKnown();
    void decideUnknown();
    void takeSafeFigures(ChipInfo& chip, const SharedIdFigures& safe) const;
    void mergeSfdp(ChipInfo& chip, const ChipInfo& fallback);
    EraseCommand mergeErase(const EraseCommand& tableErase, const EraseCommand& fallbackErase);
    std::uint32_t longerMax(const std::string& figure, const char* what, std::uint32_t sfdpUs, std::uint32_t tableUs);
    void takeSfdpAlone(ChipInfo& chip);
    void applyQuadEnableRequirements();
    void finishErases();
    void finishProtection();
    void listSources();

    // The last call for a figure wins. Several steps rely on this by setting a likely origin first
    // and replacing it once a later check decides otherwise.
    void set(const std::string& figure, Source source) { origins[figure] = {source, fromText(source)}; }
    std::string fromText(Source source) const;
    void add(const std::string& figure, const std::string& value);

    const IdentityInput& in;
    const ChipMatch& match;
    const SfdpResult& sfdp;
    ChipIdentity out;
    const ChipInfo* entry = nullptr;  // the table's entry, or the first candidate of an ambiguous ID
    // True when more than one chip answers the ID. That can hold for a known entry as well as for
    // an ambiguous match.
    bool shared = false;
    bool protectionDiffers = false;
    // The origin of a figure nobody called set for. decideKnown and decideUnknown change it before
    // they record origins, because set stores the finished text at once.
    Source tableSource = Source::table;
    // Keyed by figure name; holds the exceptions to tableSource, not an entry for every figure.
    std::map<std::string, Origin> origins;
    // Phrases such as "page 512 bytes against 256", SFDP's value first. run joins them into one
    // log line.
    std::vector<std::string> differences;
};

std::string Decider::fromText(Source source) const {
    switch (source) {
    case Source::sfdp: return sfdp.info.revisionText();
    case Source::table: return "the chip table";
    case Source::sharedId: return "what is safe for every chip answering " + idText(in.id, 3);
    case Source::stated: return "the stated size";
    case Source::unknownChip: return "what is assumed of a chip the table does not know";
    }
    return "?";
}

// Reads the origin with find rather than the index operator, since a missing key has a meaning of
// its own here: the figure was taken from tableSource.
void Decider::add(const std::string& figure, const std::string& value) {
    const auto found = origins.find(figure);
    const Origin origin = found != origins.end() ? found->second : Origin{tableSource, fromText(tableSource)};
    out.sources.push_back({figure, value, origin.source, origin.from});
}

ChipIdentity Decider::run() {
    // A refused SFDP stops everything, even for an ID the table knows. The "refused: " prefix is
    // nine characters long and is cut off so that the reason fits into the sentence.
    if (sfdp.kind == SfdpResult::refused) {
        const std::string why = sfdp.reason.rfind("refused: ", 0) == 0 ? sfdp.reason.substr(9) : sfdp.reason;
        out.refusal = "The flash (ID " + idText(in.id, 3) + ") is not one this tool can drive: its SFDP says " + why +
                      " (nothing changed)";
        return out;
    }
    // The entry must be chosen before judgeSfdp runs, which compares sizes with it. An ambiguous
    // match without candidates leaves it null and is handled like an unknown chip.
    if (match.kind == ChipMatch::known) entry = match.chip;
    if (match.kind == ChipMatch::ambiguous && !match.candidates.empty()) entry = match.candidates.front();
    out.sfdpUsed = judgeSfdp();
    if (out.sfdpUsed) out.sfdpInfo = sfdp.info;
    if (entry != nullptr)
        decideKnown();
    else
        decideUnknown();
    if (!out.refusal.empty()) return out;
    // finishErases can drop an erase or move it to the other slot, and finishProtection can change
    // the layout, so the sources are listed after both; listed earlier, they would describe
    // figures the engine does not get.
    finishErases();
    if (!out.refusal.empty()) return out;
    finishProtection();
    if (!differences.empty())
        out.lines.push_back(sfdp.info.revisionText() + " and the chip table differ: " + joined(differences, "; ") +
                            "; the safer is used");
    listSources();
    return out;
}

// Whether the SFDP can be used: valid, and for an ID the table knows of the entry's size.
bool Decider::judgeSfdp() {
    switch (sfdp.kind) {
    case SfdpResult::valid:
        // A wrong size casts doubt on the whole SFDP, so none of it is used rather than only its
        // size being ignored. For example, an SFDP of 8 MiB against an entry of 16 MiB leaves the
        // table alone to decide. Without an entry there is nothing to compare here, and
        // decideUnknown checks the stated size instead.
        if (entry != nullptr && sfdp.info.size != entry->size) {
            out.sfdp = "not used: it gives " + sizeText(sfdp.info.size) + ", the chip table " + sizeText(entry->size);
            out.lines.push_back("The flash's SFDP is not used: it gives " + sizeText(sfdp.info.size) +
                                " where the chip table has " + sizeText(entry->size) + " for " + entry->name +
                                "; identity from the chip table");
            return false;
        }
        out.sfdp = sfdp.info.revisionText();
        return true;
    case SfdpResult::malformed:
        out.sfdp = "not used: " + sfdp.reason;
        out.lines.push_back("The flash's SFDP is not used (" + sfdp.reason + ")" +
                            (entry != nullptr ? "; identity from the chip table" : ""));
        return false;
    case SfdpResult::absent:
    case SfdpResult::refused:
        break;
    }
    out.sfdp = "none";
    return false;
}

// Builds the fallback from the table first, narrowed to what all sharing chips allow, and lays the
// SFDP over a copy of it. The register access is seeded from the table afterwards, so that the
// Quad Enable rules can replace parts of it.
void Decider::decideKnown() {
    const bool ambiguous = match.kind == ChipMatch::ambiguous;
    const SharedIdFigures safe = ambiguous ? safeForEveryMember(match.candidates) : safeForEveryMember(*entry);
    shared = safe.members.size() > 1;
    protectionDiffers = shared && safe.protectionDiffers;
    tableSource = shared ? Source::sharedId : Source::table;

    ChipInfo fallback = *entry;  // what the table says of whichever of its chips this one is
    if (shared) takeSafeFigures(fallback, safe);
    if (ambiguous)
        fallback.name = match.family + " of a layout its extended ID (" + idText(in.id + 3, 3) + ") does not tell";
    ChipInfo chip = fallback;
    if (out.sfdpUsed) mergeSfdp(chip, fallback);
    out.chip = chip;

    // One sharing chip without this register is enough to leave it unread: the value that came
    // back could not be interpreted. finishProtection then has to do without the bits that sit
    // there.
    out.access.secondRead = !shared || safe.secondRegisterReadByAll ? entry->secondRegisterRead : 0;
    out.access.secondWrites = shared ? safe.statusWrites : waysOf(*entry);
    set("status_registers", tableSource);
    // How status 2 is written is what JESD216's QER tells; it speaks of this register only where
    // the table reads the second register as status 2 (0x35).
    if (out.sfdpUsed && (entry->secondRegisterRead == readStatus2 || entry->secondRegisterRead == 0))
        applyQuadEnableRequirements();
    set("protection", Source::table);
    set("clock", Source::table);
    if (shared)
        out.lines.push_back(idText(in.id, 3) + " is answered by " + joined(safe.members, ", ") + ": " +
                            (out.sfdpUsed ? "protection and the registers read are what all of them share"
                                          : "only what is safe for all of them is used"));
}

// Erases are matched by opcode with the entry's own, so a safe erase keeps its small or block
// role. An opcode not shared by all leaves an empty command, which later steps read as "none". The
// chip-erase size is set from the chip, as it covers the whole flash.
void Decider::takeSafeFigures(ChipInfo& chip, const SharedIdFigures& safe) const {
    chip.pageSize = safe.pageSize;
    const EraseCommand* small = eraseWith(safe.erases, entry->smallErase.opcode);
    const EraseCommand* block = eraseWith(safe.erases, entry->blockErase.opcode);
    chip.smallErase = small != nullptr ? *small : EraseCommand{};
    chip.blockErase = block != nullptr ? *block : EraseCommand{};
    chip.chipErase = safe.chipErase;
    chip.chipErase.size = chip.size;
    chip.pageProgramMaxUs = safe.pageProgramMaxUs;
    chip.writeStatusMaxUs = safe.writeStatusMaxUs;
}

// Geometry and times from SFDP where it gives them, compared with the entry's: where both speak
// and differ, the smaller page, the erase both offer (with the larger unit) and the longer maximum.
void Decider::mergeSfdp(ChipInfo& chip, const ChipInfo& fallback) {
    const SfdpInfo& s = sfdp.info;
    set("size", Source::sfdp);
    if (s.pageSize != 0) {
        if (s.pageSize != entry->pageSize)
            differences.push_back("page " + std::to_string(s.pageSize) + " bytes against " +
                                  std::to_string(entry->pageSize));
        // The smaller page fits both descriptions: with 512 against 256, writes stay within 256
        // bytes. On a tie the SFDP is named as the source.
        chip.pageSize = std::min(s.pageSize, entry->pageSize);
        set("page_size", s.pageSize <= entry->pageSize ? Source::sfdp : Source::table);
    }
    // Starts from the entry's erases rather than the narrowed ones: an erase that takeSafeFigures
    // dropped comes back when this chip's own SFDP offers its opcode.
    chip.smallErase = mergeErase(entry->smallErase, fallback.smallErase);
    chip.blockErase = mergeErase(entry->blockErase, fallback.blockErase);
    // Without SFDP times, the chip-erase, page-program and write-status times stay those of the
    // fallback, which for a shared ID are the ones safe for all its chips.
    if (!s.hasTimes) return;
    // SFDP adjusts the times of a chip erase but never adds the command: if the fallback has none,
    // there is none.
    if (chip.chipErase.opcode != 0) {
        chip.chipErase.maxUs = longerMax("chip_erase_max", "chip erase", s.chipEraseMaxUs, entry->chipErase.maxUs);
        chip.chipErase.typicalUs = shorterTypical(s.chipEraseTypicalUs, entry->chipErase.typicalUs);
    }
    chip.pageProgramMaxUs = longerMax("page_program_max", "page program", s.pageProgramMaxUs, entry->pageProgramMaxUs);
    chip.pageProgramTypicalUs = shorterTypical(s.pageProgramTypicalUs, entry->pageProgramTypicalUs);
}

// Joins one table erase with the SFDP type of the same opcode. An empty result means the command
// must not be used, either because the table has none or because the SFDP does not list it.
EraseCommand Decider::mergeErase(const EraseCommand& tableErase, const EraseCommand& fallbackErase) {
    if (tableErase.opcode == 0) return {};
    const SfdpInfo& s = sfdp.info;
    const std::string figure = eraseFigure(tableErase.opcode);
    const SfdpEraseType* type = s.eraseTypeFor(tableErase.opcode);
    if (type == nullptr) {
        differences.push_back(hex2(tableErase.opcode) + " not offered (the table's " + sizeText(tableErase.size) +
                              " erase), so not used");
        return {};
    }
    EraseCommand erase = tableErase;
    erase.size = type->size;
    erase.step = 0;
    set(figure, Source::sfdp);
    // When the sizes differ, the truth may be either one. If the SFDP says 32 KiB and the table 64
    // KiB, size becomes 64 KiB, so everything that might be erased is accounted for, and step
    // becomes 32 KiB, so no part is skipped if the command erases less. The source named is the
    // one that gave the larger size.
    if (type->size != tableErase.size) {
        erase.size = std::max(type->size, tableErase.size);
        erase.step = std::min(type->size, tableErase.size);
        differences.push_back(hex2(tableErase.opcode) + " erases " + sizeText(type->size) + " against " +
                              sizeText(tableErase.size) + " (" + sizeText(erase.size) +
                              " kept around it, the command sent every " + sizeText(erase.step) + ")");
        if (tableErase.size > type->size) set(figure, Source::table);
    }
    // Here fallbackErase matters: it may carry a longer maximum from another chip with the same
    // ID. The origin of the maximum is not set, so it is listed under tableSource.
    if (!s.hasTimes) {
        erase.maxUs = std::max(tableErase.maxUs, fallbackErase.maxUs);
        return erase;
    }
    erase.maxUs = longerMax(figure + "_max", (hex2(tableErase.opcode) + " erase").c_str(), type->maxUs, tableErase.maxUs);
    erase.typicalUs = shorterTypical(type->typicalUs, tableErase.typicalUs);
    return erase;
}

// Returns the longer limit, so that a slow but healthy operation is not given up on. With 400000
// from the SFDP and 300000 from the table it returns 400000, names the SFDP and notes "at most 400
// ms against 300 ms". Equal values add no note.
std::uint32_t Decider::longerMax(const std::string& figure, const char* what, std::uint32_t sfdpUs,
                                 std::uint32_t tableUs) {
    if (sfdpUs != tableUs)
        differences.push_back(std::string(what) + " at most " + timeText(sfdpUs) + " against " + timeText(tableUs));
    set(figure, sfdpUs >= tableUs ? Source::sfdp : Source::table);
    return std::max(sfdpUs, tableUs);
}

void Decider::decideUnknown() {
    const std::string id3 = idText(in.id, 3);
    tableSource = Source::unknownChip;
    if (out.sfdpUsed) {
        // A stated size is optional when an SFDP is present, but if given it must agree; otherwise
        // nothing is chosen between the two and the chip is refused.
        if (in.statedSize != 0 && in.statedSize != sfdp.info.size) {
            out.refusal = "The flash's SFDP gives " + sizeText(sfdp.info.size) + ", not the " +
                          sizeText(in.statedSize) + " stated (nothing changed)";
            return;
        }
        // statedChip comes first because it supplies the values that takeSfdpAlone keeps where the
        // SFDP is silent, among them the block-erase times used as assumptions there.
        out.chip = statedChip(in.id, sfdp.info.size);
        takeSfdpAlone(out.chip);
        set("status_registers", Source::unknownChip);
        applyQuadEnableRequirements();
        const ChipInfo& chip = out.chip;
        out.lines.push_back("The flash's ID " + id3 + " is not in the chip table: worked on as its " +
                            sfdp.info.revisionText() + " describes it (" + sizeText(chip.size) + ", " +
                            std::to_string(chip.pageSize) + "-byte pages) at most " +
                            std::to_string(unknownChipMaxHz / 1000000) +
                            " MHz, any of BP bits 2-4 taken to protect the whole chip");
        return;
    }
    // With neither an SFDP nor a stated size, nothing tells where the flash ends, so the only way
    // on is a refusal that asks for the size.
    if (in.statedSize == 0) {
        out.refusal = "The flash's ID " + id3 + " is not in the chip table" +
                      (sfdp.kind == SfdpResult::malformed ? " and its SFDP cannot be used" : " and it has no SFDP") +
                      ": state its size to work on it with 0xD8 erases at " +
                      std::to_string(unknownChipMaxHz / 1000000) + " MHz (nothing changed)";
        return;
    }
    out.chip = statedChip(in.id, in.statedSize);
    set("size", Source::stated);
    out.lines.push_back("The flash's ID " + id3 + " is not in the chip table: worked on as a chip of the stated " +
                        sizeText(in.statedSize) + ", with 0xD8 erases taken to erase up to " +
                        sizeText(out.chip.blockErase.size) + ", at most " +
                        std::to_string(unknownChipMaxHz / 1000000) + " MHz, any of BP bits 2-4 taken to protect " +
                        "the whole chip");
}

// A chip the table does not know: geometry and times from its SFDP, the rest assumed (the longest
// maxima of the table where SFDP gives none, no chip erase, the clock for an unknown chip).
void Decider::takeSfdpAlone(ChipInfo& chip) {
    const SfdpInfo& s = sfdp.info;
    set("size", Source::sfdp);
    if (s.pageSize != 0) {
        chip.pageSize = s.pageSize;
        set("page_size", Source::sfdp);
    }
    // Takes each time as the longest over the whole table, separately, so the typical and the
    // maximum time may come from different chips.
    EraseCommand smallDefault;  // the table's longest
    for (const ChipInfo& known : chipTable()) {
        smallDefault.typicalUs = std::max(smallDefault.typicalUs, known.smallErase.typicalUs);
        smallDefault.maxUs = std::max(smallDefault.maxUs, known.smallErase.maxUs);
    }
    const SfdpEraseType* small = nullptr;
    const SfdpEraseType* block = nullptr;
    for (const SfdpEraseType& type : s.eraseTypes) {
        if (type.size == 0) continue;
        // Only an exact 4 KiB erase counts as small. The first one found is kept unless a later
        // one has the opcode the SFDP names for 4 KiB erases.
        if (type.size == 4 * KiB && (small == nullptr || type.opcode == s.smallEraseOpcode)) small = &type;
        // 0xD8 wins whatever its place in the list; without it the largest size up to
        // largestBlockErase does. From 4 KiB, 32 KiB with 0x52 and 64 KiB with 0xD8, the block
        // erase is 0xD8.
        if (type.size > 4 * KiB && type.size <= largestBlockErase &&
            (block == nullptr || type.opcode == 0xD8 || (block->opcode != 0xD8 && type.size > block->size)))
            block = &type;
    }
    const auto take = [&](const SfdpEraseType* type, const EraseCommand& assumed) {
        if (type == nullptr) return EraseCommand{};
        const std::string figure = eraseFigure(type->opcode);
        set(figure, Source::sfdp);
        set(figure + "_max", s.hasTimes ? Source::sfdp : Source::unknownChip);
        return s.hasTimes ? EraseCommand{type->opcode, type->size, type->typicalUs, type->maxUs, 0}
                          : EraseCommand{type->opcode, type->size, assumed.typicalUs, assumed.maxUs, 0};
    };
    chip.smallErase = take(small, smallDefault);
    // With no fitting type this clears the block erase that statedChip assumed, because the SFDP
    // did not list one. finishErases then falls back on the small erase, or refuses.
    chip.blockErase = take(block, chip.blockErase);
    if (s.hasTimes) {
        chip.pageProgramTypicalUs = s.pageProgramTypicalUs;
        chip.pageProgramMaxUs = s.pageProgramMaxUs;
        set("page_program_max", Source::sfdp);
    }
}

// JESD216's Quad Enable Requirements: how status 2 is read and written, and whether a one-byte
// write status clears it (111b, reserved, says nothing).
void Decider::applyQuadEnableRequirements() {
    RegisterAccess& access = out.access;
    const StatusWriteWay withStatus1{true, 0};
    // The cases that return leave the access as the caller seeded it, along with its recorded
    // source. The others change only the fields they speak of and then name the SFDP as the
    // source.
    switch (sfdp.info.quadEnable) {
    case QuadEnable::noBit:
    case QuadEnable::sr2Bit7:  // QE lives in a register of its own (0x3F/0x3E), never written here
    case QuadEnable::notGiven:
        return;
    case QuadEnable::sr2Bit1Buggy:
        // Status 2 cannot be read, and a one-byte write would clear it.
        access.secondRead = 0;
        access.secondWrites = {withStatus1};
        access.status1WithSecond = true;
        break;
    case QuadEnable::sr1Bit6:
        // A second byte of 0x01 would write a configuration register (and its one-time TB bit).
        access.secondWrites.erase(std::remove(access.secondWrites.begin(), access.secondWrites.end(), withStatus1),
                                  access.secondWrites.end());
        access.status1WithSecond = false;
        break;
    // secondRead keeps its seeded value here: this case settles how the register is written, not
    // how it is read.
    case QuadEnable::sr2Bit1:
        access.secondWrites = {withStatus1};
        access.status1WithSecond = false;
        break;
    case QuadEnable::sr2Bit1Read35:
        // Whether a one-byte write leaves status 2 is not said: write both.
        access.secondRead = readStatus2;
        access.secondWrites = {withStatus1};
        access.status1WithSecond = true;
        break;
    case QuadEnable::sr2Bit1Write31:
        access.secondRead = readStatus2;
        access.secondWrites = {{false, 0x31}};
        access.status1WithSecond = false;
        break;
    }
    set("status_registers", Source::sfdp);
}

// Every chip needs a block erase; a small erase that may erase as much as the block erase is not
// worth its care.
void Decider::finishErases() {
    ChipInfo& chip = out.chip;
    if (chip.blockErase.opcode == 0) {
        if (chip.smallErase.opcode == 0) {
            out.refusal = "The flash's SFDP and the chip table have no erase command in common (nothing changed)";
            return;
        }
        // The rest of the program can count on a block erase, so a lone small erase takes its
        // place, and a chip with only 4 KiB erases works in 4 KiB blocks. The small slot is
        // emptied so that one command does not fill both.
        chip.blockErase = chip.smallErase;
        chip.smallErase = {};
    }
    // mergeErase can bring this about by raising a size: a 4 KiB table erase that the SFDP calls
    // 64 KiB counts as 64 KiB, which is no finer than a 64 KiB block erase.
    if (chip.smallErase.opcode != 0 && chip.smallErase.size >= chip.blockErase.size) {
        out.lines.push_back(hex2(chip.smallErase.opcode) + " is not used: it may erase " +
                            sizeText(chip.smallErase.size) + ", as much as " + hex2(chip.blockErase.opcode));
        chip.smallErase = {};
    }
    if (chip.blockErase.step != 0)
        out.lines.push_back(hex2(chip.blockErase.opcode) + " may erase up to " + sizeText(chip.blockErase.size) +
                            ": each such unit is read before and written back, the command sent every " +
                            sizeText(chip.blockErase.step));
}

// Where the chips that may answer decode the bits differently, or the bits that place the range
// sit in a register that is not read, any BP bit reads as the whole chip.
void Decider::finishProtection() {
    ChipInfo& chip = out.chip;
    ProtectionLayout& layout = chip.protection;
    const bool unreadable = out.access.secondRead == 0 && usesSecondRegister(layout);
    if (protectionDiffers || unreadable) {
        layout.anyBitProtectsAll = true;
        // Bits in the second register are removed because their value cannot be relied on. Bits in
        // status 1 keep their masks, so a CMP there is still shown beside the BP bits.
        for (StatusBit* bit : {&layout.tb, &layout.sec, &layout.cmp})
            if (bit->reg == StatusBit::second) *bit = {};
        set("protection", tableSource);
        if (protectionDiffers)
            out.lines.push_back("The chips answering " + idText(in.id, 3) +
                                " decode their protection bits differently: any BP bit set reads as the whole chip");
    }
    if (entry == nullptr) set("protection", Source::unknownChip);
    // Copies the settled access back into the chip, so that code reading either one sees the same
    // registers. The chip has room for one flag and one opcode, so only the first opcode is kept:
    // ways "with status 1" and 0x31 become a true flag and 0x31. The old values are cleared first,
    // or a way ruled out by the SFDP would survive.
    chip.secondRegisterRead = out.access.secondRead;
    chip.secondRegisterWrittenWithStatus1 = false;
    chip.secondRegisterWrite = 0;
    for (const StatusWriteWay& way : out.access.secondWrites) {
        if (way.withStatus1) chip.secondRegisterWrittenWithStatus1 = true;
        if (way.opcode != 0 && chip.secondRegisterWrite == 0) chip.secondRegisterWrite = way.opcode;
    }
    if (entry == nullptr) set("clock", Source::unknownChip);
}

// The order of the calls is the order of the list. An erase with opcode 0 is absent and gets no
// line. The names must match those passed to set.
void Decider::listSources() {
    const ChipInfo& chip = out.chip;
    add("size", sizeText(chip.size));
    add("page_size", std::to_string(chip.pageSize) + " bytes");
    for (const EraseCommand& erase : {chip.smallErase, chip.blockErase}) {
        if (erase.opcode == 0) continue;
        add(eraseFigure(erase.opcode), eraseText(erase));
        add(eraseFigure(erase.opcode) + "_max", "at most " + timeText(erase.maxUs));
    }
    if (chip.chipErase.opcode != 0) add("chip_erase_max", "at most " + timeText(chip.chipErase.maxUs));
    add("page_program_max", "at most " + timeText(chip.pageProgramMaxUs));
    add("write_status_max", "at most " + timeText(chip.writeStatusMaxUs));
    add("protection", protectionText(chip.protection));
    add("status_registers", accessText(out.access));
    // The integer division drops fractions: 133333333 Hz is shown as 133 MHz.
    add("clock", "at most " + std::to_string(chip.readMaxHz / 1000000) + " MHz");
}

}  // namespace

const char* sourceName(Source source) {
    switch (source) {
    case Source::sfdp: return "sfdp";
    case Source::table: return "table";
    case Source::sharedId: return "shared_id";
    case Source::stated: return "stated";
    case Source::unknownChip: return "unknown_chip";
    }
    return "?";
}

// Returns the first match, or null when the figure is not listed, as for a chip erase the chip
// does not have. The pointer is good only while the identity lives and its sources stay unchanged.
const FigureSource* ChipIdentity::source(const std::string& figure) const {
    for (const FigureSource& s : sources)
        if (s.figure == figure) return &s;
    return nullptr;
}

// Without a sector map in use there is no limit by address, so each command passes. With one,
// every step is checked on its own, because the command is sent once per step: a 64 KiB unit with
// a 32 KiB step needs both halves allowed, and one refusal rules out the whole unit.
bool ChipIdentity::eraseAllowed(const EraseCommand& command, std::uint32_t address) const {
    if (!sfdpUsed || !sfdpInfo.hasSectorMap) return true;
    const std::uint32_t step = command.stepSize();
    for (std::uint32_t at = address; at < address + command.size; at += step)
        if (!sfdpInfo.eraseAllowed(command.opcode, at, at + step)) return false;
    return true;
}

// The Decider lives for this one call, so its references to the input stay valid throughout, and
// the returned identity is a value of its own.
ChipIdentity decideIdentity(const IdentityInput& input) { return Decider(input).run(); }

}  // namespace fastflash
