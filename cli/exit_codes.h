// The command line's exit codes, as --help and the manual page list them.
#ifndef TARNFLASH_CLI_EXIT_CODES_H
#define TARNFLASH_CLI_EXIT_CODES_H

enum ExitCode : int {
    exitSuccess = 0,
    exitMismatch = 1,       // the flash was read back and differs from the image
    exitUsage = 2,          // the command line itself is wrong
    exitNoBoard = 3,        // no board, not the board asked for, or one that cannot be opened; nothing touched
    exitDevice = 4,         // device or USB failure, a board that vanished during the run included, or a flash
                            // whose reads do not agree at any clock (the wiring to it, nothing changed)
    exitFlashRefused = 5,   // flash absent, unknown, protected or too small: nothing was changed
    exitImageRefused = 6,   // image file missing, unreadable, malformed or too large
    exitInterrupted = 130,  // stopped by Ctrl-C (128 + SIGINT)
};

// The text of the exit-code list, for --help.
const char* exitCodeHelp();

#endif
