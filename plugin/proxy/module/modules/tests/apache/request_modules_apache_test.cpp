// The request-processing module libraries end to end: kvsarnikd behind a
// real Apache httpd with the glue module, a policy store made by policyctl,
// and a CGI script that echoes what the application receives. The
// identities, groups and credential in identity headers, the credential's
// attributes the policy names as tag/value headers, the user in Apache's
// access log, dynamic URLs, boolean rules with the request data they ask
// for, the identity of a trusted agent's user, and a back end behind
// mod_proxy that never gets the client's own identity headers.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"
#include "jct_e2e_support.h"
#include "login_method_test.h"

namespace kvsarnikd_test {
namespace {

const char kAlicePassword[] = "alice-Pass-1";

class RequestModules : public LoginMethodTest {
protected:
    /* The shipped forms login and session cookie, and the request modules
     * the test names: more [modules] lines, more module lists of the host,
     * their stanzas; the store commands run before the daemon starts (it
     * reads the store as its own account); the authorization server's name
     * and the levels and mechanisms when the test needs them. */
    void startWith(const std::string& modules, const std::string& lists, const std::string& stanzas,
                   const std::vector<std::vector<std::string>>& store = {}, const std::string& serverName = "",
                   const std::string& levels = "1 = forms\n", const std::string& mechanisms = "") {
        const ShippedConfig shipped;
        ASSERT_NO_FATAL_FAILURE(configure({"forms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n" + modules,
                                           lists, levels, shipped.stanzas({"forms", "sesscookie"}) + stanzas,
                                           mechanisms}));
        for (const auto& args : store) ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        if (!serverName.empty()) {
            // The authorization server's name belongs in the one
            // [aznapi-configuration] stanza the configuration has.
            std::string text = readFile(instance.conf);
            const std::string stanza = "[aznapi-configuration]\n";
            const size_t at = text.find(stanza);
            ASSERT_NE(at, std::string::npos);
            text.insert(at + stanza.size(), "azn-server-name = " + serverName + "\n");
            instance.writeConf(text);
        }
        port = addProtectedHost();
        if (alsoIPv6) {
            // The same host on the IPv6 loopback address.
            ipv6Port = kvtest::free_port();
            apache.addListenOn("[::1]", ipv6Port);
            apache.addVirtualHost("<VirtualHost [::1]:" + std::to_string(ipv6Port) +
                                  ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        }
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    /* alice (or another user) logs in with the form of the login page. */
    void logIn(const std::string& who, const std::string& user = "alice", const std::string& password = kAlicePassword) {
        const zkntest::HttpResult in =
            post(jar(who), "/qzrvlogin.form", {"username=" + user, "password=" + password});
        ASSERT_EQ(in.status, 200) << in.body << diagnostics();
    }
    /* A CGI variable the echo printed ("<none>" without it). */
    static std::string echoed(const zkntest::HttpResult& r, const std::string& variable) {
        const std::string key = "\n" + variable + "=";
        const std::string body = "\n" + r.body;
        const size_t at = body.find(key);
        if (at == std::string::npos) return "<none>";
        const size_t from = at + key.size();
        return body.substr(from, body.find('\n', from) - from);
    }
    /* What "policyctl cred export" prints for the user: the credential as
     * cooperating servers exchange it. */
    std::string exportedCredential(const std::string& user) const {
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        const std::string command = std::string(binaries != nullptr ? binaries : ".") +
                                    "/platform/azn/policyctl/policyctl --store '" + instance.store +
                                    "' cred export " + user;
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    /* Forged identity headers through a host with these module lines (and
     * whether they generate the proxy's own) to a back end behind
     * mod_proxy. */
    void expectNoForgedIdentity(const std::string& modules, const std::string& lists, const std::string& stanzas,
                                bool generates);
    /* Whether startWith adds a listener on ::1 too, and its port. */
    bool alsoIPv6 = false;
    int ipv6Port = 0;
    /* The user fields (the third word) of Apache's access log, in order. */
    std::vector<std::string> loggedUsers() const {
        std::vector<std::string> users;
        std::ifstream in(apache.accessLog());
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string host, ident, user;
            words >> host >> ident >> user;
            users.push_back(user);
        }
        return users;
    }
};

// "generate = all": the application receives the user, the groups, the
// credential, the addresses and the server name, never the client's own
// identity headers; the access log names the user.
TEST_F(RequestModules, TheApplicationReceivesTheIdentity) {
    ASSERT_NO_FATAL_FAILURE(startWith(
        "yt-headers = kvzkn-yt-headers-module\nweblog = kvzkn-web-log-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms, yt-headers\n"
        "transaction = weblog\n",
        "[yt-headers]\ngenerate = all\nuse-utf8 = yes\n[weblog]\n",
        {{"group", "add", "a"}, {"group", "add", "b"}, {"group", "member", "a", "alice"},
         {"group", "member", "b", "alice"}},
        "identity-test"));
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    const zkntest::HttpResult r =
        ask(jar("alice"), "/cgi-bin/echo", {"yt-user: mallory", "yt-groups: \"admins\"", "yt-server-name: forged"});
    ASSERT_EQ(r.status, 200) << r.body << diagnostics();
    EXPECT_EQ(echoed(r, "HTTP_YT_USER"), "alice") << r.body;
    EXPECT_EQ(echoed(r, "HTTP_YT_GROUPS"), "\"a\",\"b\"");
    EXPECT_EQ(echoed(r, "HTTP_YT_REMOTE_ADDRESS"), "127.0.0.1");
    EXPECT_EQ(echoed(r, "HTTP_YT_REMOTE_ADDRESS_IPV6"), "::ffff:127.0.0.1");
    EXPECT_EQ(echoed(r, "HTTP_YT_SERVER_NAME"), "identity-test");
    EXPECT_EQ(echoed(r, "HTTP_YT_CREDS").rfind("Version=1, ", 0), 0u) << r.body;
    EXPECT_NE(echoed(r, "HTTP_YT_USER_L"), "<none>");
    const std::vector<std::string> users = loggedUsers();
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users.back(), "alice");
    // bob has no groups: an empty header.
    ASSERT_NO_FATAL_FAILURE(logIn("bob", "bob", "bob-Pass-1"));
    const zkntest::HttpResult b = ask(jar("bob"), "/cgi-bin/echo");
    EXPECT_EQ(echoed(b, "HTTP_YT_GROUPS"), "") << b.body;
}

// The application learns the client's address as it connected, over IPv4
// and IPv6, before the login and after it; before it, every header that
// names the user says "Unauthenticated" (the unauthenticated credential has
// no user's name), as vortaned says it.
TEST_F(RequestModules, AnonymousAndLoggedInClientsOverIPv4AndIPv6) {
    alsoIPv6 = true;
    ASSERT_NO_FATAL_FAILURE(startWith(
        "yt-headers = kvzkn-yt-headers-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms, yt-headers\n",
        "[yt-headers]\ngenerate = all\nuse-utf8 = yes\n",
        {{"acl", "create", "open-page"},
         {"acl", "set", "open-page", "unauthenticated", "Tr"},
         {"acl", "set", "open-page", "any-other", "Tr"},
         {"acl", "attach", "/KVSarnik/protected/cgi-bin/echo", "open-page"}},
        "identity-test"));
    const struct {
        const char* family;
        std::string base;
        const char* v4;
        const char* v6;
    } clients[] = {
        {"IPv4", url(""), "127.0.0.1", "::ffff:127.0.0.1"},
        {"IPv6", "http://[::1]:" + std::to_string(ipv6Port), "<none>", "::1"},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.family);
        const zkntest::HttpResult anonymous = ask("", c.base + "/cgi-bin/echo");
        ASSERT_EQ(anonymous.status, 200) << anonymous.body << diagnostics();
        EXPECT_EQ(echoed(anonymous, "HTTP_YT_USER"), "Unauthenticated") << anonymous.body;
        EXPECT_EQ(echoed(anonymous, "HTTP_YT_USER_L"), "Unauthenticated") << anonymous.body;
        EXPECT_EQ(echoed(anonymous, "HTTP_YT_GROUPS"), "Unauthenticated") << anonymous.body;
        EXPECT_EQ(echoed(anonymous, "HTTP_YT_REMOTE_ADDRESS"), c.v4) << anonymous.body;
        EXPECT_EQ(echoed(anonymous, "HTTP_YT_REMOTE_ADDRESS_IPV6"), c.v6) << anonymous.body;

        const std::string browser = jar(std::string("alice-") + c.family);
        const zkntest::HttpResult in = post(browser, c.base + "/qzrvlogin.form",
                                            {"username=alice", std::string("password=") + kAlicePassword});
        ASSERT_EQ(in.status, 200) << in.body << diagnostics();
        const zkntest::HttpResult asAlice = ask(browser, c.base + "/cgi-bin/echo");
        ASSERT_EQ(asAlice.status, 200) << asAlice.body << diagnostics();
        EXPECT_EQ(echoed(asAlice, "HTTP_YT_USER"), "alice") << asAlice.body;
        EXPECT_EQ(echoed(asAlice, "HTTP_YT_REMOTE_ADDRESS"), c.v4) << asAlice.body;
        EXPECT_EQ(echoed(asAlice, "HTTP_YT_REMOTE_ADDRESS_IPV6"), c.v6) << asAlice.body;
    }
}

// The client's copies of the identity headers, in every spelling a back end
// reads as one (letter case, "_" for "-", the segment headers of a long
// value), never reach an application behind the web server, whichever
// identity modules the host runs; the proxy's own reach it once, and other
// headers as sent. The back end is the echo server behind mod_proxy, which
// answers with the header lines it received (a CGI script never sees a
// name holding "_": Apache leaves those out of its variables).
void RequestModules::expectNoForgedIdentity(const std::string& modules, const std::string& lists,
                                            const std::string& stanzas, bool generates) {
    std::vector<std::string> forged = {
        "yt-user", "yt_user", "YT-User", "Yt_User", "yt-user-l", "YT_USER_L", "yt-groups", "yt_groups",
        "yt-creds", "Yt_Creds", "yt-remote-address", "yt_remote_address", "yt-remote-address-ipv6",
        "YT_Remote_Address_IPv6", "yt-ssl-jct", "yt_ssl_jct", "yt-user-segments", "YT_USER_SEGMENTS", "yt-user-1",
        "yt_user_2", "yt-groups-3", "yt-server-name", "yt_server_name", "YT-Server-Name-2"};
    // The server-name header under a name of the host's own carries
    // identity only where the module writes it.
    std::vector<std::string> headers = {"x-custom: kept-1", "yt-other: kept-2"};
    for (const char* name : {"x-azn-server", "X_Azn_Server"}) {
        if (generates)
            forged.push_back(name);
        else
            headers.push_back(std::string(name) + ": kept-3");
    }
    jct_e2e::Backend backend(instance.root + "/work", "app");
    ASSERT_TRUE(backend.start()) << backend.errors();
    apache.addModule("proxy");
    apache.addModule("proxy_http");
    apache.addDirectives("ProxyPass /app/ http://127.0.0.1:" + std::to_string(backend.port()) + "/app/");
    ASSERT_NO_FATAL_FAILURE(startWith(modules, lists, stanzas,
                                      {{"acl", "attach", "/KVSarnik/protected/app", "closed-page"}},
                                      generates ? "identity-test" : ""));
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    for (size_t i = 0; i < forged.size(); ++i) headers.push_back(forged[i] + ": forged-" + std::to_string(i));
    const zkntest::HttpResult r = ask(jar("alice"), "/app/page", headers);
    ASSERT_EQ(r.status, 200) << r.body << diagnostics();
    ASSERT_NE(r.body.find("GET /app/page"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("forged-"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("x-custom: kept-1"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("yt-other: kept-2"), std::string::npos) << "not an identity header: " << r.body;
    if (!generates) EXPECT_NE(r.body.find("X_Azn_Server: kept-3"), std::string::npos) << r.body;
    const auto count = [&](const std::string& wanted) {
        size_t n = 0;
        std::istringstream lines(r.body);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            n += line == wanted;
        }
        return n;
    };
    EXPECT_EQ(count("yt-user: alice"), generates ? 1u : 0u) << r.body;
    EXPECT_EQ(count("x-azn-server: identity-test"), generates ? 1u : 0u) << r.body;
    apache.stop();
}

TEST_F(RequestModules, NoForgedIdentityReachesTheApplicationWithoutTheIdentityModule) {
    expectNoForgedIdentity("", "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\n"
                               "post-authzn = forms\n",
                           "", false);
}

TEST_F(RequestModules, NoForgedIdentityReachesTheApplicationBesideTheGeneratedOnes) {
    expectNoForgedIdentity(
        "yt-headers = kvzkn-yt-headers-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms, yt-headers\n",
        "[yt-headers]\ngenerate = all\nserver-name-header = x-azn-server\nuse-utf8 = yes\n", true);
}

// The access log's user by format: "%u" the user, "-" for an anonymous
// request, a name holding "%" as written.
TEST_F(RequestModules, TheWebLogUser) {
    const std::string pw = instance.root + "/pct.pw";
    std::ofstream(pw) << "Pct-Pass-1\n";
    ASSERT_NO_FATAL_FAILURE(startWith(
        "weblog = kvzkn-web-log-module\nunauth = kvzkn-unauth-module\n",
        "session = sesscookie\nauthentication = unauth, forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms\n"
        "transaction = weblog\n",
        "[weblog]\nformat-string = %u\n", {{"user", "add", "a%wb", "--password-file", pw}}));
    ask(jar("anonymous"), "/open/index.html");
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    ask(jar("alice"), "/closed/index.html");
    ASSERT_NO_FATAL_FAILURE(logIn("pct", "a%wb", "Pct-Pass-1"));
    ask(jar("pct"), "/closed/index.html");
    const std::vector<std::string> users = loggedUsers();
    ASSERT_GE(users.size(), 3u);
    EXPECT_EQ(users.front(), "-");
    EXPECT_NE(std::find(users.begin(), users.end(), "alice"), users.end());
    EXPECT_EQ(users.back(), "a%wb") << readFile(apache.accessLog());
}

// The credential's attribute the policy names, as the header it names,
// URI-encoded; the client's copy goes.
TEST_F(RequestModules, TagValueHeaders) {
    const std::string etc = instance.root + "/opt/Quellmark/etc";
    std::filesystem::create_directories(etc);
    std::ofstream(etc + "/kv.conf") << "[ldap-ext-cred-tags-41]\nemail = mail\n";
    ASSERT_NO_FATAL_FAILURE(startWith(
        "tag-value = kvzkn-tag-value-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt\npost-authzn = forms, tag-value\n"
        "tag-value-prefix = tagvalue_\n",
        "[tag-value]\nuse-utf8 = yes\nuse-uri-encoding = yes\n",
        {{"account", "alice", "--attribute", "mail=alice@example.com"},
         {"pop", "create", "tv", "--attribute", "HTTP-Tag-Value=email=x-email"},
         {"pop", "attach", "/KVSarnik/protected", "tv"}}));
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    const zkntest::HttpResult r = ask(jar("alice"), "/cgi-bin/echo", {"x-email: forged@example.com"});
    EXPECT_EQ(echoed(r, "HTTP_X_EMAIL"), "alice%40example.com") << r.body << diagnostics();
    const zkntest::HttpResult anonymous = ask(jar("nobody"), "/open/index.html", {"x-email: forged@example.com"});
    EXPECT_EQ(anonymous.status, 200);
}

// "/reports/secret = /app/report\?*" and an ACL refusing alice there: the
// URL with a query is decided on the configured object.
TEST_F(RequestModules, DynamicURLs) {
    ASSERT_NO_FATAL_FAILURE(startWith(
        "dynurl = kvzkn-dynurl-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt, dynurl\npost-authzn = forms\n",
        "[dynurl]\n/reports/secret = /app/report\\?*\n",
        {{"acl", "attach", "/KVSarnik/protected/app", "closed-page"},
         {"acl", "create", "no-alice"}, {"acl", "set", "no-alice", "user", "alice", "T"},
         {"acl", "set", "no-alice", "any-other", "Tr"}, {"acl", "set", "no-alice", "unauthenticated", "T"},
         {"acl", "attach", "/KVSarnik/protected/reports/secret", "no-alice"}}));
    apache.addDocument("app/report", "the report\n");
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    EXPECT_EQ(ask(jar("alice"), "/app/report?id=1").status, 403);
    const zkntest::HttpResult plain = ask(jar("alice"), "/app/report");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "the report\n");
}

// The dynamic-URL objects as the administrator sees them through
// "policyctl server objects", merged with the document tree's (a rule's
// container is the tree's directory; its object a leaf), and an
// ACL attached to the listed object after the start decides that URL's
// requests from the next policy reload on.
TEST_F(RequestModules, DynamicURLObjectsListedAndAttachedThroughTheServer) {
    // The administration service's library, where the daemon loads it.
    ASSERT_TRUE(zkntest::installModuleLibraries(instance.root));
    ASSERT_NO_FATAL_FAILURE(startWith("dynurl = kvzkn-dynurl-module\n",
                                      "session = sesscookie\nauthentication = forms\npre-authzn = "
                                      "forms, acct-mgmt, dynurl\npost-authzn = forms\n"
                                      "web-server = apache\n",
                                      "[dynurl]\n/reports/secret = /app/report\\?*\n"
                                      "[apache:/KVSarnik/protected]\ndoc-root = " +
                                          apache.docRoot() + "\n",
                                      {{"acl", "create", "branch-admin"},
                                       {"acl", "set", "branch-admin", "group", "yt-admin", "TsrRl"},
                                       {"acl", "set", "branch-admin", "any-other", "Tr"},
                                       {"acl", "set", "branch-admin", "unauthenticated", "Tr"},
                                       {"acl", "attach", "/KVSarnik/protected", "branch-admin"},
                                       {"acl", "create", "no-alice"},
                                       {"acl", "set", "no-alice", "user", "alice", "T"},
                                       {"acl", "set", "no-alice", "any-other", "Tr"},
                                       {"acl", "set", "no-alice", "unauthenticated", "T"}},
                                      "objects-test"));
    apache.addDocument("app/report", "the report\n");
    // The document tree has the directory too: listing a path asks the
    // web server's tree as well as the rules.
    apache.addDocument("reports/index.html", "reports\n");
    // The administrator's password file, read by policyctl run as the
    // daemon's account.
    const zkntest::TestAccount& account = zkntest::test_account();
    if (account.root)
        ASSERT_EQ(chown((instance.root + "/work/admin.pw").c_str(), account.uid, account.gid), 0);
    const auto objects = [&](const std::string& path) {
        const char* binaries = getenv("KV_TEST_BINARY_DIR");
        return runAsDaemonAccount(
            instance,
            {std::string(binaries != nullptr ? binaries : ".") +
                 "/platform/azn/policyctl/policyctl",
             "--store", instance.store, "server", "objects", "--admin", "yt_admin",
             "--password-file", instance.root + "/work/admin.pw", "objects-test", path},
            path.substr(path.rfind('/') + 1));
    };
    const Outcome branch = objects("/KVSarnik/protected");
    EXPECT_EQ(branch.exitCode, 0) << branch.out << branch.err << diagnostics();
    EXPECT_NE(branch.out.find("/KVSarnik/protected/reports\t4\tattachable\t"), std::string::npos)
        << branch.out;
    const Outcome below = objects("/KVSarnik/protected/reports");
    EXPECT_NE(below.out.find("/KVSarnik/protected/reports/secret\t2\tattachable\t"),
              std::string::npos)
        << below.out << below.err;
    EXPECT_NE(below.out.find("/KVSarnik/protected/reports/index.html\t2\tattachable\tFile"),
              std::string::npos);

    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    EXPECT_EQ(ask(jar("alice"), "/app/report?id=1").status, 200) << "no ACL of its own yet";
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/reports/secret", "no-alice"}), 0);
    // The daemon reloads the policy within its refresh interval.
    bool refused = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !refused && std::chrono::steady_clock::now() < deadline;) {
        refused = ask(jar("alice"), "/app/report?id=1").status == 403;
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(refused) << diagnostics();
    EXPECT_EQ(ask(jar("alice"), "/app/report").status, 200)
        << "the URL without a query keeps its own object";
}

// Boolean rules: a query argument decides; a form field makes the daemon ask
// the web server for the POST's body first; the service's redirect goes to
// the browser; the failure reason passed on lets the request through.
TEST_F(RequestModules, BooleanRules) {
    const char* plugin = KX_REQAUTHZ_TEST_PLUGIN;
    ASSERT_NO_FATAL_FAILURE(startWith(
        "boolean-rules = kvzkn-boolean-rules-module\n",
        "session = sesscookie\nauthentication = forms\npre-authzn = forms, acct-mgmt, boolean-rules\n"
        "post-authzn = forms, boolean-rules\n",
        "[boolean-rules]\npass-on-rule-failure-reason = no\n[aznapi-authzn-services]\nreqauthz = " +
            std::string(plugin) + "\n",
        {{"rule", "create", "by-query", "--require", "DVKX_qs_dept", "--match", "DVKX_qs_dept=eng", "--reason",
          "not engineering"},
         {"rule", "create", "by-form", "--require", "DVKX_pb_dept", "--match", "DVKX_pb_dept=eng"},
         {"pop", "create", "query", "--rule", "by-query"},
         {"pop", "create", "form", "--rule", "by-form"},
         {"pop", "create", "svc", "--authzn-service", "reqauthz"},
         {"pop", "attach", "/KVSarnik/protected/cgi-bin/echo", "query"},
         {"pop", "attach", "/KVSarnik/protected/cgi-bin/formecho", "form"},
         {"pop", "attach", "/KVSarnik/protected/open/provider", "svc"},
         {"acl", "attach", "/KVSarnik/protected/open", "closed-page"}}));
    apache.addDocument("open/provider", "the provider's page\n");
    apache.addCGI("formecho", kHeaderEcho);
    ASSERT_NO_FATAL_FAILURE(logIn("alice"));
    EXPECT_EQ(ask(jar("alice"), "/cgi-bin/echo?dept=eng").status, 200) << diagnostics();
    EXPECT_EQ(ask(jar("alice"), "/cgi-bin/echo?dept=ops").status, 403);
    // The form field is in the body, which the daemon asks the web server
    // for before it decides.
    const zkntest::HttpResult eng = post(jar("alice"), "/cgi-bin/formecho", {"dept=eng", "note=x"});
    EXPECT_EQ(eng.status, 200) << eng.body << diagnostics();
    EXPECT_NE(eng.body.find("body=dept=eng&note=x"), std::string::npos) << eng.body;
    EXPECT_EQ(post(jar("alice"), "/cgi-bin/formecho", {"dept=ops"}).status, 403);
    const zkntest::HttpResult provider = ask(jar("alice"), "/open/provider");
    EXPECT_EQ(provider.status, 302) << provider.body << diagnostics();
    EXPECT_EQ(provider.header("location"), "https://provider.example/adi") << provider.body;
}

// A trusted agent (logged in by its address, "mpa-enabled", its entry
// "T[KVSarnik]p" on the host's "mpa-protected-object") that sends
// "yt-user: alice" is served as alice; a browser that sends it is not.
// "yt-creds" as the credential exported by policyctl is alice; a byte
// changed is refused and audited.
TEST_F(RequestModules, ATrustedAgentsUser) {
    ASSERT_NO_FATAL_FAILURE(startWith(
        "ipaddr = kvzkn-ipaddr-module\nyt-headers = kvzkn-yt-headers-module\n",
        "session = ipaddr, yt-headers\nauthentication = yt-headers, ipaddr\npre-authzn = acct-mgmt\n"
        "post-authzn = yt-headers\nmpa-enabled = true\nmpa-protected-object = /KVSarnik/mpa-agents\n",
        "[ipaddr]\n[yt-headers]\naccept = yt-user\naccept = yt-creds\ngenerate = yt-user\nuse-utf8 = yes\n",
        {{"action-group", "create", "KVSarnik"},
         {"action", "create", "p", "Proxy", "Proxy", "KVSarnik"},
         {"acl", "create", "mpa"},
         {"acl", "set", "mpa", "user", "carol", "T[KVSarnik]p"},
         {"acl", "attach", "/KVSarnik/mpa-agents", "mpa"}},
        "", "1 = yt-headers, ipaddr\n", testHttpRequestMechanism("ip:127.0.0.2=carol")));
    const std::vector<std::string> agent = {"--interface", "127.0.0.2"};
    const zkntest::HttpResult asAlice = ask("", "/cgi-bin/echo", {"yt-user: alice"}, agent);
    EXPECT_EQ(echoed(asAlice, "HTTP_YT_USER"), "alice") << asAlice.body << diagnostics();
    const zkntest::HttpResult browser = ask("", "/cgi-bin/echo", {"yt-user: alice"});
    EXPECT_NE(echoed(browser, "HTTP_YT_USER"), "alice") << browser.body;

    const std::string pac = exportedCredential("alice");
    ASSERT_FALSE(pac.empty());
    const zkntest::HttpResult withCreds = ask("", "/cgi-bin/echo", {"yt-creds: Version=1, " + pac}, agent);
    EXPECT_EQ(echoed(withCreds, "HTTP_YT_USER"), "alice") << withCreds.body << diagnostics();
    std::string changed = pac;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    const zkntest::HttpResult refused = ask("", "/cgi-bin/echo", {"yt-creds: Version=1, " + changed}, agent);
    EXPECT_NE(echoed(refused, "HTTP_YT_USER"), "alice") << refused.body;
    EXPECT_NE(audit("zkn.protected.authn.yt-headers.unsuccessful"), "") << allAudit();
}

}  // namespace
}  // namespace kvsarnikd_test
