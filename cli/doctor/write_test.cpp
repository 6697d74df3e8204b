/*
 * Tests one erase unit by overwriting it, and erases nothing before two equal reads are in memory
 * and a copy is in a file. runWriteTest holds that order: refusal, double read, save, pattern,
 * restore. A failure up to the save returns early with the flash untouched; once the pattern run
 * has started, the restore follows whatever its result. All steps share one engine and one line
 * collector, so a step's reason is copied before the next step uses the engine.
 */
#include "doctor/write_test.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "commands/fast_session.h"
#include "commands/output_file.h"
#include "exit_codes.h"

namespace doctor {
namespace {

const char* const title = "write test";

bool anySource(const fastflash::Identity& identity, fastflash::Source source) {
    return std::any_of(identity.sources.begin(), identity.sources.end(),
                       [source](const fastflash::FigureSource& f) { return f.source == source; });
}

// The figures the test's erase and program rest on: where they are only what every chip of a
// shared ID is safe with, the unit that an erase takes away is not known for certain.
bool geometryShared(const fastflash::Identity& identity) {
    // Only size, page_size and figures whose name starts with "erase_" count (rfind at position 0
    // is a prefix test). Another figure taken from a shared ID does not block the test.
    return std::any_of(identity.sources.begin(), identity.sources.end(), [](const fastflash::FigureSource& f) {
        const bool geometry = f.figure == "size" || f.figure == "page_size" || f.figure.rfind("erase_", 0) == 0;
        return geometry && f.source == fastflash::Source::sharedId;
    });
}

// The end shown is inclusive: a unit of 0x1000 bytes at 0x12000 ends at 0x12FFF.
std::string rangeText(const EraseUnit& unit) {
    return hexAddress(unit.begin) + "-" + hexAddress(unit.begin + unit.size - 1);
}

// Called only for a pattern run that did not complete. "See below" points to the restore's own
// check, which is reported right after this one.
std::string writeAdvice(fastflash::Result result) {
    switch (result) {
    case fastflash::Result::mismatch:
        return "the flash did not keep what was programmed: its cells may be worn; try another address, and "
               "replace the flash if the test fails again";
    case fastflash::Result::stopped: return "stopped on request; the unit was written back (see below)";
    default: break;
    }
    return "unplug the board and plug it in again, then run the test again";
}

// The pattern's run: erase and program every page, then read it all back.
fastflash::Options patternOptions(fastflash::Options options) {
    // An incremental run would leave out what already matches, and those cells would go untested.
    // Protection is left alone, since a protected chip has been refused before this point.
    options.incremental = false;
    options.verify = true;
    options.unprotect = false;
    return options;
}

// How the restore ended: the result of the program step if that failed, otherwise of the final
// verify. The reason is filled in either way and used only for a failure.
struct Restore {
    fastflash::Result result = fastflash::Result::completed;
    std::string reason;
};

// Writes the saved bytes back (only what differs) and reads the whole unit again. Ctrl-C does not
// stop it: stopping here would leave the unit erased.
Restore restoreUnit(const BoardInfo& board, const EraseUnit& unit, const std::vector<std::uint8_t>& saved,
                    const fastflash::Options& options, fastflash::Engine& engine, LineCollector& lines) {
    // Held over both the program and the verify, and released before returning so that Ctrl-C
    // works again for later steps.
    lines.holdStop(true);
    fastflash::Options restoring = options;
    // If the pattern run failed before it changed anything, nothing differs and the unit is not
    // erased a second time.
    restoring.incremental = true;
    restoring.verify = true;
    restoring.unprotect = false;
    Restore restore;
    restore.result = engine.program(board, saved, unit.begin, restoring);
    // The separate verify runs only after a completed program, so an earlier failure keeps its own
    // result and reason.
    if (restore.result == fastflash::Result::completed) restore.result = engine.verify(board, saved, unit.begin, options);
    restore.reason = engine.figures().reason;
    lines.holdStop(false);
    // Discards the restore's log lines, so they do not turn up under a later check.
    lines.take();
    return restore;
}

// Reads the unit twice: a copy that two reads do not agree on is not one to write back.
fastflash::Result saveUnit(const BoardInfo& board, const EraseUnit& unit, const fastflash::Options& options,
                           fastflash::Engine& engine, std::vector<std::uint8_t>& saved, bool& agreed) {
    std::vector<std::uint8_t> again;
    fastflash::Result result = engine.read(board, unit.begin, unit.size, saved, options);
    if (result == fastflash::Result::completed) result = engine.read(board, unit.begin, unit.size, again, options);
    // Means something only when result is completed: after a failed first read, again is still
    // empty. The caller therefore tests the result first.
    agreed = saved == again;
    return result;
}

}  // namespace

std::string writeTestRefusal(const fastflash::Identity& identity, std::uint32_t address) {
    // Tested first, because runWriteTest repeats this comparison to choose between exitUsage for a
    // bad address and exitFlashRefused for a chip that may not be tested.
    if (address >= identity.size)
        return hexAddress(address) + " is beyond the " + std::to_string(identity.size) + "-byte flash";
    if (anySource(identity, fastflash::Source::unknownChip) || anySource(identity, fastflash::Source::stated))
        return "the chip is not one the tool knows, so its erase unit is not known for certain";
    if (geometryShared(identity))
        return "several chips answer its ID and it does not tell which it is, so its erase unit is not known for "
               "certain";
    if (identity.protectedRange.size() != 0) return "its protection bits are set (protected: " + identity.protection + ")";
    return {};
}

EraseUnit eraseUnitAt(const fastflash::ChipInfo& chip, std::uint32_t address) {
    // The whole chip is the last resort, when neither the small nor the block erase has both an
    // opcode and a size.
    std::uint32_t size = chip.size;
    if (chip.smallErase.opcode != 0 && chip.smallErase.size != 0)
        size = chip.smallErase.size;
    else if (chip.blockErase.opcode != 0 && chip.blockErase.size != 0)
        size = chip.blockErase.size;
    // Rounds down to a multiple of the unit: address 0x12345 with a size of 0x1000 gives 0x12000.
    return {address - address % size, size};
}

std::vector<std::uint8_t> testPattern(const std::vector<std::uint8_t>& saved) {
    std::vector<std::uint8_t> pattern(saved.size());
    // 0xA5 becomes 0x5A. No byte equals the one it replaces, so old data left in place cannot pass
    // the verify.
    std::transform(saved.begin(), saved.end(), pattern.begin(),
                   [](std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); });
    return pattern;
}

