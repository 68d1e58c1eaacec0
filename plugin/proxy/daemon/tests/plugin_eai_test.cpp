// Logging in through an external authentication application, end to end:
// kvsarnikd's external authentication module behind a real Apache, the
// application a python3 CGI program on the same server whose trigger page
// names the user in its response headers (whatever the test's query asks
// for), the "ext-auth-interface" mechanism of libxeaimod, and the
// authorization trace showing the credential the login built.
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

// The application: "step=login" is its login page; "step=auth" answers
// with a header for every "h_<name>=<value>" of the query (and every
// "b64_<name>=<base64 of the value>", a value the URL must not show), two cookies of
// its own and a body; "step=plain" likewise without cookies.
const char kApplication[] =
    "#!/usr/bin/python3\n"
    "import base64, os, sys, urllib.parse\n"
    "q = urllib.parse.parse_qsl(os.environ.get('QUERY_STRING', ''), keep_blank_values=True)\n"
    "step = dict(q).get('step', '')\n"
    "out = sys.stdout\n"
    "if step == 'login':\n"
    "    out.write('Content-Type: text/plain\\r\\n\\r\\napplication login page\\n')\n"
    "    sys.exit(0)\n"
    "for k, v in q:\n"
    "    if k.startswith('h_'):\n"
    "        out.write(k[2:] + ': ' + v + '\\r\\n')\n"
    "    if k.startswith('b64_'):\n"
    "        out.write(k[4:] + ': ' + base64.b64decode(v).decode() + '\\r\\n')\n"
    "if step == 'auth':\n"
    "    out.write('Set-Cookie: app-one=1; Path=/\\r\\n')\n"
    "    out.write('Set-Cookie: app-two=2; Path=/\\r\\n')\n"
    "out.write('X-App: yes\\r\\nContent-Type: text/plain\\r\\n\\r\\napplication body\\n')\n";

class PluginEAI : public LoginMethodTest {
protected:
    static std::string setup(const std::string& stanza) { return "[eai]\n" + stanza; }
    static constexpr const char* kStanza =
        "auth-url = /cgi-bin/eaiapp?step=login\n"
        "trigger-url = */cgi-bin/eaiapp?step=auth*\n"
        "trigger-url = */cgi-bin/eaiapp?step=plain*\n";

