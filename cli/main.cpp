// tarnflash-cli: the command line for scripts and production.
#include <cstdio>

#include "command_line.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/console.h"
#include "platform/terminal.h"
#include "spec_sequence.h"

int main(int argc, char** argv) {
    const Parsed parsed = parseCommandLine(argc, argv);
    if (!parsed.request) return parsed.exitCode;
    const Request& request = *parsed.request;
    interrupt::install();
    Console console(Console::modeFor(request.json, request.quiet, terminal::outputIsTerminal()), stdout, stderr,
                    terminal::width());
    if (request.command == Command::program && request.specSequence) return runSpecSequence(request, console);
    console.error("tarnflash-cli: this command needs the fast engine, which this build does not have yet");
    return exitUsage;
}
