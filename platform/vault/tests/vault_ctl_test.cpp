// vaultctl as a real process: the password goes in through standard input,
// the file it writes is private and reads back, and listing never shows a
// password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kv/kv_vault_key.h"
#include "kv/kv_vault_store.h"

namespace {

struct CtlRun {
    int status;
    std::string out;
};

// Runs vaultctl with the arguments (after "--store DIR" unless bare),
// feeding `input` on standard input; both outputs are read together.
CtlRun vaultctl(const std::string& dir, const std::string& args, const std::string& input, bool bare = false) {
    std::string inFile = dir + "/stdin";
    FILE* f = std::fopen(inFile.c_str(), "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    std::string cmd = std::string("'") + VAULTCTL + "' " +
                      (bare ? "" : "--store '" + dir + "' ") + args + " < '" + inFile + "' 2>&1";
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
    { std::ofstream(dir + "/users.conf") << ""; }  // a policy store

    EXPECT_EQ(vaultctl(dir, "set alice r:payroll al1ce", "s3cret word\n").status, 0);
    EXPECT_EQ(vaultctl(dir, "set bob g:apps bobby", "pw2\n").status, 0);
    struct stat st {};
    ASSERT_EQ(stat(kvvault::vaultPath(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CtlRun list = vaultctl(dir, "list", "");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "alice r:payroll al1ce\nbob g:apps bobby\n");

    kvvault::VaultStore store;
    kvvault::VaultKey key;
    std::string error;
    unsigned line = 0;
    ASSERT_TRUE(key.load(kvvault::vaultKeyPath(dir), error)) << error;
    ASSERT_TRUE(store.load(kvvault::vaultPath(dir), &key, error, line)) << error;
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

// The command line: help and version, what a resource must look like, a
// store that does not exist, and the migration of an older clear file.
TEST(VaultCtl, CommandLineAndMigration) {
    char tmpl[] = "/tmp/vault_ctl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    { std::ofstream(dir + "/users.conf") << ""; }

    CtlRun help = vaultctl(dir, "--help", "", true);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("r:NAME for a resource, g:NAME for a resource group"), std::string::npos) << help.out;
    CtlRun version = vaultctl(dir, "--version", "", true);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vaultctl 7.0.0\n");

    const struct {
        std::string args;
        bool bare;
        std::string says;
    } refused[] = {
        {"list", true, "--store DIR is required"},
        {"frob", false, "unknown command 'frob'"},
        {"--frob", true, "unknown option --frob"},
        {"set carol payroll c", false, "needs its kind: r:payroll (a resource) or g:payroll (a resource group)"},
        {"set carol r:payroll", false, "'set' is written"},
        {"list extra", false, "'list' is written"},
        {"--store " + dir + "/none list", true, "no policy store in " + dir + "/none"},
    };
    for (const auto& r : refused) {
        CtlRun run = vaultctl(dir, r.args, "pw\n", r.bare);
        EXPECT_NE(run.status, 0) << r.args;
        EXPECT_NE(run.out.find(r.says), std::string::npos) << r.args << ": " << run.out;
    }
    struct stat st {};
    EXPECT_NE(stat((dir + "/none").c_str(), &st), 0);
    EXPECT_NE(stat(kvvault::vaultPath(dir).c_str(), &st), 0) << "a refused command wrote the vault";

    // An older vault file with passwords in clear: listed as before, sealed
    // by "seal" (or by any change).
    { std::ofstream(kvvault::vaultPath(dir)) << "alice r:payroll al1ce clear-pw\nbob g:apps bobby clear-pw2\n"; }
    ASSERT_EQ(chmod(kvvault::vaultPath(dir).c_str(), 0600), 0);
    EXPECT_EQ(vaultctl(dir, "list", "").out, "alice r:payroll al1ce\nbob g:apps bobby\n");
    CtlRun seal = vaultctl(dir, "seal", "");
    EXPECT_EQ(seal.status, 0) << seal.out;
    EXPECT_EQ(seal.out, "sealed 2 passwords kept in clear\n");
    std::ifstream in(kvvault::vaultPath(dir));
    const std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sealed.find("clear-pw"), std::string::npos) << sealed;
    EXPECT_EQ(vaultctl(dir, "list", "").out, "alice r:payroll al1ce\nbob g:apps bobby\n");

    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
