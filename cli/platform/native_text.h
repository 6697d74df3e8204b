// File names and arguments in UTF-8, whatever the platform spells them in: on Windows the narrow
// (ANSI code page) forms cannot hold every name a user's folders have ("Jörg", "张伟"), so the
// command line takes its arguments from the wide-character command line and opens files through
// the wide-character API.
#ifndef TARNFLASH_CLI_PLATFORM_NATIVE_TEXT_H
#define TARNFLASH_CLI_PLATFORM_NATIVE_TEXT_H

#include <cstdio>
#include <string>
#include <vector>

namespace native {

// The program's arguments, argv[0] included, in UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// fopen for a UTF-8 path; null with errno set when the file cannot be opened (or the path is not
// valid UTF-8).
std::FILE* openFile(const std::string& path, const char* mode);

// Lets the console show UTF-8 text as such (a no-op where it always does).
void useUtf8Console();

}  // namespace native

#endif
