/*
 * Runs one operation at a time on a board's SPI flash: identify, check the read clock, program,
 * verify, read, erase, protect or unprotect. Apart from listing boards, an operation builds a Run
 * on the stack and passes a Result from step to step, going on only while it is completed; finish
 * then stores the reason. Opening identifies the chip and fills the identity that the later steps
 * rely on, and reads or writes of flash data follow only after a clock has held. Writing goes
 * through protection, reading, planning, erasing, programming and comparing, with the cleared
 * protection put back last. Figures, identity and read-back live in the Engine and are reset when
 * the next Run is made, so their accessors describe the latest run.
 */
#include "engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "d2xx/command_bytes.h"
#include "flash_link.h"
#include "plan.h"

namespace fastflash {
namespace {

constexpr std::uint64_t addressSpace = 1u << 24;  // three address bytes

// The width of six is a minimum: 0x1000 gives "0x001000", while 0x1000000 gives all seven digits.
// Eight digits, the prefix and the terminator need 11 of the 16 characters.
std::string hex6(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

// A unit is used only when it divides the size exactly, so no digits are lost: 65536 gives "64
// KiB", 1572864 gives "1536 KiB" and 1000 gives "1000 bytes". Zero falls through to "0 bytes".
std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

constexpr std::uint8_t statusLockBit = 0x80;  // SRP, SRWD: status writes follow the WP# pin

// Status 1 as written, but for busy and write enable, which are the chip's.
bool sameStatus1(const StatusRegisters& read, const StatusRegisters& written) {
    // The chip changes these two bits by itself, so comparing them would make a write that took
    // look as if it had not.
    const std::uint8_t ownBits = spinor::statusBusy | spinor::statusWriteEnabled;
    return (read.status1 & ~ownBits) == (written.status1 & ~ownBits);
}

// %g drops trailing zeros: 30000000 gives "30 MHz" and 7500000 gives "7.5 MHz".
std::string mhz(std::uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
    return text;
}

// "0x000000-0x00FFFF"; several: each of a few, or how many and their span.
std::string rangesText(const Segments& segments) {
    // The end is exclusive and the text shows the last byte, so a range must hold at least one
    // byte: 0 to 0x10000 prints as 0x000000-0x00FFFF.
    const auto range = [](std::uint64_t begin, std::uint64_t end) {
        return hex6(static_cast<std::uint32_t>(begin)) + "-" + hex6(static_cast<std::uint32_t>(end - 1));
    };
    constexpr std::size_t listed = 4;
    // The span is taken from the first and last segment, which is right only for segments in
    // address order; refuseImage has checked that before a write logs them. Four segments are
    // still listed one by one, five become "5 segments in" and the span.
    if (segments.size() > listed)
        return std::to_string(segments.size()) + " segments in " +
               range(segments.front().address, segments.back().end());
    std::string text;
    for (const Segment& s : segments) text += (text.empty() ? "" : ", ") + range(s.address, s.end());
    return text;
}

// "0x000000-0x3FFFFF"
std::string rangeText(const AddressRange& range) { return hex6(range.begin) + "-" + hex6(range.end - 1); }

std::uint64_t totalOf(const std::vector<AddressRange>& ranges) {
    std::uint64_t total = 0;
    for (const AddressRange& r : ranges) total += r.size();
    return total;
}

// The steady clock does not jump when the system time is set, so a phase cannot get a negative or
// inflated duration.
std::uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Besides naming results for callers, this is the last resort for a reason: finish and listBoards
// use the name when no line explains the result.
const char* resultName(Result result) {
    switch (result) {
    case Result::completed: return "completed";
    case Result::mismatch: return "mismatch";
    case Result::deviceFailure: return "device failure";
    case Result::flashAbsent: return "no flash";
    case Result::flashUnknown: return "unknown flash";
    case Result::flashProtected: return "flash protected";
    case Result::imageTooLarge: return "image too large";
    case Result::stopped: return "stopped";
    case Result::noDriver: return "no driver";
    case Result::noBoard: return "no board";
    case Result::badRequest: return "bad request";
    case Result::protectionRefused: return "protection refused";
    }
    return "?";
}

// One operation on one board: the link opened and closed around it (PROG_B asserted while the
// flash is worked on, released at the end), the chip identified, the phases timed.
class Engine::Run {
public:
    // Clears what the previous run left in the engine. The link's failure must go too, since
    // failed and finish read it and would otherwise blame this run for an old failure.
    Run(Engine& engine, FlashLink& link) : engine(engine), link(link) {
        engine.lastFigures = RunFigures();
        engine.lastIdentity = Identity();
        engine.lastReadBack.clear();
        link.clearFailure();
    }
    // An early return can leave a phase open; it is timed and reported here, after finish has
    // returned. It has to end before the link closes, because its duration comes from the link's
    // clock.
    ~Run() {
        endPhase();
        link.close();
    }

    Result open(const BoardInfo& board, const Options& options);
    Result holdReadClock();
    Result refuseRange(std::uint64_t address, std::uint64_t length, const char* what);
    Result refuseImage(const Segments& segments, const char* verb);
    Result writeSegments(const Segments& segments, const Options& options, const char* verb);
    Result verifySegments(const Segments& segments, const Options& options);
    Result readRange(std::uint32_t address, std::uint8_t* out, std::uint32_t length, const char* phase);
    Result setProtection(const ProtectRequest& request);
    Result clearProtection();
    // Puts back the protection that clearProtectionIn cleared, after the run's result; a failure to
    // do so is told, and becomes the result of a run that had completed.
    Result restoreProtection(Result result);

    void endPhase();
    // Logs the line that explains a result other than completed and keeps it as its reason.
    Result tell(Result result, const std::string& line);
    // The result, its reason in the figures: the line the run told, or for a failure of the
    // driver or the board the link's first failure line.
    Result finish(Result result);
    const ChipInfo& chip() const { return decided.chip; }
    RunFigures& figures() { return engine.lastFigures; }
    // A read ended by a stop also returns false from the link, but without a failure recorded
    // there. A recorded failure wins over a stop, so a board that failed while stopping is still
    // reported as a device failure.
    Result failed() const {
        return link.failure() == FlashLink::Failure::none && stopped ? Result::stopped : Result::deviceFailure;
    }

private:
    Result identifyChip(const Options& options);
    bool readSfdp(SfdpResult& result);
    bool readRegisters(StatusRegisters& registers);
    Result writeRegisters(const StatusRegisters& wanted, StatusRegisters& now);
    bool readProtectionObstacles();
    Result refuseUncertainLayout(const char* what);
    Result writeProtection(const StatusRegisters& wanted, StatusRegisters& now);
    std::string statusWriteNotTaken(const StatusRegisters& now) const;
    void beginPhase(const char* name, std::uint64_t total);
    bool stopNow();
    Result clearProtectionIn(const std::vector<Region>& regions, const Options& options);
    using ChunkUse = std::function<void(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count)>;
    // Reads the ranges in one phase, each chunk to use, the progress over them all.
    bool readPhase(const char* name, const std::vector<AddressRange>& ranges, const ChunkUse& use);
    bool readBefore(bool incremental, Planner& planner);
    Result erasePhase(const Plan& plan, std::vector<bool>& sent);
    bool eraseUnit(const EraseStep& step);
    Result programPhase(const Plan& plan, std::vector<bool>& taken);
    void writeBackOtherData(const Plan& plan, const std::vector<bool>& erased, const std::vector<bool>& taken);
    Result compare(const Plan& plan);
    void startReadBack(const Options& options);
    // Hands what was read over to the read-back, as far as it lies in the image's span.
    void handOver(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count);
    Result readGapsOfReadBack(const std::vector<AddressRange>& held);

    Engine& engine;
    FlashLink& link;
    // Filled by identifyChip. Until then the chip is not known, which refuseRange recognises by a
    // size of 0, and the other users of chip() and the register access must wait for open to
    // complete.
    ChipIdentity decided;
    // Set once by stopNow and not reset within the run, so after a stop each later progress
    // callback ends its read as well.
    bool stopped = false;
    // The last line told wins: a second call of tell replaces the reason, which is why
    // restoreProtection keeps a copy.
    std::string told;
    // Set first thing by writeSegments and verifySegments. It must not be empty and must be in
    // address order, since the front and the back give the span of the read-back.
    std::vector<AddressRange> image;  // the addresses of the segments worked on
    // True from the moment a clearing was confirmed by reading back until restoreProtection takes
    // it up.
    bool protectionCleared = false;
    StatusRegisters protectionFound;  // before clearProtectionIn cleared it
    ChunkUse readBack;                // where the read-back goes; empty when not kept
    // An empty name means that no phase is open.
    std::string phaseName;
    std::uint64_t phaseStartMs = 0;
};

// Ends the phase before it, so phases follow each other without overlap. The name must not be
// empty, or endPhase would take the phase for closed and never report its end.
void Engine::Run::beginPhase(const char* name, std::uint64_t total) {
    endPhase();
    phaseName = name;
    phaseStartMs = link.nowMs();
    engine.reporter.phaseBegins(name, total);
}

// May be called at any time and repeatedly, since only an open phase is recorded. A phase begun at
// 1000 ms and ended at 3500 ms is stored as 2.5 seconds.
void Engine::Run::endPhase() {
    if (phaseName.empty()) return;
    figures().phases.push_back({phaseName, static_cast<double>(link.nowMs() - phaseStartMs) / 1000.0});
    phaseName.clear();
    engine.reporter.phaseEnds();
}

// Hands the result back unchanged so that a caller can explain and return in one statement.
Result Engine::Run::tell(Result result, const std::string& line) {
    told = line;
    link.log(line);
    return result;
}

// Comes last in an operation, after any restoring of the protection, because that can change both
// the result and the line told.
Result Engine::Run::finish(Result result) {
    std::string reason;
    switch (result) {
    case Result::completed: break;
    case Result::deviceFailure:
    case Result::noBoard:
    // The link's line is preferred because it names the failure at its source. A told line serves
    // when the link recorded none, for example when no clock held although the board answered.
    case Result::noDriver: reason = link.failureLine().empty() ? told : link.failureLine(); break;
    default: reason = told; break;
    }
    if (result != Result::completed && reason.empty()) reason = resultName(result);
    figures().reason = reason;
    // A read-back with holes would look like flash content, so it is kept only when
    // readGapsOfReadBack completed it. Chunks already given to a caller's sink cannot be taken
    // back.
    if (!figures().readBackWhole) engine.lastReadBack.clear();
    return result;
}

// Asks the reporter only until it first says yes, then answers from the flag, so the line is
// logged once however many callbacks ask.
bool Engine::Run::stopNow() {
    if (stopped) return true;
    if (!engine.reporter.stopRequested()) return false;
    stopped = true;
    tell(Result::stopped, "Stopped on request");
    return true;
}

Result Engine::Run::open(const BoardInfo& board, const Options& options) {
    // Checked before the driver is loaded or the board touched; further on, zero would win the
    // minimum in identifyChip and be set as the SPI clock.
    if (options.clockHz == 0) return tell(Result::badRequest, "An SPI clock of 0 Hz was asked for: nothing done");
    // The flag belongs to the engine, so the driver is loaded by the first operation that succeeds
    // in it and later runs skip the step.
    if (!engine.driverLoaded) {
        if (!link.loadDriver()) return Result::noDriver;
        engine.driverLoaded = true;
    }
    // The chip is not known yet, so the link starts at the clock for unknown chips; identifyChip
    // raises it.
    if (!link.open(board, unknownChipMaxHz)) {
        const FlashLink::Failure failure = link.failure();
        // These two failures mean that the board was not found or not reached, which a caller can
        // tell apart from a board that failed during opening.
        const bool notReached = failure == FlashLink::Failure::notListed || failure == FlashLink::Failure::unreachable;
        return notReached ? Result::noBoard : Result::deviceFailure;
    }
    return identifyChip(options);
}

// The ID, the SFDP and the status registers are read at a clock every chip takes; then the clock
// rises to what the caller allows and the chip's read command takes.
Result Engine::Run::identifyChip(const Options& options) {
    Identity& identity = engine.lastIdentity;
    // Sized before the read, which fills it. The log line at the end prints up to six of these
    // bytes, so idBytesRead must not be less than six.
    identity.id.assign(idBytesRead, 0);
    if (!link.readId(identity.id.data(), identity.id.size())) return Result::deviceFailure;
    const ChipMatch match = lookUpChip(identity.id.data(), identity.id.size());
    // Settled before the SFDP is read, since without a chip there is nothing to ask. The three
    // bytes shown tell what the bus gave instead of an ID.
    if (match.kind == ChipMatch::absent)
        return tell(Result::flashAbsent, "No flash answers on the board: read ID gives " +
                                             idText(identity.id.data(), 3) + " (nothing changed)");
    SfdpResult sfdp;
    if (!readSfdp(sfdp)) return Result::deviceFailure;
    // Weighs the ID, the table match, the SFDP and the size stated by the caller together. From
    // here on chip() and the register access are valid, unless the refusal is set.
    decided = decideIdentity({identity.id.data(), identity.id.size(), &match, &sfdp, options.statedSize});
    identity.sfdp = decided.sfdp;
    // The detail lines go out first, so the refusal comes last in the log and is also the reason
    // kept.
    if (!decided.refusal.empty()) {
        for (const std::string& line : decided.lines) link.log(line);
        return tell(Result::flashUnknown, decided.refusal);
    }
    // The kind is tested first because match.chip is used only for a known chip.
    identity.extendedIdUsed = match.kind == ChipMatch::known && match.chip->needsExtendedId();
    identity.chipName = chip().name;
    identity.size = chip().size;
    identity.chip = chip();
    identity.sources = decided.sources;
    // An opcode of 0 stands for a second register that does not exist or cannot be read.
    identity.hasSecondRegister = decided.access.secondRead != 0;
    // Needs the register access decided above, and the steps below need the registers: the
    // obstacles, the protected range and its description are all derived from them.
    if (!readRegisters(identity.registers)) return Result::deviceFailure;
    if (!readProtectionObstacles()) return Result::deviceFailure;
    identity.protectedRange = protectedRange(chip(), identity.registers);
    identity.protection = describeProtection(chip(), identity.registers);
    // The lower limit wins: 30 MHz allowed by the caller and 20 MHz by the chip's read command
    // give 20 MHz. The figures then take the clock from the link, not this limit.
    const std::uint32_t limit = std::min(options.clockHz, chip().readMaxHz);
    if (!link.setSpiClock(limit)) return Result::deviceFailure;
    identity.clockHz = figures().clockHz = link.clockHz();
    link.log("Flash " + chip().name + " (ID " + idText(identity.id.data(), identity.extendedIdUsed ? 6 : 3) + "), " +
             sizeText(chip().size) + ", protected: " + identity.protection + ", SPI clock " + mhz(link.clockHz()) +
             ", SFDP: " + decided.sfdp);
    for (const std::string& line : decided.lines) link.log(line);
    return Result::completed;
}

// Before the first read of the flash: the clock steps down until reads agree with a slow one, and
// every read and write of the run goes at the clock that held; a board on which none held is
// refused before anything is read or changed.
Result Engine::Run::holdReadClock() {
    // A reference into the figures, so the outcome of the check reaches the caller even when the
    // run is refused here.
    ReadClockCheck& check = figures().readClock;
    // False means that the check itself could not go on, through a failure or a stop. A check that
    // ran to its end without finding a clock is told by heldHz being 0.
    if (!findReadClock(link, link.clockHz(), check)) return failed();
    if (check.heldHz == 0) return tell(Result::deviceFailure, noClockHeldLine(check));
    if (check.stepped) link.log(steppedDownLine(check));
    // Identity and figures must both follow the step down, as identifyChip filled them with the
    // faster clock.
    engine.lastIdentity.clockHz = figures().clockHz = check.heldHz;
    return Result::completed;
}

// The SFDP area's first bytes in one transfer (they hold the headers and, on the chips seen, the
// Basic Flash Parameter Table); what the parser asks beyond them is read as asked. False only
// when the board failed: a chip without SFDP answers 0xFF, which the parser tells.
bool Engine::Run::readSfdp(SfdpResult& result) {
    // A request that lies inside these bytes is copied from memory: address 0x30 with 64 bytes
    // ends at 112. One at 0xF0 with 32 bytes ends at 272, past the 256 held, and is read whole
    // from the flash.
    constexpr std::size_t firstRead = 256;
    std::vector<std::uint8_t> head;
    bool failed = false;
    result = parseSfdp([&](std::uint32_t address, std::uint8_t* out, std::size_t count) {
        // Once the board has failed, further requests of the parser are refused without touching
        // the link.
        if (failed) return false;
        // Read on the first request, so the link is not used if the parser asks for nothing.
        if (head.empty()) {
            head.resize(firstRead);
            if (!link.readSfdp(0, head.data(), head.size())) failed = true;
        }
        if (!failed && address + count <= head.size()) {
            std::copy_n(head.data() + address, count, out);
            return true;
        }
        if (!failed && !link.readSfdp(address, out, count)) failed = true;
        return !failed;
    });
    // Tells only whether the board answered; what the parser made of the bytes is in result.
    return !failed;
}

bool Engine::Run::readRegisters(StatusRegisters& registers) {
    if (!link.readRegister(spinor::readStatus, &registers.status1)) return false;
    // Zeroed first so that a chip without a readable second register has a defined value here, the
    // same after each reading. If the second read fails, status 1 has already been replaced.
    registers.second = 0;
    const std::uint8_t second = decided.access.secondRead;
    return second == 0 || link.readRegister(second, &registers.second);
}

// Called on both sides of open. Before it the chip's size is still 0 and only the address space is
// checked; after it the same call also checks the size.
Result Engine::Run::refuseRange(std::uint64_t address, std::uint64_t length, const char* what) {
    // A 64-bit sum cannot wrap: 0xFFFFFF00 plus 0x200 stays above the address space instead of
    // becoming 0x100.
    const std::uint64_t end = address + length;
    // The end is exclusive, so a range that ends exactly at 0x1000000 passes. In the message the
    // end is capped at 2^32, so that the last address still fits the 32 bits printed.
    if (end > addressSpace)
        return tell(Result::imageTooLarge,
                    std::string("The ") + what + " ends at " +
                        hex6(static_cast<std::uint32_t>(std::min(end, addressSpace * 256) - 1)) +
                        ", beyond the 16 MiB that three address bytes reach (nothing changed)");
    if (chip().size != 0 && end > chip().size)
        return tell(Result::imageTooLarge, std::string("The ") + what + " (" +
                                               hex6(static_cast<std::uint32_t>(address)) + "-" +
                                               hex6(static_cast<std::uint32_t>(end - 1)) + ") does not fit the " +
                                               sizeText(chip().size) + " " + chip().name + " (nothing changed)");
    return Result::completed;
}

// Before the board is opened against the address space, after it against the chip's size.
Result Engine::Run::refuseImage(const Segments& segments, const char* verb) {
    // Has to come first, because front and back below need at least one segment. The sum is also
    // zero when there are segments but none holds a byte.
    if (byteCount(segments) == 0) return tell(Result::badRequest, std::string("The image is empty: nothing to ") + verb);
    if (!wellFormed(segments))
        return tell(Result::badRequest,
                    std::string("The image's segments are empty, out of order or overlapping: nothing to ") + verb);
    // Gaps count as well: segments at 0x000000-0x00FFFF and 0x020000-0x02FFFF are checked as one
    // range of 0x30000 bytes. The difference is only right because the order was checked above.
    const std::uint64_t first = segments.front().address;
    return refuseRange(first, segments.back().end() - first, "image");
}

// Refuses when the protection covers part of a region, unless the caller asked to clear it:
// then a read-modify-write keeps every other bit, and the registers are read back, since a
// flash whose write-protect pin holds the status ignores the write.
Result Engine::Run::clearProtectionIn(const std::vector<Region>& regions, const Options& options) {
    Identity& identity = engine.lastIdentity;
    // Protection elsewhere in the flash is left as it is: without an overlap no status register is
    // written and nothing needs restoring later.
    if (std::none_of(regions.begin(), regions.end(),
                     [&identity](const Region& r) { return identity.protectedRange.overlaps(r); }))
        return Result::completed;
    if (!options.unprotect)
        return tell(Result::flashProtected, "The flash protects " + identity.protection +
                                                ", which the operation would change: refused, nothing changed "
                                                "(clearing the protection is an option)");
    // The value that the write would clear is unknown, so it could be neither sent along nor put
    // back afterwards.
    if (decided.access.status1WithSecond && decided.access.secondRead == 0)
        return tell(Result::flashProtected, "The flash protects " + identity.protection +
                                                ", and a status write would also clear its second register, which "
                                                "cannot be read to be kept: refused, nothing changed");
    const StatusRegisters wanted = withoutProtection(chip(), identity.registers);
    StatusRegisters now;
    // Completed only says that the board answered. Whether the chip took the values is judged
    // below from the registers read back.
    const Result written = writeRegisters(wanted, now);
    if (written != Result::completed) return written;
    // The two registers are judged apart because the causes differ: status 1 taken alone points to
    // the second register's write command, status 1 not taken to the pin.
    const bool status1Taken = sameStatus1(now, wanted);
    const bool taken = status1Taken && (decided.access.secondRead == 0 || now.second == wanted.second);
    if (status1Taken && !taken)
        return tell(Result::flashProtected, "The flash kept its protection (" + describeProtection(chip(), now) +
                                                "): its second register took none of the ways of writing it that "
                                                "the chips answering its ID have; nothing changed");
    // Having taken the values is not enough; the registers read back must also decode to an empty
    // protected range before anything is erased.
    if (!taken || !protectedRange(chip(), now).empty())
        return tell(Result::flashProtected, "The flash kept its protection (" + describeProtection(chip(), now) +
                                                ") after the status write: its write-protect pin holds the status; "
                                                "nothing changed");
    link.log("Protection cleared: " + describeProtection(chip(), now));
    protectionCleared = true;
    // Saved before the next line replaces the registers, since restoreProtection needs the values
    // from before the clearing.
    protectionFound = identity.registers;
    identity.registers = now;
    identity.protectedRange = AddressRange();
    identity.protection = describeProtection(chip(), now);
    return Result::completed;
}

// Status 1 and, where it changes, the second register, written in each way the chips that may
// answer take in turn until reading them back shows the values: a way a chip does not take leaves
// the registers as they were. now holds the registers as read back last.
Result Engine::Run::writeRegisters(const StatusRegisters& wanted, StatusRegisters& now) {
    const RegisterAccess& access = decided.access;
    const std::uint32_t maxUs = chip().writeStatusMaxUs;
    // Starts from the registers in the identity instead of reading them, so these must be current.
    // restoreProtection reads them afresh for this reason.
    now = engine.lastIdentity.registers;
    std::vector<std::uint8_t> status1{wanted.status1};
    // On such a chip a write of one byte would clear the second register, so its wanted value goes
    // along even when it does not change.
    if (access.status1WithSecond) status1.push_back(wanted.second);
    const bool secondChanges = access.secondRead != 0 && wanted.second != now.second;
    // One write of status 1 is enough when the second register stays as it is, and it is all that
    // can be done when no way to write that register is known. In the latter case the caller finds
    // the difference in now.
    if (!secondChanges || access.secondWrites.empty()) {
        if (!link.writeRegister(spinor::writeStatus, status1, maxUs) || !readRegisters(now))
            return Result::deviceFailure;
        return Result::completed;
    }
    for (const StatusWriteWay& way : access.secondWrites) {
        bool written = true;
        // This way sends both registers as two data bytes of one status write.
        if (way.withStatus1) {
            written = link.writeRegister(spinor::writeStatus, {wanted.status1, wanted.second}, maxUs);
        } else {
            // An earlier way may already have brought status 1 to its wanted value without moving
            // the second register. It is then not written again, and only this way's own opcode is
            // tried.
            if (!sameStatus1(now, wanted)) written = link.writeRegister(spinor::writeStatus, status1, maxUs);
            written = written && link.writeRegister(way.opcode, {wanted.second}, maxUs);
        }
        if (!written || !readRegisters(now)) return Result::deviceFailure;
        // Both registers must match before the search ends: a way that set the second register but
        // disturbed status 1 does not count.
        if (now.second == wanted.second && sameStatus1(now, wanted)) break;
    }
    // Also reached when no way was taken. The callers must compare now with wanted to find that
    // out.
    return Result::completed;
}

// What keeps the BP bits from deciding protection lastingly, read where the layout is certain
// (on a chip the layout may not fit, a register it lacks would read as anything).
bool Engine::Run::readProtectionObstacles() {
    Identity& identity = engine.lastIdentity;
    const ProtectionLayout& layout = chip().protection;
    const StatusRegisters& registers = identity.registers;
    // Set before the early return below, so it is known for an uncertain layout too.
    identity.statusWritesFollowWp = (registers.status1 & statusLockBit) != 0;
    if (layout.anyBitProtectsAll) return true;
    // An opcode of 0 means that the layout has no such register, and no read is sent.
    if (layout.lockSelectRead != 0) {
        std::uint8_t value = 0;
        if (!link.readRegister(layout.lockSelectRead, &value)) return false;
        if (value & layout.lockSelectMask)
            identity.protectionObstacles.push_back(std::string(layout.lockSelectName) +
                                                   " is set: per-block locks decide protection, not the "
                                                   "block-protect bits");
    }
    // The bit names its register, status 1 or the second. A zero mask stands for a bit that the
    // layout does not have and counts as not set.
    const auto isSet = [&registers](const StatusBit& bit) {
        if (bit.mask == 0) return false;
        return ((bit.reg == StatusBit::status1 ? registers.status1 : registers.second) & bit.mask) != 0;
    };
    // clearProtection recognises this obstacle by the leading "BPNV", so a new wording has to keep
    // those letters in front.
    if (isSet(layout.volatileBp))
        identity.protectionObstacles.push_back(
            "BPNV is set: the block-protect bits are volatile and all come back set at power-up");
    if (isSet(layout.freeze))
        identity.protectionObstacles.push_back("FREEZE is set: the registers are locked until power-down");
    return true;
}

Result Engine::Run::refuseUncertainLayout(const char* what) {
    // The flag marks a layout that is known only so far that any protection bit may protect
    // everything. That is enough to clear bits but not to choose a range.
    if (!chip().protection.anyBitProtectsAll) return Result::completed;
    return tell(Result::protectionRefused, std::string(what) + " refused: which range the protection bits of the " +
                                               chip().name +
                                               " protect is not certain (the chips that may answer its ID decode "
                                               "them differently, or nobody described it); nothing changed");
}

std::string Engine::Run::statusWriteNotTaken(const StatusRegisters& now) const {
    const std::string found = " (" + describeProtection(chip(), now) + ")";
    // Judged by the lock bit as read back, not as wanted: if it is still set after the attempt,
    // the pin is the likely hold. Otherwise the chip itself kept its registers.
    if ((now.status1 & statusLockBit) != 0)
        return "The status write did not take" + found +
               ": blocked by the write-protect pin, which holds the status registers while SRP is set";
    return "The status write did not take" + found +
           ": the chip keeps its status registers (locked until power-down, or a register it does not write)";
}

// Writes the registers and reads them back; a value that did not take is a refusal.
Result Engine::Run::writeProtection(const StatusRegisters& wanted, StatusRegisters& now) {
    const Result written = writeRegisters(wanted, now);
    if (written != Result::completed) return written;
    // The second register is compared only where it can be read; elsewhere its value in now is a
    // zero that was never read.
    const bool taken = sameStatus1(now, wanted) && (decided.access.secondRead == 0 || now.second == wanted.second);
    if (!taken) return tell(Result::protectionRefused, statusWriteNotTaken(now));
    // The identity changes only after the write was confirmed, so after a refusal it still holds
    // the earlier registers.
    Identity& identity = engine.lastIdentity;
    identity.registers = now;
    identity.protectedRange = protectedRange(chip(), now);
    identity.protection = describeProtection(chip(), now);
    return Result::completed;
}

Result Engine::Run::setProtection(const ProtectRequest& request) {
    // The refusals down to the plan all come before the first status write, so each of them leaves
    // the registers untouched.
    const Result uncertain = refuseUncertainLayout("Protecting");
    if (uncertain != Result::completed) return uncertain;
    Identity& identity = engine.lastIdentity;
    // Any obstacle refuses here, even volatile bits, which clearProtection lets pass; the first
    // one found is quoted.
    if (!identity.protectionObstacles.empty())
        return tell(Result::protectionRefused,
                    "Protecting refused: " + identity.protectionObstacles.front() + "; nothing changed");
    if (decided.access.status1WithSecond && decided.access.secondRead == 0)
        return tell(Result::protectionRefused,
                    "Protecting refused: a status write would also clear the second register, which cannot be read "
                    "to be kept; nothing changed");
    const std::string wanted = std::string(request.top ? "the top " : "the first ") + sizeText(request.length);
    // Keeps a request that cannot fit away from the planning, such as 8 MiB on a 4 MiB chip. A
    // length equal to the chip's size goes on.
    if (request.length == 0 || request.length > chip().size)
        return tell(Result::protectionRefused, "Protecting " + wanted + " refused: the " + sizeText(chip().size) +
                                                   " " + chip().name + " has no such range; nothing changed");
    // The plan decides on the registers and sends nothing. Only an exact or a rounded-up choice
    // leaves the switch towards the write.
    const ProtectPlan plan = planProtection(chip(), identity.registers, request);
    switch (plan.kind) {
    case ProtectPlan::notOffered: {
        std::string nearest;
        for (const AddressRange& r : plan.nearest)
            nearest += (nearest.empty() ? "" : " or ") + rangeText(r) + " (" + sizeText(r.size()) + ")";
        return tell(Result::protectionRefused, "Protecting " + wanted + " refused: the " + chip().name +
                                                   " offers no such range; the nearest are " + nearest +
                                                   " (--round-up takes the larger); nothing changed");
    }
    case ProtectPlan::needsPermanent:
        return tell(Result::protectionRefused,
                    "Protecting " + rangeText(plan.choice.range) + " needs " + chip().protection.tbName +
                        " set, which can never be cleared again: refused without --permanent; nothing changed");
    case ProtectPlan::roundedUp:
        link.log("No range of exactly " + sizeText(request.length) + ": rounded up to " +
                 rangeText(plan.choice.range) + " (" + sizeText(plan.choice.range.size()) + ")");
        break;
    case ProtectPlan::exact: break;
    }
    // Logged before the write, because the bit cannot be set back afterwards, whatever the rest of
    // the run does.
    if (plan.choice.setsOneTimeBit)
        link.log(std::string("Setting ") + chip().protection.tbName +
                 ", which can never be cleared: this chip protects from the bottom from now on");
    StatusRegisters now;
    const Result written = writeProtection(plan.choice.registers, now);
    if (written != Result::completed) return written;
    // The registers hold the planned values at this point; this checks that they also decode to a
    // range of the planned size before success is logged.
    if (protectedRange(chip(), now).size() != plan.choice.range.size())
        return tell(Result::protectionRefused, statusWriteNotTaken(now));
    link.log("Protected " + identity.protection);
    return Result::completed;
}

Result Engine::Run::clearProtection() {
    Identity& identity = engine.lastIdentity;
    for (const std::string& obstacle : identity.protectionObstacles)
        if (obstacle.rfind("BPNV", 0) != 0)
            return tell(Result::protectionRefused, "Unprotecting refused: " + obstacle + "; nothing changed");
    if (decided.access.status1WithSecond && decided.access.secondRead == 0)
        return tell(Result::protectionRefused,
                    "Unprotecting refused: a status write would also clear the second register, which cannot be "
                    "read to be kept; nothing changed");
    // A layout known for certain allows clearing exactly its protection bits. For an uncertain one
    // the general clearing is used, as there is no single reading of the bits to go by.
    const StatusRegisters wanted = chip().protection.anyBitProtectsAll
                                       ? withoutProtection(chip(), identity.registers)
                                       : withNoProtectionBits(chip(), identity.registers);
    // Equal registers mean that no write is needed, which spares the chip a status write and
    // cannot fail at the write-protect pin.
    if (wanted.status1 == identity.registers.status1 && wanted.second == identity.registers.second) {
        link.log("Nothing to unprotect: " + identity.protection);
        return Result::completed;
    }
    StatusRegisters now;
    const Result written = writeProtection(wanted, now);
    if (written != Result::completed) return written;
    // The values were taken, but they must also decode to no protected range for the flash to
    // count as unprotected.
    if (!protectedRange(chip(), now).empty()) return tell(Result::protectionRefused, statusWriteNotTaken(now));
    link.log("Unprotected: " + identity.protection);
    // Only the volatile-bits obstacle can still be in the list here. It is repeated after the
    // success because the protection comes back at the next power-up.
    for (const std::string& obstacle : identity.protectionObstacles) link.log(obstacle);
    return Result::completed;
}

Result Engine::Run::restoreProtection(Result result) {
    // The callers pass the write's result in directly, so the write has finished by now, whether
    // completed, failed or stopped. Nothing is done unless this run cleared the protection.
    if (!protectionCleared) return result;
    protectionCleared = false;
    const std::string line =
        "The protection found (" + describeProtection(chip(), protectionFound) + ") could not be restored";
    // No command can reach a board that is gone, so the loss is only logged and the earlier result
    // stays.
    if (link.gone()) {
        link.log(line + ": the board went away");
        return result;
    }
    Identity& identity = engine.lastIdentity;
    // writeProtection may tell a line of its own, which would replace the reason of the failure
    // that came first.
    const std::string toldBefore = told;
    Result restored = Result::deviceFailure;
    StatusRegisters now;
    // After a failure the flash may still be busy with the last command it took.
    if (link.waitIdle(0, chip().blockErase.maxUs, 0, "the flash") && readRegisters(identity.registers))
        restored = writeProtection(withProtectionOf(chip(), identity.registers, protectionFound), now);
    if (restored == Result::completed) {
        link.log("Protection restored as found: " + identity.protection);
        return result;
    }
    // The first failure remains the result and the reason; the failed restoring is an extra line
    // in the log.
    if (result != Result::completed) {
        told = toldBefore;
        link.log(line);
        return result;
    }
    // Here the data was written as asked, yet the flash is not as it was found, so a completed run
    // turns into a failure.
    return tell(restored == Result::deviceFailure ? Result::deviceFailure : Result::protectionRefused, line);
}

Result Engine::Run::readRange(std::uint32_t address, std::uint8_t* out, std::uint32_t length, const char* phase) {
    beginPhase(phase, length);
    // Returning false from the callback ends the read early. The link then returns false just as
    // for a failure, and failed tells the two apart.
    const bool done = link.read(address, out, length, [this, length](std::uint32_t got) {
        engine.reporter.progress(got, length);
        return !stopNow();
    });
    if (!done) return failed();
    return Result::completed;
}

bool Engine::Run::readPhase(const char* name, const std::vector<AddressRange>& ranges, const ChunkUse& use) {
    const std::uint64_t total = totalOf(ranges);
    beginPhase(name, total);
    std::uint64_t done = 0;
    const auto take = [&](std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
        // The chunk is used before a stop is looked for, so data that has arrived is not dropped.
        use(address, bytes, count);
        done += count;
        engine.reporter.progress(done, total);
        return !stopNow();
    };
    // The count of done bytes runs on across the ranges, so progress rises once from 0 to the
    // total. Without ranges the phase still begins, with a total of 0, and nothing is read.
    for (const AddressRange& r : ranges)
        if (!link.readChunks(r.begin, r.size(), take)) return false;
    return true;
}

// The blocks to read: all of them (incremental), or those that hold bytes outside the segments
// (full mode: their other data must be written back). Each block goes to the planner once read,
// so that only one block is held at a time.
bool Engine::Run::readBefore(bool incremental, Planner& planner) {
    const std::uint32_t block = planner.blockSize();
    std::vector<AddressRange> ranges;
    std::vector<std::uint32_t> unread;
    for (const Region& region : planner.regions())
        for (std::uint32_t b = region.begin; b < region.end; b += block) {
            // With 64 KiB blocks and an image from 0x001000 to 0x02FFFF, full mode reads only the
            // first block, for the 4 KiB before the image. The blocks at 0x010000 and 0x020000 are
            // covered entirely and noted as unread.
            if (!incremental && uncovered(image, {b, b + block}).empty()) {
                unread.push_back(b);
                continue;
            }
            // Neighbouring blocks are joined into one range, so that they are read in one go.
            if (!ranges.empty() && ranges.back().end == b)
                ranges.back().end = b + block;
            else
                ranges.push_back({b, b + block});
        }
    // The planner takes the blocks in address order, the unread ones among them.
    std::size_t nextUnread = 0;
    const auto addUnreadBefore = [&](std::uint64_t address) {
        // A null pointer tells the planner that the block's old content was not read.
        for (; nextUnread < unread.size() && unread[nextUnread] < address; ++nextUnread)
            planner.addBlock(unread[nextUnread], nullptr);
    };
    std::vector<std::uint8_t> blockBytes(block);
    const bool read = readPhase("read", ranges, [&](std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
        handOver(address, bytes, count);
        // A chunk may cross a block boundary. With 64 KiB blocks, 0x300 bytes at 0x00FF00 split
        // into 0x100, which complete the first block, and 0x200, which go to the start of the
        // next.
        while (count > 0) {
            const std::uint32_t first = address - address % block;
            const std::uint32_t n = std::min(count, first + block - address);
            std::copy_n(bytes, n, blockBytes.data() + (address - first));
            address += n;
            bytes += n;
            count -= n;
            // Reaching the end means that the whole block is in the buffer, since the ranges
            // consist of whole blocks read in rising order. The buffer may be overwritten once the
            // planner has returned.
            if (address != first + block) continue;
            addUnreadBefore(first);
            planner.addBlock(first, blockBytes.data());
        }
    });
    if (!read) return false;
    // The largest 64-bit value lies above any block address, so the unread blocks after the last
    // one read are added as well.
    addUnreadBefore(~std::uint64_t{0});
    figures().bytesRead = totalOf(ranges);
    return true;
}

Result Engine::Run::erasePhase(const Plan& plan, std::vector<bool>& sent) {
    std::uint64_t total = 0;
    for (const EraseStep& e : plan.erases) total += e.command.size;
    beginPhase("erase", total);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < plan.erases.size(); ++i) {
        // A stop is looked for between units, so a unit once begun is always erased to its end or
        // to a failure.
        if (stopNow()) return Result::stopped;
        const EraseStep& step = plan.erases[i];
        // Marked before the command goes out: if it fails, the unit may be partly erased, and
        // writeBackOtherData has to look at it.
        sent[i] = true;
        if (!eraseUnit(step)) return Result::deviceFailure;
        done += step.command.size;
        figures().bytesErased += step.command.size;
        // The opcode is tested before the size, so a chip erase is counted as such whatever size
        // it covers.
        if (step.command.opcode == spinor::chipErase)
            ++figures().chipErases;
        else if (step.command.size == 4096)
            ++figures().erases4K;
        else
            ++figures().erasesBlock;
        engine.reporter.progress(done, total);
    }
    return Result::completed;
}

// One command, or where the chips that may answer erase less with it, one at every step.
bool Engine::Run::eraseUnit(const EraseStep& step) {
    EraseCommand command = step.command;
    // A 64 KiB step whose stepSize is 4 KiB becomes 16 commands, 4 KiB apart. Size and step are
    // changed in the copy so that each command stands for only what it erases for certain.
    command.size = command.stepSize();
    command.step = 0;
    for (std::uint32_t at = step.address; at < step.address + step.command.size; at += command.size)
        if (!link.erase(command, at, chip().errorBits)) return false;
    return true;
}

Result Engine::Run::programPhase(const Plan& plan, std::vector<bool>& taken) {
    const std::uint32_t length = chip().pageSize;
    const std::uint64_t total = std::uint64_t{length} * plan.pages.size();
    beginPhase("program", total);
    std::uint64_t done = 0;
    FlashLink::ProgramHooks hooks;
    hooks.stop = [this] { return stopNow(); };
    // The marks tell writeBackOtherData which pages went through, so they must be made per page
    // and not after the whole phase.
    hooks.taken = [&](std::size_t index) {
        taken[index] = true;
        done += length;
        figures().bytesProgrammed += length;
        ++figures().pagesProgrammed;
        engine.reporter.progress(done, total);
    };
    // Returns after the phase has begun, so the figures list a program phase even when there was
    // nothing to program.
    if (plan.pages.empty()) return Result::completed;
    // Pages are made when the link asks for them. Their data points into the plan, which therefore
    // has to outlive the call below.
    const auto pageAt = [&plan, length](std::size_t index) {
        const std::uint32_t address = plan.pages[index].address();
        return FlashLink::Page{address, plan.dataAt(address), length};
    };
    std::uint32_t resent = 0;
    const bool ok = link.program(plan.pages.size(), pageAt,
                                 {chip().pageProgramTypicalUs, chip().pageProgramMaxUs, chip().errorBits}, hooks,
                                 &resent);
    // Recorded before the outcome is looked at, so a failed run also shows how many pages were
    // sent again.
    figures().pagesResent = resent;
    if (!ok) return Result::deviceFailure;
    // The hook's stop does not make the link's call fail, so the flag has to be asked.
    return stopped ? Result::stopped : Result::completed;
}

// After a failure or a stop between an erase and the programming of what it erased: every unit
// erased (or perhaps erased) whose other data did not all go back is read, and what is missing of
// that data is programmed back.
void Engine::Run::writeBackOtherData(const Plan& plan, const std::vector<bool>& erased, const std::vector<bool>& taken) {
    for (std::size_t e = 0; e < plan.erases.size(); ++e) {
        const EraseStep& step = plan.erases[e];
        // A unit whose erase was never sent still has its old content, and one without other data
        // has nothing outside the image to lose.
        if (!erased[e] || !step.holdsOtherData) continue;
        const std::uint32_t begin = step.address, end = step.address + step.command.size;
        bool complete = true;
        // The unit is complete when each of its pages with other data was taken. Pages that hold
        // only image bytes do not matter here, even if they are missing.
        for (std::size_t p = 0; p < plan.pages.size(); ++p)
            if (plan.pages[p].holdsOtherData() && plan.pages[p].address() >= begin && plan.pages[p].address() < end &&
                !taken[p])
                complete = false;
        if (complete) continue;
        const std::string range = hex6(begin) + "-" + hex6(end - 1);
        if (link.gone()) {
            link.log("The data outside the image at " + range + " may be lost: the board went away");
            continue;
        }
        std::vector<std::uint8_t> now(end - begin);
        // The erase may still be running after a failure, so its longest time is allowed before
        // reading. The read gets no progress callback, so an earlier stop request cannot end it.
        if (!link.waitIdle(0, step.command.maxUs, chip().errorBits, "erase") ||
            !link.read(begin, now.data(), end - begin, nullptr)) {
            link.log("The data outside the image at " + range + " may be lost: the board did not answer");
            continue;
        }
        // Pages whose other data differs, with 0xFF (no change) over the image's bytes.
        std::vector<std::vector<std::uint8_t>> data;
        std::vector<FlashLink::Page> pages;
        bool restorable = true;
        for (std::uint32_t a = begin; a < end; a += chip().pageSize) {
            std::vector<std::uint8_t> page(chip().pageSize, 0xFF);
            bool differs = false;
            for (const AddressRange& other : uncovered(image, {a, a + chip().pageSize}))
                for (std::uint32_t at = other.begin; at < other.end; ++at) {
                    // What the plan wants outside the image is the data that was there before the
                    // erase; now is indexed from the start of the unit.
                    const std::uint8_t want = plan.dataAt(at)[0], have = now[at - begin];
                    if (want == have) continue;
                    differs = true;
                    // Programming can only turn ones into zeros. From 0xFF to 0x5A works, but from
                    // 0x0F to 0x1F would need a zero to become a one: 0x0F & 0x1F is 0x0F, not
                    // 0x1F.
                    if ((have & want) != want) restorable = false;
                    page[at - a] = want;
                }
            if (!differs) continue;
            data.push_back(std::move(page));
            // The data pointers are filled in after the loop, when the list of buffers no longer
            // grows.
            pages.push_back({a, nullptr, chip().pageSize});
        }
        for (std::size_t i = 0; i < pages.size(); ++i) pages[i].data = data[i].data();
        std::uint32_t resent = 0;
        if (!restorable || !link.program(pages, {chip().pageProgramTypicalUs, chip().pageProgramMaxUs,
                                                 chip().errorBits}, {}, &resent)) {
            link.log("The data outside the image at " + range + " could not all be written back");
            continue;
        }
        // No pages means that the other data is still intact, for instance when the erase never
        // took effect, and then nothing is logged.
        if (!pages.empty()) link.log("The data outside the image at " + range + " was written back");
    }
}

// Reads the changed ranges again and compares them with what the plan wanted there, a chunk at a
// time, each piece of one erase block against the block's wanted bytes.
Result Engine::Run::compare(const Plan& plan) {
    const std::uint32_t block = chip().blockErase.size;
    std::uint64_t differences = 0;
    std::uint32_t first = 0;
    const bool read = readPhase("verify", plan.changed, [&](std::uint32_t address, const std::uint8_t* bytes,
                                                            std::uint32_t count) {
        handOver(address, bytes, count);
        for (std::uint32_t i = 0; i < count;) {
            const std::uint32_t at = address + i;
            // A piece ends at the block boundary because the plan's bytes are contiguous only
            // within a block. With 64 KiB blocks, 0x400 bytes at 0x01FF00 give a first piece of
            // 0x100 bytes.
            const std::uint32_t n = std::min(count - i, block - at % block);
            const std::uint8_t* wanted = plan.dataAt(at);
            // The counter rises only on a difference, as the second operand is not evaluated
            // otherwise. Its old value of 0 singles out the first differing address.
            for (std::uint32_t j = 0; j < n; ++j)
                if (bytes[i + j] != wanted[j] && differences++ == 0) first = at + j;
            i += n;
        }
    });
    if (!read) return failed();
    figures().bytesVerified = totalOf(plan.changed);
    // Says that the comparison ran to its end, not that it matched; the count of differences tells
    // that.
    figures().verified = true;
    figures().differences = differences;
    figures().firstDifference = first;
    if (differences == 0) return Result::completed;
    return tell(Result::mismatch, "Verify: " + std::to_string(differences) +
                                      " bytes differ from what was written, the first at " + hex6(first));
}

void Engine::Run::startReadBack(const Options& options) {
    if (!options.keepReadBack) return;
    // A caller's sink takes the place of the buffer in memory, and lastReadBack then stays empty.
    if (options.readBackSink) {
        readBack = options.readBackSink;
        return;
    }
    std::vector<std::uint8_t>& kept = engine.lastReadBack;
    // Covers the image from its first to its last byte, gaps included. The fill with 0xFF sets the
    // size, and the chunks are then copied over it in whatever order they come.
    kept.assign(image.back().end - image.front().begin, 0xFF);
    readBack = [&kept](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count) {
        std::copy_n(bytes, count, kept.begin() + offset);
    };
}

void Engine::Run::handOver(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
    if (!readBack) return;
    const AddressRange span{image.front().begin, image.back().end};
    // For an image from 0x1000 to 0x2FFF, a chunk of 0x2000 bytes at 0 is cut to 0x1000-0x1FFF and
    // handed over at offset 0. The same offset can come twice in a write, before and after it, and
    // the later bytes are the valid ones.
    const std::uint32_t begin = std::max(address, span.begin), end = std::min(address + count, span.end);
    if (begin < end) readBack(begin - span.begin, bytes + (begin - address), end - begin);
}

// Reads what the read-back needs beyond the ranges held (read before writing or verified), in a
// phase of its own when there is any; the read-back is then whole.
Result Engine::Run::readGapsOfReadBack(const std::vector<AddressRange>& held) {
    if (!readBack) return Result::completed;
    const AddressRange span{image.front().begin, image.back().end};
    // For a write, held is the regions worked on; for a verify, the segments. What remains is the
    // space between them that lies inside the image's span.
    const std::vector<AddressRange> gaps = uncovered(held, span);
    if (!gaps.empty()) {
        const bool read = readPhase("read", gaps, [this](std::uint32_t address, const std::uint8_t* bytes,
                                                         std::uint32_t count) { handOver(address, bytes, count); });
        endPhase();
        if (!read) return failed();
        // Added, not assigned, because readBefore may already have counted its bytes.
        figures().bytesRead += totalOf(gaps);
    }
    figures().readBackWhole = true;
    return Result::completed;
}

Result Engine::Run::writeSegments(const Segments& segments, const Options& options, const char* verb) {
    // Must be set before the steps below, which use it to tell image bytes from other data and to
    // size the read-back.
    image = rangesOf(segments);
    const std::vector<Region> regions = regionsOf(chip(), segments);
    // Comes before the reading and planning, so a refusal costs no time and leaves the flash data
    // alone.
    const Result protection = clearProtectionIn(regions, options);
    if (protection != Result::completed) return protection;

    // The setup only borrows the chip and the segments, and the erase rule calls back into this
    // run; all of them outlive the planner.
    PlanSetup setup;
    setup.chip = &chip();
    setup.segments = &segments;
    setup.clockHz = link.clockHz();
    setup.mayErase = [this](const EraseCommand& command, std::uint32_t address) {
        return decided.eraseAllowed(command, address);
    };
    Planner planner(setup);
    // Has to come before readBefore, which already hands over chunks.
    startReadBack(options);
    // Nothing has been erased at this point, so a failure or a stop needs no writing back.
    if (!readBefore(options.incremental, planner)) return failed();
    const Plan plan = planner.finish();
    link.log(std::string(verb) + " " + rangesText(segments) + ": " + std::to_string(plan.erases.size()) +
             " erases, " + std::to_string(plan.pages.size()) + " pages to program" +
             (plan.erases.empty() && plan.pages.empty() ? " (the flash already holds it)" : ""));

    // One mark for each erase and each page, by the same index as in the plan.
    std::vector<bool> erased(plan.erases.size(), false), taken(plan.pages.size(), false);
    Result result = erasePhase(plan, erased);
    if (result == Result::completed) result = programPhase(plan, taken);
    if (result != Result::completed) {
        // Ends the phase that broke off, so that the time for writing data back is not added to
        // it.
        endPhase();
        writeBackOtherData(plan, erased, taken);
        return result;
    }
    // Without the comparison the written ranges were not read again. The read-back is therefore
    // not whole, and finish empties it.
    if (!options.verify) {
        endPhase();
        link.log(std::string(verb) + " done; nothing was verified" +
                 (options.keepReadBack ? ", so no read-back was written" : ""));
        return Result::completed;
    }
    result = compare(plan);
    endPhase();
    // After a mismatch the read-back is completed too, so that it shows what the flash really
    // holds. If reading the gaps fails, that failure replaces the mismatch.
    if (result == Result::completed || result == Result::mismatch) {
        const Result kept = readGapsOfReadBack(regions);
        if (kept != Result::completed) return kept;
    }
    if (result == Result::completed) link.log(std::string(verb) + " done and verified");
    return result;
}

// Each segment read and compared in turn, a chunk at a time; the gaps between them only for the
// read-back.
Result Engine::Run::verifySegments(const Segments& segments, const Options& options) {
    image = rangesOf(segments);
    startReadBack(options);
    std::uint64_t differences = 0;
    std::size_t s = 0;  // the segment of the chunk: chunks come in address order
    const bool read = readPhase("verify", image, [&](std::uint32_t address, const std::uint8_t* bytes,
                                                     std::uint32_t count) {
        handOver(address, bytes, count);
        while (segments[s].end() <= address) ++s;
        // The loop above stops at the first segment that ends beyond the chunk's address, so the
        // offset into its data is not negative.
        const std::uint8_t* wanted = segments[s].data + (address - segments[s].address);
        for (std::uint32_t i = 0; i < count; ++i)
            if (bytes[i] != wanted[i] && differences++ == 0) figures().firstDifference = address + i;
    });
    endPhase();
    if (!read) return failed();
    figures().bytesVerified = byteCount(segments);
    figures().verified = true;
    figures().differences = differences;
    // Runs before the mismatch is reported, so the read-back is whole in both outcomes.
    const Result gaps = readGapsOfReadBack(image);
    if (gaps != Result::completed) return gaps;
    if (differences == 0) {
        link.log("Verify: the flash holds the image");
        return Result::completed;
    }
    return tell(Result::mismatch, "Verify: " + std::to_string(differences) +
                                      " bytes differ from the image, the first at " + hex6(figures().firstDifference));
}

// ---- Engine -------------------------------------------------------------------------------

Engine::Engine(Reporter& reporter)
    : reporter(reporter), clock(steadyMs), link(std::make_unique<FlashLink>([&reporter](const std::string& line) {
          // Captured by reference, like the member, so the Reporter has to outlive the Engine.
          reporter.log(line);
      })) {}

// Defined here because destroying the link through its unique_ptr needs the complete type.
Engine::~Engine() = default;

void Engine::setClock(std::function<std::uint64_t()> replacement) {
    // An empty function brings the steady clock back, so the link never gets an empty one.
    clock = replacement ? std::move(replacement) : std::function<std::uint64_t()>(steadyMs);
    link->setClock(clock);
}

void Engine::setSleep(std::function<void(std::uint64_t us)> sleep) { link->setSleep(std::move(sleep)); }

const RunFigures& Engine::figures() const { return lastFigures; }
const Identity& Engine::identity() const { return lastIdentity; }
const std::vector<std::uint8_t>& Engine::readBack() const { return lastReadBack; }

// Works without a Run and therefore resets figures and failure itself; the identity and the
// read-back of the last run stay.
std::vector<BoardInfo> Engine::listBoards(Result* result) {
    lastFigures = RunFigures();
    link->clearFailure();
    Result listed = Result::completed;
    std::vector<BoardInfo> boards;
    if (!driverLoaded && !link->loadDriver()) {
        listed = Result::noDriver;
    } else {
        driverLoaded = true;
        // Separates a list that is empty because no board is connected, which is a completed
        // result, from a listing that failed.
        bool answered = false;
        boards = link->listBoards(&answered);
        if (!answered) listed = Result::deviceFailure;
    }
    if (listed != Result::completed)
        lastFigures.reason = link->failureLine().empty() ? resultName(listed) : link->failureLine();
    if (result) *result = listed;
    return boards;
}

const std::vector<FT_DEVICE_LIST_INFO_NODE>& Engine::unnamedNodes() const { return link->unnamedNodes(); }

Result Engine::identify(const BoardInfo& board, const Options& options, Identity& identity) {
    Run run(*this, *link);
    const Result result = run.open(board, options);
    // Copied whatever the result, so a caller also gets what was found out before a refusal, such
    // as the ID bytes of an unknown chip.
    identity = lastIdentity;
    return run.finish(result);
}

Result Engine::checkReadClock(const BoardInfo& board, const Options& options) {
    Run run(*this, *link);
    Result result = run.open(board, options);
    if (result == Result::completed) result = run.holdReadClock();
    return run.finish(result);
}

Result Engine::program(const BoardInfo& board, const Segments& segments, const Options& options) {
    Run run(*this, *link);
    // Refuses a bad image before the driver or the board is touched; the second call after open
    // knows the chip's size.
    Result result = run.refuseImage(segments, "program");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseImage(segments, "program");
    if (result == Result::completed) result = run.holdReadClock();
    // The inner call runs first, so the protection is restored after the write has ended in any
    // way, and before finish closes the result.
    if (result == Result::completed) result = run.restoreProtection(run.writeSegments(segments, options, "Programming"));
    return run.finish(result);
}

Result Engine::program(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                       const Options& options) {
    // The segment points at the caller's bytes without copying them, which is enough because the
    // call returns only when the work is done.
    return program(board, Segments{{address, image.data(), image.size()}}, options);
}

Result Engine::verify(const BoardInfo& board, const Segments& segments, const Options& options) {
    Run run(*this, *link);
    Result result = run.refuseImage(segments, "verify");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseImage(segments, "verify");
    if (result == Result::completed) result = run.holdReadClock();
    // Verifying only reads, so protection needs no clearing or restoring here.
    if (result == Result::completed) result = run.verifySegments(segments, options);
    return run.finish(result);
}

Result Engine::verify(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                      const Options& options) {
    return verify(board, Segments{{address, image.data(), image.size()}}, options);
}

Result Engine::read(const BoardInfo& board, std::uint32_t address, std::uint32_t length, std::vector<std::uint8_t>& out,
                    const Options& options) {
    Run run(*this, *link);
    Result result = run.refuseRange(address, length, "range");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseRange(address, length, "range");
    if (result == Result::completed) result = run.holdReadClock();
    if (result != Result::completed) return run.finish(result);
    // A refusal above leaves the caller's buffer as it was. From here on it has the full length
    // and starts as 0xFF, so after a failure the size alone does not show how much was read.
    out.assign(length, 0xFF);
    result = run.readRange(address, out.data(), length, "read");
    // Ends the phase before finish, so its time is in the figures when the result is returned.
    run.endPhase();
    if (result == Result::completed) run.figures().bytesRead = length;
    return run.finish(result);
}

// An erase is a write of 0xFF over the range: blocks already erased are left alone, and the
// other data of a partly covered unit is written back.
Result Engine::erase(const BoardInfo& board, std::uint32_t address, std::uint32_t length, bool wholeChip,
                     const Options& options) {
    Run run(*this, *link);
    // For the whole chip the range is known only after open, so the early check is left out and
    // the one below does the work.
    Result result = wholeChip ? Result::completed : run.refuseRange(address, length, "range");
    if (result == Result::completed && !wholeChip && length == 0)
        result = run.tell(Result::badRequest, "The range to erase is empty");
    if (result == Result::completed) result = run.open(board, options);
    if (result != Result::completed) return run.finish(result);
    if (wholeChip) {
        address = 0;
        length = run.chip().size;
    }
    result = run.refuseRange(address, length, "range");
    if (result == Result::completed) result = run.holdReadClock();
    if (result != Result::completed) return run.finish(result);
    // Must live until writeSegments has returned, as the segment only points to it. It takes as
    // much memory as the range, up to 16 MiB for the largest one allowed.
    const std::vector<std::uint8_t> erased(length, 0xFF);
    return run.finish(run.restoreProtection(run.writeSegments({{address, erased.data(), erased.size()}}, options, "Erasing")));
}

Result Engine::protect(const BoardInfo& board, const ProtectRequest& request, const Options& options) {
    Run run(*this, *link);
    Result result = run.open(board, options);
    // Works on the registers alone and reads no flash data, so no read clock is sought first. The
    // protection is meant to stay, so nothing is restored afterwards.
    if (result == Result::completed) result = run.setProtection(request);
    return run.finish(result);
}

Result Engine::unprotect(const BoardInfo& board, const Options& options) {
    Run run(*this, *link);
    Result result = run.open(board, options);
    if (result == Result::completed) result = run.clearProtection();
    return run.finish(result);
}

}  // namespace fastflash
