// Message set-up of a plug-in program. Once per process: every case runs in
// a process of its own, under a private installation root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_path.h"

namespace {

class MsgInit : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root_ = "/tmp/zkn-msg-init-root";
        setenv(KV_INSTALL_ROOT_ENV, root_.c_str(), 1);
        unsetenv("DVNQEDIR");
    }
    void TearDown() override { unsetenv(KV_INSTALL_ROOT_ENV); }
    std::string msgDir() const { return root_ + "/opt/kvsarnik/nls/msg"; }
    std::string root_;
};

[[noreturn]] void finish(const std::string& failures) {
    if (!failures.empty()) fprintf(stderr, "%s", failures.c_str());
    _exit(failures.empty() ? 0 : 1);
}

std::string env(const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? v : "(unset)";
}

TEST_F(MsgInit, OncePerProcessWithCatalogPathProgramNameAndBothHandles) {
    setenv("NLSPATH", "/elsewhere/%L/%N", 1);
    EXPECT_EXIT(
        {
            std::string failures;
            if (zknsvc_get_utf8_code_page() == nullptr) failures += "no UTF-8 code set\n";
            // The text services look elsewhere for their data.
            zkn_path_initialize();
            nqe_set_dir("/somewhere/else");
            if (zknmsg_init("/opt/kvsarnik/bin/kvzkn-info", 0) != 1) failures += "init failed\n";
            // In front of the text services' search path, which starts with the old NLSPATH.
            const std::string expected = msgDir() + "/%L/%N:" + msgDir() + "/%L/%N.cat:/elsewhere/%L/%N";
            if (env("NLSPATH").rfind(expected, 0) != 0) failures += "NLSPATH " + env("NLSPATH") + "\n";
            if (env("DVNQEDIR") != root_ + "/opt/Corvane/Bexolin/Wardkit/nls/NQE")
                failures += "DVNQEDIR " + env("DVNQEDIR") + "\n";
            const char* prog = kv_svc_get_progname();
            if (prog == nullptr || std::string(prog) != "kvzkn-info") failures += "program name\n";
            if (kv_zkn_svc_handle == nullptr || kv_zkn_config_svc_handle == nullptr) failures += "handles\n";
            kv_svc_handle_t pic = kv_zkn_svc_handle;
            // A second call changes nothing.
            setenv("NLSPATH", "changed", 1);
            if (zknmsg_init("other", 1) != 1) failures += "second call\n";
            if (env("NLSPATH") != "changed") failures += "second call touched NLSPATH\n";
            if (kv_zkn_svc_handle != pic) failures += "second call registered again\n";
            if (std::string(kv_svc_get_progname()) != "kvzkn-info") failures += "second call renamed\n";
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MsgInit, SearchPathThatNamesTheCatalogsIsLeftAlone) {
    const std::string already = "/x/%N:" + msgDir() + "/%L/%N";
    setenv("NLSPATH", already.c_str(), 1);
    EXPECT_EXIT(
        {
            std::string failures;
            if (zknmsg_init("prog", 0) != 1) failures += "init failed\n";
            if (env("NLSPATH") != already) failures += "NLSPATH " + env("NLSPATH") + "\n";
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MsgInit, Utf8BecomesTheDefaultCodeSetOnlyWhenAsked) {
    for (int asked : {0, 1}) {
        EXPECT_EXIT(
            {
                nqe_cs_t* before = nqe_get_def_cs();
                std::string failures;
                if (zknmsg_init("prog", asked) != 1) failures += "init failed\n";
                nqe_cs_t* after = nqe_get_def_cs();
                if (asked) {
                    const std::string name = after != nullptr && nqe_cs_name(after) ? nqe_cs_name(after) : "";
                    if (name != "UTF-8" && name != "UTF8") failures += "default code set " + name + "\n";
                } else if (after != before) {
                    failures += "default changed\n";
                }
                finish(failures);
            },
            ::testing::ExitedWithCode(0), "")
            << asked;
    }
}

TEST(MsgInitCatalog, NeedsTheProgramNamedFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kv_svc_handle_t handle = nullptr;
    unsigned long status = 0;
    EXPECT_DEATH(zknmsg_init_catalog("pic", kv_zkn_svc_table, nullptr, 0, &handle, &status), "init_svc");
}

}  // namespace
