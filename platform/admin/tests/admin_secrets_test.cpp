/*
 * Tests the calls that keep secret values, each under a stanza and a key, in a file beside a
 * configuration file, named like it plus YTADMIN_SECRETS_SUFFIX. Each test starts with a temporary
 * directory, a small server.conf and a local context, and goes mostly through get() and set(),
 * which turn the C calls into strings and vectors. Some tests write the secrets file by hand, one
 * line per value with tabs between stanza, key and value, to try the reader alone. Others check
 * file modes, planted links, refused contexts and writers in several processes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/planted_links.h"
#include "ytadmin.h"

namespace {

// get() and set() read config_ at each call, so a test can point it at another configuration file
// and use them unchanged.
class AdminSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kvadminXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        config_ = dir_ + "/server.conf";
        std::ofstream(config_) << "[ldap]\nbind-dn = cn=root\n";
        ytadmin_response* rsp = nullptr;
        ASSERT_EQ(ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx_, &rsp), 1);
        EXPECT_EQ(rsp, nullptr);
    }
    // One test below deletes ctx_ itself, so the delete here can be the second one for the same
    // context. The memory is given back only by ytadmin_free.
    void TearDown() override {
        if (ctx_ != nullptr) {
            ytadmin_context_delete(ctx_, nullptr);
            ytadmin_free(ctx_);
        }
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::vector<std::string> get(const char* stanza, const char* key) {
        // Starts at a wrong number on purpose: for a missing value the call itself must set the
        // count to 0, or the loop below would run over values that are not there.
        unsigned long count = 99;
        char** values = nullptr;
        ytadmin_response* rsp = nullptr;
        EXPECT_EQ(ytadmin_cfg_getvalue(ctx_, config_.c_str(), stanza, key, &count, &values, &rsp), 1)
            << ytadmin_response_getmessage(rsp, 0);
        ytadmin_free(rsp);
        std::vector<std::string> out;
        for (unsigned long i = 0; i < count; ++i) {
            out.emplace_back(values[i]);
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
        return out;
    }
    void set(const char* stanza, const char* key, const char* value) {
        ytadmin_response* rsp = nullptr;
        EXPECT_EQ(ytadmin_cfg_setvalue(ctx_, config_.c_str(), stanza, key, value, &rsp), 1)
            << ytadmin_response_getmessage(rsp, 0);
        ytadmin_free(rsp);
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, config_;
    ytadmin_context* ctx_ = nullptr;
};

TEST_F(AdminSecrets, ValuesRoundTripWithoutTouchingTheConfiguration) {
    const std::string before = slurp(config_);
    // Secrets may hold anything a stanza file could not: separators, "#",
    // blanks at both ends, line ends, backslashes.
    const char* values[] = {"s3cret", " blanks \t around ", "a#b = c", "line1\nline2\r", "back\\slash\\t", ""};
    // All go to the same key, so each pass also shows that a set replaces the value before it. The
    // last one is empty and yet stored: get() then gives one empty string, not an empty vector.
    for (const char* v : values) {
        set("ldap", "bind-pwd", v);
        EXPECT_EQ(get("ldap", "bind-pwd"), std::vector<std::string>{v});
    }
    set("ldap", "bind pwd\t2", "other");
    // This key holds a blank and a tab, the character that separates fields in the file, so keys
    // need escaping as much as values. The similar key bind-pwd must keep its own value.
    EXPECT_EQ(get("ldap", "bind pwd\t2"), std::vector<std::string>{"other"});
    EXPECT_EQ(get("ldap", "bind-pwd"), std::vector<std::string>{""});
    EXPECT_EQ(slurp(config_), before);
    EXPECT_EQ(slurp(config_).find("s3cret"), std::string::npos);

    struct stat st{};
    ASSERT_EQ(stat((config_ + YTADMIN_SECRETS_SUFFIX).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The secrets file and its lock lie beside a configuration file, in a
// directory a daemon's account may own, and the configuration programs
// write them as root: a link or a second name the account planted at
// either name, or a link in place of the directory, is never written
// through (the secrets file is put in place whole: the name then holds a
// file of its own).
TEST_F(AdminSecrets, AValueIsNeverWrittenThroughALinkTheDirectorysAccountPlanted) {
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    const std::string account = dir_ + "/var", etc = account + "/etc";
    // Both directories go to the account, and config_ moves into the inner one, so that the
    // secrets file and its lock are made where the account could have put links.
    links.own(account);
    links.own(etc);
    config_ = etc + "/server.conf";
    std::ofstream(config_) << "[ldap]\nbind-dn = cn=root\n";
    for (const char* name : {"server.conf.secrets", "server.conf.secrets.lock"}) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            links.plant(planting.how, etc, name);
            ytadmin_response* rsp = nullptr;
            // The result is left unchecked, since a call may refuse or put a new file in place of
            // the planted name. The one rule is that the victim stays as it was.
            ytadmin_cfg_setvalue(ctx_, config_.c_str(), "ldap", "bind-pwd", "s3cret-pw", &rsp);
            ytadmin_free(rsp);
            EXPECT_EQ(links.victimChanged(), "");
            // Each planting is cleared before the next one, and after the last the ordinary set
            // below must work again in the same directory.
            links.clear(planting.how, etc, name);
        }
    }
    set("ldap", "bind-pwd", "s3cret-pw");
    EXPECT_EQ(get("ldap", "bind-pwd"), std::vector<std::string>{"s3cret-pw"});
}

// Three ways to be missing: no secrets file at all, then a file without the key, then one without
// the stanza. get() expects the call to succeed in each.
TEST_F(AdminSecrets, MissingValuesAndFileAreEmptyNotErrors) {
    EXPECT_TRUE(get("ldap", "bind-pwd").empty());
    set("ldap", "bind-pwd", "x");
    EXPECT_TRUE(get("ldap", "other").empty());
    EXPECT_TRUE(get("other", "bind-pwd").empty());
}

// The same key stands in two stanzas, so the removal has to match on both parts.
TEST_F(AdminSecrets, RemoveDropsOnlyThatKey) {
    set("a", "k", "1");
    set("b", "k", "2");
    ytadmin_response* rsp = nullptr;
    EXPECT_EQ(ytadmin_cfg_removevalue(ctx_, config_.c_str(), "a", "k", &rsp), 1);
    EXPECT_TRUE(get("a", "k").empty());
    EXPECT_EQ(get("b", "k"), std::vector<std::string>{"2"});
}

TEST_F(AdminSecrets, SeveralValuesOfOneKeyComeInFileOrder) {
    // The line starting with "#" is skipped, and a key may stand on several lines. A set then puts
    // one value in place of both.
    std::ofstream(config_ + YTADMIN_SECRETS_SUFFIX) << "# header\nsso\tkey\tfirst\nsso\tkey\tsecond\n";
    EXPECT_EQ(get("sso", "key"), (std::vector<std::string>{"first", "second"}));
    set("sso", "key", "only");
    EXPECT_EQ(get("sso", "key"), std::vector<std::string>{"only"});
}

TEST_F(AdminSecrets, MalformedSecretsFileIsReportedNotGuessed) {
    // The first line has two fields, the second four, and the third an unknown escape, \q. The
    // first does not even concern the stanza asked for: one bad line makes the whole file
    // unreadable.
    for (const char* bad : {"stanza\tkey-without-value\n", "a\tb\tc\td\n", "a\tb\tbad\\q\n"}) {
        std::ofstream(config_ + YTADMIN_SECRETS_SUFFIX, std::ios::trunc) << bad;
        unsigned long count = 7;
        // Neither start value is what a failed call must leave. Both have to be reset, so that a
        // caller who cleans up after a failure does not free a pointer it never got.
        char** values = reinterpret_cast<char**>(1);
        ytadmin_response* rsp = nullptr;
        EXPECT_EQ(ytadmin_cfg_getvalue(ctx_, config_.c_str(), "a", "b", &count, &values, &rsp), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(values, nullptr);
        ASSERT_NE(rsp, nullptr);
        EXPECT_FALSE(ytadmin_response_getok(rsp));
        EXPECT_EQ(ytadmin_response_getcount(rsp), 1u);
        EXPECT_NE(std::string(ytadmin_response_getmessage(rsp, 0)).find("malformed"), std::string::npos);
        ytadmin_free(rsp);
    }
}

TEST_F(AdminSecrets, OnlyALocalContextWithoutCredentialsIsMade) {
    struct Case {
        const char *server, *user, *password, *mode;
    } cases[] = {
        {nullptr, nullptr, nullptr, "remote"},
        {nullptr, nullptr, nullptr, nullptr},
        {"host", nullptr, nullptr, "local"},
        {nullptr, "sec_warden", "pw", "local"},
    };
    // Each case breaks one condition: a mode other than "local", no mode, a server, or a user with
    // a password. The context pointer starts non-null to show that a refusal clears it.
    for (const auto& c : cases) {
        ytadmin_context* ctx = reinterpret_cast<ytadmin_context*>(1);
        ytadmin_response* rsp = nullptr;
        EXPECT_EQ(ytadmin_context_createlocal(c.server, c.user, c.password, c.mode, &ctx, &rsp), 0);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_NE(rsp, nullptr);
        ytadmin_free(rsp);
    }
    // A deleted context is refused rather than used.
    ytadmin_context_delete(ctx_, nullptr);
    unsigned long count = 0;
    char** values = nullptr;
    // Passes no place for a response, which the call has to accept. The context was deleted but
    // not freed, so its memory can still be looked at.
    EXPECT_EQ(ytadmin_cfg_getvalue(ctx_, config_.c_str(), "a", "b", &count, &values, nullptr), 0);
}

// Six processes store 15 keys each, 90 in all, in one secrets file. A writer that read the file
// and put it back without keeping the others out would drop keys stored in between.
TEST_F(AdminSecrets, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    constexpr int kWriters = 6;
    constexpr int kKeysEach = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ytadmin_context* ctx = nullptr;
            // Every child makes its own context and leaves through _exit, so it never gets to
            // TearDown, which would remove the directory under the others. The exit codes 2 and 3
            // tell a failed context from a failed write.
            if (ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr) != 1) _exit(2);
            for (int k = 0; k < kKeysEach; ++k) {
                const std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
                if (ytadmin_cfg_setvalue(ctx, config_.c_str(), "s", key.c_str(), key.c_str(), nullptr) != 1) {
                    _exit(3);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the keys are read back, or a key still to come would look
    // lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kKeysEach; ++k) {
            const std::string key = "k" + std::to_string(w) + "_" + std::to_string(k);
            EXPECT_EQ(get("s", key.c_str()), std::vector<std::string>{key});
        }
    }
}

}  // namespace

namespace {

// Values added to a key keep their order behind the earlier ones; the
// listing names each key once, in the order its first value was stored.
TEST_F(AdminSecrets, AddedValuesKeepTheirOrderAndEntriesAreListedOnce) {
    set("ldap", "bind-pwd", "one");
    set("junction", "dummy", "x");
    ytadmin_response* rsp = nullptr;
    EXPECT_EQ(ytadmin_cfg_addvalue(ctx_, config_.c_str(), "ldap", "bind-pwd", "two", &rsp), 1);
    ytadmin_free(rsp);
    EXPECT_EQ(get("ldap", "bind-pwd"), (std::vector<std::string>{"one", "two"}));
    set("ldap", "bind-pwd", "three");  // a set replaces all of them
    EXPECT_EQ(get("ldap", "bind-pwd"), std::vector<std::string>{"three"});
    EXPECT_EQ(ytadmin_cfg_addvalue(ctx_, config_.c_str(), "ldap", "bind-pwd", "four", &rsp), 1);
    ytadmin_free(rsp);

    unsigned long count = 0;
    char** stanzas = nullptr;
    char** keys = nullptr;
    // stanzas and keys run in parallel, the two strings at one index naming one entry; each string
    // and both arrays are the caller's to free.
    ASSERT_EQ(ytadmin_cfg_listentries(ctx_, config_.c_str(), &count, &stanzas, &keys, &rsp), 1);
    ytadmin_free(rsp);
    std::vector<std::string> listed;
    for (unsigned long i = 0; i < count; ++i) {
        listed.push_back(std::string(stanzas[i]) + "/" + keys[i]);
        ytadmin_free(stanzas[i]);
        ytadmin_free(keys[i]);
    }
    ytadmin_free(stanzas);
    ytadmin_free(keys);
    // bind-pwd holds two values, "three" and "four", but is listed once. It also keeps its place
    // before junction/dummy, although its values were replaced after that entry was stored.
    EXPECT_EQ(listed, (std::vector<std::string>{"ldap/bind-pwd", "junction/dummy"}));
}

}  // namespace
