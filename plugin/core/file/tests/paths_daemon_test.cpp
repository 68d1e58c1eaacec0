// The daemon's paths: the base runtime's common directory and its private
// log directory. Paths are fixed once per process, so every case runs in a
// process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kv/kv_base.h"
#include "kvtest/install_root.h"
#include "zkn/zkn_path.h"

namespace {

class DaemonPaths : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    kvtest::InstallRoot root_{"zkn-daemon-paths"};
};

// Ends the child: 0 when every check held, else 1 after saying which failed.
[[noreturn]] void finish(const std::string& failures) {
    if (!failures.empty()) fprintf(stderr, "%s", failures.c_str());
    _exit(failures.empty() ? 0 : 1);
}

void check(std::string& failures, bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
}

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

TEST_F(DaemonPaths, CommonDirectoryGivesThePrivateLogDirectory) {
    root_.writeKvConf("[kvrte]\nbexolin_common_dir = /var/kvsarnik/common\n");
    const std::string common = root_.below("/var/kvsarnik/common");
    std::filesystem::create_directories(common);
    EXPECT_EXIT(
        {
            // Even a permissive creation mask gives no one else access.
            umask(0);
            std::string failures;
            zkn_path_initialize();
            const std::string logs = text(zkn_get_path(ZKN_LOG_DIR));
            check(failures, logs == common + "/DVZ/logs/", "log directory " + logs);
            check(failures, text(zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_BASE)) == common + "/DVZ", "base");
            check(failures, text(zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_ROOT)) == common, "root");
            for (const std::string dir : {common + "/DVZ", common + "/DVZ/logs"}) {
                struct stat st;
                const bool made = lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                check(failures, made, dir + " not created");
                if (made) check(failures, (st.st_mode & 07777) == 0750, dir + " mode " + std::to_string(st.st_mode & 07777));
            }
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DaemonPaths, WithoutCommonDirectoryTheLogDirectoryIsTheProducts) {
    EXPECT_EXIT(
        {
            std::string failures;
            zkn_path_initialize();
            check(failures, text(zkn_get_path(ZKN_LOG_DIR)) == text(zkn_get_path(ZKN_VAR_LOG_DIR)),
                  "kind 2 " + text(zkn_get_path(ZKN_LOG_DIR)));
            check(failures, text(zkn_get_path(ZKN_VAR_LOG_DIR)) == root_.below("/var/kvsarnik/log/"), "kind 16");
            check(failures, zkn_get_kv_path_by_key(KV_PATH_KEY_KV_QCD_ROOT) == nullptr, "root key set");
            // The base runtime answers every key.
            check(failures, text(zkn_get_kv_path_by_key("/opt/Quellmark")) == root_.below("/opt/Quellmark"), "kv root");
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
