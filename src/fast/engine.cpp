#include "engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "d2xx/command_bytes.h"
#include "flash_link.h"
#include "plan.h"

namespace fastflash {
namespace {

constexpr std::uint64_t addressSpace = 1u << 24;  // three address bytes

std::string hex6(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", value);
    return text;
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string mhz(std::uint32_t hz) {
    char text[32];
    std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
    return text;
}

std::uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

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
    }
    return "?";
}

// One operation on one board: the link opened and closed around it (PROG_B asserted while the
// flash is worked on, released at the end), the chip identified, the phases timed.
class Engine::Run {
public:
    Run(Engine& engine, FlashLink& link) : engine(engine), link(link) {
        engine.lastFigures = RunFigures();
        engine.lastIdentity = Identity();
    }
    ~Run() {
        endPhase();
        link.close();
    }

    Result open(const BoardInfo& board, const Options& options);
    Result refuseRange(std::uint64_t address, std::uint64_t length, const char* what);
    Result clearProtectionIn(const AddressRange& range, const Options& options);
    Result writeRange(const std::vector<std::uint8_t>& image, std::uint32_t address, const Options& options,
                      const char* verb);
    Result verifyRange(const std::vector<std::uint8_t>& image, std::uint32_t address, const Options& options);
    Result readRange(std::uint32_t address, std::uint8_t* out, std::uint32_t length, const char* phase);

    void endPhase();
    const ChipInfo& chip() const { return chipInfo; }
    RunFigures& figures() { return engine.lastFigures; }
    Result failed() const {
        return link.failure() == FlashLink::Failure::none && stopped ? Result::stopped : Result::deviceFailure;
    }

private:
    Result identifyChip(const Options& options);
    bool readRegisters(StatusRegisters& registers);
    void beginPhase(const char* name, std::uint64_t total);
    bool stopNow();
    bool readBefore(const Region& region, std::uint32_t address, std::uint32_t end, bool incremental,
                    std::vector<std::uint8_t>& current, std::vector<bool>& known);
    Result erasePhase(const Plan& plan, std::vector<bool>& sent);
    Result programPhase(const Plan& plan, std::vector<bool>& taken);
    void writeBackOtherData(const Plan& plan, const std::vector<bool>& erased, const std::vector<bool>& taken);
    Result compare(const Plan& plan, const std::vector<AddressRange>& ranges, std::vector<std::uint8_t>& view);
    void saveReadBack(const Options& options, const std::vector<std::uint8_t>& view, std::uint32_t viewBegin,
                      std::uint32_t address, std::uint32_t length);

