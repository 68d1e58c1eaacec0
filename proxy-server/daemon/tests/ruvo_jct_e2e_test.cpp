// Junctions flagged RUVOKEYFILE send the logged-in user's interoperable
// token to their back end (the echo back end shows the cookie it got); the
// test reads the tokens with the token library under the junction's key
// file. Key files that do not read, and a token lifetime the cache settings
// leave at zero, keep the junction from loading.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/ruvo_key_file.h"
#include "ruvo/ruvo_token.h"
#include "webcore/dvw_base64.h"

namespace {

using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests add junctions that carry a key file and its password, start the daemon, log alice in and
// fetch pages with her session. The back end echoes the request it got, so cookieSent finds the
// token in the response body and tokenUser decodes it with the key file. Junctions and settings
// are put in place before startDaemon, which has to succeed even when a junction is refused; such
// refusals show in the log and in the status of a request.
constexpr const char* kSession = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kKeyPassword = "Jct-Key-Pass-5";
constexpr const char* kDn = "cn=alice,o=example";

// The junction element of a key file and its password (the database keeps
// the password with a zero byte, in base64 with "+" and "-").
std::string ruvoMembers(const std::string& keyFile, bool version2) {
    // The zero byte is added as a string of length 1, because a literal "\0" would be read as an
    // empty C string. The 14 characters of the password and this byte make 15 bytes, or 20
    // characters in base64.
    const std::string pw = std::string(kKeyPassword) + std::string(1, '\0');
    std::string encoded(DVW_BASE64_ENCODED_LEN(pw.size()) + 1, '\0');
    size_t n = 0;
    mime64_encode2(pw.data(), pw.size(), encoded.data(), &n);
    // Cuts the buffer to what was written; the spare zero bytes would otherwise end up inside the
    // XML.
    encoded.resize(n);
    // Version 2 is switched on by the mere presence of its element, so version 1 is expressed by
    // leaving it out.
    return "\t<RUVOKEYFILE>" + keyFile + "</RUVOKEYFILE>\n\t<RUVOKEYFILEPASSWD>" + encoded +
           "</RUVOKEYFILEPASSWD>\n" + (version2 ? "\t<RUVOVERSION2/>\n" : "");
}

// The value of the named cookie in the Cookie header the back end got.
std::string cookieSent(const Response& r, const std::string& name) {
    // An empty result means the cookie was absent or had no value. The "=" in the comparison
    // matters here: in "a=1; RuvoToken2=xy" a search for RuvoToken skips both pairs and returns
    // nothing, while RuvoToken2 gives "xy".
    const jct_e2e::Echo echo(r.body);
    for (const std::string& header : echo.values("cookie")) {
        size_t at = 0;
        while (at < header.size()) {
            size_t end = header.find(';', at);
            if (end == std::string::npos) end = header.size();
            std::string pair = header.substr(at, end - at);
            // A pair of blanks only, as after a trailing semicolon, is erased whole:
            // find_first_not_of gives npos, which erase takes as "to the end".
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
            at = end + 1;
        }
    }
    return "";
}

// backend_ points to an object the base fixture hands out and is not deleted here. It is set in
// SetUp, before addRuvoJunction reads its port.
class RuvoJctE2e : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        const std::string tool = daemon_test::Instance::binary("web-runtime/authn/modules/ruvotoken/ruvokeyfile");
        keyFile_ = kvtest::writeRuvoKeyFile(tool, instance_.root(), "jct.kdb", "example", kKeyPassword);
        backend_ = &addBackend("echo");
        // The registry type is queued ahead of the user who is to be added to it.
        storeCommands_.push_back({"registry", "--type", "native"});
        const std::string pw = instance_.root() + "/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        storeCommands_.push_back({"user", "add", "alice", "--password-file", pw, "--dn", kDn});
    }

    void addRuvoJunction(const std::string& point, const std::string& keyFile, bool version2) {
        junction(point, jct_e2e::junctionXml(point, "tcp", {jct_e2e::server(1, backend_->port())},
                                             ruvoMembers(keyFile, version2)));
    }

    // An empty session sends no cookie, which makes the request anonymous.
    Response get(const std::string& target, const std::string& session = "") {
        jct_e2e::Client client(port());
        std::string raw = "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
        if (!session.empty()) raw += "cookie: " + std::string(kSession) + "=" + session + "\r\n";
        return client.exchange(raw + "\r\n");
    }

    // Logs in with a single POST and returns the new session cookie's value. On failure the test
    // is marked failed and the result is empty, so a later get() with it would run without a
    // login.
    std::string login(const std::string& user, const std::string& password) {
        jct_e2e::Client client(port());
        const std::string body = "username=" + user + "&password=" + password + "&login-form-type=pwd";
        const Response r = client.exchange("POST /qzrvlogin.form HTTP/1.1\r\nhost: 127.0.0.1\r\n"
                                           "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                                           std::to_string(body.size()) + "\r\n\r\n" + body);
        for (const auto& [name, value] : r.headers) {
            // In "KV-H-session-id=abc; Path=/" the name has 15 characters and the semicolon is at
            // 19, which leaves 19 - 15 - 1 = 3 characters for the value.
            if (name == "set-cookie" && value.rfind(std::string(kSession) + "=", 0) == 0)
                return value.substr(std::strlen(kSession) + 1, value.find(';') - std::strlen(kSession) - 1);
        }
        ADD_FAILURE() << "no session for " << user << ": " << r.describe() << log();
        return "";
    }

    // The decoder must match the version the junction was set up with. A refusal returns the
    // library's code in the text, so a failed comparison shows the cause.
    std::string tokenUser(const std::string& token, bool version2) {
        ruvo_key_set* keys = nullptr;
        EXPECT_EQ(ruvo_read_key_file(keyFile_.c_str(), kKeyPassword, &keys), 0);
        char* user = nullptr;
        const int rc = version2 ? ruvo_token_decode2(keys, token.data(), token.size(), &user, nullptr, nullptr,
                                                     nullptr, nullptr)
                                : ruvo_token_decode(keys, token.data(), token.size(), &user, nullptr, nullptr,
                                                    nullptr, nullptr);
        std::string out = rc == 0 && user != nullptr ? user : "<refused " + std::to_string(rc) + ">";
        ruvo_free(user);
        ruvo_delete_keys(keys);
        return out;
    }

    jct_e2e::Backend* backend_ = nullptr;
    std::string keyFile_;
};

