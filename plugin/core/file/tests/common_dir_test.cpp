// The web server's build reads the common directory from the base
// runtime's configuration and derives the plug-in's part of it, creating
// nothing; its log directory then stays unset. Once per process: each case
// runs in a process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kv/kv_base.h"
#include "kvtest/install_root.h"
#include "zkn/zkn_path.h"

namespace {

TEST(PluginCommonDirectory, DerivedFromTheBaseRuntimeConfiguration) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kvtest::InstallRoot root("zkn-common");
    root.writeKvConf("[kvrte]\nbexolin_common_dir = /var/kvsarnik/shared\n");
    EXPECT_EXIT(
        {
            std::string failures;
            zkn_path_initialize();
            const std::string common = root.below("/var/kvsarnik/shared");
            auto same = [&](const char* got, const std::string& want, const char* what) {
                if (got == nullptr || want != got) failures += std::string(what) + " " + (got ? got : "(null)") + "\n";
            };
            same(zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_ROOT), common, "root");
            same(zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_BASE), common + "/DVZ", "base");
            same(zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_LOGS), common + "/DVZ/logs", "logs");
            if (zkn_get_path(ZKN_LOG_DIR) != nullptr) failures += "kind 2 set\n";
            struct stat st;
            if (stat(common.c_str(), &st) == 0) failures += "created\n";
            if (!failures.empty()) fprintf(stderr, "%s", failures.c_str());
            _exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
