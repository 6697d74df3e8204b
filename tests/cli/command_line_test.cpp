// The command line's parsing: what each subcommand asks for, and every parse error as exit code 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "exit_codes.h"

namespace {

using Words = std::vector<const char*>;

// Puts the program name in front, since parseCommandLine takes a count and an array laid out as
// main receives them; callers give just the words typed after it. Empty words therefore still make
// a count of 1. Unlike main's array, this one has no null pointer at its end, so the count alone
// bounds it.
Parsed parse(const Words& words) {
    std::vector<const char*> argv{"tarnflash-cli"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(CommandLine, ProgramTakesItsImageAndOptions) {
    const Parsed p = parse({"program", "top.bin", "--offset", "0x400000", "--full", "--no-verify", "--clock", "15",
                            "--readback", "back.bin", "--serial", "TARN0001", "--unprotect", "--json"});
    // A fatal assertion, because the next line dereferences request, which holds nothing when
    // parsing fails.
    ASSERT_TRUE(p.request);
    const Request& r = *p.request;
    EXPECT_EQ(r.command, Command::program);
    EXPECT_EQ(r.imagePath, "top.bin");
    EXPECT_EQ(r.offset, 0x400000u);
    EXPECT_TRUE(r.full);
    EXPECT_TRUE(r.noVerify);
    // 15 differs from the default of 30, so an ignored --clock would show here.
    EXPECT_DOUBLE_EQ(r.clockMHz, 15.0);
    EXPECT_EQ(r.readbackPath, "back.bin");
    EXPECT_EQ(r.serials, std::vector<std::string>{"TARN0001"});
    EXPECT_TRUE(r.unprotect);
    EXPECT_TRUE(r.json);
}

TEST(CommandLine, DefaultsAreIncrementalVerifiedAt30MHzOnTheOnlyBoard) {
    const Parsed p = parse({"program", "design.bit"});
    ASSERT_TRUE(p.request);
    EXPECT_FALSE(p.request->full);
    EXPECT_FALSE(p.request->noVerify);
    EXPECT_DOUBLE_EQ(p.request->clockMHz, 30.0);
    EXPECT_FALSE(p.request->board);
    EXPECT_TRUE(p.request->serials.empty());
    EXPECT_FALSE(p.request->offset);
}

TEST(CommandLine, EachSubcommandIsRecognised) {
    // erase stands twice because it accepts either --chip or a range made of both --offset and
    // --length; half a range is among the parse errors below.
    const std::pair<Words, Command> cases[] = {
        {{"list", "--probe"}, Command::list},
        {{"info", "--board", "2"}, Command::info},
        {{"verify", "x.mcs"}, Command::verify},
        {{"read", "out.bin", "--offset", "64K", "--length", "1M"}, Command::read},
        {{"erase", "--chip"}, Command::erase},
        {{"erase", "--offset", "0", "--length", "0x10000"}, Command::erase},
        {{"protect", "--length", "4M", "--all"}, Command::protect},
        {{"unprotect", "--serial", "A", "--serial", "B"}, Command::unprotect},
    };
    for (const auto& [words, command] : cases) {
        const Parsed p = parse(words);
        ASSERT_TRUE(p.request) << words.front();
        EXPECT_EQ(p.request->command, command);
    }
    // K and M are binary multiples: 64K is 64 * 1024 = 65536 and 1M is 1024 * 1024 = 1048576.
    const Parsed read = parse({"read", "out.bin", "--offset", "64K", "--length", "1M"});
    EXPECT_EQ(read.request->offset, 65536u);
    EXPECT_EQ(read.request->length, 1048576u);
    const Parsed protect = parse({"protect", "--length", "0x10000", "--top", "--round-up", "--permanent"});
    EXPECT_EQ(protect.request->length, 65536u);
    EXPECT_TRUE(protect.request->top && protect.request->roundUp && protect.request->permanent);
}

TEST(CommandLine, EveryParseErrorIsAUsageError) {
    // Several cases are one step from an accepted line: --clock takes 15 but not 40, unprotect
    // takes two serials but info does not, and erase with an offset still lacks its length.
    // 0x1000000000 is 2^36, too large for a 32-bit offset. The --window-sequence cases each add
    // one option that cannot go with it.
    const Words cases[] = {
        {},
        {"flash"},
        {"program"},
        {"program", "a.bin", "--no-such-option"},
        {"program", "a.bin", "--clock", "40"},
        {"program", "a.bin", "--clock", "fast"},
        {"program", "a.bin", "--offset", "5G"},
        {"program", "a.bin", "--offset", "0x1000000000"},
        {"program", "a.bin", "--board", "1", "--serial", "X"},
        {"program", "a.bin", "--all", "--board", "0"},
        {"info", "--serial", "A", "--serial", "B"},
        {"list", "--json", "--quiet"},
        {"erase"},
        {"erase", "--offset", "0"},
        {"erase", "--chip", "--length", "4K"},
        {"read"},
        {"protect"},
        {"protect", "--length", "4Q"},
        {"protect", "--length", "0"},
        {"unprotect", "--length", "4M"},
        {"program", "a.bin", "--window-sequence", "--offset", "0x1000"},
        {"program", "a.bin", "--window-sequence", "--no-verify"},
        {"program", "a.bin", "--window-sequence", "--all"},
        {"program", "a.bin", "--window-sequence", "--serial", "A", "--serial", "B"},
    };
    for (const auto& words : cases) {
        // The cases have no names, so the joined words identify a failing one; for the first case,
        // which has no words, the text is empty.
        std::string line;
        for (const char* w : words) line += std::string(w) + " ";
        const Parsed p = parse(words);
        EXPECT_FALSE(p.request) << line;
        EXPECT_EQ(p.exitCode, exitUsage) << line;
    }
}

TEST(CommandLine, HelpAndVersionAnswerWithSuccess) {
    // These yield no request either, so the exit code alone tells them from a parse error.
    // "program --help" names no image and still succeeds: the request for help must win over the
    // missing operand.
    const Words cases[] = {{"--help"}, {"--version"}, {"program", "--help"}, {"erase", "--version"}, {"list", "-h"}};
    for (const Words& words : cases) {
        const Parsed p = parse(words);
        EXPECT_FALSE(p.request);
        EXPECT_EQ(p.exitCode, exitSuccess) << words.front();
    }
}

TEST(CommandLine, ByteCounts) {
    // An empty optional means refused, which keeps 0 usable as a real count. 4294967295 is the
    // largest value that fits 32 bits. 4096M has a small number in front, but 4096 * 2^20 = 2^32
    // no longer fits, so the limit must hold after the suffix is applied. Suffix and hex prefix
    // work in either case and together: 0x10k is 16 * 1024 = 16384.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u},          {"65536", 65536u},    {"0x10000", 0x10000u}, {"0X1f", 31u},
        {"64K", 65536u},    {"16M", 16u << 20},   {"0x10k", 16384u},    {"4294967295", 0xFFFFFFFFu},
        {"4294967296", {}}, {"4096M", {}},        {"", {}},             {"K", {}},
        {"12a", {}},        {"-1", {}},           {"0x", {}},           {"1.5M", {}},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseByteCount(text), value) << text;
}
