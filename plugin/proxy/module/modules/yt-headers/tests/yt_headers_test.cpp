// The identity headers through kvsarnikd's road in this process: what the
// web server receives for alice and bob with "generate = all", the client's
// own identity headers removed, a browser's "yt-user" naming no session,
// the configurations refused, and the shared texts.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/ytauthn.h"
#include "kvtest/policyctl.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"
#include "zkn_yt_headers_text.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

// The authorization server's name, read once per process from the
// installation's kvsarnik.conf.
class ServerName : public testing::Environment {
public:
    void SetUp() override {
        const std::string etc = zkntest::processPageRoot() + "/opt/kvsarnik/etc";
        std::filesystem::create_directories(etc);
        std::ofstream(etc + "/kvsarnik.conf")
            << "[aznapi-configuration]\nazn-server-name = yt-test-server\n";
    }
};
const testing::Environment* const g_serverName = testing::AddGlobalTestEnvironment(new ServerName);

const char* const kIdentityHeaders[] = {"yt-user", "yt-user-l", "yt-creds", "yt-groups", "yt-remote-address",
                                        "yt-remote-address-ipv6", "yt-server-name"};

class YTHeaders : public testing::Test {
protected:
    uint32_t start(const std::string& stanza, const std::string& www = "") {
        world = std::make_unique<zkntest::ProductWorld>(
            "session = sesscookie\nauthentication = forms\npre-authzn = forms\npost-authzn = forms, yt-headers\n" + www,
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "yt-headers = kvzkn-yt-headers-module\n[authentication-levels:www]\n1 = forms\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[yt-headers]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n" + stanza);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"group", "add", "a"}, {"group", "add", "b"}, {"group", "member", "a", "alice"},
                 {"group", "member", "b", "alice"}})
            EXPECT_EQ(kvtest::policyctl(world->road.store, args), 0) << args[1];
        EXPECT_EQ(azn_policy_reload(), 0u);
        // The authentication kind's mechanism: the tests' stand-in, which
        // knows only the agent's address.
        std::vector<ytauthn_entry_t> mechanisms = {{"http-request", ZKNTEST_HTTPREQ_MECHANISM " & ip:127.0.0.2=carol"}};
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t mechanismStanza{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t levelStanza{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&mechanismStanza, &levelStanza, &status);
        EXPECT_EQ(status, 0u);
        return world->start();
    }
    Answer logIn(Browser& b, const std::string& user, const char* password) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, user, password), {}, query);
    }

    std::unique_ptr<zkntest::ProductWorld> world;
};

// "generate = all": the user, the distinguished name, the credential, the
// groups (each once, in order), the client address in both forms and the
// server name; an authenticated user without groups gets an empty
// "yt-groups". In UTF-8 and in the local code page alike (the values are
// ASCII, the same in both).
class YTHeadersInEither : public YTHeaders, public testing::WithParamInterface<const char*> {};

TEST_P(YTHeadersInEither, GenerateAllWritesTheIdentity) {
    ASSERT_EQ(start(std::string("generate = all\n") + GetParam()), 0u);
    Browser alice(world->handler);
    logIn(alice, "alice", zkntest::kAlicePassword);
    const Answer a = alice.get("/closed/a.html");
    ASSERT_EQ(a.code, zkn_continue) << a.body;
    EXPECT_EQ(a.requestHeader("yt-user"), "alice");
    EXPECT_FALSE(a.requestHeader("yt-user-l").empty());
    EXPECT_EQ(a.requestHeader("yt-groups"), "\"a\",\"b\"");
    EXPECT_EQ(a.requestHeader("yt-remote-address"), "127.0.0.1");
    EXPECT_EQ(a.requestHeader("yt-remote-address-ipv6"), "::ffff:127.0.0.1");
    EXPECT_EQ(a.requestHeader("yt-server-name"), "yt-test-server");
    const std::string creds = a.requestHeader("yt-creds");
    ASSERT_EQ(creds.rfind("Version=1, ", 0), 0u) << creds;
    // The certificate is the credential: read back it is alice's.
    const std::string certificate = creds.substr(11);
    azn_buffer_desc buffer{certificate.size(), const_cast<char*>(certificate.data())};
    azn_creds_h_t read = 0;
    ASSERT_EQ(azn_pac_get_creds(&buffer, nullptr, &read), 0u);
    azn_string_t principal = nullptr;
    ASSERT_EQ(azn_creds_get_attr_value_string(read, 0, azn_cred_principal_name, &principal), 0u);
    EXPECT_STREQ(principal, "alice");
    azn_release_string(&principal);
    azn_creds_delete(&read);

    Browser bob(world->handler);
    logIn(bob, "bob", zkntest::kBobPassword);
    const Answer b = bob.get("/closed/a.html");
    bool present = false;
    for (const auto& [name, value] : b.requestHeaders)
        if (name == "yt-groups") present = value.empty();
    EXPECT_TRUE(present) << "bob's yt-groups is present and empty";
}

INSTANTIATE_TEST_SUITE_P(CodePages, YTHeadersInEither, testing::Values("use-utf8 = yes\n", ""));

