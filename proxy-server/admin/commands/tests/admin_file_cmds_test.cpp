// The file commands ("file cat", "file delete"), the junction migration
// import and the configuration file commands in process: segments, the
// text and encoded forms, refused names, and the write procedure's backup
// and restore.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../confmgmt/ConfigFileUpdate.h"
#include "admin_task_fixture.h"
#include "azn/dynurl.h"
#include "webcore/dvw_base64.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

using namespace admin_task;
using ::testing::HasSubstr;

class FileCommands : public AdminTaskTest {
protected:
    void SetUp() override {
        AdminTaskTest::SetUp();
        use(server("s", "[meta-info]\nversion = 7.0.0\n"));
    }
    void TearDown() override {
        // The dynurl table a write put in force is the process's: emptied, so
        // that the tests after this one list and authorize without its rules.
        std::string none = dir_ + "/no-dynurl.conf";
        spit(none, "");
        kxcfg.server_dynurl_map = none.data();
        EXPECT_EQ(dynurl_update(), 0u);
        EXPECT_FALSE(dynurl_enabled());
        AdminTaskTest::TearDown();
    }
};

TEST_F(FileCommands, FileCatSegmentsOptionsAndRefusals) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    const std::string big = dir_ + "/big.txt";
    spit(big, bytes);
    spit(dir_ + "/tabs.txt", "a\tb\r\nc\n");
    spit(dir_ + "/high.txt", "caf\xc3\xa9");
    spit(dir_ + "/ctrl.txt", std::string("a\x01") + "b");
    struct Case {
        std::string task;
        std::string errcode;
        std::string answer;   // exact, unless empty
        std::string contains;
    };
    const std::vector<Case> cases = {
        {"file cat " + big + " 0", "0x0", bytes.substr(0, 1024), ""},
        {"file cat " + big + " 1024", "0x0", bytes.substr(1024, 1024), ""},
        {"file cat " + big + " 2048", "0x0", bytes.substr(2048), ""},
        {"file cat " + big + " 3000", "0x38cfc196", "", "RLXPZ0053E"},
        {"file cat " + big + " 0 -max 100", "0x0", bytes.substr(0, 100), ""},
        {"file cat " + big + " 0 -max 5000", "0x0", bytes.substr(0, 1024), ""},
        {"file cat " + big + " 0 -max -5", "0x0", bytes.substr(0, 1024), ""},
        {"file cat " + big + " 0 -max 0", "0x38cfc19c", "", "Invalid argument:\n\tfile cat <file> <byte-offset>"},
        {"file cat " + big + " 0 -max 1k", "0x38cfc19c", "", "Invalid argument:"},
        {"file cat " + big + " 12x", "0x38cfc19c", "", "Invalid argument:"},
        {"file cat " + big + " 0:d:: -encode -max 3", "0x0", "d::YWJj", ""},
        {"file cat " + big + " 5:>> -max 3", "0x0", ">>fgh", ""},
        // (The answer loses its one trailing line feed.)
        {"file cat " + dir_ + "/tabs.txt 0", "0x0", "a\tb\r\nc", ""},
        {"file cat " + dir_ + "/high.txt 0", "0x3898318a", "QNFAD0394W   The requested file segment contained binary characters.", ""},
        {"file cat " + dir_ + "/ctrl.txt 0", "0x3898318a", "", "QNFAD0394W"},
        {"file cat " + dir_ + "/ctrl.txt 0 -encode", "0x0", "YQFi", ""},
        {"file cat " + dir_ + "/none.txt 0", "0x38ad52f0", "", "QNFYT0752E   Could not open file"},
        {"file cat /etc/passwd 0", "0x3898341a", "QNFAD1050E   The filename must not contain any path information.", ""},
        {"file cat " + dir_ + "/../../etc/passwd 0", "0x3898341a", "", "QNFAD1050E"},
        {"file cat " + path_ + ".secrets 0", "0x389834c4", "", "QNFAD1220E"},
    };
    for (const Case& c : cases) {
        const Answer a = task(c.task);
        EXPECT_EQ(a.errcode, c.errcode) << c.task << "\n" << a.text;
        if (!c.answer.empty()) {
            EXPECT_EQ(a.text, c.answer) << c.task;
        }
        if (!c.contains.empty()) {
            EXPECT_THAT(a.text, HasSubstr(c.contains)) << c.task;
        }
    }
    // A link in the way that leads out of the allowed places.
    symlink("/etc", (dir_ + "/etc-link").c_str());
    EXPECT_EQ(task("file cat " + dir_ + "/etc-link/passwd 0").errcode, "0x3898341a");
}

