// Support for the single sign-on tests with several vortaned instances: each
// server has its own instance directory, [server] web-host-name under a test
// domain, an echo back end behind "/app" and the token modules in
// [authentication-mechanisms]; they share the first server's policy store.
// A browser keeps a cookie jar per host name and reaches every server on
// 127.0.0.1 with the server's name in "Host".
#ifndef KX_DAEMON_TESTS_SSO_E2E_SUPPORT_H
#define KX_DAEMON_TESTS_SSO_E2E_SUPPORT_H

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../http/server/tests/conn_tls_support.h"
#include "jct_e2e_support.h"
#include "kvtest/token_seconds.h"

namespace sso_e2e {

using jct_e2e::Response;

constexpr const char* kServerName = "sso-e2e";
constexpr const char* kPassword = "Al1ce-Pass-77";

inline std::string module(const char* name) {
    return daemon_test::Instance::binary(std::string("web-runtime/authn/modules/") + name);
}

// One vortaned with its back end.
class Server {
public:
    Server(std::string host, const std::string& scratch) : host_(std::move(host)) {
        hold_.hold(instance_.port());
        instance_.set("server", "server-name", kServerName);
        instance_.set("server", "web-host-name", host_);
        instance_.set("junction", "ping-time", "0");
        instance_.set("server", "worker-threads", "8");
        instance_.set("server", "disable-timeout-reduction", "yes");
        instance_.setStanza("authentication-mechanisms",
                            {"sso-create = " + module("tokenmint/libtokenmint.so"),
                             "sso-consume = " + module("tokenredeem/libtokenredeem.so")});
        // The back end's port, log and output files are named after the
        // host: in a directory other processes share, a parallel test's back
        // end of the same host would answer for this one.
        std::string dir = scratch;
        if (dir.empty()) {
            dir = instance_.root() + "/backend";
            std::filesystem::create_directories(dir);
        }
        backend_ = std::make_unique<jct_e2e::Backend>(dir, host_);
    }
    ~Server() { stop(); }

    daemon_test::Instance& instance() { return instance_; }
    const std::string& host() const { return host_; }
    int port() const { return instance_.port(); }
    std::string authority() const { return host_ + ":" + std::to_string(port()); }
    std::string url(const std::string& path) const { return "http://" + authority() + path; }
    std::string log() const { return instance_.foregroundErr(); }
    jct_e2e::Backend& backend() { return *backend_; }