// An anonymous request holds the unauthenticated credential: every header
// that names the user says "Unauthenticated", as for a credential without
// a user's name; the client's address is its own.
TEST_F(YTHeaders, AnAnonymousRequestIsUnauthenticated) {
    ASSERT_EQ(start("generate = all\nuse-utf8 = yes\n"), 0u);
    Browser anonymous(world->handler);
    const Answer a = anonymous.get("/open/a.html");
    ASSERT_EQ(a.code, zkn_continue) << a.body;
    EXPECT_EQ(a.requestHeader("yt-user"), "Unauthenticated");
    EXPECT_EQ(a.requestHeader("yt-user-l"), "Unauthenticated");
    EXPECT_EQ(a.requestHeader("yt-groups"), "Unauthenticated");
    EXPECT_EQ(a.requestHeader("yt-remote-address"), "127.0.0.1");
}

// The client's identity headers never reach the web server, whatever the
// module generates; a generated one replaces the client's.
TEST_F(YTHeaders, TheClientsIdentityHeadersAreRemoved) {
    for (const char* generate : {"generate = yt-user\n", ""}) {
        ASSERT_EQ(start(generate), 0u) << generate;
        Browser b(world->handler);
        logIn(b, "alice", zkntest::kAlicePassword);
        std::vector<std::string> forged;
        for (const char* h : kIdentityHeaders) forged.push_back(std::string(h) + ": mallory");
        const Answer a = b.get("/closed/a.html", forged);
        for (const char* h : kIdentityHeaders) EXPECT_TRUE(zkntest::removesHeader(a, h)) << h << " " << generate;
        EXPECT_EQ(a.requestHeader("yt-user"), *generate != '\0' ? "alice" : "") << generate;
        world.reset();
    }
}

// Accepting "yt-user" keys sessions on it only for a trusted agent's
// requests: a browser that sends "yt-user: alice" gets no session of hers.
TEST_F(YTHeaders, ABrowsersYtUserNamesNoSession) {
    ASSERT_EQ(start("accept = all\ngenerate = yt-user\n",
                    "session = sesscookie, yt-headers\nauthentication = forms, yt-headers\n"),
              0u);
    Browser alice(world->handler);
    logIn(alice, "alice", zkntest::kAlicePassword);
    ASSERT_EQ(alice.get("/closed/a.html").requestHeader("yt-user"), "alice");
    Browser mallory(world->handler);
    const Answer a = mallory.get("/closed/a.html", {"yt-user: alice"});
    EXPECT_NE(a.body.find("qzrvlogin.form"), std::string::npos) << a.body;
    EXPECT_EQ(a.requestHeader("yt-user"), "");
}

// Types outside the lists: "yt-groups" accepted, "yt-server-name"
// generated (the keyword is "server-name").
TEST_F(YTHeaders, TypesOutsideTheListsAreRefused) {
    for (const char* stanza : {"accept = yt-groups\n", "generate = yt-server-name\n", "accept = server-name\n"}) {
        zkntest::LogCapture& capture = zkntest::LogCapture::get();
        EXPECT_EQ(start(stanza, "session = sesscookie, yt-headers\nauthentication = forms, yt-headers\n"), DVZIC0407E)
            << stanza;
        EXPECT_TRUE(capture.has(DVZIC0406E)) << stanza;
        world.reset();
    }
}

TEST(YTHeaderTexts, CredentialsKeysAndGroups) {
    struct Creds {
        const char* value;
        const char* certificate;  // null: none
    } const creds[] = {
        {"Version=1, abc", " abc"}, {"Version=1,abc", "abc"}, {"Version=1", nullptr}, {"Version=1,", nullptr},
        {"", nullptr},              {",x,y", "x,y"},
    };
    for (const Creds& c : creds) {
        ZKNStringRefT<char> certificate;
        const bool found = zkn_yt_creds_certificate(ZKNStringRefT<char>(c.value), &certificate);
        EXPECT_EQ(found, c.certificate != nullptr) << c.value;
        if (found && c.certificate != nullptr) {
            EXPECT_EQ(std::string(certificate.getData(), static_cast<size_t>(certificate.getLen())), c.certificate);
        }
    }
    std::string key;
    zkn_yt_session_key(ZKNStringRefT<char>("alice"), "yt-user", &key);
    EXPECT_EQ(key, "alice:yt-user");
    zkn_yt_session_key(ZKNStringRefT<char>(""), "yt-user", &key);
    EXPECT_EQ(key, ":yt-user");
    EXPECT_EQ(zkn_yt_groups_value({"a", "b", "a"}), "\"a\",\"b\"");
    EXPECT_EQ(zkn_yt_groups_value({"x,\"y"}), "\"x,\"y\"");
    EXPECT_EQ(zkn_yt_groups_value({}), "");
    EXPECT_EQ(zkn_yt_accept_type("ALL"), 0);
    EXPECT_EQ(zkn_yt_accept_type("Yt-User"), 1);
    EXPECT_EQ(zkn_yt_accept_type("yt-groups"), -1);
    EXPECT_EQ(zkn_yt_generate_type("server-name"), 7);
    EXPECT_EQ(zkn_yt_generate_type("yt-server-name"), -1);
}

}  // namespace
