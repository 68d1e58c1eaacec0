// One protected web server of the plug-in for the tests with several of
// them: a real Apache httpd with the glue module and its own kvsarnikd in
// an instance directory of its own, reached on 127.0.0.1 under a host name
// of a test domain (the browser sets "Host"). Each host has a CGI echo
// script, can put the python3 echo back end behind "/app/" (mod_proxy), and
// traces both processes at the highest level into files of its own; the
// form login of the shipped login page is done here for the tests.
#ifndef KVSARNIKD_TEST_PLUGIN_HOST_H
#define KVSARNIKD_TEST_PLUGIN_HOST_H

#include <ctype.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/token_seconds.h"
#include "kvsarnikd_instance.h"
#include "plugin_pages.h"
#include "sso_e2e_support.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {

/* The CGI script "echo": the method, query and body length it received. */
inline const char kPluginHostEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"length=$CONTENT_LENGTH\"\n";

struct PluginHost {
    explicit PluginHost(std::string name) : host(std::move(name)) {}
    ~PluginHost() {
        apache.stop();
        instance.stop(SIGTERM);
        ZKNWorkerPool::cleanupPool(instance.ipc.c_str());
        if (backend) backend->stop();
    }
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    std::string url(const std::string& path) const { return "http://" + host + ":" + std::to_string(port) + path; }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }
    std::string traceFile() const { return instance.root + "/work/trace.log"; }
    /* Where Apache's children (the test account as root) may write. */
    std::string apacheTraceFile() const { return apache.root() + "/run/trace.apache"; }
    /* Everything the host wrote: messages, the daemon's and Apache's traces. */
    std::string everything() {
        return diagnostics() + readFile(instance.messageLog()) + readFile(traceFile()) +
               readFile(apacheTraceFile()) + readFile(apache.root() + "/logs/stderr.log") + readFile(instance.daemonOut);
    }
    /* The lines an audit sink of the daemon wrote ("" when none). */
    std::string audit(const std::string& sink) const { return readFile(instance.auditDir() + "/" + sink + ".log"); }

    /* As root the daemon's directories become the test account's. */
    void prepare() {
        ASSERT_TRUE(instance.storeMade);
        const zkntest::TestAccount& account = zkntest::test_account();
        ASSERT_TRUE(account.error.empty()) << account.error;
        if (account.root) {
            instance.handOver(account.uid, account.gid, account.name, account.name);
            webUser = account.name;
        }
    }
    /* A copy of a key file under the instance's etc, readable by its daemon
     * alone; its path. */
    std::string keyCopy(const std::string& from, const std::string& name) {
        const std::string copy = instance.root + "/opt/kvsarnik/etc/" + name;
        std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0600);
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root && chown(copy.c_str(), account.uid, account.gid) != 0) ADD_FAILURE() << "chown " << copy;
        return copy;
    }
    /* The mapping library the token mechanisms map users with, under the
     * installation as they look for it. */
    void addMappingLibrary() {
        const std::string lib = instance.root + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        chmod((instance.root + "/opt/kvweb").c_str(), 0755);
        chmod(lib.c_str(), 0755);
        std::filesystem::copy_file(sso_e2e::module("plox-stub/libplox-stub.so"), lib + "/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    /* The daemon's configuration: the protected host "protected" (virtual
     * host "protected-vh") with more lines of its stanza (its module
     * lists), the lines of [authentication-mechanisms], then the module
     * stanzas; more lines of [aznapi-configuration] and of [kvweb-plugins]. */
    void configure(const std::string& hostLines, const std::string& mechanisms, const std::string& stanzas,
                   const std::string& aznLines = "", const std::string& pluginLines = "") {
        instance.writeConf(
            "[kvweb-plugins]\nuser = " + instance.daemonUser + "\ngroup = " + instance.daemonGroup +
            "\nmax-cached-http-body = 2000\nvirtual-host = protected\n" + pluginLines +
            "[proxy-if]\nid = " + instance.ipc + "\nnumber-of-workers = 8\nworker-size = 16000\n"
            "cleanup-interval = 1\nmax-session-lifetime = 60\nweb-server-user = " + webUser + "\n"
            "[protected]\nid = protected-vh\nprotocols = both\nbranch = protected\n" + hostLines +
            "[http-method-perms]\n<default> = r\nGET = r\nPOST = r\n"
            "[error-pages]\ndefault = error.html\n"
            "[aznapi-configuration]\ncache-refresh-interval = 1\n" + aznLines +
            "[authentication-mechanisms]\n" + mechanisms +
            "[module-mgr]\npath = " ZKN_MODULE_LIBRARY_DIR "\nsession-timeout-granularity = 1\n" + stanzas);
    }
    /* alice with that password, and the objects (below the host's branch)
     * closed to the unauthenticated user. */
    void addAlice(const std::string& password, const std::vector<std::string>& closed) {
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << password << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
        ASSERT_EQ(instance.ctl({"acl", "create", "closed-page"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "any-other", "Tr"}), 0);
        ASSERT_EQ(instance.ctl({"acl", "set", "closed-page", "unauthenticated", "T"}), 0);
        for (const std::string& object : closed)
            ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected" + object, "closed-page"}), 0) << object;
    }
    /* The python3 echo back end behind "/app/" of this host; call before
     * start. */
    void addEchoBackend() {
        backend = std::make_unique<jct_e2e::Backend>(instance.root + "/work", "app-" + host);
        ASSERT_TRUE(backend->start()) << backend->errors();
        apache.addModule("proxy");
        apache.addModule("proxy_http");
        apache.addDirectives("ProxyPass /app/ http://127.0.0.1:" + std::to_string(backend->port()) + "/app/");
    }
    /* The listener, the CGI echo and both servers, tracing at the highest
     * level. */
    void start() {
        port = apache.addListen();
        apache.addVirtualHost("<VirtualHost 127.0.0.1:" + std::to_string(port) +
                              ">\n  KVSarnikVHostId protected-vh\n</VirtualHost>");
        apache.setEnvironment({{"KV_INSTALL_ROOT", instance.root},
                               {"KV_TRACE_LEVELS", "*=9"},
                               {"KV_TRACE_FILE", apacheTraceFile()}});
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addCGI("echo", kPluginHostEcho);
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        std::string why;
        ASSERT_TRUE(apache.start(&why)) << why;
    }
    /* The daemon alone (again after stopDaemon), tracing at level 9, with
     * more environment when given. */
    void startDaemon(const std::map<std::string, std::string>& environment = {}) {
        setenv("KV_TRACE_LEVELS", "*=9", 1);
        setenv("KV_TRACE_FILE", traceFile().c_str(), 1);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        instance.startDaemon();
        unsetenv("KV_TRACE_LEVELS");
        unsetenv("KV_TRACE_FILE");
        for (const auto& [name, value] : environment) unsetenv(name.c_str());
        ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
        // The tests' tokens come after the daemon's first second.
        kvtest::waitPastSecond(std::time(nullptr));
    }

    std::string host;
    Instance instance;
    zkntest::ApacheServer apache{instance.root + "/work"};
    std::unique_ptr<jct_e2e::Backend> backend;
    std::string webUser = currentUser();
    int port = 0;
};

