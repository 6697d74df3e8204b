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

}  // namespace terminal
