// Managed cookies: their settings read from the module's stanza, the
// virtual host's and [kvweb-plugins], and the cookies they put on the
// forwarded request and on the response, as the plug-in reads the answer.
#include <string>
#include <vector>

#include "module_fixture.h"
#include "pic_msgs.h"
#include "proxy_rig.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_managed_cookie_config.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_log_capture.h"

namespace zkntest {
namespace {

constexpr int kNames = ZKNManagedCookieConfig::kReadCookieNames;
constexpr int kAll = ZKNManagedCookieConfig::kReadUseSameCookie | ZKNManagedCookieConfig::kReadCookieForDomain |
                     ZKNManagedCookieConfig::kReadCookieNames;

class ManagedCookie : public ModuleTest {
protected:
    uint32_t configure(const std::string& stanzas, int flags) {
        load(stanzas + (stanzas.find("[www]") == std::string::npos ? "[www]\n" : ""));
        return config.initialize(&mgr, ZKNStringRef("mod"), ZKNStringRef("www"), flags);
    }
    /* A request over HTTP or HTTPS to the server of that name, with the
     * browser's Cookie header when given. */
    ProxyRig& request(bool secure, const std::string& server = "www.example.com", const std::string& cookies = "") {
        rigs.push_back(std::make_unique<ProxyRig>());
        ProxyRig& rig = *rigs.back();
        rig.plugin.server->name = server;
        rig.plugin.server->port = secure ? 443 : 80;
        rig.plugin.request.http = "GET / HTTP/1.1\r\nHost: " + server + "\r\n" +
                                  (cookies.empty() ? "" : "Cookie: " + cookies + "\r\n") +
                                  "If-None-Match: \"x\"\r\nIf-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n\r\n";
        if (secure) rig.secure("tls", false);
        rig.build();
        return rig;
    }
    /* The answer's Set-Cookie values and request lines. */
    static std::vector<std::string> setCookies(const std::vector<std::string>& commands) {
        std::vector<std::string> out;
        for (const std::string& c : commands) {
            const size_t at = c.find(" Set-Cookie: ");
            if (at != std::string::npos) out.push_back(c.substr(at + 13));
        }
        return out;
    }

