/*
 * Builds the command line with CLI11 and turns the arguments into either a filled Request or an
 * exit code. The options are bound to fields of one local Request, so parsing writes straight into
 * it, and several subcommands share the same fields. The add... helpers attach the option groups
 * that subcommands have in common. After parsing, checks that span several options run inside the
 * same try block, so their errors take the same path as CLI11's own. Last, the subcommand that was
 * parsed is mapped to a Command value.
 */
#include "command_line.h"

#include <cctype>
#include <iostream>

#include <CLI/CLI.hpp>

#include "exit_codes.h"

namespace {

const char* const progBNote =
    "PROG_B: every command that touches the flash (also read, verify, info and list --probe)\n"
    "holds the FPGA's PROG_B asserted while it does, because the FPGA may drive the same SPI\n"
    "lines; releasing it at the end makes the FPGA load its configuration from the flash again.\n";

const char* const examples =
    "Examples:\n"
    "  tarnflash-cli list --probe\n"
    "  tarnflash-cli program design.bit                 only what differs, then verified\n"
    "  tarnflash-cli program design.mcs --full --readback flash.bin\n"
    "  tarnflash-cli program --serial TARN0001A app.bin --offset 0x400000\n"
    "  tarnflash-cli verify design.bit --board 1\n"
    "  tarnflash-cli program design.bit --all           every board at once, one summary\n"
    "  tarnflash-cli read whole-flash.bin\n"
    "  tarnflash-cli erase --offset 0x400000 --length 1M\n"
    "  tarnflash-cli protect --length 4M                the first 4 MiB (a golden image) read-only\n";

// Binds the options to r by reference, so r must outlive the parse. With several false, --all is
// not offered and a second serial number is a parse error; such a command can still take --board,
// one --serial or neither.
void addBoardChoice(CLI::App& command, Request& r, bool several) {
    CLI::Option* board = command.add_option("--board", r.board, "The board at this position of the list (0 is the first)");
    CLI::Option* serial =
        command.add_option("--serial", r.serials,
                           several ? "The board with this serial number, with or without the interface letter; "
                                     "several times for several boards"
                                   : "The board with this serial number, with or without the interface letter");
    if (!several) serial->expected(1);
    // In CLI11 an exclusion works in both directions, so stating it on one of the two options is
    // enough.
    board->excludes(serial);
    if (several) command.add_flag("--all", r.allBoards, "Every board found")->excludes(board)->excludes(serial);
}

void addOutputChoice(CLI::App& command, Request& r) {
    CLI::Option* quiet = command.add_flag("-q,--quiet", r.quiet, "Print errors only");
    command.add_flag("--json", r.json, "Print one JSON document and nothing else on standard output")
        ->excludes(quiet);
}

// Sizes and addresses in bytes: decimal, 0x hexadecimal, or with K or M (KiB, MiB).
CLI::Option* addByteCount(CLI::App& command, const std::string& name, std::optional<std::uint32_t>& target,
                          const std::string& help) {
    // Returns the option so that callers can add exclusions or mark it required. The callback runs
    // only when the option is given, so the target stays nullopt otherwise and a typed 0 can be
    // told from no value at all. It captures target by reference, which must outlive the parse,
    // but name by value, because the parameter may be a temporary that is gone by then.
    return command
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                const std::optional<std::uint32_t> value = parseByteCount(text);
                // A ValidationError is a ParseError, so parseCommandLine catches it and reports a
                // usage error.
                if (!value) throw CLI::ValidationError(name, "not a byte count: " + text);
                target = value;
            },
            help)
        ->type_name("BYTES");
}

CLI::Option* addClock(CLI::App& command, Request& r) {
    return command.add_option("--clock", r.clockMHz, "SPI clock in MHz, at most 30 (default 30; the chip's limit applies)")
        ->check(CLI::Range(0.1, 30.0))
        ->type_name("MHZ");
}

// Called for the app and again for each subcommand, so that --version also works after a
// subcommand's name.
void version(CLI::App& command) { command.set_version_flag("--version", "tarnflash-cli " TARNFLASH_VERSION); }

}  // namespace

