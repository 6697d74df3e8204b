/*
 * Checks one board in steps that build on each other: opening and probing the link, identifying
 * the chip, judging its protection, then timing a read. checkBoard drives the order, and the
 * helpers turn what the link or the engine reported into checks for the report. The probing link
 * is closed before the engine is given the board. Log lines gather in a shared LineCollector,
 * which is drained between steps so that one check does not show the lines of another.
 */
#include "doctor/board_checks.h"

#include <algorithm>
#include <cstdio>

#include "commands/fast_session.h"
#include "d2xx/command_bytes.h"
#include "exit_codes.h"
#include "flash_link.h"
#include "read_clock.h"

namespace doctor {
namespace {

constexpr std::uint32_t readTestBytes = 1u << 20;

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
}

std::string hexBytes(const unsigned char* bytes, unsigned count) {
    return count == 0 ? "nothing" : idText(std::vector<std::uint8_t>(bytes, bytes + count));
}

// An opcode the MPSSE engine does not know is answered with 0xFA and the opcode: the answer shows
// that the engine takes commands and that nothing else is left in the byte stream.
Check bridgeInStep(fastflash::FlashLink& link) {
    const char* title = "MPSSE engine";
    // The second byte is the send-immediate command, which makes the bridge return its answer at
    // once instead of waiting for its buffer to fill or its latency timer to run out.
    unsigned char probe[2] = {mpsse::syncProbeFirst, mpsse::sendImmediate};
    unsigned written = 0, got = 0;
    unsigned char answer[2] = {0, 0};
    const bool sent = link.WriteBytes(probe, sizeof probe, &written) == FT_OK && written == sizeof probe;
    // A failed send skips the read and leaves got at 0. After a good send, the failure text shows
    // just the bytes that arrived, or "nothing" when none did.
    const bool read = sent && link.ReadBytes(answer, sizeof answer, &got) == FT_OK && got == sizeof answer;
    const unsigned char expected[2] = {mpsse::badCommandReply, mpsse::syncProbeFirst};
    if (read && answer[0] == expected[0] && answer[1] == expected[1])
        return passed("mpsse", title, "in step (the unknown command 0xAA answered with FA AA)");
    const std::string what = !sent ? "the command could not be sent"
                                   : "the unknown command 0xAA was answered with " + hexBytes(answer, got) +
                                         " instead of FA AA";
    return failed("mpsse", title, what,
                  "unplug the board and plug it in again; close any other program that drives the bridge",
                  exitDevice);
}

// The open check and, once the board is open, the MPSSE engine's; closed again after them, which
// releases PROG_B.
std::vector<Check> openAndProbe(const BoardInfo& board, LineCollector& lines) {
    fastflash::FlashLink link([&lines](const std::string& line) { lines.log(line); });
    if (!link.loadDriver() || !link.open(board, spiclock::fastestHz)) {
        // These two failures end in exitNoBoard and point the user to the link's own line; the
        // others count as device trouble and advise replugging.
        const bool notReached = link.failure() == fastflash::FlashLink::Failure::unreachable ||
                                link.failure() == fastflash::FlashLink::Failure::notListed;
        const std::string why = link.failureLine().empty() ? joinedLines(lines.take()) : link.failureLine();
        // When the failure line was used above, the collected lines are still waiting; they are
        // dropped here so that they do not turn up under a later check.
        lines.take();
        return {failed("open", "open", why,
                       notReached ? "do what the line says, then run the doctor again"
                                  : "unplug the board and plug it in again, then run the doctor again",
                       notReached ? exitNoBoard : exitDevice)};
    }
    // The probe needs the link open, so it runs while this list is built, before the close below.
    std::vector<Check> checks = {passed("open", "open", "opened (PROG_B held, then released)"), bridgeInStep(link)};
    link.close();
    lines.take();
    return checks;
}

std::string figureLine(const fastflash::FigureSource& figure) {
    return figureLabel(figure) + ": " + figure.value + "; from " + figure.from;
}

// Turns an identification that did not complete into a failed check whose advice and exit code
// follow the result; a result without a case of its own counts as device trouble. An ID that was
// read despite the failure is put before the reason, except when the run was stopped or no board
// was found.
Check identityRefused(fastflash::Result result, const fastflash::Identity& identity, const std::string& reason) {
    using fastflash::Result;
    const std::string id = identity.id.empty() ? "" : idText(identity.id) + ": ";
    switch (result) {
    case Result::flashAbsent:
        return failed("jedec_id", "JEDEC ID", id + reason,
                      "no flash answers: check the board's power and its flash; the FPGA was held in reset meanwhile",
                      exitFlashRefused);
    case Result::flashUnknown:
        return failed("jedec_id", "JEDEC ID", id + reason,
                      "the tool does not know this chip: give its size with --size if it publishes no SFDP",
                      exitFlashRefused);
    case Result::stopped: return failed("jedec_id", "JEDEC ID", "stopped", "run the doctor again", exitInterrupted);
    case Result::noBoard:
        return failed("jedec_id", "JEDEC ID", reason, "do what the line says, then run the doctor again", exitNoBoard);
    default: break;
    }
    return failed("jedec_id", "JEDEC ID", id + reason, "unplug the board and plug it in again", exitDevice);
}

Check sfdpCheck(const fastflash::Identity& identity, const std::vector<std::string>& engineLines) {
    Check check = passed("sfdp", "SFDP", identity.sfdp);
    // rfind with position 0 can match only at the start, so the test below asks whether a line
    // begins with "Flash ".
    for (const std::string& line : engineLines)
        if (line.rfind("Flash ", 0) != 0) check.details.push_back(line);  // the identity line is the ID check's
    for (const fastflash::FigureSource& figure : identity.sources) check.details.push_back(figureLine(figure));
    check.data = identityJson(identity);
    return check;
}

Check protectionCheck(const fastflash::Identity& identity) {
    const std::string line = "status 1 " + registersText(identity) + "; protected: " + identity.protection;
    // A protected range of size 0 passes. Anything larger fails the check, which keeps allPassed
    // false but does not stop the read that follows.
    if (identity.protectedRange.size() == 0) return passed("protection", "status and protection", line);
    return failed("protection", "status and protection", line,
                  "program and erase refuse the protected part; --unprotect clears the protection bits and keeps "
                  "the others",
                  exitFlashRefused);
}

// Reads from address 0, a chip smaller than 1 MiB being read whole, and compares the speed with
// what the clock permits. The read also leaves the engine's figures, clock check included, for
// checkBoard to look at afterwards.
Check readRate(const BoardInfo& board, const fastflash::Options& options, const fastflash::Identity& identity,
               fastflash::Engine& engine, LineCollector& lines) {
    const char* title = "read";
    const std::uint32_t length = std::min(readTestBytes, identity.size);
    std::vector<std::uint8_t> bytes;
    const fastflash::Result result = engine.read(board, 0, length, bytes, options);
    lines.take();
    if (result != fastflash::Result::completed)
        return failed("read_rate", title, engine.figures().reason,
                      result == fastflash::Result::stopped ? "run the doctor again"
                                                           : "unplug the board and plug it in again; try a shorter "
                                                             "cable or a port on the computer itself",
                      exitCodeOf(result));
    double seconds = 0;
    for (const fastflash::RunFigures::Phase& phase : engine.figures().phases) seconds += phase.seconds;
    const std::uint32_t hz = engine.figures().clockHz;
    // One bit per clock, eight to a byte: 30 MHz allows 3.75 MB/s, so 1 MiB (1048576 bytes) in
    // 0.35 s is 3.00 MB/s, or 80% of the limit.
    const double limit = hz / 8.0;  // bytes a second the SPI clock allows
    // A full read leaves remainder 0 and prints as "1 MiB"; a chip of 524288 bytes leaves a
    // remainder and prints as "512 KiB".
    const std::string amount =
        length % readTestBytes == 0 ? std::to_string(length >> 20) + " MiB" : std::to_string(length >> 10) + " KiB";
    char text[200];
    // Phase times that add up to 0 would make the rate infinite, so that case gets a text without
    // a rate.
    if (seconds > 0)
        std::snprintf(text, sizeof text, "%s at %g MHz in %.3f s: %.2f MB/s, %.0f%% of the %.2f MB/s the clock allows",
                      amount.c_str(), hz / 1e6, seconds, length / seconds / 1e6, 100.0 * length / seconds / limit,
                      limit / 1e6);
    else
        std::snprintf(text, sizeof text, "%s at %g MHz faster than the clock's resolution (limit %.2f MB/s)",
                      amount.c_str(), hz / 1e6, limit / 1e6);
    Check check = passed("read_rate", title, text);
    check.data = {{"bytes", length}, {"clock_hz", hz}, {"seconds", seconds}, {"limit_bytes_per_second", limit}};
    return check;
}

// The unit is added once, at the end: 30000000 and 15000000 give "30, 15 MHz".
std::string clockList(const std::vector<std::uint32_t>& clocks) {
    std::string text;
    for (std::uint32_t hz : clocks) {
        char mhz[16];
        std::snprintf(mhz, sizeof mhz, "%g", hz / 1e6);
        text += (text.empty() ? "" : ", ") + std::string(mhz);
    }
    return text + " MHz";
}

// The read before the rate's checks its clock first: reads compared with a slow one, stepping down
// until they agree. A clock that had to step down works but hides a wiring fault worth fixing.
Check readClockHeld(const fastflash::ReadClockCheck& clock) {
    const char* title = "read clock";
    const std::string advice = "shorten the cable or the wires to the flash and seat the connectors; until then "
                               "runs go at the clock that held";
    Check check;
    // A held clock of 0 means that none held, so it is tested before stepped, whose text would
    // otherwise name 0 MHz as the clock that held.
    if (clock.heldHz == 0)
        check = failed("read_clock", title, "reads disagree at every clock tried (" + clockList(clock.triedHz) + ")",
                       advice, exitDevice);
    else if (clock.stepped)
        check = failed("read_clock", title,
                       "reads held at " + clockList({clock.heldHz}) + " only (tried " + clockList(clock.triedHz) + ")",
                       advice, exitDevice);
    else
        check = passed("read_clock", title, "reads hold at " + clockList({clock.heldHz}) + ", the highest tried");
    check.data = {{"held_hz", clock.heldHz}, {"stepped", clock.stepped}, {"tried_hz", clock.triedHz}};
    return check;
}

}  // namespace

