// read: the flash, or a range of it, into a file.
#include "commands/commands.h"
#include "commands/fast_session.h"
#include "commands/output_file.h"
#include "exit_codes.h"

// The bytes are gathered in memory and written only once the engine reports completion, so a run
// that fails after the file was opened leaves it empty.
int runRead(const Request& request, Console& console) {
    FastSession session(request, console, "read");
    OutputFile file(request.outputPath);
    if (!file.isOpen()) {
        console.error("tarnflash-cli: " + file.error());
        return session.finish(exitImageRefused, "output file refused");
    }
    if (!session.chooseBoard()) return session.exitCode();

    const std::uint32_t offset = request.offset.value_or(0);
    std::uint32_t length = request.length.value_or(0);
    // Only an absent length means the rest of the chip; an explicit 0 is passed to the read as 0.
    if (!request.length) {
        // To the end of the chip, whose size only its identity tells.
        fastflash::Identity identity;
        const fastflash::Result known = session.engine().identify(session.board(), session.options(), identity);
        if (known != fastflash::Result::completed) return session.finish(known);
        // Keeps the unsigned subtraction below from wrapping, and refuses an offset equal to the
        // size, which would leave nothing to read. For a chip of 16777216 bytes, offset 0x100000
        // gives a length of 15728640.
        if (offset >= identity.size) {
            console.error("tarnflash-cli: --offset " + hexAddress(offset) + " is beyond the " +
                          std::to_string(identity.size) + "-byte flash");
            return session.finish(exitUsage, "usage");
        }
        length = identity.size - offset;
    }
    std::vector<std::uint8_t> bytes;
    const fastflash::Result result = session.engine().read(session.board(), offset, length, bytes, session.options());
    session.recordRun();
    if (result != fastflash::Result::completed) return session.finish(result);
    if (!file.writeAndClose(bytes)) {
        console.error("tarnflash-cli: " + file.error());
        return session.finish(exitImageRefused, "output file not written");
    }
    // Reached only when the bytes are in the file, so the report has no file entry after a
    // failure.
    session.report()["file"] = {{"path", request.outputPath}, {"address", offset}, {"bytes", bytes.size()}};
    console.info("Read " + std::to_string(bytes.size()) + " bytes from " + hexAddress(offset) + " into " +
                 request.outputPath);
    return session.finish(result);
}
