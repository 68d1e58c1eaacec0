#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_file_lock.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_pid_file.h"
#include "zkn/zkn_process_identity.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_log_capture.h"
#include "zkn_test_child.h"
#include "zkn_test_root.h"

namespace {

using zkntest::inChild;

TEST(ProcessIdentity, NameAndIdConversions) {
    auto& log = zkntest::LogCapture::get();
    int id = -1;
    EXPECT_EQ(zkn_user_name_to_id("root", &id), 0u);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(zkn_group_name_to_id("nogroup", &id), 0u);
    EXPECT_EQ(id, 65534);
    char* name = nullptr;
    ASSERT_EQ(zkn_user_id_to_name(0, &name), 0u);
    EXPECT_STREQ(name, "root");
    free(name);
    ASSERT_EQ(zkn_group_id_to_name(65534, &name), 0u);
    EXPECT_STREQ(name, "nogroup");
    free(name);

    struct Failure {
        std::function<unsigned long()> call;
        unsigned long status, logged;
    } failures[] = {
        {[&] { return zkn_user_name_to_id("no-such-user-zkn", &id); }, DVZIC0451E, DVZIC0468E},
        {[&] { return zkn_group_name_to_id("no-such-group-zkn", &id); }, DVZIC0452E, DVZIC0469E},
        {[&] { return zkn_user_id_to_name(987654, &name); }, DVZIC0451E, DVZIC0480E},
        {[&] { return zkn_group_id_to_name(987654, &name); }, DVZIC0452E, DVZIC0481E},
        {[&] { return zkn_change_process_ownership("no-such-user-zkn", "nogroup"); }, DVZIC0451E, DVZIC0468E},
    };
    for (const Failure& f : failures) {
        log.clear();
        EXPECT_EQ(f.call(), f.status);
        EXPECT_TRUE(log.has(f.logged)) << std::hex << f.logged;
    }
}

TEST(ProcessIdentity, SameUserChangesNothing) {
    char* me = nullptr;
    ASSERT_EQ(zkn_user_id_to_name(static_cast<int>(getuid()), &me), 0u);
    const int before = getgroups(0, nullptr);
    EXPECT_EQ(inChild([&] {
                  if (zkn_change_process_ownership(me, "nogroup") != 0) return 1;
                  return getgid() == 65534 || getgroups(0, nullptr) != before ? 2 : 0;
              }),
              0);
    free(me);
}

class AsRoot : public testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "switching identity needs root (the set-up scripts run tests as root)";
    }
};

// The switch sets user and groups, and afterwards root cannot be regained.
TEST_F(AsRoot, SwitchesUserAndGroups) {
    struct Case {
        const char* groups;
        gid_t primary;
        std::vector<gid_t> supplementary;
    } cases[] = {
        {"nogroup", 65534, {65534}},
        {"nogroup,daemon\tadm", 65534, {1, 4}},
        {"  daemon , adm ", 1, {4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inChild([&] {
                      if (setgroups(1, std::vector<gid_t>{0}.data()) != 0) return 9;  // as a root daemon starts
                      if (zkn_change_process_ownership("nobody", c.groups) != 0) return 1;
                      if (getuid() != 65534 || geteuid() != 65534) return 2;
                      if (getgid() != c.primary || getegid() != c.primary) return 3;
                      std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
                      getgroups(static_cast<int>(groups.size()), groups.data());
                      if (groups != c.supplementary) return 4;
                      if (setuid(0) == 0 || seteuid(0) == 0) return 5;
                      return 0;
                  }),
                  0)
            << c.groups;
    }
}

TEST_F(AsRoot, RefusesUnknownAndTooManyGroups) {
    auto& log = zkntest::LogCapture::get();
    EXPECT_EQ(inChild([] {
                  return zkn_change_process_ownership("nobody", "nogroup no-such-group-zkn") == DVZIC0452E ? 0 : 1;
              }),
              0);
    // The primary group and at most 128 supplementary ones.
    std::string limit = "nogroup";
    for (int i = 0; i < ZKN_MAX_SUPPLEMENTARY_GROUPS; ++i) limit += ",daemon";
    const std::string tooMany = limit + ",adm";
    EXPECT_EQ(inChild([&] {
                  if (zkn_change_process_ownership("nobody", tooMany.c_str()) != DVZIC0452E) return 1;
                  return getuid() == 0 ? 0 : 2;  // nothing switched
              }),
              0);
    EXPECT_EQ(inChild([&] { return zkn_change_process_ownership("nobody", limit.c_str()) == 0 ? 0 : 1; }), 0);
    log.clear();
    inChild([&] {
        zkn_change_process_ownership("nobody", tooMany.c_str());
        return 0;
    });
}

class FileLockAndPid : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/zkn_lock_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

TEST_F(FileLockAndPid, ASecondHolderFailsAtOnce) {
    const std::string path = dir_ + "/kvsarnikd.lock";
    int fd = -1;
    ASSERT_EQ(zkn_file_lock(path.c_str(), 0, &fd), 0u);
    // Another process trying without waiting fails at once; the first keeps it.
    EXPECT_EQ(inChild([&] {
                  int other = -1;
                  return zkn_file_lock(path.c_str(), 0, &other) == zkn_sys_status(EWOULDBLOCK) ? 0 : 1;
              }),
              0);
    ASSERT_EQ(zkn_file_unlock(fd), 0u);
    EXPECT_EQ(inChild([&] {
                  int other = -1;
                  return zkn_file_lock(path.c_str(), ZKN_FILE_LOCK_WAIT, &other) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(zkn_file_lock((dir_ + "/no/such/dir/lock").c_str(), 0, &fd), zkn_sys_status(ENOENT));
}

TEST_F(FileLockAndPid, PidFileInTheLogDirectory) {
    EXPECT_EQ(inChild([&] {
                  const std::string logDir = zkn_get_path(ZKN_VAR_LOG_DIR);
                  if (system(("mkdir -p " + logDir).c_str()) != 0) return 1;
                  if (zkn_create_pid_file("/some/bin/kvsarnikd") != 0) return 2;
                  const std::string path = logDir + "kvsarnikd.pid";
                  if (logDir.rfind(zkntest::installRoot(), 0) != 0) return 9;
                  if (zkn_pid_file_path() != std::string(logDir) + "/kvsarnikd.pid") return 3;
                  std::ifstream in(path);
                  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                  if (content != std::to_string(getpid()) + "\n") return 4;
                  if (zkn_remove_pid_file() != 0 || access(path.c_str(), F_OK) == 0) return 5;
                  // A link planted at the pid file's place is not followed.
                  if (symlink((dir_ + "/target").c_str(), path.c_str()) != 0) return 6;
                  if (zkn_create_pid_file("kvsarnikd") != DVZIC0054E) return 7;
                  if (access((dir_ + "/target").c_str(), F_OK) == 0) return 8;
                  return 0;
              }),
              0);
}

TEST(PidFileDeathTest, RemovingBeforeCreatingStops) {
    EXPECT_DEATH(zkn_remove_pid_file(), "zkn_pid_file_name");
}

}  // namespace