TEST_F(FileCommands, BareNamesLieInTmpAndMarkersInTheBaseDirectories) {
    const std::string name = "kvcat-" + std::to_string(getpid());
    spit("/tmp/" + name, "from tmp");
    std::string base = dir_ + "/cfgdb";
    std::filesystem::create_directories(base);
    kxcfg.server_cfgdb_base_path = base.data();
    use(path_);
    EXPECT_EQ(task("file cat " + name + " 0").text, "from tmp");
    // A marked name falls back to /tmp while the base holds no such file.
    EXPECT_EQ(task("file cat [cfgdb]" + name + " 0").text, "from tmp");
    spit(base + "/" + name, "from base");
    EXPECT_EQ(task("file cat [cfgdb]" + name + " 0").text, "from base");

    // file delete: a missing file is reported, the status stays 0.
    Answer a = task("file delete [cfgdb]" + name);
    EXPECT_EQ(a.errcode, "0x0");
    EXPECT_FALSE(std::filesystem::exists(base + "/" + name));
    a = task("file delete [cfgdb]" + name);
    EXPECT_EQ(a.errcode, "0x0");
    EXPECT_THAT(a.text, HasSubstr("QNFCF0491E   The file '" + base + "/" + name + "' could not be deleted."));
    a = task("file delete " + name);
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + name));
    a = task("file delete /etc/hostname");
    EXPECT_EQ(a.errcode, "0x3898341a");
    EXPECT_TRUE(std::filesystem::exists("/etc/hostname"));
}

// What holds this server's secrets is refused by every file command,
// whatever the name it is reached by: the policy store's files (by the
// store's directory, and by themselves through a link elsewhere), the key
// files the configuration names, files named as key, stash or password
// files. Nothing is read, removed or replaced.
TEST_F(FileCommands, FilesThatHoldSecretsAreRefusedByEveryCommand) {
    const std::string store = policy_.store();
    const std::string peerKey = dir_ + "/peer.data";
    const std::string ruvoKey = dir_ + "/ruvo.data";
    const std::string credentialKey = dir_ + "/credential.data";
    for (const std::string& f : {peerKey, ruvoKey, credentialKey, dir_ + "/admin.pw", dir_ + "/web.kdb",
                                 dir_ + "/web.sth", dir_ + "/plain.txt"})
        spit(f, "secret-4711\n");
    ASSERT_TRUE(std::filesystem::exists(store + "/users.conf"));
    // A hard link of a store file in an allowed directory, and a symbolic one.
    ASSERT_EQ(link((store + "/users.conf").c_str(), (dir_ + "/users-copy").c_str()), 0);
    ASSERT_EQ(symlink(ruvoKey.c_str(), (dir_ + "/ruvo-link").c_str()), 0);
    use(server("s", "[meta-info]\nversion = 7.0.0\n[aznapi-configuration]\ndb-file = " + store +
                        "\ncredential-key-file = " + credentialKey + "\n[ruvo]\nkeyfile = " + ruvoKey +
                        "\nkeyfile-password = not-a-path\n[cdsso-peers]\nb.example.org = " + peerKey + "\n"));
    const std::string secretCode = "0x389834c4";
    struct Case {
        std::string file;
        std::string code;
    };
    const std::vector<Case> cases = {
        {store + "/users.conf", secretCode},
        {store + "/credential.key", secretCode},
        {store + "/acls.conf", secretCode},
        {dir_ + "/users-copy", secretCode},
        {credentialKey, secretCode},
        {ruvoKey, secretCode},
        {peerKey, secretCode},
        {dir_ + "/admin.pw", secretCode},
        {dir_ + "/web.kdb", secretCode},
        {dir_ + "/web.sth", secretCode},
        {dir_ + "/ruvo-link", "0x3898341a"},
        {"/etc/hostname", "0x3898341a"},
    };
    for (const Case& c : cases) {
        const std::string before = slurp(c.file);
        Answer a = task("file cat " + c.file + " 0");
        EXPECT_EQ(a.errcode, c.code) << "cat " << c.file << "\n" << a.text;
        // The refusal and nothing else.
        EXPECT_EQ(a.text, c.code == secretCode ? "QNFAD1220E   The file '" + c.file +
                                                     "' holds secrets of this server: administration commands "
                                                     "neither hand it out nor change it."
                                               : std::string("QNFAD1050E   The filename must not contain any path "
                                                             "information."))
            << c.file;
        a = task("file cat " + c.file + " 0 -encode");
        EXPECT_EQ(a.errcode, c.code) << "cat -encode " << c.file;
        a = task("file delete " + c.file);
        EXPECT_EQ(a.errcode, c.code) << "delete " << c.file << "\n" << a.text;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.file))) << c.file;
        EXPECT_EQ(slurp(c.file), before) << c.file;
    }
    // Written over: an export onto a store file or a key file.
    for (const std::string& target : {store + "/users.conf", ruvoKey}) {
        const std::string before = slurp(target);
        const Answer a = task("jdb export file path=" + target);
        EXPECT_EQ(a.errcode, secretCode) << target << "\n" << a.text;
        EXPECT_EQ(slurp(target), before) << target;
    }
    // The configuration names a password, not a file: an ordinary file
    // stays readable.
    EXPECT_EQ(task("file cat " + dir_ + "/plain.txt 0").errcode, "0x0");
}

