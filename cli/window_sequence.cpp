/*
 * Runs the window's programming engine from the console and reports the run as one JSON document.
 * The image is loaded and checked first, so a refused image ends the run before the driver is
 * loaded or a board is looked for. After that the order is load the driver, scan, choose a board,
 * hand over the image, program. The engine answers through overridden hooks and a phase callback,
 * which feed the console and collect the log and the timings for the report.
 */
#include "window_sequence.h"

#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tarnconfig.h"
#include "board_choice.h"
#include "exit_codes.h"
#include "image/image_file.h"
#include "interrupt.h"

namespace {

// The window's engine with its hooks on the console: the log lines as they come, progress on the
// phase's bar, and Ctrl-C as the stop request the window makes when it closes.
class WindowSequence : public tarnConfig {
public:
    explicit WindowSequence(Console& console) : console(console) {}

    std::vector<std::string> log;

    void addLog(wxString line) override {
        log.push_back(line.utf8_string());
        console.info(log.back());
    }
    // The limit is ignored because the bar gets its total from phaseStarted, as the image size.
    void setMaxStatusValue(unsigned int) override {}
    void updateStatus(unsigned int done) override { console.progress(done); }
    void refreshUI() override {
        // Ctrl-C takes effect only when the engine calls this hook. It merely asks for a stop, so
        // programBoard still returns and the report is still written.
        if (interrupt::requested()) requestStop();
    }

    std::vector<BoardListing> boards() const {
        std::vector<BoardListing> found;
        for (unsigned int i = 0; i < boardCount(); ++i) {
            const deviceEntry& entry = boardAt(i);
            // The loop index is the engine's position for the board, which programBoard takes
            // later; ftIndex is a separate number.
            found.push_back({i, entry.ftIndex, entry.description.utf8_string(), entry.serialNumber.utf8_string()});
        }
        return found;
    }

private:
    Console& console;
};

const char* phaseName(RunPhase phase) {
    switch (phase) {
    case RunPhase::setUp: return "set-up";
    case RunPhase::erase: return "erase";
    case RunPhase::program: return "program";
    case RunPhase::verify: return "verify";
    case RunPhase::finish: return "finish";
    }
    return "?";
}

int exitCodeOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::completed: return exitSuccess;
    case RunOutcome::mismatch: return exitMismatch;
    case RunOutcome::failed: return exitDevice;
    case RunOutcome::stopped: return exitInterrupted;
    case RunOutcome::refused: return exitNoBoard;
    }
    // A value outside the enumeration counts as a device failure, so it cannot pass for success.
    return exitDevice;
}

const char* outcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::completed: return "completed";
    case RunOutcome::mismatch: return "mismatch";
    case RunOutcome::failed: return "failed";
    case RunOutcome::stopped: return "stopped";
    case RunOutcome::refused: return "refused";
    }
    return "?";
}

// The window writes one image from flash address 0, at most 16 MiB.
std::string refusalForTheWindowsSequence(const image::Image& image) {
    // One segment at 0 passes; one segment at 4096 is refused, with 4096 in the message.
    if (image.segments.size() != 1 || image.firstAddress() != 0)
        return "the window's sequence writes one image from address 0, and this image has gaps or starts at " +
               std::to_string(image.firstAddress());
    // An image of exactly 16 MiB still fits; one byte more is refused.
    if (image.byteCount() > tarnConfig::flashAddressSpace)
        return "the image is larger than the 16 MiB that the window's sequence can address";
    return {};
}

}  // namespace

int runWindowSequence(const Request& request, Console& console) {
    nlohmann::json report = {{"command", "program"}, {"sequence", "window"}};
    // Each return below goes through here, so the exit code in the report is the one returned.
    const auto finish = [&](int code, const std::string& result) {
        report["result"] = result;
        report["exit_code"] = code;
        console.document(report.dump(2));
        return code;
    };

    image::ImageError error;
    const std::optional<image::Image> image = image::load(request.imagePath, error);
    if (!image) {
        console.error("tarnflash-cli: " + error.message);
        return finish(exitImageRefused, "image refused");
    }
    report["image"] = {{"path", request.imagePath},
                       {"format", image::formatName(image->format)},
                       {"bytes", image->byteCount()}};
    const std::string refusal = refusalForTheWindowsSequence(*image);
    if (!refusal.empty()) {
        console.error("tarnflash-cli: " + request.imagePath + ": " + refusal);
        return finish(exitImageRefused, "image refused");
    }
    // An image without a header names no part to compare, so it passes here even without --force.
    if (image->header && !request.force && !image::isArtix7Part(image->header->part)) {
        console.error("tarnflash-cli: " + request.imagePath + ": the bitstream is for part " + image->header->part +
                      ", not an Artix-7 device (--force programs it all the same)");
        return finish(exitImageRefused, "image refused");
    }
    console.info("Image: " + image::describe(*image));
    console.info("The window's sequence: the flash is read back into Out.bin in " +
                 std::filesystem::current_path().u8string());

    WindowSequence engine(console);
    if (engine.LoadFTLib() != 0) {
        console.error("tarnflash-cli: " + noDriverRefusal());
        return finish(exitNoBoard, "no driver");
    }
    if (engine.scanDevices() != 0) return finish(exitDevice, "scan failed");
    const BoardChoice choice = chooseBoards(
        engine.boards(), {request.board ? &*request.board : nullptr, &request.serials, false});
    if (choice.boards.empty()) {
        console.error("tarnflash-cli: " + choice.refusal);
        return finish(exitNoBoard, "no board");
    }
    // Only the first chosen board is programmed.
    const BoardListing& board = choice.boards.front();
    report["board"] = {{"position", board.position},
                       {"d2xx_index", board.ftIndex},
                       {"serial", board.serial},
                       {"description", board.description}};
    // Taking the first segment gives the whole image because the check above let through one
    // segment only.
    const std::vector<std::uint8_t>& bytes = image->segments.front().bytes;
    if (!engine.setImage(bytes.data(), bytes.size())) {
        console.error("tarnflash-cli: no memory for the image");
        return finish(exitImageRefused, "image refused");
    }

    nlohmann::json phases = nlohmann::json::array();
    auto phaseStart = std::chrono::steady_clock::now();
    // Records the time since the last call under the given name, then restarts the clock. If
    // set-up begins at 1 s and erase at 3 s, the first call has no name and only moves the start
    // to 1 s; the second records set-up with 2 s.
    const auto closePhase = [&](const char* name) {
        const auto now = std::chrono::steady_clock::now();
        if (name != nullptr)
            phases.push_back({{"name", name}, {"seconds", std::chrono::duration<double>(now - phaseStart).count()}});
        phaseStart = now;
    };
    const char* current = nullptr;
    // The callback runs as a phase begins, so it first closes the one before, still held in
    // current. Only erase, program and verify get a bar.
    const RunOutcome outcome = engine.programBoard(board.position, [&](RunPhase phase) {
        closePhase(current);
        current = phaseName(phase);
        if (phase == RunPhase::erase || phase == RunPhase::program || phase == RunPhase::verify)
            console.phaseStarted(current, engine.imageSize());
        else
            console.phaseEnded();
    });
    // No later phase closes the last one, so it is closed here, before the report takes the list.
    closePhase(current);
    console.phaseEnded();
    report["phases"] = phases;
    report["log"] = engine.log;

    const int code = exitCodeOf(outcome);
    if (code != exitSuccess)
        console.error(std::string("tarnflash-cli: the run ended: ") + outcomeName(outcome));
    return finish(code, outcomeName(outcome));
}
