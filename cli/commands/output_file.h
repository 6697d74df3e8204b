// Files the command line writes (read-back, read): created before the board is touched, so a
// path that cannot be written is refused first, and filled only with bytes that were read.
#ifndef TARNFLASH_CLI_COMMANDS_OUTPUT_FILE_H
#define TARNFLASH_CLI_COMMANDS_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class OutputFile {
public:
    // Opens (creates or truncates) the file; error() says why not.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return file != nullptr; }
    const std::string& error() const { return why; }
    // Writes the bytes and closes the file; false (with error()) when they did not all reach it.
    bool writeAndClose(const std::vector<std::uint8_t>& bytes);

private:
    std::string path;
    std::FILE* file = nullptr;
    std::string why;
};

#endif