    // Starts the back end, writes the configuration (the policy store of
    // `store`, or an own one with alice and the ACL of "/app") and the
    // daemon; true once it serves.
    bool start(const std::string& store = "") {
        if (!backend_->start()) return false;
        std::string xml = jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())});
        const std::string none = "<CLIENTID>do not insert</CLIENTID>";
        xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
        jct_e2e::addJunction(instance_, "/app", xml);
        if (beforeStart_) beforeStart_(instance_, backend_->port());
        if (!store.empty()) instance_.set("aznapi-configuration", "db-file", store);
        instance_.prepare();
        // The mapping library where the installation keeps it.
        std::filesystem::copy_file(module(mapping_.c_str()), instance_.home() + "/lib/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);
        if (store.empty()) {
            const std::string pw = instance_.home() + "/etc/user.pw";
            daemon_test::write_file(pw, std::string(kPassword) + "\n");
            const std::string object = std::string("/Vortane/") + kServerName + "/app";
            for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                     {"user", "add", "alice", "--password-file", pw},
                     {"acl", "create", "users-only"},
                     {"acl", "set", "users-only", "unauthenticated", "T"},
                     {"acl", "set", "users-only", "any-other", "Tr"},
                     {"acl", "attach", object, "users-only"},
                     {"pop", "create", "tagged", "--attribute", "HTTP-Tag-Value=dept=x-dept", "--attribute",
                      "HTTP-Tag-Value=mapped=x-mapped"},
                     {"pop", "attach", object, "tagged"}}) {
                const daemon_test::RunResult r = instance_.policy(args);
                if (r.status != 0) {
                    std::fprintf(stderr, "policyctl %s: %s\n", args[0].c_str(), r.err.c_str());
                    return false;
                }
            }
            for (const auto& extra : extraPolicy_) instance_.policy(extra);
        }
        daemon_ = instance_.startForeground(environment_);
        const bool ready = instance_.waitReady(daemon_);
        hold_.release();
        if (ready) kvtest::waitPastSecond(std::time(nullptr));  // the tests' tokens come after its first second
        return ready;
    }
    void stop() {
        if (daemon_ > 0 && daemon_test::alive(daemon_)) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
        }
        daemon_ = 0;
        if (backend_) backend_->stop();
    }
    // The daemon stopped and started again on its configuration (the back
    // end goes on); true once it serves.
    bool restart() {
        if (daemon_ > 0 && daemon_test::alive(daemon_)) {
            kill(daemon_, SIGTERM);
            daemon_test::Instance::wait_child(daemon_);
        }
        daemon_ = instance_.startForeground(environment_);
        const bool ready = instance_.waitReady(daemon_);
        if (ready) kvtest::waitPastSecond(std::time(nullptr));
        return ready;
    }
    // Runs the daemon to its end (a start-up that must fail); its exit status.
    int startFails() {
        instance_.prepare();
        std::filesystem::copy_file(module(mapping_.c_str()), instance_.home() + "/lib/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);
        daemon_ = instance_.startForeground(environment_);
        hold_.release();
        const bool ended = daemon_test::eventually([&] { return !daemon_test::alive(daemon_); }, 120);
        if (!ended) return -1;
        const int status = daemon_test::Instance::wait_child(daemon_);
        daemon_ = 0;
        return status;
    }
    std::string storePath() const { return instance_.home() + "/etc/policy"; }
    void mapping(const std::string& relative) { mapping_ = relative; }
    void environment(std::map<std::string, std::string> env) { environment_ = std::move(env); }
    void extraPolicy(std::vector<std::string> args) { extraPolicy_.push_back(std::move(args)); }
    // Runs after the back end started, before the configuration is written.
    void beforeStart(std::function<void(daemon_test::Instance&, int)> f) { beforeStart_ = std::move(f); }

private:
    daemon_test::Instance instance_;
    jct_e2e::PortHold hold_;
    std::string host_;
    std::unique_ptr<jct_e2e::Backend> backend_;
    std::string mapping_ = "plox-stub/libplox-stub.so";
    std::map<std::string, std::string> environment_;
    std::vector<std::vector<std::string>> extraPolicy_;
    std::function<void(daemon_test::Instance&, int)> beforeStart_;
    pid_t daemon_ = 0;
};

struct StoredCookie {
    std::string value;
    std::string domain;  // "" for host-only
    std::string host;    // the host that set it
};

// A browser: cookies by name per host, redirects followed on request.
class Browser {
public:
    explicit Browser(std::vector<Server*> servers) : servers_(std::move(servers)) {}

    // extraHeaders: "name: value\r\n" lines.
    Response get(const std::string& url, const std::string& extraHeaders = "") {
        return request("GET", url, "", extraHeaders);
    }
    Response post(const std::string& url, const std::string& body) { return request("POST", url, body); }

    // Follows redirects (at most ten) to servers of the test.
    Response follow(Response r, std::vector<std::string>* visited = nullptr) {
        for (int i = 0; i < 10 && (r.status == 302 || r.status == 303 || r.status == 301); ++i) {
            const std::string location = r.header("location");
            if (visited != nullptr) visited->push_back(location);
            r = get(location);
        }
        return r;
    }

    Response login(const std::string& loginUrl, const std::string& user, const std::string& password) {
        return post(loginUrl, "username=" + user + "&password=" + password + "&login-form-type=pwd");
    }

    // The CA whose certificates https:// URLs are checked against.
    void trust(const std::string& caFile) { ca_ = caFile; }

    // A cookie as a server of the domain would have set it.
    void setCookie(const std::string& domain, const std::string& name, const std::string& value) {
        jar_[std::make_pair(domain, name)] = StoredCookie{value, domain, ""};
    }
    /* A cookie as the host itself would have set it (host-only). */
    void setHostCookie(const std::string& host, const std::string& name, const std::string& value) {
        jar_[std::make_pair(host, name)] = StoredCookie{value, "", host};
    }

    std::string cookie(const std::string& host, const std::string& name) const {
        for (const auto& [key, c] : jar_) {
            if (key.second == name && matches(c, host)) return c.value;
        }
        return "";
    }
    // The last Set-Cookie header of that name seen (attributes included).
    std::string lastSetCookie(const std::string& name) const {
        auto found = lastSet_.find(name);
        return found != lastSet_.end() ? found->second : "";
    }

private:
    static bool matches(const StoredCookie& c, const std::string& host) {
        if (c.domain.empty()) return c.host == host;
        const std::string d = c.domain[0] == '.' ? c.domain : "." + c.domain;
        return host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0;
    }