// An early return hands back the verdict as filled so far: until the chip is identified, chipName
// is empty and both flags are false.
BoardVerdict checkBoard(const BoardInfo& board, const fastflash::Options& options, fastflash::Engine& engine,
                        LineCollector& lines, CheckReport& report) {
    BoardVerdict verdict;
    const std::string& serial = board.serial;
    bool inStep = true;
    // openAndProbe returns either one failed open check or the open check with the engine's. All
    // are reported before the loop's outcome is acted on, and one failure is enough to stop.
    for (const Check& check : openAndProbe(board, lines)) {
        inStep = inStep && check.outcome == Outcome::passed;
        report.add(check, serial);
    }
    if (!inStep) return verdict;

    fastflash::Identity identity;
    const fastflash::Result result = engine.identify(board, options, identity);
    // Taken before the result is tested, so the collector is drained on either path; on success
    // the lines become details of the SFDP check.
    const std::vector<std::string> engineLines = lines.take();
    if (result != fastflash::Result::completed) {
        report.add(identityRefused(result, identity, engine.figures().reason), serial);
        return verdict;
    }
    verdict.chipName = identity.chipName;
    verdict.identity = identity;
    // Shows the first 3 ID bytes, or 6 when extendedIdUsed is set. The min keeps a shorter ID from
    // being copied past its end.
    const std::vector<std::uint8_t> id(identity.id.begin(),
                                       identity.id.begin() + std::min<std::size_t>(identity.id.size(),
                                                                                   identity.extendedIdUsed ? 6 : 3));
    report.add(passed("jedec_id", "JEDEC ID", idText(id) + ": " + identity.chipName), serial);
    report.add(sfdpCheck(identity, engineLines), serial);
    const Check protection = protectionCheck(identity);
    report.add(protection, serial);
    const Check read = readRate(board, options, identity, engine, lines);
    // The clock figures come from the read just made, so this must follow readRate, although the
    // clock check is reported ahead of the read. An empty list of tried clocks means there is
    // nothing to report.
    const bool clockChecked = !engine.figures().readClock.triedHz.empty();
    // Without a clock check, a default Check takes its place. Its outcome is the one passed()
    // leaves unset, so it does not hold allPassed back.
    const Check clock = clockChecked ? readClockHeld(engine.figures().readClock) : Check{};
    if (clockChecked) report.add(clock, serial);
    report.add(read, serial);
    verdict.reads = read.outcome == Outcome::passed;
    verdict.allPassed = protection.outcome == Outcome::passed && verdict.reads && clock.outcome == Outcome::passed;
    return verdict;
}

}  // namespace doctor
