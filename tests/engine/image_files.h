// Image files for the LoadFile tests of every platform, written by an ASCII name relative to the
// working directory, and what each platform does its own way (image_files_posix.cpp,
// tests/windows/image_files_win32.cpp): files with a hole, a non-ASCII name, other handles on a
// file, memory that cannot be written, and the cases in which a load fails.
#ifndef TARNFLASH_TESTS_IMAGE_FILES_H
#define TARNFLASH_TESTS_IMAGE_FILES_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// size bytes that differ from their neighbours and, by seed, from another image's.
inline std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + seed);
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Undoes what a function below set up (closes a handle, gives a page its access back) when it
// goes out of scope; an empty one does nothing.
class Undo {
public:
    Undo() = default;
    explicit Undo(std::function<void()> action) : action_(std::move(action)) {}
    Undo(Undo&& other) noexcept : action_(std::move(other.action_)) { other.action_ = nullptr; }
    Undo& operator=(Undo&&) = delete;
    Undo(const Undo&) = delete;
    ~Undo() {
        if (action_) action_();
    }
    // False when the function could not set up what it was asked for.
    explicit operator bool() const { return static_cast<bool>(action_); }

private:
    std::function<void()> action_;
};

// ---- Each platform's own ways -------------------------------------------------------------------

// A file of size bytes ending with tail, the bytes before it never written (they cost no disk
// space where the file system allows). False when it could not be made.
bool writeFileEndingWith(const char* name, std::uint64_t size, const std::vector<unsigned char>& tail);

// The wide name "Bild-é中😀.bin" as LoadFile is given it, and the same file written by the
// platform's own spelling of the name (UTF-8 bytes on POSIX, UTF-16 on Windows), without the
// tool's conversion.
extern const wchar_t nonAsciiName[];
bool writeNonAsciiNamedFile(const std::vector<unsigned char>& bytes);

// Another program's handle on the file, open for writing, for as long as the result lives.
Undo openElsewhereForWriting(const char* name);

// The memory page at or after address cannot be written until the result goes; a read into it
// fails with unwritableMemoryError.
Undo makeUnwritable(const void* address);
extern const std::uint32_t unwritableMemoryError;

// The loads that fail on this platform, with its error codes. The files they name are made by the
// test: folder/ is a folder, held.bin holds 3000 bytes.
struct FailedLoad {
    const char* name;
    const wchar_t* path;
    std::uint32_t error;
    const char* line;
    // Another handle on held.bin while it loads, when the case needs one.
    std::function<Undo()> holdElsewhere;
};
std::vector<FailedLoad> failedLoads();

#endif
