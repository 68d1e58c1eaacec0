// vaultctl as a real process: the password goes in through standard input,
// the file it writes is private and reads back, and listing never shows a
// password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kv/kv_vault_store.h"

namespace {

struct CtlRun {
    int status;
    std::string out;
};

// Runs vaultctl with the arguments, feeding `input` on standard input.
CtlRun vaultctl(const std::string& dir, const std::string& args, const std::string& input) {
    const char* bin = std::getenv("KV_TEST_BINARY_DIR");
    std::string inFile = dir + "/stdin";
    FILE* f = std::fopen(inFile.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    std::string cmd = std::string(bin != nullptr ? bin : ".") + "/platform/vault/vaultctl --store '" + dir + "' " +
                      args + " < '" + inFile + "' 2>&1";
    CtlRun r{0, {}};
    FILE* p = popen(cmd.c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) r.out += buffer;
    r.status = pclose(p);
    return r;
}

TEST(VaultCtl, SetListRemove) {
    char tmpl[] = "/tmp/vault_ctl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    EXPECT_EQ(vaultctl(dir, "set alice r:payroll al1ce", "s3cret word\n").status, 0);
    EXPECT_EQ(vaultctl(dir, "set bob g:apps bobby", "pw2\n").status, 0);
    struct stat st {};
    ASSERT_EQ(stat(kvvault::vaultPath(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CtlRun list = vaultctl(dir, "list", "");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "alice r:payroll al1ce\nbob g:apps bobby\n");

    kvvault::VaultStore store;
    std::string error;
    unsigned line = 0;
    ASSERT_TRUE(store.load(kvvault::vaultPath(dir), error, line)) << error;
    ASSERT_NE(store.find("alice", "r:payroll"), nullptr);
    EXPECT_EQ(store.find("alice", "r:payroll")->password, "s3cret word");

    EXPECT_NE(vaultctl(dir, "set carol payroll c", "pw\n").status, 0);  // no r:/g:
    EXPECT_NE(vaultctl(dir, "set carol r:payroll c", "").status, 0);    // no password
    EXPECT_NE(vaultctl(dir, "remove carol r:payroll", "").status, 0);
    EXPECT_EQ(vaultctl(dir, "remove alice r:payroll", "").status, 0);
    EXPECT_EQ(vaultctl(dir, "list", "").out, "bob g:apps bobby\n");

    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