    ZKNManagedCookieConfig config;
    std::vector<std::unique_ptr<ProxyRig>> rigs;
};

// The name by scheme, Secure over HTTPS unless one name serves both,
// Domain from the server's name when asked for, HttpOnly when configured.
TEST_F(ManagedCookie, NamesAndAttributesOfTheSetCookie) {
    struct Case {
        const char* what;
        const char* stanzas;
        bool secure;
        const char* server;
        const char* setCookie;
    } const cases[] = {
        {"plain HTTP", "[mod]\nhttp-cookie-name = H\nhttps-cookie-name = S\n", false, "www.example.test",
         "H=v; Path=/; SameSite=Lax"},
        {"HTTPS", "[mod]\nhttp-cookie-name = H\nhttps-cookie-name = S\n", true, "www.example.test",
         "S=v; Path=/; Secure; SameSite=Lax"},
        {"one name, no Secure", "[mod]\nuse-same-cookie = yes\nhttp-cookie-name = H\n", true, "www.example.test",
         "H=v; Path=/; SameSite=Lax"},
        {"domain of the server", "[mod]\ncookie-for-domain = true\nhttp-cookie-name = H\nhttps-cookie-name = S\n",
         false, "www.example.test", "H=v; Domain=.example.test; Path=/; SameSite=Lax"},
        {"a server name without a dot", "[mod]\ncookie-for-domain = true\nhttp-cookie-name = H\nhttps-cookie-name = S\n",
         false, "localhost", "H=v; Path=/; SameSite=Lax"},
        {"HttpOnly of the module", "[mod]\nhttponly-kvsarnik-cookies = true\nhttp-cookie-name = H\nhttps-cookie-name = S\n",
         false, "www.example.test", "H=v; Path=/; HttpOnly; SameSite=Lax"},
        {"HttpOnly of the host", "[mod]\nhttp-cookie-name = H\nhttps-cookie-name = S\n[www]\nhttponly-kvsarnik-cookies = yes\n",
         false, "www.example.test", "H=v; Path=/; HttpOnly; SameSite=Lax"},
        {"qualified stanza first",
         "[mod]\nhttp-cookie-name = H\nhttps-cookie-name = S\n[mod:www]\nhttp-cookie-name = Q\n", false,
         "www.example.test", "Q=v; Path=/; SameSite=Lax"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(configure(c.stanzas, kAll), 0u) << c.what;
        ProxyRig& rig = request(c.secure, c.server);
        ZKNManagedCookie cookie;
        EXPECT_EQ(cookie.initialize(rig.transaction.get(), &config, false), 0u) << c.what;
        cookie.setValue(ZKNStringRef("v"), true);
        ASSERT_EQ(cookie.send(false, true), 0u) << c.what;
        ASSERT_EQ(rig.transaction->finalize(), 0) << c.what;
        const std::vector<std::string> commands = rig.commands();
        EXPECT_EQ(setCookies(commands), std::vector<std::string>{c.setCookie}) << c.what;
        // A response that sets a cookie is answered in full.
        for (const char* header : {"If-None-Match", "If-Modified-Since", "If-Range", "If-Match", "If-Unmodified-Since"})
            EXPECT_NE(std::find(commands.begin(), commands.end(), std::to_string(zkn_req_remove_header) + " " + header),
                      commands.end())
                << c.what << " " << header;
        config.shutdown();
        mgr.shutdown();
    }
}

// The incoming cookie of the chosen name is read, its Domain reused; the
// forwarded request carries the cookie set on it.
TEST_F(ManagedCookie, TheIncomingCookieAndTheForwardedRequest) {
    ASSERT_EQ(configure("[mod]\ncookie-for-domain = yes\nhttp-cookie-name = H\nhttps-cookie-name = S\n", kAll), 0u);
    ProxyRig& rig = request(false, "www.example.test", "other=1; H=abc; $Domain=.example.org");
    ZKNManagedCookie cookie;
    ASSERT_EQ(cookie.initialize(rig.transaction.get(), &config, true), 0u);
    EXPECT_EQ(text(cookie.value()), "abc");
    EXPECT_EQ(text(cookie.domain()), ".example.org");
    ASSERT_EQ(cookie.send(true, true), 0u);
    ASSERT_EQ(rig.transaction->finalize(), 0);
    const std::vector<std::string> commands = rig.commands();
    EXPECT_EQ(setCookies(commands), std::vector<std::string>{"H=abc; Domain=.example.org; Path=/; SameSite=Lax"});
    bool forwarded = false;
    for (const std::string& c : commands)
        forwarded = forwarded || (c.rfind(std::to_string(zkn_req_set_header) + " Cookie: ", 0) == 0 &&
                                  c.find("H=abc") != std::string::npos);
    EXPECT_TRUE(forwarded) << testing::PrintToString(commands);

    ProxyRig& none = request(true);
    ZKNManagedCookie absent;
    EXPECT_EQ(absent.initialize(none.transaction.get(), &config, true), DVZIC0002E);
    EXPECT_EQ(text(absent.name()), "S");
    EXPECT_EQ(absent.value().getLen(), 0);
}

// Required names, defaults and the warnings about them, and a second
// initialisation.
TEST_F(ManagedCookie, SettingsTheirDefaultsAndTheirFailures) {
    LogCapture& log = LogCapture::get();
    EXPECT_EQ(configure("[mod]\n", kNames), DVZIC0220E);
    EXPECT_NE(log.textOf(DVZIC0211E).find("http-cookie-name"), std::string::npos) << log.textOf(DVZIC0211E);
    mgr.shutdown();
    log.clear();
    EXPECT_EQ(configure("[mod]\nhttp-cookie-name = H\n", kNames), DVZIC0220E) << "the HTTPS name is needed too";
    EXPECT_NE(log.textOf(DVZIC0211E).find("https-cookie-name"), std::string::npos) << log.textOf(DVZIC0211E);
    mgr.shutdown();
    log.clear();
    // Without the names' bit nothing is required; resend comes from the
    // host's stanza without a warning, HttpOnly from its default with one.
    ASSERT_EQ(configure("[www]\nresend-kvsarnik-cookies = yes\n", ZKNManagedCookieConfig::kReadUseSameCookie), 0u);
    EXPECT_TRUE(config.resend());
    EXPECT_FALSE(config.httpOnly());
    EXPECT_TRUE(config.httpCookieName().isEmpty());
    auto warned = [&](const std::string& key) {
        for (const std::string& t : log.textsOf(DVZIC0221W))
            if (t.find(" for " + key + " in stanza [mod]") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(warned("httponly-kvsarnik-cookies"));
    EXPECT_FALSE(warned("resend-kvsarnik-cookies"));
    EXPECT_TRUE(warned("use-same-cookie"));
    config.shutdown();
    mgr.shutdown();
    ASSERT_EQ(configure("[kvweb-plugins]\nweb-server = iis\n[mod]\nhttp-cookie-name = H\nhttps-cookie-name = S\n", kNames),
              0u);
    EXPECT_EQ(text(config.webServer()), "iis");
    EXPECT_EQ(config.initialize(&mgr, ZKNStringRef("mod"), ZKNStringRef("www"), kNames), DVZIC0015E);
    config.shutdown();
    EXPECT_EQ(config.initialize(&mgr, ZKNStringRef("mod"), ZKNStringRef("www"), kNames), 0u) << "after shutdown";
}

}  // namespace
}  // namespace zkntest
