// The library variants for driver-loading tests each lack exactly their one entry point.
#include <dlfcn.h>

#include <string>

#include "sim_harness.h"

namespace tarnsim_test {
namespace {

class Variant : public ::testing::TestWithParam<const char*> {};

TEST_P(Variant, LacksOnlyItsFunction) {
    const std::string missing = GetParam();
    const std::string path = std::string(TARNSIM_D2XX_VARIANTS_DIR) + "/no-" + missing + "/libftd2xx.so";
    // RTLD_NOW resolves the library's undefined symbols here, so a variant that cannot link fails
    // at this load.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const char* names[] = {
#define NAME(name, params) #name,
        TARNFLASH_D2XX_FUNCTIONS(NAME)
#undef NAME
    };
    // Both sides are booleans: for no-FT_Read the lookup must be null at FT_Read and non-null at
    // the other listed names, so a second gap fails as well.
    for (const char* name : names) EXPECT_EQ(dlsym(library, name) == nullptr, missing == name) << name;
    EXPECT_NE(dlsym(library, "tsim_reset"), nullptr);
    dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Sim, Variant, ::testing::Values("FT_Read", "FT_SetLatencyTimer", "FT_SetBitMode"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tarnsim_test
