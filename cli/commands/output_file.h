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

    // Writes bytes at an offset from the file's start, in any order, a later piece over the same
    // bytes replacing the earlier; a pipe or a device that cannot seek gets them at close.
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
    // Closes a file filled by writeAt: when the pieces make the whole, false (with error()) if
    // one did not reach it; when they do not, the file is left empty, as before anything was read.
    bool close(bool whole);

private:
    bool fail(int error);

    std::string path;
    std::FILE* file = nullptr;
    std::string why;
    bool seekable = false;
    std::vector<std::uint8_t> held;  // the pieces, where the file cannot seek
    int writeError = 0;              // the first piece's that did not reach the file
};

#endif
