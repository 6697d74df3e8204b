// erase: a range of the flash (bytes of its erase units outside the range are kept) or all of it.
#include "commands/commands.h"
#include "commands/fast_session.h"

int runErase(const Request& request, Console& console) {
    FastSession session(request, console, "erase");
    if (!session.chooseBoard()) return session.exitCode();
    const std::uint32_t offset = request.offset.value_or(0);
    const std::uint32_t length = request.length.value_or(0);
    const fastflash::Result result =
        session.engine().erase(session.board(), offset, length, request.eraseChip, session.options());
    session.recordRun();
    if (result == fastflash::Result::completed)
        console.info(request.eraseChip ? std::string("The whole flash is erased")
                                      : "Erased " + std::to_string(length) + " bytes from " + hexAddress(offset));
    return session.finish(result);
}
