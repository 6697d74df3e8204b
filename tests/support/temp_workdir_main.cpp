// Runs the tests inside a fresh temporary working directory, so files the engine writes by a
// relative name ("Out.bin") land there and not in the source or build tree.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// A new, empty folder in the temporary directory (create_directory reports whether it made it).
std::filesystem::path makeUniqueFolder() {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("tarnflash-engine-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (fs::create_directory(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = makeUniqueFolder();
    if (folder.empty()) return 1;
    const fs::path previous = fs::current_path();
    fs::current_path(folder);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}
