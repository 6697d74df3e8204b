// The command line of tarnflash-cli, parsed with CLI11: subcommands, their options and the
// request they make.
#ifndef TARNFLASH_CLI_COMMAND_LINE_H
#define TARNFLASH_CLI_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Command { list, info, program, verify, read, erase, doctor, protect, unprotect };

struct Request {
    Command command = Command::list;

    // Which board: a list position, serial numbers, every board; none of these: the only one.
    std::optional<unsigned int> board;
    std::vector<std::string> serials;
    bool allBoards = false;

    // Output.
    bool quiet = false;
    bool json = false;

    bool probe = false;  // list: each board's flash identity too

    // program, verify.
    std::string imagePath;
    bool full = false;
    bool noVerify = false;
    bool windowSequence = false;
    bool force = false;           // a bitstream for a part that is not an Artix-7
    bool unprotect = false;
    std::string readbackPath;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;  // of a chip the table does not know
    double clockMHz = 30.0;

    // read, erase.
    std::string outputPath;
    std::optional<std::uint32_t> length;
    bool eraseChip = false;

    // doctor: the address whose erase unit is written and restored (never without it).
    std::optional<std::uint32_t> writeTest;
    // protect: the range [0, length) or, with top, the top length bytes (length above).
    bool top = false;
    bool roundUp = false;
    bool permanent = false;  // setting a bit that can never be cleared is allowed
};

// What parsing gave: a request to run, or an exit code with what was printed already (help,
// version, a usage error).
struct Parsed {
    std::optional<Request> request;
    int exitCode = 0;
};

Parsed parseCommandLine(int argc, const char* const* argv);

// "0x10000", "65536", "64K", "16M": a byte count or address, at most 4 GiB - 1; nullopt when not.
std::optional<std::uint32_t> parseByteCount(const std::string& text);

#endif