// Every file a server's configuration names that holds a secret is
// refused, whichever kind of policy store it selects: a directory store's
// bind password file and its kept snapshot (every user's password hash), a
// stanza store's files and the password file its registry settings name,
// and either's task-channel keys. Files that hold no secret (the
// directory's CA) stay readable.
TEST_F(FileCommands, EveryFileOfSecretsAConfigurationNamesIsRefusedForEitherStoreKind) {
    const std::string stanzaStore = dir_ + "/store2";
    std::filesystem::create_directories(stanzaStore);
    spit(stanzaStore + "/users.conf", "[user u]\nuuid = 1\npassword = pbkdf2-sha256$1$c2FsdA==$aGFzaA==\n");
    spit(stanzaStore + "/registry.conf", "[ldap]\nuri = ldaps://127.0.0.1:1\nbind-pwd-file = ../ldap.secret\nsuffix = dc=x\n");
    for (const char* name : {"bind.secret", "policy.snapshot", "ldap.secret", "tasks.data", "tasks.stash", "ca.pem"})
        spit(dir_ + "/" + name, "secret-4711\n");
    const std::string taskChannel = "[task-channel]\nport = 0\nkeyfile = tasks.data\nstash-file = tasks.stash\n";
    struct Kind {
        const char* what;
        std::string config;
        std::vector<std::string> secret;
        std::vector<std::string> open;
    };
    const std::vector<Kind> kinds = {
        {"directory",
         "[aznapi-configuration]\npolicy-store = directory\n[policy-directory]\nuri = ldaps://127.0.0.1:1\n"
         "suffix = ou=policy,dc=x\nbind-dn = cn=manager,dc=x\nbind-pwd-file = bind.secret\nca-file = ca.pem\n"
         "snapshot-file = policy.snapshot\n" + taskChannel,
         {dir_ + "/bind.secret", dir_ + "/policy.snapshot", dir_ + "/tasks.data", dir_ + "/tasks.stash"},
         {dir_ + "/ca.pem"}},
        {"stanza files", "[aznapi-configuration]\ndb-file = store2\n" + taskChannel,
         {stanzaStore + "/users.conf", stanzaStore + "/registry.conf", dir_ + "/ldap.secret", dir_ + "/tasks.data",
          dir_ + "/tasks.stash"},
         {dir_ + "/ca.pem", dir_ + "/bind.secret"}},
    };
    for (const Kind& kind : kinds) {
        use(server("kind", kind.config));
        for (const std::string& file : kind.secret) {
            const std::string before = slurp(file);
            for (const std::string& command : {"file cat " + file + " 0", "file cat " + file + " 0 -encode",
                                               "file delete " + file}) {
                const Answer a = task(command);
                EXPECT_EQ(a.errcode, "0x389834c4") << kind.what << ": " << command << "\n" << a.text;
                EXPECT_THAT(a.text, HasSubstr("QNFAD1220E")) << kind.what << ": " << command;
            }
            EXPECT_EQ(slurp(file), before) << kind.what << ": " << file;
        }
        for (const std::string& file : kind.open)
            EXPECT_EQ(task("file cat " + file + " 0").text, "secret-4711") << kind.what << ": " << file;
    }
}