    Response request(const std::string& method, const std::string& url, const std::string& body,
                     const std::string& extraHeaders = "") {
        // "http://host:port/path"
        const size_t start = url.find("://") + 3;
        const size_t slash = url.find('/', start);
        const std::string authority = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
        const size_t colon = authority.find(':');
        const std::string host = authority.substr(0, colon);
        const int port = colon != std::string::npos            ? std::stoi(authority.substr(colon + 1))
                         : url.compare(0, 8, "https://") == 0 ? 443
                                                              : 80;
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: " + authority + "\r\n";
        std::string cookies;
        for (const auto& [key, c] : jar_) {
            if (!matches(c, host)) continue;
            cookies += (cookies.empty() ? "" : "; ") + key.second + "=" + c.value;
        }
        if (!cookies.empty()) raw += "cookie: " + cookies + "\r\n";
        raw += extraHeaders;
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        Response r;
        if (url.compare(0, 8, "https://") == 0) {
            r = overTls(method, url, host, port, cookies, extraHeaders, body);
        } else {
            jct_e2e::Client client(port);
            r = client.exchange(raw + "\r\n" + body);
        }
        for (const auto& [name, value] : r.headers) {
            if (name != "set-cookie") continue;
            const size_t eq = value.find('=');
            const std::string cname = value.substr(0, eq);
            lastSet_[cname] = value;
            const size_t semi = value.find(';');
            StoredCookie c{value.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1), "",
                           host};
            const std::string lowerValue = jct_e2e::lower(value);
            const size_t d = lowerValue.find("domain=");
            if (d != std::string::npos) {
                const size_t end = value.find(';', d);
                c.domain = value.substr(d + 7, end == std::string::npos ? std::string::npos : end - d - 7);
            }
            const bool cleared = lowerValue.find("max-age=0") != std::string::npos || c.value.empty();
            const auto key = std::make_pair(c.domain.empty() ? host : c.domain, cname);
            if (cleared) jar_.erase(key);
            else jar_[key] = c;
        }
        return r;
    }

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    // One request over TLS by curl, trusting only the CA given to trust();
    // the host name is resolved to 127.0.0.1 for curl alone.
    Response overTls(const std::string& method, const std::string& url, const std::string& host, int port,
                     const std::string& cookies, const std::string& extraHeaders, const std::string& body) {
        std::string command = "curl -sS -i --http1.1 --max-time 60 --cacert " + quoted(ca_) + " --resolve " +
                              quoted(host + ":" + std::to_string(port) + ":127.0.0.1") + " -X " + method;
        if (!cookies.empty()) command += " -H " + quoted("cookie: " + cookies);
        for (size_t at = 0; at < extraHeaders.size();) {
            const size_t end = extraHeaders.find("\r\n", at);
            command += " -H " + quoted(extraHeaders.substr(at, end - at));
            at = end == std::string::npos ? extraHeaders.size() : end + 2;
        }
        if (method == "POST") {
            command += " -H 'content-type: application/x-www-form-urlencoded' --data-binary " + quoted(body);
        }
        int status = 0;
        const std::string out = tls_test::run(command + " " + quoted(url), &status);
        Response r;
        const size_t end = out.find("\r\n\r\n");
        if (status != 0 || end == std::string::npos) {
            r.statusLine = "curl failed: " + out;
            return r;
        }
        std::istringstream lines(out.substr(0, end));
        std::string line;
        std::getline(lines, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.statusLine = line;
        if (line.size() >= 12 && line.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(line.c_str() + 9);
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t c = line.find(':');
            if (c == std::string::npos) continue;
            std::string value = line.substr(c + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            r.headers.emplace_back(jct_e2e::lower(line.substr(0, c)), value);
        }
        r.body = out.substr(end + 4);
        r.complete = true;
        return r;
    }

    std::vector<Server*> servers_;
    std::string ca_;
    std::map<std::pair<std::string, std::string>, StoredCookie> jar_;
    std::map<std::string, std::string> lastSet_;
};

// "authorization: Basic ..." for the user and password.
inline std::string basicAuthorization(const std::string& user, const std::string& password) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? digits[v & 63] : '=';
    }
    return "authorization: Basic " + out + "\r\n";
}

}  // namespace sso_e2e

#endif
