/*
 * Turns a log of flash commands into time per activity, in two passes. The first finds where
 * writing starts and where programming stops, because a read can only be named by its place
 * relative to those points. The second walks the log again and hands each stretch between command
 * ends to one activity, so the parts add up to the whole run. Timeline::store then writes the sums
 * out as record keys.
 */
#include "flash_timeline.h"

#include <cstdio>

namespace bench {

namespace {

constexpr std::uint8_t opWriteEnable = 0x06;
constexpr std::uint8_t opReadStatus = 0x05;

// An erase, read or program opcode missing from these three tests is filed under other, and its
// bytes are not counted as read.
bool isErase(std::uint8_t op) { return op == 0x20 || op == 0x52 || op == 0xD8 || op == 0xC7 || op == 0x60; }
bool isRead(std::uint8_t op) { return op == 0x03 || op == 0x0B; }
bool isProgram(std::uint8_t op) { return op == 0x02; }

std::size_t index(Activity a) { return static_cast<std::size_t>(a); }

struct Bounds {
    std::size_t firstWrite;   // first erase or program; size() when none
    std::size_t lastProgram;  // size() when none
};

Bounds findBounds(const std::vector<FlashCommand>& commands) {
    Bounds b{commands.size(), commands.size()};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (!commands[i].accepted) continue;
        const std::uint8_t op = commands[i].opcode;
        if ((isErase(op) || isProgram(op)) && b.firstWrite == commands.size()) b.firstWrite = i;
        if (isProgram(op)) b.lastProgram = i;
    }
    return b;
}

// For read, erase, read, program, read the bounds are 1 and 3, so the reads become readBefore,
// readBetween and verify. With an erase but no program, later reads stay readBetween.
Activity classify(const FlashCommand& command, std::size_t i, const Bounds& b, std::size_t count) {
    const std::uint8_t op = command.opcode;
    if (isErase(op)) return Activity::erase;
    if (isProgram(op)) return Activity::program;
    if (!isRead(op)) return Activity::other;
    if (b.firstWrite == count || i < b.firstWrite) return Activity::readBefore;
    if (b.lastProgram != count && i > b.lastProgram) return Activity::verify;
    return Activity::readBetween;
}

}  // namespace

const char* activityName(Activity activity) {
    // The order must follow the Activity enum, whose values index this table and the Timeline
    // arrays.
    static const char* const names[activityCount] = {"other", "read_before", "erase", "read_between", "program",
                                                     "verify"};
    return names[index(activity)];
}

Timeline splitByActivity(const std::vector<FlashCommand>& commands, std::uint64_t startNs, std::uint64_t endNs) {
    Timeline t;
    const Bounds bounds = findBounds(commands);
    Activity current = Activity::other;
    std::uint64_t previous = startNs;
    std::uint64_t beforeNextCommand = 0;  // Write Enable stretches, owed to the command that follows
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const FlashCommand& c = commands[i];
        // A time earlier than the previous one counts as equal to it, which keeps the unsigned
        // subtraction from wrapping.
        const std::uint64_t at = c.timeNs < previous ? previous : c.timeNs;
        const std::uint64_t stretch = at - previous;
        previous = at;
        if (c.accepted) ++t.commands[c.opcode];
        if (c.accepted && c.opcode == opWriteEnable) {
            beforeNextCommand += stretch;
            continue;
        }
        // With start 0, Write Enable at 10, program at 30 and a status read at 700, program gets
        // 20 + 10 and then 670 here, 700 in all.
        if (!c.accepted || c.opcode == opReadStatus) {
            t.ns[index(current)] += stretch;
            continue;
        }
        current = classify(c, i, bounds, commands.size());
        t.ns[index(current)] += stretch + beforeNextCommand;
        beforeNextCommand = 0;
        if (isRead(c.opcode)) t.readBytes[index(current)] += c.length;
    }
    // Whatever follows the last command (closing, a final wait) is the run's own.
    const std::uint64_t end = endNs < previous ? previous : endNs;
    // Also takes in a Write Enable that no main command followed, so no time is lost.
    t.ns[index(Activity::other)] += end - previous + beforeNextCommand;
    return t;
}

void Timeline::store(Record& record) const {
    for (std::size_t a = 0; a < activityCount; ++a) {
        const std::string name = std::string("flash.") + activityName(static_cast<Activity>(a));
        record.set(name + ".sim_ns", ns[a]);
        if (readBytes[a] != 0) record.set(name + ".read_bytes", readBytes[a]);
    }
    for (std::size_t op = 0; op < commands.size(); ++op) {
        if (commands[op] == 0) continue;
        char key[32];
        std::snprintf(key, sizeof key, "flash.op.%02x", static_cast<unsigned>(op));
        record.set(key, commands[op]);
    }
}

}  // namespace bench
