// Runs the tests inside a fresh temporary working directory, so files the engine writes by a
// relative name ("Out.bin") land there and not in the source or build tree.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tarnflash-engine-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return 1;
    const fs::path previous = fs::current_path();
    fs::current_path(pattern);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return result;
}