    Setup eaiSetup(const std::string& stanza) const {
        const ShippedConfig shipped;
        return {"eai = kvzkn-ext-auth-int-module\nsesscookie = kvzkn-sesscookie-module\n",
                "session = sesscookie\nauthentication = eai\npre-authzn = eai, acct-mgmt\npost-authzn = eai\n"
                "response = eai\n",
                "1 = eai\n", shipped.stanzas({"sesscookie"}) + setup(stanza),
                std::string("ext-auth-interface = ") + KV_XEAIMOD_MODULE + "\n"};
    }
    void startEAI(const std::string& stanza = kStanza) {
        traces = instance.root + "/var/kvsarnik/log/trace.log";
        setenv("KV_TRACE_LEVELS", "kvsarnik.azn=2,kvsarnik.module.eai=9", 1);
        setenv("KV_TRACE_FILE", traces.c_str(), 1);
        configure(eaiSetup(stanza));
        if (!HasFatalFailure()) {
            apache.addCGI("eaiapp", kApplication);
            ASSERT_EQ(instance.ctl({"acl", "create", "open-app"}), 0);
            ASSERT_EQ(instance.ctl({"acl", "set", "open-app", "any-other", "Tr"}), 0);
            ASSERT_EQ(instance.ctl({"acl", "set", "open-app", "unauthenticated", "Tr"}), 0);
            ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/cgi-bin/eaiapp", "open-app"}), 0);
            port = addProtectedHost();
            startDaemonAndApache();
        }
        unsetenv("KV_TRACE_LEVELS");
        unsetenv("KV_TRACE_FILE");
    }
    /* The application's trigger page answering with these headers. */
    zkntest::HttpResult trigger(const std::string& jar, const std::vector<std::pair<std::string, std::string>>& hdrs,
                                const std::string& step = "auth") {
        std::string query = "/cgi-bin/eaiapp?step=" + step;
        for (const auto& [name, value] : hdrs) query += "&h_" + name + "=" + encode(value);
        return ask(jar, query);
    }
    static std::string encode(const std::string& value) {
        std::string out;
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned char c : value) {
            if (isalnum(c) || c == '-' || c == '_' || c == '.') {
                out.push_back(static_cast<char>(c));
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }
    static std::string base64(const std::string& in) {
        static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < in.size(); i += 3) {
            const uint32_t n = (static_cast<unsigned char>(in[i]) << 16) |
                               (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                               (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
            out += table[(n >> 18) & 63];
            out += table[(n >> 12) & 63];
            out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
            out += i + 2 < in.size() ? table[n & 63] : '=';
        }
        return out;
    }
    static std::vector<std::string> cookies(const zkntest::HttpResult& r) {
        std::vector<std::string> all;
        auto [from, to] = r.headers.equal_range("set-cookie");
        for (auto it = from; it != to; ++it) all.push_back(it->second);
        return all;
    }
    static bool hasCookie(const zkntest::HttpResult& r, const std::string& start) {
        for (const std::string& c : cookies(r))
            if (c.rfind(start, 0) == 0) return true;
        return false;
    }
    /* A protected request sends the browser to the application; its
     * trigger page with these headers logs the user in. */
    zkntest::HttpResult logIn(const std::string& jar, const std::vector<std::pair<std::string, std::string>>& hdrs) {
        const zkntest::HttpResult first = ask(jar, "/closed/index.html");
        EXPECT_EQ(first.status, 302) << first.body << diagnostics();
        EXPECT_EQ(first.header("location"), url("/cgi-bin/eaiapp?step=login")) << diagnostics();
        return trigger(jar, hdrs);
    }
    std::string logs() { return readFile(instance.daemonErr) + readFile(instance.messageLog()); }
    void expectRefused(const std::string& stanza, const std::vector<std::string>& expected) {
        ASSERT_NO_FATAL_FAILURE(configure(eaiSetup(stanza)));
        instance.startDaemon();
        EXPECT_FALSE(instance.waitRunning());
        const std::string err = logs();
        for (const std::string& text : expected) EXPECT_NE(err.find(text), std::string::npos) << text << err;
    }

    std::string traces;
};

// The remembered request, the application's answer turned into the
// redirect back (its cookies kept, its body not), the next request served
// as alice with the attribute the application named.
TEST_F(PluginEAI, TheApplicationsHeadersLogTheUserIn) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string browser = jar("alice");
    const zkntest::HttpResult answer =
        logIn(browser, {{"dv-eai-user-id", "alice"}, {"dv-eai-xatts", "dept"}, {"dept", "eng"}});
    EXPECT_EQ(answer.status, 302) << answer.body << diagnostics();
    EXPECT_EQ(answer.header("location"), url("/closed/index.html"));
    EXPECT_TRUE(hasCookie(answer, "app-one=1")) << answer.body;
    EXPECT_TRUE(hasCookie(answer, "app-two=2"));
    EXPECT_EQ(answer.body.find("application body"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.header("x-app"), "") << "only the application's cookies go with the redirect";

    const zkntest::HttpResult page = ask(browser, "/closed/index.html");
    EXPECT_EQ(page.body, "closed page\n") << page.status << diagnostics();
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
    EXPECT_EQ(lines(audit("zkn.protected.authn.eai.successful")), 1u) << allAudit();
    const std::string trace = readFile(traces);
    EXPECT_NE(trace.find("dept = eng"), std::string::npos) << "the credential carries the attribute";
    EXPECT_EQ(helpUser(ask(jar("other"), "/qzrvhelp")), "") << "another browser is nobody";
}

// With "use-redirect-url-first" the application's redirect header wins
// over the remembered request; without it the remembered request does.
TEST_F(PluginEAI, TheRedirectHeaderWhenItComesFirst) {
    ASSERT_NO_FATAL_FAILURE(startEAI(std::string(kStanza) + "use-redirect-url-first = true\n"));
    const std::string browser = jar("redirected");
    const zkntest::HttpResult answer =
        logIn(browser, {{"dv-eai-user-id", "alice"}, {"dv-eai-redir-url", url("/open/index.html")}});
    EXPECT_EQ(answer.status, 302) << answer.body << diagnostics();
    EXPECT_EQ(answer.header("location"), url("/open/index.html"));
    EXPECT_TRUE(hasCookie(answer, "app-one=1"));
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "alice");
}

TEST_F(PluginEAI, TheRememberedRequestWinsByDefault) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const zkntest::HttpResult answer =
        logIn(jar("back"), {{"dv-eai-user-id", "alice"}, {"dv-eai-redir-url", url("/open/index.html")}});
    EXPECT_EQ(answer.header("location"), url("/closed/index.html")) << answer.status << diagnostics();
}

// An application page reached without a remembered request: the standard
// login success page, and the next request is served as the user.
TEST_F(PluginEAI, WithoutARememberedRequestTheLoginSuccessPage) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string browser = jar("direct");
    // The application's own login page, open to everyone: no request is
    // remembered.
    EXPECT_EQ(ask(browser, "/cgi-bin/eaiapp?step=login").body, "application login page\n") << diagnostics();
    const zkntest::HttpResult answer = trigger(browser, {{"dv-eai-user-id", "carol"}});
    EXPECT_EQ(answer.status, 200) << answer.body << diagnostics();
    EXPECT_EQ(answer.body.find("application body"), std::string::npos) << answer.body;
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "carol") << diagnostics();
}