/* ---- the pages' HTML, as the login and auto-post pages write it ---- */

inline std::string formEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*')
            out += static_cast<char>(c);
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

/* Alice logs in at the host through its login form, asked for by `path`;
 * the login's answer (a redirect) in `answer` when given. */
inline void pluginLogIn(sso_e2e::Browser& browser, PluginHost& h, const std::string& password,
                        const std::string& path = "/cgi-bin/echo", jct_e2e::Response* answer = nullptr) {
    const jct_e2e::Response page = browser.get(h.url(path));
    ASSERT_EQ(page.status, 200) << page.describe() << h.diagnostics();
    std::string action = htmlUnescaped(pageAttribute(page.body, "action="));
    ASSERT_NE(action, "<none>") << page.body;
    if (action.rfind("http", 0) != 0) action = h.url(action);
    std::string form = "username=alice&password=" + formEncode(password);
    for (const char* name : {"zkn_url", "zkn_referer", "zkn_cookies", "zkn_http_body"}) {
        const std::string value = pageAttribute(page.body, std::string("name=\"") + name + "\" value=");
        if (value != "<none>") form += std::string("&") + name + "=" + formEncode(htmlUnescaped(value));
    }
    const jct_e2e::Response in = browser.post(action, form);
    if (answer != nullptr) *answer = in;
    ASSERT_EQ(in.status, 302) << in.describe() << h.diagnostics();
}

}  // namespace kvsarnikd_test

#endif
