// xdomkeygen: the command-line cases, and a key it writes is one that the
// key table loads from a key stanza and that carries a cross-domain token
// from one key table entry to another one loaded from a copy of the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemon_test_support.h"
#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"
#include "webcore/kvw_config.h"

namespace {

using daemon_test::read_file;
using daemon_test::RunResult;
using daemon_test::write_file;
using ::testing::HasSubstr;

// Each test works in a temporary directory of its own, which TearDown() removes with the keys in
// it.
class Xdomkeygen : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/xdomkeygen_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{daemon_test::Instance::binary("proxy-server/xdomkeygen")};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string nls = daemon_test::env("KV_TEST_NLS_DIR");
        // In NLSPATH %L stands for the locale and %N for the catalog name. The templates are tried
        // from left to right, so a locale without a catalog falls back to the one in C, and the
        // tests can compare message texts.
        return daemon_test::run_program(argv, {{"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}}, dir_);
    }

    std::string dir_;
};

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

// No argument, one too many, and a request for help all end with status 1 and the same usage line
// on standard output.
TEST_F(Xdomkeygen, WrongArgumentsPrintUsageAndWriteNothing) {
    const std::vector<UsageCase> cases = {
        {"none", {}}, {"two", {dir_ + "/a.key", dir_ + "/b.key"}}, {"question", {"-?"}}};
    for (const UsageCase& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "Usage: xdomkeygen <file name>\n") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.key"));
    // Would exist if the option had been taken for a file name.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/-?"));
}

TEST_F(Xdomkeygen, WritesThirtyTwoCharactersOwnerOnlyAndReplacesAnOldFile) {
    const std::string path = dir_ + "/peer.key";
    // Longer than a key (39 bytes against 32), so the size check below also shows that no tail of
    // the old file is left.
    write_file(path, "old contents that are not a key at all\n");
    RunResult r = run({path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::string first = read_file(path);
    ASSERT_EQ(first.size(), 32u);
    // The key alphabet has 64 characters: 26 + 26 + 10 + 2. A line end after the key would fail
    // here too.
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"),
              std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second run overwrites the first key, so the file must differ unless the same key was
    // generated again.
    r = run({path});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(read_file(path), first) << "two runs gave the same key";
}

TEST_F(Xdomkeygen, AFileInAMissingDirectoryIsAWarningNamingTheFile) {
    const std::string path = dir_ + "/missing/peer.key";
    const RunResult r = run({path});
    EXPECT_EQ(r.status, 1);
    // Both streams are joined because the test does not fix which one carries the message.
    EXPECT_THAT(r.out + r.err, HasSubstr("Error writing key file " + path));
}

// The key file as peers use it: listed in [cdsso-peers] on both sides.
TEST_F(Xdomkeygen, KeyIsLoadedFromAKeyStanzaAndCarriesATokenBetweenPeers) {
    ASSERT_EQ(run({dir_ + "/shared.key"}).status, 0);
    // The two table entries read separate files, as two peers would, so the token below depends on
    // equal contents and not on a shared path.
    std::filesystem::copy_file(dir_ + "/shared.key", dir_ + "/copy.key");
    const std::string conf = dir_ + "/sso.conf";
    write_file(conf, "[cdsso-peers]\nb.example.org = " + dir_ + "/shared.key\n"
                     "[dom-domain-keys]\na.example.com = " + dir_ + "/copy.key\n");
    ASSERT_EQ(DVWNBRInit(0), 0u);
    // The key table belongs to the process, not to the fixture: it is emptied before the test
    // fills it and again at the end.
    cdsso_keytab_remove_all();
    static const kvw_config_interface_s cfg = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                               kvw_release_stanza_data};
    ASSERT_EQ(cdsso_keytab_configure(&cfg, conf.c_str(), nullptr, nullptr, nullptr, 0), CDSSO_OK);
    // The same file is read a second time with the prefix "dom", for the stanza [dom-domain-keys];
    // both entries then stand in one table.
    ASSERT_EQ(cdsso_keytab_configure(&cfg, conf.c_str(), "dom", nullptr, nullptr, 0), CDSSO_OK);

    cdsso_authtok* token = nullptr;
    ASSERT_EQ(cdsso_authtok_create("alice", "a.example.com", nullptr, &token), 0);
    char* text = nullptr;
    size_t length = 0;
    // Encrypted under the entry of b.example.org and decoded below under that of a.example.com,
    // which works only if both hold the same key.
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "b.example.org", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length),
              CDSSO_OK);
    // The original goes before decoding starts, so the principal checked below comes from the text
    // alone.
    cdsso_authtok_free(&token);
    void* back = nullptr;
    ASSERT_EQ(cdsso_token_decode(CDSSO_TYPE_AUTHTOK, "a.example.com", CDSSO_FLAG_ENCRYPT, text, length, 0, &back),
              CDSSO_OK);
    cdsso_free(text);
    auto* decoded = static_cast<cdsso_authtok*>(back);
    EXPECT_STREQ(decoded->principal, "alice");
    cdsso_authtok_free(&decoded);
    cdsso_keytab_remove_all();
}

}  // namespace