// A remembered POST goes through the login and reaches the application
// with its body after the marked redirect.
TEST_F(PluginEAI, ARememberedPostIsReplayedWithItsBody) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string browser = jar("poster");
    const zkntest::HttpResult first = post(browser, "/cgi-bin/echo?x=1", {"item=book", "count=2"});
    ASSERT_EQ(first.status, 302) << first.body << diagnostics();
    EXPECT_EQ(first.header("location"), url("/cgi-bin/eaiapp?step=login"));
    const zkntest::HttpResult answer = trigger(browser, {{"dv-eai-user-id", "bob"}});
    ASSERT_EQ(answer.status, 302) << answer.body << diagnostics();
    EXPECT_EQ(answer.header("location"), url("/cgi-bin/echo?ext-svc-auth-redirect"));
    const zkntest::HttpResult replayed = ask(browser, answer.header("location"));
    EXPECT_NE(replayed.body.find("method=POST\n"), std::string::npos) << replayed.body << diagnostics();
    EXPECT_NE(replayed.body.find("query=x=1\n"), std::string::npos) << replayed.body;
    EXPECT_NE(replayed.body.find("body=item=book&count=2"), std::string::npos) << replayed.body;
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "bob");
}

// A body longer than "max-cached-http-body" (2000 here) is not kept: the
// login is warned about and ends at the remembered URL without a replay.
TEST_F(PluginEAI, ABodyTooLongToKeepIsNotReplayed) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string browser = jar("long");
    const zkntest::HttpResult first = post(browser, "/cgi-bin/echo?x=1", {"item=" + std::string(2100, 'b')});
    ASSERT_EQ(first.status, 302) << first.body << diagnostics();
    const zkntest::HttpResult answer = trigger(browser, {{"dv-eai-user-id", "bob"}});
    EXPECT_EQ(answer.header("location"), url("/cgi-bin/echo?x=1")) << answer.status << diagnostics();
    EXPECT_NE(logs().find("DVZIC1115W"), std::string::npos) << logs();
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "bob");
}

// The level and lifetime headers as the module reads them; a missing
// attribute header is warned about and the login goes on.
TEST_F(PluginEAI, LevelLifetimeAndAttributeHeaders) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        int loggedIn;  // 1 yes, 0 no, -1 either (the credential may be in the session already)
        const char* logged;  // a message the daemon writes, "" for none
    };
    const std::vector<Case> cases = {
        {"level 2", {{"dv-eai-auth-level", "2"}}, 1, ""},
        {"level abc", {{"dv-eai-auth-level", "abc"}}, 0, "DVZIC1071W"},
        {"level 0", {{"dv-eai-auth-level", "0"}}, 0, "DVZIC1071W"},
        {"lifetime 3600",
         {{"dv-eai-xatts", "dv_eai_xattr_session_lifetime"}, {"dv_eai_xattr_session_lifetime", "3600"}},
         1,
         ""},
        {"lifetime 3600s",
         {{"dv-eai-xatts", "dv_eai_xattr_session_lifetime"}, {"dv_eai_xattr_session_lifetime", "3600s"}},
         -1,
         "DVZIC1070W"},
        {"missing attribute header", {{"dv-eai-xatts", "dept, room"}, {"dept", "ops"}}, 1, "DVZIC1046W"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string browser = jar("case" + std::to_string(++n));
        std::vector<std::pair<std::string, std::string>> headers = {{"dv-eai-user-id", "carol"}};
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        const zkntest::HttpResult answer = logIn(browser, headers);
        const zkntest::HttpResult page = ask(browser, "/closed/index.html");
        if (c.loggedIn >= 0) {
            EXPECT_EQ(page.body == "closed page\n", c.loggedIn == 1)
                << c.what << ": " << answer.status << " " << page.body << diagnostics();
        }
        if (*c.logged != '\0') {
            EXPECT_NE(logs().find(c.logged), std::string::npos) << c.what << logs();
        }
    }
    const std::string trace = readFile(traces);
    EXPECT_NE(trace.find("AUTHENTICATION_LEVEL = 2"), std::string::npos) << "the level header's value";
    const std::string all = logs();
    EXPECT_NE(all.find("(room)"), std::string::npos) << all;
    EXPECT_NE(all.find("3600s"), std::string::npos) << all;
}

