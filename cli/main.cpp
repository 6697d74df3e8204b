// tarnflash-cli: the command line for scripts and production.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "output/console.h"
#include "platform/native_text.h"
#include "platform/terminal.h"
#include "window_sequence.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = native::arguments(argc, argv);
    // These point into the strings of arguments, which must stay alive and unchanged for as long
    // as the pointers are used.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const Parsed parsed = parseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    // Without a request there is nothing to run, and the parser has already chosen the exit code.
    if (!parsed.request) return parsed.exitCode;
    const Request& request = *parsed.request;
    // Installed before any command is dispatched, so an interrupt during a command is counted
    // rather than ending the process.
    interrupt::install();
    native::useUtf8Console();
    Console console(Console::modeFor(request.json, request.quiet, terminal::outputIsTerminal()), stdout, stderr,
                    terminal::width());
    // Each command's return value becomes the process's exit code.
    switch (request.command) {
    case Command::list: return runList(request, console);
    case Command::info: return runInfo(request, console);
    case Command::program: return request.windowSequence ? runWindowSequence(request, console) : runProgram(request, console);
    case Command::verify: return runVerify(request, console);
    case Command::read: return runRead(request, console);
    case Command::erase: return runErase(request, console);
    case Command::doctor: return runDoctor(request, console);
    case Command::protect: return runProtect(request, console);
    case Command::unprotect: return runUnprotect(request, console);
    }
    // Reached only if the command matches none of the cases above.
    return exitUsage;
}
