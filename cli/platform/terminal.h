// What the command line needs to know of its terminal.
#ifndef TARNFLASH_CLI_PLATFORM_TERMINAL_H
#define TARNFLASH_CLI_PLATFORM_TERMINAL_H

namespace terminal {

// True when standard output is a terminal (not a pipe or a file).
bool outputIsTerminal();
// Columns of the terminal on standard output; 80 when it cannot be told.
unsigned int width();
// True when lines already printed can be rewritten (the cursor moved up with escape sequences).
bool canRedrawLines();

}  // namespace terminal

#endif