const char* exitCodeHelp() {
    // The numbers are written out by hand here, so a change to an exit code has to be repeated in
    // this text.
    return "Exit codes:\n"
           "  0    success\n"
           "  1    verify mismatch: the flash differs from the image\n"
           "  2    usage: the command line is wrong\n"
           "  3    no board, the board asked for was not found, or it cannot be opened (nothing touched)\n"
           "  4    device or USB failure, a board that vanished during the run included, or reads\n"
           "       of the flash that agree at no clock (its wiring; nothing changed)\n"
           "  5    flash refused: absent, unknown, protected or too small (nothing changed); for protect and\n"
           "       unprotect, refused by the chip's state or a status write that did not take\n"
           "  6    image file refused: missing, unreadable, malformed or too large\n"
           "  130  stopped by Ctrl-C (PROG_B released, device closed)\n";
}

// Works in three steps: strip a K or M suffix, detect a 0x prefix, then add up the digits in 64
// bits. "64K" gives unit 1024 and digits "64", so 64 * 1024 = 65536. The suffix also works on
// hexadecimal, since K and M are not hex digits: "0x10K" is 16 * 1024 = 16384.
std::optional<std::uint32_t> parseByteCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string digits = text;
    std::uint64_t unit = 1;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    if (last == 'K' || last == 'M') {
        unit = last == 'K' ? 1024 : 1024 * 1024;
        digits.pop_back();
    }
    // A lone "K" or "M" has no digits left and is refused instead of being read as 0.
    if (digits.empty()) return std::nullopt;
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and is refused at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        // The -1 covers signs, spaces, points and, in decimal, letters. In base 16 both 'b' and
        // 'B' give 'B' - 'A' + 10 = 11.
        const int digit = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(c) - 'A' + 10
                                                                            : -1;
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked after every digit, so value is below 2^32 before the next multiplication and the
        // 64-bit sum cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    value *= unit;
    // The unit can push a value that passed the loop over the limit: "4095M" is 4293918720 and
    // fits, while "4096M" is exactly 2^32 and is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// r is declared before app because the options hold references to its fields. It is copied into
