// program and verify: the image's segments through the fast engine in one run (gaps of an Intel
// HEX file stay on the flash as they are), and the read-back it hands over into its file.
#include <cstdio>
#include <optional>

#include "commands/commands.h"
#include "commands/fast_session.h"
#include "commands/gang.h"
#include "commands/image_choice.h"
#include "commands/image_write.h"
#include "commands/output_file.h"
#include "exit_codes.h"

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

double totalSeconds(const fastflash::RunFigures& figures) {
    double sum = 0;
    for (const auto& phase : figures.phases) sum += phase.seconds;
    return sum;
}

std::string summary(Operation operation, const image::Image& image, FastSession& session, fastflash::Result result) {
    const fastflash::RunFigures& figures = session.totals();
    const std::string where = " on board " + std::to_string(session.board().position) + " (" + session.board().serial + ")";
    const std::string range = hexAddress(static_cast<std::uint32_t>(image.firstAddress())) + "-" +
                              hexAddress(static_cast<std::uint32_t>(image.endAddress() - 1));
    if (result == fastflash::Result::mismatch)
        return "The flash differs from the image" + where + ": " + std::to_string(figures.differences) +
               " bytes, the first at " + hexAddress(figures.firstDifference);
    if (result != fastflash::Result::completed) return "";
    if (operation == Operation::verify) return "The flash holds the image" + where + " (" + range + ")";
    return "Programmed " + range + where + ": " + std::to_string(figures.bytesErased) + " bytes erased, " +
           std::to_string(figures.bytesProgrammed) + " programmed, " +
           (figures.verified ? "verified" : "NOT verified (--no-verify)") + ", in " + seconds(totalSeconds(figures));
}

int run(Operation operation, const Request& request, Console& console) {
    FastSession session(request, console, operation == Operation::program ? "program" : "verify");
    const std::optional<image::Image> image = chooseImage(request, session);
    if (!image) return session.exitCode();
    std::optional<OutputFile> readBack;
    if (!request.readbackPath.empty()) {
        readBack.emplace(request.readbackPath);
        if (!readBack->isOpen()) {
            console.error("tarnflash-cli: " + readBack->error());
            return session.finish(exitImageRefused, "read-back file refused");
        }
    }
    const std::vector<BoardInfo> boards = session.chooseBoards();
    if (boards.empty()) return session.exitCode();
    // Every board: one that cannot be opened fails alone in the gang, beside the others.
    const bool someUnreachable = request.allBoards && !session.unreachable().empty();
    if (boards.size() > 1 || someUnreachable) return runGang(imageJob(operation, *image), session, boards);
    session.useBoard(boards.front());

    fastflash::Options options = session.options();
    options.keepReadBack = readBack.has_value();
    if (readBack)
        options.readBackSink = [&readBack](std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count) {
            readBack->writeAt(offset, bytes, count);
        };
    const fastflash::Result result = writeImage(session.engine(), session.board(), *image, operation, options);
    session.recordRun();
    // Without a verify, or after a failure, nothing whole was read back, and the engine said so.
    const bool readBackLost = readBack && !readBack->close(session.engine().figures().readBackWhole);
    const std::string line = summary(operation, *image, session, result);
    if (!line.empty()) console.info(line);
    // The flash is done, but a file the user asked for is missing: not a success.
    if (readBackLost) {
        console.error("tarnflash-cli: " + readBack->error());
        return session.finish(exitImageRefused, "read-back file not written");
    }
    return session.finish(result);
}

}  // namespace

int runProgram(const Request& request, Console& console) { return run(Operation::program, request, console); }
int runVerify(const Request& request, Console& console) { return run(Operation::verify, request, console); }
