#include "platform/native_text.h"

#include <cerrno>

#include <windows.h>
#include <shellapi.h>

namespace native {
namespace {

std::string toUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes - 1));
    return out;
}

// Empty when the text is not valid UTF-8.
std::wstring toWide(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (chars <= 1) return {};
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, &out[0], chars);
    out.resize(static_cast<std::size_t>(chars - 1));
    return out;
}

}  // namespace

// argv as the C runtime gives it holds the ANSI code page's rendering of the command line, with
// "?" for whatever it cannot spell; the wide command line holds it all.
std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return out;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    const std::wstring widePath = toWide(path);
    const std::wstring wideMode = toWide(mode);
    if (widePath.empty() || wideMode.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return nullptr;
    }
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace native