// the result only after parsing and the extra checks have passed.
Parsed parseCommandLine(int argc, const char* const* argv) {
    Request r;
    CLI::App app("Writes an FPGA configuration image into the SPI flash of a Tarn Artix 7 FPGA Module\n"
                 "through its FTDI USB bridge, checks it and reads it back.",
                 "tarnflash-cli");
    // Exactly one subcommand is accepted. The shared fields depend on this: offset, for example,
    // is bound by program, verify, read and erase alike.
    app.require_subcommand(1);
    app.footer(std::string(progBNote) + "\n" + examples + "\n" + exitCodeHelp());
    version(app);

    CLI::App* list = app.add_subcommand("list", "List the boards: list position, D2XX index, description, serial number");
    list->add_flag("--probe", r.probe, "Also read each board's flash identity (asserts PROG_B meanwhile)");
    addOutputChoice(*list, r);
    version(*list);

    CLI::App* info = app.add_subcommand("info", "Show one board's flash: JEDEC ID, chip, size, status and protection");
    addBoardChoice(*info, r, false);
    addOutputChoice(*info, r);
    version(*info);

    CLI::App* program = app.add_subcommand(
        "program", "Write an image (.bin, .bit, .mcs/.hex): only what differs unless --full, then verify");
    program->add_option("IMAGE", r.imagePath, "The image file")->required();
    CLI::Option* full =
        program->add_flag("--full", r.full, "Erase and program the whole image range even where the flash holds it");
    CLI::Option* noVerify =
        program->add_flag("--no-verify", r.noVerify, "Do not read the flash back afterwards (nothing is then verified)");
    CLI::Option* readback =
        program->add_option("--readback", r.readbackPath, "Write what was read back of the image's range to this file");
    CLI::Option* offset = addByteCount(*program, "--offset", r.offset, "Flash address of a raw or bitstream image (default 0)");
    CLI::Option* size =
        addByteCount(*program, "--size", r.size, "Size of a flash chip the tool does not know (at most 15 MHz then)");
    CLI::Option* unprotect =
        program->add_flag("--unprotect", r.unprotect, "Clear the flash's write protection first, keeping its other bits");
    program->add_flag("--force", r.force, "Program a bitstream made for a part that is not an Artix-7");
    CLI::Option* clock = addClock(*program, r);
    // This has to come before the exclusion loop below, which looks up --all by name; get_option
    // throws when no such option exists yet.
    addBoardChoice(*program, r, true);
    CLI::Option* windowSequence = program->add_flag(
        "--window-sequence", r.windowSequence,
        "Run the window's own sequence instead (6 MHz, whole sectors from address 0, every page, one board;\n"
        "writes Out.bin into the working directory)");
    // The window's sequence fixes these choices itself, so giving one of them with it is an error.
    // An exclusion looks only at options that were typed, so the default clock of 30 MHz does not
    // conflict. --board, --serial and --force remain allowed.
    for (CLI::Option* other : {full, noVerify, readback, offset, size, unprotect, clock, program->get_option("--all")})
        windowSequence->excludes(other);
    addOutputChoice(*program, r);
    version(*program);

    CLI::App* verify = app.add_subcommand("verify", "Compare the flash with an image");
    verify->add_option("IMAGE", r.imagePath, "The image file")->required();
    verify->add_option("--readback", r.readbackPath, "Write what was read of the image's range to this file");
    addByteCount(*verify, "--offset", r.offset, "Flash address of a raw or bitstream image (default 0)");
    addByteCount(*verify, "--size", r.size, "Size of a flash chip the tool does not know");
    verify->add_flag("--force", r.force, "Accept a bitstream made for a part that is not an Artix-7");
    addClock(*verify, r);
    addBoardChoice(*verify, r, true);
    addOutputChoice(*verify, r);
    version(*verify);

    CLI::App* read = app.add_subcommand("read", "Read the flash into a file (the whole chip unless --offset/--length)");
    read->add_option("FILE", r.outputPath, "The file to write")->required();
    addByteCount(*read, "--offset", r.offset, "First flash address to read (default 0)");
    addByteCount(*read, "--length", r.length, "Bytes to read (default: to the end of the chip)");
    addByteCount(*read, "--size", r.size, "Size of a flash chip the tool does not know");
    addClock(*read, r);
    addBoardChoice(*read, r, false);
    addOutputChoice(*read, r);
    version(*read);

    CLI::App* erase = app.add_subcommand("erase", "Erase a range of the flash (the rest of the erase blocks it touches is kept) or the whole chip");
    CLI::Option* eraseOffset = addByteCount(*erase, "--offset", r.offset, "First address of the range");
    CLI::Option* eraseLength = addByteCount(*erase, "--length", r.length, "Bytes of the range");
    CLI::Option* chip = erase->add_flag("--chip", r.eraseChip, "The whole chip");
    // The whole chip and a range contradict each other. That one of the two must be given is
    // checked after parsing.
    chip->excludes(eraseOffset)->excludes(eraseLength);
    addByteCount(*erase, "--size", r.size, "Size of a flash chip the tool does not know");
    erase->add_flag("--unprotect", r.unprotect, "Clear the flash's write protection first, keeping its other bits");
    addClock(*erase, r);
    addBoardChoice(*erase, r, false);
    addOutputChoice(*erase, r);
    version(*erase);

    CLI::App* doctor = app.add_subcommand(
        "doctor", "Check, in order, what reaching a board needs: the D2XX library, USB access, the boards; the flash\n"
                  "of the boards named (--board, --serial, --all), which restarts their FPGA");
    addByteCount(*doctor, "--write-test", r.writeTest,
                 "Also save the erase unit holding this address to a file, erase it, program a pattern, verify,\n"
                 "and write the unit back and verify it (one board, named)");
    addBoardChoice(*doctor, r, true);
    addOutputChoice(*doctor, r);
    doctor->footer("Exit code: 0 when every check passed, else that of the first check that failed: 3 the library,\n"
                   "USB access or a board not reachable; 4 the bridge or a read; 5 the flash refused; 1 the write\n"
                   "test's verify; 130 Ctrl-C.");
    version(*doctor);

    CLI::App* protect = app.add_subcommand(
        "protect", "Protect [0, LEN) (or the top LEN bytes) with the flash's block-protect bits, keeping its other bits");
    // The second type_name replaces the "BYTES" set by addByteCount, so the help shows the LEN
    // that the descriptions refer to.
    addByteCount(*protect, "--length", r.length, "Bytes to protect, as the chip offers them")
        ->type_name("LEN")
        ->required();
    protect->add_flag("--top", r.top, "Protect the top LEN bytes instead of the first");
    protect->add_flag("--round-up", r.roundUp, "Take the smallest range the chip offers that covers LEN");
    protect->add_flag("--permanent", r.permanent,
                      "Allow setting a bit that can never be cleared (the one-time top/bottom bit of some chips)");
    addBoardChoice(*protect, r, true);
    addOutputChoice(*protect, r);
    version(*protect);

    CLI::App* unprotectCommand = app.add_subcommand(
        "unprotect", "Clear the flash's block-protect bits (and TB, SEC, CMP where they can be), keeping its other bits");
    addBoardChoice(*unprotectCommand, r, true);
    addOutputChoice(*unprotectCommand, r);
    version(*unprotectCommand);

    Parsed parsed;
    try {
        app.parse(argc, argv);
        // count() asks whether an option was typed, not what its value is, so "--offset 0 --length
        // 1M" passes. An erase with only one end of the range is refused instead of being
        // completed with a default.
        if (*erase && !r.eraseChip && !(eraseOffset->count() && eraseLength->count()))
            throw CLI::ValidationError("erase", "give --offset and --length, or --chip");
        // Comparing the optional with a plain value is false when it is empty, so only a typed
        // zero, such as "0" or "0K", is caught here.
        if (*protect && r.length == std::uint32_t{0})
            throw CLI::ValidationError("--length", "protecting 0 bytes is unprotect");
        // --all is already excluded from this option, so only repeated serial numbers are left to
        // check.
        if (r.windowSequence && r.serials.size() > 1)
            throw CLI::ValidationError("--window-sequence", "the window's sequence programs one board");
        // The board must be named even when only one is attached, because the test erases and
        // writes. The optional is tested, not its value, so address 0 counts as a request too.
        if (r.writeTest && (r.allBoards || r.serials.size() > 1 || (!r.board && r.serials.empty())))
            throw CLI::ValidationError("--write-test", "works on one board: name it with --board or --serial");
        // Every board would write to the same path, so --all and several serial numbers are
        // refused for both program and verify.
        if (!r.readbackPath.empty() && (r.allBoards || r.serials.size() > 1))
            throw CLI::ValidationError("--readback", "names one file, so it works on one board");
    } catch (const CLI::ParseError& error) {
        // exit() prints the help, the version or the error message, and returns 0 for the first
        // two. CLI11's other numbers are not passed on; they are folded into exitUsage.
        const int shown = app.exit(error);
        // Help and version are answers; every other parse error is a usage error.
        parsed.exitCode = shown == 0 ? exitSuccess : exitUsage;
        return parsed;
    }
    // A new subcommand needs a row here. Without one, r.command keeps its default and the request
    // would run as list.
    const std::pair<CLI::App*, Command> commands[] = {{list, Command::list},     {info, Command::info},
                                                      {program, Command::program}, {verify, Command::verify},
                                                      {read, Command::read},     {erase, Command::erase},
                                                      {doctor, Command::doctor},
                                                      {protect, Command::protect}, {unprotectCommand, Command::unprotect}};
    for (const auto& [sub, command] : commands)
        if (*sub) r.command = command;
    parsed.request = r;
    return parsed;
}
