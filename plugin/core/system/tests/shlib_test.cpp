#include <gtest/gtest.h>

#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_shlib.h"

namespace {

TEST(ZKNShlib, FoundOverTheSearchListThenResolved) {
    ZKNList<ZKNLCPString> dirs(nullptr, true);
    dirs.append(new (nullptr) ZKNLCPString("/nonexistent/", -1));
    dirs.append(new (nullptr) ZKNLCPString(ZKN_TEST_MODULE_DIR "/", -1));
    void* handle = nullptr;
    ZKNLCPString used;
    ZKNString error;
    ASSERT_EQ(zkn_shlib_open_path(ZKNLCPStringRef("zkntestmod"), dirs, &handle, &used, error), 0u) << error.getData();
    EXPECT_EQ(std::string(used.getData()), std::string(ZKN_TEST_MODULE_DIR) + "/libzkntestmod.so");
    void* address = nullptr;
    ASSERT_EQ(zkn_shlib_resolve(&handle, "zkn_test_module_answer", &address, &error), 0u);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_EQ(zkn_shlib_resolve(&handle, "no_such_symbol", &address, &error), static_cast<unsigned long>(DVZIC0396E));
    EXPECT_NE(std::string(error.getData()).find("no_such_symbol"), std::string::npos) << "the loader's own text";
    EXPECT_EQ(zkn_shlib_close(handle), 0);
}

TEST(ZKNShlib, BareNameAndMissingLibraries) {
    // The test runs with the module's directory on the loader's own path.
    ZKNList<ZKNLCPString> none;
    void* handle = nullptr;
    ZKNLCPString used;
    ZKNString error;
    ASSERT_EQ(zkn_shlib_open_path(ZKNLCPStringRef("zkntestmod"), none, &handle, &used, error), 0u) << error.getData();
    EXPECT_STREQ(used.getData(), "libzkntestmod.so");
    zkn_shlib_close(handle);
    // A directory without its '/' is joined as it is, which misses; the bare
    // name then finds the library.
    ZKNList<ZKNLCPString> no_slash(nullptr, true);
    no_slash.append(new (nullptr) ZKNLCPString(ZKN_TEST_MODULE_DIR, -1));
    ASSERT_EQ(zkn_shlib_open_path(ZKNLCPStringRef("zkntestmod"), no_slash, &handle, &used, error), 0u);
    EXPECT_STREQ(used.getData(), "libzkntestmod.so");
    zkn_shlib_close(handle);
    EXPECT_EQ(zkn_shlib_open_path(ZKNLCPStringRef("nosuchmodule"), no_slash, &handle, &used, error),
              static_cast<unsigned long>(DVZIC0443E));
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(std::string(error.getData()).find("libnosuchmodule.so"), std::string::npos) << error.getData();
}

TEST(ZKNShlib, BacktraceLines) {
    testing::internal::CaptureStderr();
    zkn_backtrace(0, nullptr);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("  at ", 0), 0u) << out;
    EXPECT_NE(out.find("\nfrom "), std::string::npos) << out;
    testing::internal::CaptureStderr();
    zkn_backtrace(1, reinterpret_cast<void*>(&zkn_backtrace));
    std::string with_pc = testing::internal::GetCapturedStderr();
    EXPECT_EQ(with_pc.rfind("  at ", 0), 0u);
}

}  // namespace