// A privilege attribute certificate whose MAC does not verify logs nobody
// in, is audited as a failure, and its value never reaches the trace.
TEST_F(PluginEAI, AForgedCertificateLogsNobodyInAndIsNeverTraced) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string browser = jar("forger");
    const std::string forged = "v1 user=alice mac=0123456789abcdef-secret-mac";
    const zkntest::HttpResult first = ask(browser, "/closed/index.html");
    ASSERT_EQ(first.status, 302) << diagnostics();
    const zkntest::HttpResult answer =
        ask(browser, "/cgi-bin/eaiapp?step=auth&h_dv-eai-user-id=alice&b64_dv-eai-pac=" + encode(base64(forged)));
    EXPECT_NE(answer.status, 302) << answer.body;
    EXPECT_NE(ask(browser, "/closed/index.html").body, "closed page\n");
    EXPECT_EQ(helpUser(ask(browser, "/qzrvhelp")), "");
    const std::string failures = audit("zkn.protected.authn.eai.unsuccessful");
    EXPECT_EQ(lines(failures), 1u) << allAudit();
    EXPECT_NE(failures.find("unknown"), std::string::npos) << failures;
    // The module's own trace lines (the test's request line carries the
    // value in its query, as the application's pages here take it).
    std::string moduleTrace;
    std::istringstream all(readFile(traces));
    for (std::string line; std::getline(all, line);)
        if (line.find("kvsarnik.module.eai") != std::string::npos) moduleTrace += line + "\n";
    EXPECT_NE(moduleTrace.find("dv-eai-pac = <hidden>"), std::string::npos) << moduleTrace;
    EXPECT_NE(moduleTrace.find("dv-eai-user-id = alice"), std::string::npos) << moduleTrace;
    EXPECT_EQ(moduleTrace.find("secret-mac"), std::string::npos) << "the certificate is a credential";
}

// A trigger response without identity passes through (less the server
// task); "terminate session <id>" ends that session, an unknown one gives
// DVZIC0384E.
TEST_F(PluginEAI, TheServerTaskEndsASession) {
    ASSERT_NO_FATAL_FAILURE(startEAI());
    const std::string alice = jar("alice");
    ASSERT_EQ(logIn(alice, {{"dv-eai-user-id", "alice"}}).status, 302) << diagnostics();
    ASSERT_EQ(helpUser(ask(alice, "/qzrvhelp")), "alice");
    // The session's identifier as the audit record names it.
    const std::string record = audit("zkn.protected.authn.eai.successful");
    const std::string key = "dvtrc sessionid";
    size_t at = record.find(key);
    ASSERT_NE(at, std::string::npos) << record;
    at = record.find_first_not_of(" =:\"", at + key.size());
    const std::string id = record.substr(at, record.find_first_of("\" ,;\n}", at) - at);
    ASSERT_NE(id.find('_'), std::string::npos) << record;

    const std::string admin = jar("admin");
    ask(admin, "/closed/index.html");  // a session of its own
    const zkntest::HttpResult unknown =
        trigger(admin, {{"dv-eai-server-task", "terminate session x_NoSuchSession"}}, "plain");
    EXPECT_NE(unknown.status, 200) << unknown.body;
    const std::string said = logs() + diagnostics();
    EXPECT_TRUE(said.find("DVZIC0384E") != std::string::npos || said.find("0x35f02180") != std::string::npos)
        << said;
    EXPECT_EQ(helpUser(ask(alice, "/qzrvhelp")), "alice");

    const zkntest::HttpResult passed =
        trigger(admin, {{"dv-eai-server-task", "Terminate session " + id}}, "plain");
    EXPECT_EQ(passed.body, "application body\n") << "a command in other letter case is ignored";
    EXPECT_EQ(helpUser(ask(alice, "/qzrvhelp")), "alice");
    const zkntest::HttpResult ended = trigger(admin, {{"dv-eai-server-task", "terminate session " + id}}, "plain");
    EXPECT_EQ(ended.status, 200) << ended.body << diagnostics();
    EXPECT_EQ(ended.body, "application body\n");
    EXPECT_EQ(ended.header("x-app"), "yes");
    EXPECT_EQ(ended.header("dv-eai-server-task"), "");
    EXPECT_EQ(helpUser(ask(alice, "/qzrvhelp")), "") << "the session is gone";
}

// Without "auth-url" or "trigger-url", or with an "auth-url" that is a
// page name, the daemon does not start and says why.
TEST_F(PluginEAI, WithoutTheAuthURLTheDaemonRefusesToStart) {
    expectRefused("trigger-url = */x*\n", {"DVZIC0211E", "auth-url", "DVZIC0214E"});
}
TEST_F(PluginEAI, WithoutATriggerURLTheDaemonRefusesToStart) {
    expectRefused("auth-url = /login\n", {"DVZIC0211E", "trigger-url", "DVZIC0214E"});
}
TEST_F(PluginEAI, AnAuthURLWithoutSlashIsRefused) {
    expectRefused("auth-url = login.html\ntrigger-url = */x*\n", {"DVZIC0795E", "DVZIC0053E"});
}

}  // namespace
}  // namespace kvsarnikd_test
