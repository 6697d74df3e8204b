#include "platform/terminal.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

namespace terminal {

bool outputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

unsigned int width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 20) return static_cast<unsigned int>(columns);
    }
    return 80;
}

// Consoles take escape sequences once asked to; older ones refuse, and get plain lines instead.
bool canRedrawLines() {
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) return false;
    const DWORD virtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return (mode & virtualTerminal) != 0 || SetConsoleMode(console, mode | virtualTerminal) != 0;
}

}  // namespace terminal
