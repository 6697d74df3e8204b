// The built library as the tool loads it: by its plain name, with every entry point present,
// and answering a call that names no open device without touching USB.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d2xx/ftd2xx_api.h"

namespace {

// Loads the shared library afresh for each test and inspects it from outside, through the dynamic
// loader rather than by linking. SetUp opens it and the tests then look up symbols by name, read
// its ELF dynamic section or call its functions through typed pointers. A failed load ends the
// test before its body, but TearDown still runs, hence its null check.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved function symbol fail here instead of at a later call.
        library = dlopen(TARNFLASH_LIBFTDI_D2XX_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
    }
    void TearDown() override {
        if (library != nullptr) dlclose(library);
    }
    template <typename Function>
    Function entry(const char* name) {
        // Function must match the export's real signature, since the cast checks nothing.
        return reinterpret_cast<Function>(dlsym(library, name));
    }
    void* library = nullptr;
};

}  // namespace

TEST_F(LoadedLibrary, ExportsEveryEntryPointTheAdapterResolves) {
// Only the name is used; params is there because the list passes two arguments per function.
#define EXPECT_ENTRY(name, params) EXPECT_NE(dlsym(library, #name), nullptr) << #name;
    TARNFLASH_D2XX_FUNCTIONS(EXPECT_ENTRY)
#undef EXPECT_ENTRY
}

TEST_F(LoadedLibrary, IsNamedAsTheToolLoadsIt) {
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(library, RTLD_DI_LINKMAP, &map), 0);
    const std::string path = map->l_name;
    // With no slash, rfind gives npos and adding 1 wraps to 0, so the whole path is compared.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "libftd2xx.so");
    const ElfW(Dyn)* dynamic = map->l_ld;
    const char* strings = nullptr;
    ElfW(Xword) sonameOffset = 0;
    // The name is an offset into the string table and the entries may come in either order, so
    // both are collected before being combined.
    for (; dynamic->d_tag != DT_NULL; ++dynamic) {
        if (dynamic->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(dynamic->d_un.d_ptr);
        if (dynamic->d_tag == DT_SONAME) sonameOffset = dynamic->d_un.d_val;
    }
    ASSERT_NE(strings, nullptr);
    ASSERT_NE(sonameOffset, 0u);
    EXPECT_STREQ(strings + sonameOffset, "libftd2xx.so");
}

TEST_F(LoadedLibrary, CallsWithoutAnOpenDeviceAreRefusedPlainly) {
    // The address of a local gives a non-null handle that no open call returned.
    int notAHandle = 0;
    FT_HANDLE bogus = &notAHandle;
    FT_DWORD count = 7;
    unsigned char buffer[4] = {};

    EXPECT_EQ(entry<PFN_FT_Close>("FT_Close")(bogus), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(entry<PFN_FT_Read>("FT_Read")(bogus, buffer, 4, &count), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(entry<PFN_FT_Write>("FT_Write")(nullptr, buffer, 4, &count), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(entry<PFN_FT_GetQueueStatus>("FT_GetQueueStatus")(bogus, &count),
              static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(entry<PFN_FT_SetBitMode>("FT_SetBitMode")(bogus, 0x03, FT_BITMODE_MPSSE),
              static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    // Unsupported functions still tell a bad handle from a missing feature.
    EXPECT_EQ(entry<PFN_FT_CyclePort>("FT_CyclePort")(bogus), static_cast<FT_STATUS>(FT_INVALID_HANDLE));
    EXPECT_EQ(entry<PFN_FT_Reload>("FT_Reload")(0x0403, 0x6010), static_cast<FT_STATUS>(FT_NOT_SUPPORTED));

    EXPECT_EQ(entry<PFN_FT_CreateDeviceInfoList>("FT_CreateDeviceInfoList")(nullptr),
              static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    // The handle is bad too, so this pins the order: the null count is reported first.
    EXPECT_EQ(entry<PFN_FT_Read>("FT_Read")(bogus, buffer, 4, nullptr), static_cast<FT_STATUS>(FT_INVALID_PARAMETER));
    EXPECT_EQ(entry<PFN_FT_Open>("FT_Open")(-1, &bogus), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(entry<PFN_FT_OpenEx>("FT_OpenEx")(nullptr, FT_OPEN_BY_DESCRIPTION, &bogus),
              static_cast<FT_STATUS>(FT_INVALID_PARAMETER));

    FT_DWORD version = 0;
    ASSERT_EQ(entry<PFN_FT_GetLibraryVersion>("FT_GetLibraryVersion")(&version), static_cast<FT_STATUS>(FT_OK));
    // Version 1.2 would be 0x00010200, with the low byte zero.
    EXPECT_EQ(version, static_cast<FT_DWORD>(TARNFLASH_VERSION_MAJOR << 16 | TARNFLASH_VERSION_MINOR << 8));
}