TEST_F(RuvoJctE2e, LoggedInUsersSendTheirTokenUnderTheJunctionsCookieName) {
    instance_.set("ruvo-cache", "ruvo-cache-enabled", "yes");
    addRuvoJunction("/rv", keyFile_, false);
    addRuvoJunction("/rv2", keyFile_, true);
    addRuvoJunction("/rvn", keyFile_, true);
    // The stanza is named after the junction point and changes the cookie name for that junction
    // alone; /rv2, also version 2, keeps RuvoToken2.
    instance_.setStanza("ruvo:/rvn", {"jct-ruvo-cookie-name = PartnerToken"});
    ASSERT_TRUE(startDaemon()) << log();

    // Without a login there is no user to name.
    const Response anonymous = get("/rv/page");
    ASSERT_EQ(anonymous.status, 200) << anonymous.describe() << log();
    EXPECT_EQ(cookieSent(anonymous, "RuvoToken"), "");

    const std::string alice = login("alice", kPassword);
    const struct {
        const char* point;
        const char* cookie;
        bool version2;
    } cases[] = {{"/rv", "RuvoToken", false}, {"/rv2", "RuvoToken2", true}, {"/rvn", "PartnerToken", true}};
    for (const auto& c : cases) {
        const Response r = get(std::string(c.point) + "/page", alice);
        ASSERT_EQ(r.status, 200) << c.point << ": " << r.describe();
        const std::string token = cookieSent(r, c.cookie);
        ASSERT_FALSE(token.empty()) << c.point << ": " << r.body;
        EXPECT_EQ(tokenUser(token, c.version2), kDn) << c.point;
    }
    // The cache serves the same token again, also in a later second.
    const std::string first = cookieSent(get("/rv2/a", alice), "RuvoToken2");
    // The wait ends two clock seconds on: from 100 it runs until 102. An equal token is thus not
    // just the product of two requests within one second.
    const std::time_t then = std::time(nullptr);
    EXPECT_TRUE(jct_e2e::eventually([&] { return std::time(nullptr) > then + 1; }));
    EXPECT_EQ(cookieSent(get("/rv2/b", alice), "RuvoToken2"), first);

    EXPECT_THAT(log(), Not(HasSubstr(first.substr(0, 40))));
}