// A second thread swaps a symbolic link to a directory outside the allowed
// ones in and out of the path while "file delete" runs, again and again:
// the file of the same name outside is never removed, while the file inside
// is removed whenever the real directory stands there.
TEST_F(FileCommands, DeletionThroughALinkSwappedInRemovesNothingOutside) {
    char outsidePattern[PATH_MAX];
    std::snprintf(outsidePattern, sizeof outsidePattern, "%s/kv-outside-XXXXXX", std::getenv("KV_TEST_BINARY_DIR"));
    ASSERT_NE(mkdtemp(outsidePattern), nullptr);
    const std::string outside = outsidePattern;
    const std::string victim = outside + "/victim";
    spit(victim, "keep me\n");
    use(path_);
    ASSERT_EQ(task("file delete " + victim).errcode, "0x3898341a") << "the directory is outside";
    ASSERT_TRUE(std::filesystem::exists(victim));

    const std::string flip = dir_ + "/flip";
    const std::string spare = dir_ + "/spare";
    std::filesystem::create_directories(flip);
    spit(flip + "/victim", "decoy\n");
    ASSERT_EQ(symlink(outside.c_str(), spare.c_str()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> decoysRemoved{0};
    std::thread swapper([&] {
        for (int i = 0; i < 20000 && !stop.load(); ++i) {
            // The real directory and the link change places in one step.
            renameat2(AT_FDCWD, flip.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
            struct stat st {};
            const std::string real = lstat(flip.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? flip : spare;
            if (access((real + "/victim").c_str(), F_OK) != 0) {
                ++decoysRemoved;
                spit(real + "/victim", "decoy\n");
            }
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < until; ++i) {
        task("file delete " + flip + "/victim");
        if (!std::filesystem::exists(victim)) break;
    }
    stop = true;
    swapper.join();
    EXPECT_TRUE(std::filesystem::exists(victim)) << "a file outside the allowed directories was removed";
    EXPECT_GT(decoysRemoved.load(), 0) << "the deletion never ran on the real directory";
    std::error_code ignored;
    std::filesystem::remove_all(outside, ignored);
}

TEST_F(FileCommands, JunctionImportChecksVersionAndData) {
    std::string db = dir_ + "/jct";
    std::filesystem::create_directories(db);
    kxcfg.junction_junction_db = db.data();
    use(path_);
    Answer a = task("import", {{"version", "KV6.1.0"}, {"junction points", "/a"}, {"junction data", "<JUNCTION/>"}});
    EXPECT_EQ(a.errcode, "0x38983149");
    EXPECT_TRUE(std::filesystem::is_empty(db));
    // More data than points: the first index without a point stops the
    // import, what came before stays written and nothing is reloaded.
    a = task("import", {{"version", "KV3.9.0"},
                        {"junction points", "/a"},
                        {"junction data", "<JUNCTION>a</JUNCTION>\n"},
                        {"junction data", "<JUNCTION>b</JUNCTION>\n"}});
    EXPECT_EQ(a.errcode, "0x38983148") << a.text;
    EXPECT_EQ(slurp(db + "/L2E=.xml"), "<JUNCTION>a</JUNCTION>\n");
    // Over an existing file the old one is kept as .bak.
    a = task("import", {{"version", "KV3.7.0"}, {"junction points", "/a"}, {"junction data", "<JUNCTION>c</JUNCTION>\n"}});
    EXPECT_EQ(slurp(db + "/L2E=.xml.bak"), "<JUNCTION>a</JUNCTION>\n");
    EXPECT_EQ(slurp(db + "/L2E=.xml"), "<JUNCTION>c</JUNCTION>\n");
    EXPECT_EQ(a.errcode, "0x0") << a.text;
}

TEST_F(FileCommands, DynurlWriteKeepsTheOldFileAndPutsItBackOnAFailedReload) {
    std::string map = dir_ + "/dynurl.conf";
    kxcfg.server_dynurl_map = map.data();
    use(path_);
    // Nothing is touched without new contents.
    Answer a = task("file dynurl write");
    EXPECT_EQ(a.errcode, "0x38983174");
    EXPECT_FALSE(std::filesystem::exists(map));
    // No file before: no backup; the new map is in force.
    a = task("file dynurl write", {{"file_contents", "/obj/a /x/*\n"}});
    EXPECT_EQ(a.errcode, "0x0") << a.text;
    EXPECT_FALSE(std::filesystem::exists(map + ".ORIG"));
    EXPECT_TRUE(dynurl_enabled());
    a = task("file dynurl read");
    EXPECT_EQ(a.valuesOf("file_contents"), std::vector<std::string>{"/obj/a /x/*\n"});
    // A second write keeps the first as the backup.
    a = task("file dynurl write", {{"file_contents", "/obj/b /y/*\n"}});
    EXPECT_EQ(a.errcode, "0x0");
    EXPECT_EQ(slurp(map + ".ORIG"), "/obj/a /x/*\n");
    // A map the reload refuses: the old file is back, in force.
    a = task("file dynurl write", {{"file_contents", "no rule here\n"}});
    EXPECT_EQ(a.errcode, "0x38983171") << a.text;
    EXPECT_THAT(a.text, HasSubstr("QNFAD0369E   Reloading the in memory dynurl table failed\n"));
    EXPECT_THAT(a.text, HasSubstr("QNFAD0377I   The old configuration file was successfully restored."));
    EXPECT_EQ(slurp(map), "/obj/b /y/*\n");
    // Without an old file a refused map leaves no file.
    std::filesystem::remove(map);
    std::filesystem::remove(map + ".ORIG");
    a = task("file dynurl write", {{"file_contents", "no rule here\n"}});
    EXPECT_EQ(a.errcode, "0x38983171");
    EXPECT_FALSE(std::filesystem::exists(map));

    std::string jmt = dir_ + "/jmt.conf";
    kxcfg.junction_jmt_map = jmt.data();
    a = task("file jmt read");
    EXPECT_EQ(a.errcode, "0x3898316b");
    EXPECT_EQ(a.text, "QNFAD0363E   The jmt configuration file " + jmt +
                          " cannot be opened for reading.\nQNFWM1490E   No dynurl.conf file found.  No changes were made.");
    a = task("file fsso write", {{"forms", "a=1"}});
    EXPECT_EQ(a.errcode, "0x3898316c");
    EXPECT_THAT(a.text, HasSubstr("QNFAD0364E"));
}

// A server without the password of its administrator cannot synchronise;
// itself is no peer.
TEST_F(FileCommands, ServerSyncWithoutItsPasswordOrWithItselfIsRefused) {
    kxcfg.aznapi_configuration_azn_server_name = const_cast<char*>("web1-local");
    use(path_);
    Answer a = task("server sync web1-local");
    EXPECT_EQ(a.errcode, "0x38983196");
    a = task("server sync peer");
    EXPECT_EQ(a.errcode, "0x38983194");
    EXPECT_EQ(a.text, "QNFAD0404E   Failed to locate the authorization server password, required for the server sync "
                      "command.");
}

// The forms single sign-on file as attributes and back.
TEST(FssoAttributes, StanzasBecomeAttributesByEntryAndBack) {
    char pattern[] = "/tmp/fsso-attrs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string file = dir + "/fsso.conf";
    spit(file, "[a]\nx = 1\ny = only-a\n[b]\nx = 2\n");
    azn_attrlist_h_t out = 0;
    ASSERT_EQ(parse_stanza_to_attrs(file.c_str(), &out), 0u);
    auto values = [&](azn_attrlist_h_t list, const char* name) {
        std::vector<std::string> got;
        unsigned int n = 0;
        azn_attrlist_name_get_num(list, name, &n);
        for (unsigned int i = 0; i < n; ++i) {
            azn_string_t v = nullptr;
            azn_attrlist_get_entry_string_value(list, name, i, &v);
            got.emplace_back(v);
            azn_release_string(&v);
        }
        return got;
    };
    EXPECT_EQ(values(out, "x"), (std::vector<std::string>{"x=1", "x=2"}));
    EXPECT_EQ(values(out, "y"), std::vector<std::string>{"y=only-a"});
    azn_attrlist_delete(&out);

    struct Case {
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string file;
    };
    const std::vector<Case> cases = {
        {{{"login", "url=/login"}, {"login", "method=POST"}}, "[login]\nurl = /login\nmethod = POST\n"},
        // A later value of a key replaces the earlier; a value without "="
        // is left out; "junction" is no stanza.
        {{{"s", "k=1"}, {"s", "k=2"}, {"s", "no separator"}, {"junction", "/j"}}, "[s]\nk = 2\n"},
        {{{"s", "k=a=b"}}, "[s]\nk = a=b\n"},
    };
    for (const Case& c : cases) {
        azn_attrlist_h_t in = 0;
        azn_attrlist_create(&in);
        for (const auto& [n, v] : c.attributes) azn_attrlist_add_entry(in, n.c_str(), v.c_str());
        spit(file, "[old]\ngone = yes\n");
        EXPECT_EQ(parse_attrs_to_stanza(file.c_str(), in), 0u);
        EXPECT_EQ(slurp(file), c.file);
        azn_attrlist_delete(&in);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
