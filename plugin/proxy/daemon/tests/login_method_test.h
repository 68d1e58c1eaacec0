// The base of the end-to-end tests of the login methods besides forms and
// basic authentication: kvsarnikd's protected host runs the module
// instances the test names (with the shipped session caches and account
// pages), Apache with the glue module in front, a CGI script that echoes
// the headers it receives, users alice, bob and carol in a policy store,
// and a closed page only users who logged in may read.
#ifndef KVSARNIKD_TEST_LOGIN_METHOD_TEST_H
#define KVSARNIKD_TEST_LOGIN_METHOD_TEST_H

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "shipped_config.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {

// What the protected application receives: its request line and every
// request header (CGI variables HTTP_*).
inline const char kHeaderEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "env | grep '^HTTP_' | sort\n"
    "printf 'body='; cat\n";

class LoginMethodTest : public ApacheDaemonTest {
protected:
    /* What a test changes of the daemon's configuration. */
    struct Setup {
        std::string modules;     // lines of [modules]
        std::string host;        // lines of the host's stanza: its module lists
        std::string levels;      // lines of [authentication-levels]
        std::string stanzas;     // the module instances' own stanzas
        std::string mechanisms;  // lines of [authentication-mechanisms]
    };

    /* The configuration, the store's users and the closed page's ACL;
     * Apache is configured but not started (a test may add to it). */
    void configure(const Setup& setup) {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        const ShippedConfig shipped;
        instance.writeConf(protectedHostConf(
            8, 30, "GET = r\nPOST = r\n", "session-timeout-granularity = 1\n",
            "[modules]\nacct-mgmt = kvzkn-acct-mgmt-module\n" + setup.modules + "[authentication-levels]\n" +
                setup.levels + shipped.stanzas({"sessions", "acct-mgmt"}) + setup.stanzas,
            setup.host, setup.mechanisms));
        for (const char* user : {"alice", "bob", "carol"}) {
            const std::string pw = instance.root + "/" + user + ".pw";
            std::ofstream(pw) << user << "-Pass-1\n";
            ASSERT_EQ(instance.ctl({"user", "add", user, "--password-file", pw}), 0) << user;
        }
        const std::vector<std::vector<std::string>> shape = {
            {"acl", "create", "closed-page"},
            {"acl", "set", "closed-page", "any-other", "Tr"},
            {"acl", "set", "closed-page", "unauthenticated", "T"},
            {"acl", "attach", "/KVSarnik/protected/closed", "closed-page"},
            {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"},
        };
        for (const auto& args : shape) ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("open/index.html", "open page\n");
        apache.addDocument("closed/index.html", "closed page\n");
        apache.addCGI("echo", kHeaderEcho);
        apache.addDirectives("<Directory \"" + apache.cgiDir() + "\">\n  CGIPassAuth On\n</Directory>");
    }
    /* configure, a plain-HTTP listener for the protected host, both
     * started. */
    void start(const Setup& setup) {
        ASSERT_NO_FATAL_FAILURE(configure(setup));
        port = addProtectedHost();
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }

    std::string url(const std::string& path) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }
    /* A request with one browser's cookie jar (empty: none), headers and
     * more curl arguments. */
    zkntest::HttpResult ask(const std::string& jar, const std::string& path,
                            const std::vector<std::string>& headers = {}, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args;
        if (!jar.empty()) args = {"-c", jar, "-b", jar};
        for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path.rfind("http", 0) == 0 ? path : url(path));
        return zkntest::curl(args, instance.root);
    }
    /* A POST of form fields ("name=value", each form-encoded as a
     * browser does). */
    zkntest::HttpResult post(const std::string& jar, const std::string& path, const std::vector<std::string>& fields,
                             const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args;
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        args.insert(args.end(), extra.begin(), extra.end());
        return ask(jar, path, {}, args);
    }
    static std::string attribute(const std::string& page, const std::string& before) {
        const size_t at = page.find(before + "\"");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + before.size() + 1;
        return page.substr(from, page.find('"', from) - from);
    }
    static std::string unescaped(std::string text) {
        for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
                 {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}})
            for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
                text.replace(at, entity.size(), c);
        return text;
    }
    /* The page's form as the browser posts it to its action: its hidden
     * fields and the fields given. */
    zkntest::HttpResult submit(const std::string& jar, const std::string& page, std::vector<std::string> fields,
                               const std::vector<std::string>& hidden = {"zkn_url", "zkn_referer", "zkn_cookies",
                                                                         "zkn_http_body"},
                               const std::vector<std::string>& extra = {}) {
        for (const std::string& name : hidden) {
            const std::string value = attribute(page, "name=\"" + name + "\" value=");
            if (value != "<none>") fields.push_back(name + "=" + unescaped(value));
        }
        return post(jar, unescaped(attribute(page, "action=")), fields, extra);
    }
    /* Who the help page says is logged in ("" when nobody). */
    static std::string helpUser(const zkntest::HttpResult& page) {
        const std::string before = "You are logged in as ";
        const size_t at = page.body.find(before);
        if (at == std::string::npos) return "";
        const size_t from = at + before.size();
        return page.body.substr(from, page.body.find(".</p>", from) - from);
    }
    std::string jar(const std::string& who) const { return instance.root + "/" + who + ".jar"; }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
    /* The records of one audit sink ("zkn.protected.authn.<instance>.successful"). */
    std::string audit(const std::string& sink) const { return readFile(instance.auditDir() + "/" + sink + ".log"); }
    static size_t lines(const std::string& text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }
    std::string allAudit() const {
        std::string all;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(instance.auditDir(), error))
            all += entry.path().filename().string() + ":\n" + readFile(entry.path().string());
        return all;
    }
    /* The mechanism of the tests that maps header, cookie and address
     * values to users (arguments "NAME:VALUE=user", "ip:ADDRESS=user"). */
    static std::string testHttpRequestMechanism(const std::string& mappings) {
        return "http-request = " ZKNTEST_HTTPREQ_MECHANISM " & " + mappings + "\n";
    }

    int port = 0;
    bool tls = false;
};

}  // namespace kvsarnikd_test

#endif
