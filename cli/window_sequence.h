// `program --window-sequence`: the window's own programming run (the operation that "Program
// Flash" runs), its log lines printed, its outcome turned into the exit code.
#ifndef TARNFLASH_CLI_SPEC_SEQUENCE_H
#define TARNFLASH_CLI_SPEC_SEQUENCE_H

#include "command_line.h"
#include "output/console.h"

int runWindowSequence(const Request& request, Console& console);

#endif