std::string freshSaveName(const std::string& serial, std::uint32_t address) {
    std::string name;
    // Keeps letters and digits only, so a serial cannot bring a separator or a space into the file
    // name.
    for (char c : serial)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    const std::string stem = "tarnflash-saved-" + name + "-" + hexAddress(address);
    std::string candidate = stem + ".bin";
    std::error_code error;
    // The second save of the same unit ends in "-2.bin", the third in "-3.bin". The error_code
    // form of exists does not throw; it answers false on an error, which ends the loop.
    for (int n = 2; std::filesystem::exists(candidate, error); ++n) candidate = stem + "-" + std::to_string(n) + ".bin";
    return candidate;
}

void runWriteTest(const BoardInfo& board, std::uint32_t address, const fastflash::Identity& identity,
                  const fastflash::Options& options, fastflash::Engine& engine, LineCollector& lines,
                  CheckReport& report) {
    const std::string& serial = board.serial;
    const std::string refusal = writeTestRefusal(identity, address);
    if (!refusal.empty()) {
        const bool beyond = address >= identity.size;
        report.add(failed("write_test", title, "not run: " + refusal,
                          beyond ? "give an address inside the flash" : "nothing was written; test a board whose flash "
                                                                         "the tool knows and that protects nothing",
                          beyond ? exitUsage : exitFlashRefused),
                   serial);
        return;
    }
    const EraseUnit unit = eraseUnitAt(identity.chip, address);
    std::vector<std::uint8_t> saved;
    bool agreed = false;
    const fastflash::Result read = saveUnit(board, unit, options, engine, saved, agreed);
    lines.take();
    // Both cases stop before anything is written, but differ in exit code: a failed read has its
    // own, while two completed reads that disagree count as a device failure.
    if (read != fastflash::Result::completed || !agreed) {
        report.add(failed("write_test_save", "saved",
                          read != fastflash::Result::completed
                              ? engine.figures().reason + "; nothing was written"
                              : "two reads of " + rangeText(unit) + " differ; nothing was written",
                          "the board's reads are not reliable: unplug it and plug it in again, try a shorter cable",
                          read != fastflash::Result::completed ? exitCodeOf(read) : exitDevice),
                   serial);
        return;
    }
    const std::string path = freshSaveName(serial, unit.begin);
    // The copy must be complete and closed before the first erase, as it is what remains if the
    // restore fails.
    OutputFile file(path);
    if (!file.isOpen() || !file.writeAndClose(saved)) {
        report.add(failed("write_test_save", "saved", "the unit could not be saved: " + file.error() +
                                                          "; nothing was written",
                          "run the doctor in a folder you may write in", exitImageRefused),
                   serial);
        return;
    }
    Check savedCheck = passed("write_test_save", "saved", rangeText(unit) + " to " + path);
    savedCheck.data = {{"path", path}, {"address", unit.begin}, {"bytes", unit.size}};
    report.add(savedCheck, serial);

    const fastflash::Result written = engine.program(board, testPattern(saved), unit.begin, patternOptions(options));
    // Copied now because restoreUnit runs the same engine before this reason is reported.
    const std::string writtenReason = engine.figures().reason;
    lines.take();
    // No test of written stands before this call: a mismatch, a stop or a device failure leads to
    // the restore just as success does.
    const Restore restore = restoreUnit(board, unit, saved, options, engine, lines);

    report.add(written == fastflash::Result::completed
                   ? passed("write_test", title, "erased " + rangeText(unit) + ", programmed a pattern, verified it")
                   : failed("write_test", title, writtenReason, writeAdvice(written), exitCodeOf(written)),
               serial);
    if (restore.result == fastflash::Result::completed) {
        report.add(passed("write_test_restore", "restored", rangeText(unit) + " written back and verified"), serial);
        return;
    }
    // The offset is the unit's start and not the address asked for, because the saved file begins
    // there.
    report.add(failed("write_test_restore", "restored",
                      "the data of " + rangeText(unit) + " on " + serial + " may be lost (" + restore.reason +
                          "); the saved copy is " + path,
                      "plug the board in again and write it back: tarnflash-cli program " + path + " --offset " +
                          hexAddress(unit.begin) + " --serial " + serial,
                      exitCodeOf(restore.result)),
               serial);
}

}  // namespace doctor
