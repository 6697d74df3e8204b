// The commands of tarnflash-cli over the fast engine; each returns the process's exit code.
#ifndef TARNFLASH_CLI_COMMANDS_COMMANDS_H
#define TARNFLASH_CLI_COMMANDS_COMMANDS_H

#include "command_line.h"
#include "output/console.h"

int runList(const Request& request, Console& console);
int runInfo(const Request& request, Console& console);
int runProgram(const Request& request, Console& console);
int runVerify(const Request& request, Console& console);
int runRead(const Request& request, Console& console);
int runErase(const Request& request, Console& console);
int runDoctor(const Request& request, Console& console);
int runProtect(const Request& request, Console& console);
int runUnprotect(const Request& request, Console& console);

#endif