    Engine& engine;
    FlashLink& link;
    ChipInfo chipInfo{};
    bool stopped = false;
    std::uint32_t imageBegin = 0, imageEnd = 0;
    std::string phaseName;
    std::uint64_t phaseStartMs = 0;
};

void Engine::Run::beginPhase(const char* name, std::uint64_t total) {
    endPhase();
    phaseName = name;
    phaseStartMs = link.nowMs();
    engine.reporter.phaseBegins(name, total);
}

void Engine::Run::endPhase() {
    if (phaseName.empty()) return;
    figures().phases.push_back({phaseName, static_cast<double>(link.nowMs() - phaseStartMs) / 1000.0});
    phaseName.clear();
    engine.reporter.phaseEnds();
}

bool Engine::Run::stopNow() {
    if (stopped) return true;
    if (!engine.reporter.stopRequested()) return false;
    stopped = true;
    link.log("Stopped on request");
    return true;
}

Result Engine::Run::open(const BoardInfo& board, const Options& options) {
    if (options.clockHz == 0) {
        link.log("An SPI clock of 0 Hz was asked for: nothing done");
        return Result::badRequest;
    }
    if (!engine.driverLoaded) {
        if (link.LoadFTLib() != 0) return Result::noDriver;  // the adapter logged why
        engine.driverLoaded = true;
    }
    if (!link.open(board, unknownChipMaxHz))
        return link.failure() == FlashLink::Failure::notListed ? Result::noBoard : Result::deviceFailure;
    return identifyChip(options);
}

// The ID and the status registers are read at a clock every chip takes; then the clock rises to
// what the caller allows and the chip's read command takes.
Result Engine::Run::identifyChip(const Options& options) {
    Identity& identity = engine.lastIdentity;
    identity.id.assign(idBytesRead, 0);
    if (!link.readId(identity.id.data(), identity.id.size())) return Result::deviceFailure;
    const ChipMatch match = lookUpChip(identity.id.data(), identity.id.size());
    const std::string id3 = idText(identity.id.data(), 3);
    switch (match.kind) {
    case ChipMatch::absent:
        link.log("No flash answers on the board: read ID gives " + id3 + " (nothing changed)");
        return Result::flashAbsent;
    case ChipMatch::ambiguous:
        link.log("The flash is an " + match.family + " whose sector layout its extended ID (" +
                 idText(identity.id.data() + 3, 3) + ") does not tell: refused, nothing changed");
        return Result::flashUnknown;
    case ChipMatch::unknown:
        if (options.statedSize == 0) {
            link.log("The flash's ID " + id3 +
                     " is not in the chip table: state its size to work on it with 64 KiB erases at " +
                     mhz(unknownChipMaxHz) + " (nothing changed)");
            return Result::flashUnknown;
        }
        chipInfo = statedChip(identity.id.data(), options.statedSize);
        break;
    case ChipMatch::known:
        chipInfo = *match.chip;
        identity.extendedIdUsed = chipInfo.needsExtendedId();
        break;
    }
    identity.chipName = chipInfo.name;
    identity.size = chipInfo.size;
    identity.hasSecondRegister = chipInfo.secondRegisterRead != 0;
    if (!readRegisters(identity.registers)) return Result::deviceFailure;
    identity.protectedRange = protectedRange(chipInfo, identity.registers);
    identity.protection = describeProtection(chipInfo, identity.registers);
    const std::uint32_t limit = std::min(options.clockHz, chipInfo.readMaxHz);
    if (!link.setSpiClock(limit)) return Result::deviceFailure;
    identity.clockHz = figures().clockHz = link.clockHz();
    link.log("Flash " + chipInfo.name + " (ID " + idText(identity.id.data(), identity.extendedIdUsed ? 6 : 3) + "), " +
             sizeText(chipInfo.size) + ", protected: " + identity.protection + ", SPI clock " + mhz(link.clockHz()));
    return Result::completed;
}

bool Engine::Run::readRegisters(StatusRegisters& registers) {
    if (!link.readRegister(spinor::readStatus, &registers.status1)) return false;
    registers.second = 0;
    return chipInfo.secondRegisterRead == 0 || link.readRegister(chipInfo.secondRegisterRead, &registers.second);
}

Result Engine::Run::refuseRange(std::uint64_t address, std::uint64_t length, const char* what) {
    const std::uint64_t end = address + length;
    if (end > addressSpace) {
        link.log(std::string("The ") + what + " ends at " + hex6(static_cast<std::uint32_t>(std::min(end, addressSpace * 256) - 1)) +
                 ", beyond the 16 MiB that three address bytes reach (nothing changed)");
        return Result::imageTooLarge;
    }
    if (chipInfo.size != 0 && end > chipInfo.size) {
        link.log(std::string("The ") + what + " (" + hex6(static_cast<std::uint32_t>(address)) + "-" +
                 hex6(static_cast<std::uint32_t>(end - 1)) + ") does not fit the " + sizeText(chipInfo.size) + " " +
                 chipInfo.name + " (nothing changed)");
        return Result::imageTooLarge;
    }
    return Result::completed;
}

// Refuses when the protection covers part of the range, unless the caller asked to clear it:
// then a read-modify-write keeps every other bit, and the registers are read back, since a
// flash whose write-protect pin holds the status ignores the write.
Result Engine::Run::clearProtectionIn(const AddressRange& range, const Options& options) {
    Identity& identity = engine.lastIdentity;
    if (!identity.protectedRange.overlaps(range)) return Result::completed;
    if (!options.unprotect) {
        link.log("The flash protects " + identity.protection + ", which the operation would change: refused, "
                 "nothing changed (clearing the protection is an option)");
        return Result::flashProtected;
    }
    const StatusRegisters wanted = withoutProtection(chipInfo, identity.registers);
    std::vector<std::uint8_t> values{wanted.status1};
    if (chipInfo.protection.cmp.mask != 0 && chipInfo.secondRegisterWrittenWithStatus1) values.push_back(wanted.second);
    if (!link.writeStatus(values, chipInfo.writeStatusMaxUs)) return Result::deviceFailure;
    StatusRegisters now;
    if (!readRegisters(now)) return Result::deviceFailure;
    const std::uint8_t ownBits = spinor::statusBusy | spinor::statusWriteEnabled;  // busy and write enable are the chip's
    const bool taken = (now.status1 & ~ownBits) == (wanted.status1 & ~ownBits) &&
                       (values.size() < 2 || now.second == wanted.second);
    if (!taken || !protectedRange(chipInfo, now).empty()) {
        link.log("The flash kept its protection (" + describeProtection(chipInfo, now) +
                 ") after the status write: its write-protect pin holds the status; nothing changed");
        return Result::flashProtected;
    }
    link.log("Protection cleared: " + describeProtection(chipInfo, now));
    identity.registers = now;
    identity.protectedRange = AddressRange();
    identity.protection = describeProtection(chipInfo, now);
    return Result::completed;
}

Result Engine::Run::readRange(std::uint32_t address, std::uint8_t* out, std::uint32_t length, const char* phase) {
    beginPhase(phase, length);
    const bool done = link.read(address, out, length, [this, length](std::uint32_t got) {
        engine.reporter.progress(got, length);
        return !stopNow();
    });
    if (!done) return failed();
    return Result::completed;
}

// The blocks to read: all of them (incremental), or those the image covers in part (full mode:
// their other data must be written back).
bool Engine::Run::readBefore(const Region& region, std::uint32_t address, std::uint32_t end, bool incremental,
                             std::vector<std::uint8_t>& current, std::vector<bool>& known) {
    const std::uint32_t block = chipInfo.blockErase.size;
    known.assign((region.end - region.begin) / block, false);
    std::vector<AddressRange> ranges;
    for (std::uint32_t b = region.begin; b < region.end; b += block) {
        if (!incremental && b >= address && b + block <= end) continue;
        known[(b - region.begin) / block] = true;
        if (!ranges.empty() && ranges.back().end == b)
            ranges.back().end = b + block;
        else
            ranges.push_back({b, b + block});
    }
    std::uint64_t total = 0;
    for (const AddressRange& r : ranges) total += r.end - r.begin;
    beginPhase("read", total);
    std::uint64_t done = 0;
    for (const AddressRange& r : ranges) {
        const bool read = link.read(r.begin, current.data() + (r.begin - region.begin), r.end - r.begin,
                                    [this, done, total](std::uint32_t got) {
                                        engine.reporter.progress(done + got, total);
                                        return !stopNow();
                                    });
        if (!read) return false;
        done += r.end - r.begin;
    }
    figures().bytesRead = total;
    return true;
}

Result Engine::Run::erasePhase(const Plan& plan, std::vector<bool>& sent) {
    std::uint64_t total = 0;
    for (const EraseStep& e : plan.erases) total += e.command.size;
    beginPhase("erase", total);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < plan.erases.size(); ++i) {
        if (stopNow()) return Result::stopped;
        const EraseStep& step = plan.erases[i];
        sent[i] = true;
        if (!link.erase(step.command, step.address, chipInfo.errorBits)) return Result::deviceFailure;
        done += step.command.size;
        figures().bytesErased += step.command.size;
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

Result Engine::Run::programPhase(const Plan& plan, std::vector<bool>& taken) {
    std::vector<FlashLink::Page> pages;
    std::uint64_t total = 0;
    for (const PageStep& p : plan.pages) {
        pages.push_back({p.address, plan.dataAt(p.address), p.length});
        total += p.length;
    }
    beginPhase("program", total);
    std::uint64_t done = 0;
    FlashLink::ProgramHooks hooks;
    hooks.stop = [this] { return stopNow(); };
    hooks.taken = [&](std::size_t index) {
        taken[index] = true;
        done += pages[index].length;
        figures().bytesProgrammed += pages[index].length;
        ++figures().pagesProgrammed;
        engine.reporter.progress(done, total);
    };
    if (pages.empty()) return Result::completed;
    std::uint32_t resent = 0;
    const bool ok = link.program(pages, {chipInfo.pageProgramTypicalUs, chipInfo.pageProgramMaxUs, chipInfo.errorBits},
                                 hooks, &resent);
    figures().pagesResent = resent;
    if (!ok) return Result::deviceFailure;
    return stopped ? Result::stopped : Result::completed;
}

// After a failure or a stop between an erase and the programming of what it erased: every unit
// erased (or perhaps erased) whose other data did not all go back is read, and what is missing of
// that data is programmed back.
void Engine::Run::writeBackOtherData(const Plan& plan, const std::vector<bool>& erased, const std::vector<bool>& taken) {
    for (std::size_t e = 0; e < plan.erases.size(); ++e) {
        const EraseStep& step = plan.erases[e];
        if (!erased[e] || !step.holdsOtherData) continue;
        const std::uint32_t begin = step.address, end = step.address + step.command.size;
        bool complete = true;
        for (std::size_t p = 0; p < plan.pages.size(); ++p)
            if (plan.pages[p].holdsOtherData && plan.pages[p].address >= begin && plan.pages[p].address < end && !taken[p])
                complete = false;
        if (complete) continue;
        const std::string range = hex6(begin) + "-" + hex6(end - 1);
        if (link.gone()) {
            link.log("The data outside the image at " + range + " may be lost: the board went away");
            continue;
        }
        std::vector<std::uint8_t> now(end - begin);
        if (!link.waitIdle(0, step.command.maxUs, chipInfo.errorBits, "erase") ||
            !link.read(begin, now.data(), end - begin, nullptr)) {
            link.log("The data outside the image at " + range + " may be lost: the board did not answer");
            continue;
        }
        // Pages whose other data differs, with 0xFF (no change) over the image's bytes.
        std::vector<std::vector<std::uint8_t>> data;
        std::vector<FlashLink::Page> pages;
        bool restorable = true;
        for (std::uint32_t a = begin; a < end; a += chipInfo.pageSize) {
            std::vector<std::uint8_t> page(chipInfo.pageSize, 0xFF);
            bool differs = false;
            for (std::uint32_t i = 0; i < chipInfo.pageSize; ++i) {
                const std::uint32_t at = a + i;
                if (at >= imageBegin && at < imageEnd) continue;
                const std::uint8_t want = plan.dataAt(at)[0], have = now[at - begin];
                if (want == have) continue;
                differs = true;
                if ((have & want) != want) restorable = false;
                page[i] = want;
            }
            if (!differs) continue;
            data.push_back(std::move(page));
            pages.push_back({a, nullptr, chipInfo.pageSize});
        }
        for (std::size_t i = 0; i < pages.size(); ++i) pages[i].data = data[i].data();
        std::uint32_t resent = 0;
        if (!restorable || !link.program(pages, {chipInfo.pageProgramTypicalUs, chipInfo.pageProgramMaxUs,
                                                 chipInfo.errorBits}, {}, &resent)) {
            link.log("The data outside the image at " + range + " could not all be written back");
            continue;
        }
        if (!pages.empty()) link.log("The data outside the image at " + range + " was written back");
    }
}

Result Engine::Run::compare(const Plan& plan, const std::vector<AddressRange>& ranges, std::vector<std::uint8_t>& view) {
    std::uint64_t total = 0;
    for (const AddressRange& r : ranges) total += r.end - r.begin;
    beginPhase("verify", total);
    std::uint64_t done = 0;
    for (const AddressRange& r : ranges) {
        std::uint8_t* into = view.data() + (r.begin - plan.regionBegin);
        const bool read = link.read(r.begin, into, r.end - r.begin, [this, done, total](std::uint32_t got) {
            engine.reporter.progress(done + got, total);
            return !stopNow();
        });
        if (!read) return failed();
        done += r.end - r.begin;
    }
    figures().bytesVerified = total;
    figures().verified = true;
    std::uint64_t differences = 0;
    std::uint32_t first = 0;
    for (const AddressRange& r : ranges)
        for (std::uint32_t a = r.begin; a < r.end; ++a)
            if (view[a - plan.regionBegin] != plan.dataAt(a)[0]) {
                if (differences++ == 0) first = a;
            }
    figures().differences = differences;
    figures().firstDifference = first;
    if (differences == 0) return Result::completed;
    link.log("Verify: " + std::to_string(differences) + " bytes differ from what was written, the first at " +
             hex6(first));
    return Result::mismatch;
}

void Engine::Run::saveReadBack(const Options& options, const std::vector<std::uint8_t>& view, std::uint32_t viewBegin,
                               std::uint32_t address, std::uint32_t length) {
    if (options.readBackPath.empty()) return;
    std::ofstream out(options.readBackPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(view.data() + (address - viewBegin)), length);
    out.close();
    if (!out)
        link.log("Unable to write the read-back to " + options.readBackPath);
}

Result Engine::Run::writeRange(const std::vector<std::uint8_t>& image, std::uint32_t address, const Options& options,
                               const char* verb) {
    const std::uint32_t end = address + static_cast<std::uint32_t>(image.size());
    imageBegin = address;
    imageEnd = end;
    const Region region = regionOf(chipInfo, address, static_cast<std::uint32_t>(image.size()));
    const Result protection = clearProtectionIn({region.begin, region.end}, options);
    if (protection != Result::completed) return protection;

    std::vector<std::uint8_t> current(region.end - region.begin, 0xFF);
    std::vector<bool> known;
    if (!readBefore(region, address, end, options.incremental, current, known)) return failed();
    PlanInput input;
    input.chip = &chipInfo;
    input.imageAddress = address;
    input.image = &image;
    input.region = region;
    input.current = &current;
    input.knownBlocks = known;
    input.clockHz = link.clockHz();
    const Plan plan = makePlan(input);
    link.log(std::string(verb) + " " + hex6(address) + "-" + hex6(end - 1) + ": " +
             std::to_string(plan.erases.size()) + " erases, " + std::to_string(plan.pages.size()) + " pages to program" +
             (plan.erases.empty() && plan.pages.empty() ? " (the flash already holds it)" : ""));

    std::vector<bool> erased(plan.erases.size(), false), taken(plan.pages.size(), false);
    Result result = erasePhase(plan, erased);
    if (result == Result::completed) result = programPhase(plan, taken);
    if (result != Result::completed) {
        endPhase();
        writeBackOtherData(plan, erased, taken);
        return result;
    }
    std::vector<std::uint8_t> view = current;
    if (!options.verify) {
        endPhase();
        link.log(std::string(verb) + " done; nothing was verified" +
                 (options.readBackPath.empty() ? "" : ", so no read-back was written"));
        return Result::completed;
    }
    result = compare(plan, plan.changed, view);
    endPhase();
    if (result == Result::completed || result == Result::mismatch)
        saveReadBack(options, view, region.begin, address, static_cast<std::uint32_t>(image.size()));
    if (result == Result::completed) link.log(std::string(verb) + " done and verified");
    return result;
}

Result Engine::Run::verifyRange(const std::vector<std::uint8_t>& image, std::uint32_t address, const Options& options) {
    std::vector<std::uint8_t> flash(image.size());
    const Result read = readRange(address, flash.data(), static_cast<std::uint32_t>(image.size()), "verify");
    endPhase();
    if (read != Result::completed) return read;
    figures().bytesVerified = image.size();
    figures().verified = true;
    std::uint64_t differences = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (flash[i] != image[i] && differences++ == 0) figures().firstDifference = address + static_cast<std::uint32_t>(i);
    figures().differences = differences;
    saveReadBack(options, flash, address, address, static_cast<std::uint32_t>(image.size()));
    if (differences == 0) {
        link.log("Verify: the flash holds the image");
        return Result::completed;
    }
    link.log("Verify: " + std::to_string(differences) + " bytes differ from the image, the first at " +
             hex6(figures().firstDifference));
    return Result::mismatch;
}

// ---- Engine -------------------------------------------------------------------------------

Engine::Engine(Reporter& reporter)
    : reporter(reporter), clock(steadyMs), link(std::make_unique<FlashLink>([&reporter](const std::string& line) {
          reporter.log(line);
      })) {}

Engine::~Engine() = default;

void Engine::setClock(std::function<std::uint64_t()> replacement) {
    clock = replacement ? std::move(replacement) : std::function<std::uint64_t()>(steadyMs);
    link->setClock(clock);
}

const RunFigures& Engine::figures() const { return lastFigures; }
const Identity& Engine::identity() const { return lastIdentity; }

std::vector<BoardInfo> Engine::listBoards(Result* result) {
    if (!driverLoaded && link->LoadFTLib() != 0) {
        if (result) *result = Result::noDriver;
        return {};
    }
    driverLoaded = true;
    bool listed = false;
    std::vector<BoardInfo> boards = link->listBoards(&listed);
    if (result) *result = listed ? Result::completed : Result::deviceFailure;
    return boards;
}

Result Engine::identify(const BoardInfo& board, const Options& options, Identity& identity) {
    Run run(*this, *link);
    const Result result = run.open(board, options);
    identity = lastIdentity;
    return result;
}

Result Engine::program(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                       const Options& options) {
    Run run(*this, *link);
    if (image.empty()) {
        reporter.log("The image is empty: nothing to program");
        return Result::badRequest;
    }
    Result result = run.refuseRange(address, image.size(), "image");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseRange(address, image.size(), "image");
    if (result == Result::completed) result = run.writeRange(image, address, options, "Programming");
    return result;
}

Result Engine::verify(const BoardInfo& board, const std::vector<std::uint8_t>& image, std::uint32_t address,
                      const Options& options) {
    Run run(*this, *link);
    if (image.empty()) {
        reporter.log("The image is empty: nothing to verify");
        return Result::badRequest;
    }
    Result result = run.refuseRange(address, image.size(), "image");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseRange(address, image.size(), "image");
    if (result == Result::completed) result = run.verifyRange(image, address, options);
    return result;
}

Result Engine::read(const BoardInfo& board, std::uint32_t address, std::uint32_t length, std::vector<std::uint8_t>& out,
                    const Options& options) {
    Run run(*this, *link);
    Result result = run.refuseRange(address, length, "range");
    if (result == Result::completed) result = run.open(board, options);
    if (result == Result::completed) result = run.refuseRange(address, length, "range");
    if (result != Result::completed) return result;
    out.assign(length, 0xFF);
    result = run.readRange(address, out.data(), length, "read");
    run.endPhase();
    if (result == Result::completed) run.figures().bytesRead = length;
    if (result == Result::completed && !options.readBackPath.empty()) {
        std::ofstream file(options.readBackPath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()), length);
        file.close();
        if (!file) {
            reporter.log("Unable to write what was read to " + options.readBackPath);
            return Result::badRequest;
        }
    }
    return result;
}

// An erase is a write of 0xFF over the range: blocks already erased are left alone, and the
// other data of a partly covered unit is written back.
Result Engine::erase(const BoardInfo& board, std::uint32_t address, std::uint32_t length, bool wholeChip,
                     const Options& options) {
    Run run(*this, *link);
    Result result = wholeChip ? Result::completed : run.refuseRange(address, length, "range");
    if (result == Result::completed && !wholeChip && length == 0) {
        reporter.log("The range to erase is empty");
        return Result::badRequest;
    }
    if (result == Result::completed) result = run.open(board, options);
    if (result != Result::completed) return result;
    if (wholeChip) {
        address = 0;
        length = run.chip().size;
    }
    result = run.refuseRange(address, length, "range");
    if (result != Result::completed) return result;
    const std::vector<std::uint8_t> erased(length, 0xFF);
    return run.writeRange(erased, address, options, "Erasing");
}

}  // namespace fastflash
