// What every command over the fast engine shares: the console as the engine's reporter, Ctrl-C
// as its stop request, the board the user chose, the options the request gives, and the exit
// code and JSON document of the outcome.
#ifndef TARNFLASH_CLI_COMMANDS_FAST_SESSION_H
#define TARNFLASH_CLI_COMMANDS_FAST_SESSION_H

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "commands/run_record.h"
#include "commands/unreachable.h"
#include "engine.h"
#include "output/console.h"

// The engine's phases and lines on the console; a stop request once Ctrl-C was pressed.
class ConsoleReporter : public fastflash::Reporter {
public:
    explicit ConsoleReporter(Console& console) : console(console) {}
    void phaseBegins(const std::string& name, std::uint64_t totalBytes) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void log(const std::string& line) override;
    bool stopRequested() override;
    // Ends the bar of a phase still shown.
    void endPhase();

private:
    Console& console;
    bool phaseShown = false;
    bool phaseDone = false;
    bool stopTold = false;
};

class FastSession {
public:
    FastSession(const Request& request, Console& console, const char* command);

    // The boards found; nullopt (the document finished) when the driver library cannot be loaded.
    // A device listed without a name that may be a board the user cannot open is told in a line
    // of its own and kept in unreachable().
    std::optional<std::vector<BoardInfo>> listBoards();
    const std::vector<std::string>& unreachable() const { return unreachableLines; }
    const std::vector<UnreachableBoard>& unreachableNamed() const { return unreachableFound; }
    // Lists the boards and takes the one the request names; on refusal the exit code is set and
    // the document printed.
    bool chooseBoard();
    // Lists the boards and takes every one the request names (several for --all or several
    // --serial); empty after a refusal, with the exit code set and the document printed.
    std::vector<BoardInfo> chooseBoards();
    // The board that the session's operations work on.
    void useBoard(const BoardInfo& board);
    const BoardInfo& board() const { return *chosen; }

    fastflash::Engine& engine() { return fastEngine; }
    fastflash::Options options() const;
    nlohmann::json& report() { return document; }
    const Request& requested() const { return request; }
    Console& out() { return console; }

    // Adds the engine's last operation (identity, phase times, bytes) to the document.
    void recordRun();
    // Every operation recorded so far, summed.
    const fastflash::RunFigures& totals() const { return record.totals(); }
    // Ends the command with the result of the engine's last operation: its exit code, and the
    // line that tells why when it did not complete, in the document; the document printed, the
    // code returned.
    int finish(fastflash::Result result);
    int finish(int exitCode, const std::string& resultName);
    // The code that finish gave.
    int exitCode() const { return finishedWith; }

private:
    void noteUnreachable();

    const Request& request;
    Console& console;
    ConsoleReporter reporter;
    fastflash::Engine fastEngine;
    nlohmann::json document;
    std::optional<BoardInfo> chosen;
    int finishedWith = 0;
    RunRecord record;
    std::vector<std::string> unreachableLines;
    std::vector<UnreachableBoard> unreachableFound;
};

int exitCodeOf(fastflash::Result result);
nlohmann::json boardJson(const BoardInfo& board);
nlohmann::json identityJson(const fastflash::Identity& identity);
std::string hexAddress(std::uint32_t address);
std::string idText(const std::vector<std::uint8_t>& id);
// "0x00, second register 0x00", or only status 1 where the chip has no second register.
std::string registersText(const fastflash::Identity& identity);
// A figure's name as people read it: "page_size" becomes "page size".
std::string figureLabel(const fastflash::FigureSource& figure);

#endif
