/*
 * Answers from isatty, the window-size ioctl and the TERM variable.
 */
#include "platform/terminal.h"

#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace terminal {

bool outputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

unsigned int width() {
    winsize size{};
    // A reported width of 20 columns or less, 0 included, counts as unknown.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

bool canRedrawLines() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") != 0;
}

}  // namespace terminal
