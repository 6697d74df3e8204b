// tarnflash-cli: the command line for scripts and production.
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/console.h"
#include "platform/terminal.h"
#include "window_sequence.h"

int main(int argc, char** argv) {
    const Parsed parsed = parseCommandLine(argc, argv);
    if (!parsed.request) return parsed.exitCode;
    const Request& request = *parsed.request;
    interrupt::install();
    Console console(Console::modeFor(request.json, request.quiet, terminal::outputIsTerminal()), stdout, stderr,
                    terminal::width());
    switch (request.command) {
    case Command::list: return runList(request, console);
    case Command::info: return runInfo(request, console);
    case Command::program: return request.windowSequence ? runWindowSequence(request, console) : runProgram(request, console);
    case Command::verify: return runVerify(request, console);
    case Command::read: return runRead(request, console);
    case Command::erase: return runErase(request, console);
    }
    return exitUsage;
}