TEST_F(RuvoJctE2e, WithoutTheCacheEachSecondGetsANewToken) {
    addRuvoJunction("/rv2", keyFile_, true);
    ASSERT_TRUE(startDaemon()) << log();
    const std::string alice = login("alice", kPassword);
    const std::string first = cookieSent(get("/rv2/a", alice), "RuvoToken2");
    ASSERT_FALSE(first.empty());
    const std::time_t then = std::time(nullptr);
    EXPECT_TRUE(jct_e2e::eventually([&] { return std::time(nullptr) > then + 1; }));
    const std::string second = cookieSent(get("/rv2/b", alice), "RuvoToken2");
    EXPECT_NE(second, first);
    // An empty string would differ from the first token as well, so the second one is decoded to
    // show that it is a real token.
    EXPECT_EQ(tokenUser(second, true), kDn);
}

TEST_F(RuvoJctE2e, JunctionsWhoseTokensCannotBeMadeAreNotLoaded) {
    const std::string wrong = instance_.root() + "/wrong.kdb";
    const std::string tool = daemon_test::Instance::binary("web-runtime/authn/modules/ruvotoken/ruvokeyfile");
    // The file itself is sound, but the junction below is given kKeyPassword for it.
    kvtest::writeRuvoKeyFile(tool, instance_.root(), "wrong.kdb", "example", "another password");
    addRuvoJunction("/missing", instance_.root() + "/none.kdb", false);
    addRuvoJunction("/wrongpw", wrong, true);
    addRuvoJunction("/good", keyFile_, true);
    ASSERT_TRUE(startDaemon()) << log();
    // Code 1 belongs to the file that does not exist and code 4 to the wrong password. Waiting for
    // both messages ensures that the junctions have been tried before the requests below.
    EXPECT_TRUE(jct_e2e::eventually([&] {
        return log().find("Function ThirdPartyJunction - ruvo_read_key_file failed with errno 1") != std::string::npos &&
               log().find("Function ThirdPartyJunction - ruvo_read_key_file failed with errno 4") != std::string::npos;
    })) << log();
    EXPECT_NE(get("/missing/x").status, 200);
    EXPECT_NE(get("/wrongpw/x").status, 200);
    // A refused junction leaves its neighbours working.
    EXPECT_EQ(get("/good/x").status, 200);
}

TEST_F(RuvoJctE2e, ACacheEntryLifetimeBelowOneRefusesTheJunction) {
    instance_.set("ruvo-cache", "ruvo-cache-entry-lifetime", "0");
    // The key file and password are good, so the lifetime of 0 is the only ground for refusing the
    // junction.
    addRuvoJunction("/rv", keyFile_, true);
    ASSERT_TRUE(startDaemon()) << log();
    EXPECT_TRUE(jct_e2e::eventually([&] {
        return log().find("Configuration item '[ruvo-cache]ruvo-cache-entry-lifetime' has an invalid value '0'") !=
               std::string::npos;
    })) << log();
    EXPECT_NE(get("/rv/x").status, 200);
}

}  // namespace
