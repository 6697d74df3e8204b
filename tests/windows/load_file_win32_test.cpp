// LoadFile on Windows: CreateFileW with the file shared for writing only, one ReadFile of the
// whole buffer, and the system's error codes.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image_files.h"
#include "recording_engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// An open handle of the test's own, closed with the scope.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE openShared(const wchar_t* path, DWORD access, DWORD disposition) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool writeAt(HANDLE file, std::uint64_t offset, const void* bytes, DWORD count) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

}  // namespace

// The files are extended, not written: only their marked last bytes hold data.
TEST(LoadFileWin32, FillsTheWholeBufferAndSilentlyDropsWhatLiesBeyond) {
    for (const std::uint32_t size : {tarnConfig::imageCapacity, tarnConfig::imageCapacity + 1}) {
        SCOPED_TRACE(size);
        {
            FileHandle file(openShared(L"big.bin", GENERIC_WRITE, CREATE_ALWAYS));
            ASSERT_TRUE(file.valid());
            const unsigned char last[2] = {0x5A, 0xA5};
            ASSERT_TRUE(writeAt(file.get(), tarnConfig::imageCapacity - 1, last,
                                size - tarnConfig::imageCapacity + 1));
        }
        RecordingEngine engine;
        EXPECT_EQ(engine.LoadFile(L"big.bin"), 0u);
        EXPECT_EQ(engine.imageSize(), tarnConfig::imageCapacity);
        EXPECT_EQ(engine.imageBytes()[tarnConfig::imageCapacity - 1], 0x5A);
        EXPECT_THAT(engine.log, IsEmpty());
        DeleteFileW(L"big.bin");
    }
}

// The file is opened for reading with FILE_SHARE_WRITE alone: a program that has it open for
// reading keeps the tool out; one that is writing it does not. A failed load leaves no image.
TEST(LoadFileWin32, AFailedLoadReportsItsLineAndSystemErrorAndLeavesNoImage) {
    struct Case {
        const char* name;
        const wchar_t* path;
        DWORD heldAccess;  // another handle on held.bin while it loads; 0: none
        std::uint32_t error;
        const char* line;
    };
    CreateDirectoryW(L"folder", nullptr);
    const Case cases[] = {
        {"missing file", L"no-such-file.bin", 0, ERROR_FILE_NOT_FOUND, "Unable to open the selected file..."},
        {"missing folder", L"nowhere\\x.bin", 0, ERROR_PATH_NOT_FOUND, "Unable to open the selected file..."},
        {"a folder", L"folder", 0, ERROR_ACCESS_DENIED, "Unable to open the selected file..."},
        {"open for reading elsewhere", L"held.bin", GENERIC_READ, ERROR_SHARING_VIOLATION,
         "Unable to open the selected file..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEngine engine;
        writeFile("earlier.bin", pattern(3000, 3));
        ASSERT_EQ(engine.LoadFile(L"earlier.bin"), 0u);
        writeFile("held.bin", pattern(3000, 5));
        FileHandle other(c.heldAccess != 0 ? openShared(L"held.bin", c.heldAccess, OPEN_EXISTING)
                                           : INVALID_HANDLE_VALUE);
        EXPECT_EQ(engine.LoadFile(c.path), c.error);
        EXPECT_THAT(engine.log, ElementsAre(c.line));
        EXPECT_EQ(engine.imageSize(), 0u);
        engine.log.clear();
        EXPECT_FALSE(engine.imageReadyToProgram());
        EXPECT_THAT(engine.log, ElementsAre("No binary file loaded, nothing programmed..."));
    }
}

// ReadFile fails where it reaches a page of the image buffer that cannot be written, after it
// has filled the pages before it: the half-read image must not stay loaded. (A byte-range lock
// held by another handle would fail the read on Windows too, but wine does not enforce such
// locks on ReadFile.)
TEST(LoadFileWin32, AReadThatFailsPartwayLeavesNoImage) {
    RecordingEngine engine;
    writeFile("earlier.bin", pattern(3000, 3));
    ASSERT_EQ(engine.LoadFile(L"earlier.bin"), 0u);
    writeFile("long.bin", pattern(64 * 1024, 5));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::uintptr_t pageSize = system.dwPageSize;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(engine.imageBytes()) + 16 * 1024;
    void* page = reinterpret_cast<void*>((at + pageSize - 1) / pageSize * pageSize);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(page, pageSize, PAGE_READONLY, &previous));
    const std::uint32_t result = engine.LoadFile(L"long.bin");
    VirtualProtect(page, pageSize, previous, &previous);
    EXPECT_EQ(result, static_cast<std::uint32_t>(ERROR_NOACCESS));
    EXPECT_THAT(engine.log, ElementsAre("Unable to read the selected file..."));
    EXPECT_EQ(engine.imageSize(), 0u);
    EXPECT_FALSE(engine.imageReadyToProgram());
}

TEST(LoadFileWin32, AFileBeingWrittenElsewhereStillLoads) {
    writeFile("open.bin", pattern(2000, 9));
    FileHandle writer(openShared(L"open.bin", GENERIC_WRITE, OPEN_EXISTING));
    ASSERT_TRUE(writer.valid());
    RecordingEngine engine;
    EXPECT_EQ(engine.LoadFile(L"open.bin"), 0u);
    EXPECT_EQ(engine.imageSize(), 2000u);
    EXPECT_THAT(engine.log, IsEmpty());
}

// Wide paths are UTF-16 on Windows, characters outside the BMP as surrogate pairs.
TEST(LoadFileWin32, ReadsNonAsciiPaths) {
    const wchar_t* name = L"Bild-\u00E9\u4E2D\U0001F600.bin";
    const std::vector<unsigned char> image = pattern(777, 9);
    {
        FileHandle file(openShared(name, GENERIC_WRITE, CREATE_ALWAYS));
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(writeAt(file.get(), 0, image.data(), static_cast<DWORD>(image.size())));
    }
    RecordingEngine engine;
    EXPECT_EQ(engine.LoadFile(name), 0u);
    EXPECT_EQ(engine.imageSize(), 777u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), engine.imageBytes()));
}
