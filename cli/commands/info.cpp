// info: one board's flash: JEDEC ID, chip, size, status registers, protection, and where each
// figure the engine works with came from (the chip's SFDP, the chip table, the safe side of an ID
// that several chips answer).
#include <algorithm>
#include <cstdio>

#include "commands/commands.h"
#include "commands/fast_session.h"

namespace {

// "  page size:         256 bytes; from SFDP 1.5 (JESD216A)"
std::string figureLine(const fastflash::FigureSource& figure) {
    std::string label = figureLabel(figure) + ":";
    label.resize(std::max<std::size_t>(label.size(), 20), ' ');
    return "  " + label + figure.value + "; from " + figure.from;
}

}  // namespace

int runInfo(const Request& request, Console& console) {
    FastSession session(request, console, "info");
    if (!session.chooseBoard()) return session.exitCode();
    fastflash::Identity identity;
    const fastflash::Result result = session.engine().identify(session.board(), session.options(), identity);
    console.info("board:      " + std::to_string(session.board().position) + " (" + session.board().serial + ")");
    if (!identity.id.empty()) console.info("JEDEC ID:   " + idText(identity.id));
    if (result == fastflash::Result::completed) {
        console.info("chip:       " + identity.chipName);
        console.info("size:       " + std::to_string(identity.size) + " bytes (" + std::to_string(identity.size >> 20) +
                     " MiB)");
        console.info("status:     " + registersText(identity));
        console.info("protection: " + identity.protection);
        // The pin itself cannot be read through the bridge: only what SRP makes of it is known.
        if (identity.statusWritesFollowWp) console.info("            SRP set: status writes are blocked while WP# is low");
        for (const std::string& obstacle : identity.protectionObstacles) console.info("            " + obstacle);
        console.info("SFDP:       " + identity.sfdp);
        console.info("figures:");
        for (const fastflash::FigureSource& figure : identity.sources) console.info(figureLine(figure));
        session.report()["identity"] = identityJson(identity);
    }
    return session.finish(result);
}
