// Support for the end-to-end tests of the security-service clients through
// vortaned: a store with a user who logs in by the forms login, requests
// with the session cookie, the test peers of the decision and token
// services, and the trace records of a run without the snoop's raw dumps.
#ifndef KX_DAEMON_TESTS_SECURITY_E2E_SUPPORT_H
#define KX_DAEMON_TESTS_SECURITY_E2E_SUPPORT_H

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kvtest/security_service_peer.h"

namespace security_e2e {

using jct_e2e::Response;

inline constexpr const char* kCookie = "KV-H-session-id";
inline constexpr const char* kPassword = "Al1ce-Pass-77";

class SecurityTest : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", serverName());
    }
    virtual const char* serverName() const { return "sec-e2e"; }
    std::string object(const std::string& path) const { return std::string("/Vortane/") + serverName() + path; }

    // Store: alice may log in, anyone may read and post below /Vortane;
    // then the test's own commands. The environment goes to the daemon.
    bool start(const std::vector<std::vector<std::string>>& commands = {},
               std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        std::vector<std::vector<std::string>> all = {{"user", "add", "alice", "--password-file", pw},
                                                     {"acl", "set", "default-vortane", "unauthenticated", "Trxm"},
                                                     {"acl", "set", "default-vortane", "any-other", "Trxm"},
                                                     {"acl", "create", "users-only"},
                                                     {"acl", "set", "users-only", "unauthenticated", "T"},
                                                     {"acl", "set", "users-only", "any-other", "Trxm"},
                                                     {"acl", "attach", object("/private"), "users-only"}};
        all.insert(all.end(), commands.begin(), commands.end());
        for (const auto& args : all) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground(std::move(environment));
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }

    Response send(const std::string& method, const std::string& target, const std::string& session = "",
                  const std::string& body = "", const std::string& extra = "") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) +
                          "\r\nuser-agent: security-e2e\r\n" + extra;
        if (!session.empty()) raw += std::string("cookie: ") + kCookie + "=" + session + "\r\n";
        if (method == "POST")
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " + std::to_string(body.size()) +
                   "\r\n";
        return client.exchange(raw + "\r\n" + body);
    }

    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            if (name != "set-cookie") continue;
            const std::string prefix = std::string(kCookie) + "=";
            if (value.rfind(prefix, 0) != 0) continue;
            return value.substr(prefix.size(), value.find(';') - prefix.size());
        }
        return "";
    }

    // Logs alice in by the forms login (prompted by an object only users
    // may read); the session cookie.
    std::string loggedIn() {
        const Response prompt = send("GET", "/private/index.html");
        EXPECT_THAT(prompt.body, ::testing::HasSubstr("qzrvlogin.form")) << prompt.describe();
        std::string session = cookieOf(prompt);
        const Response r = send("POST", "/qzrvlogin.form", session,
                                std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
        EXPECT_TRUE(r.status == 302 || r.status == 200) << r.describe() << log();
        const std::string renewed = cookieOf(r);
        return renewed.empty() ? session : renewed;
    }

    // Trace records of a file, those of the snoop (raw traffic by design)
    // left out.
    static std::string tracedWithoutSnoop(const std::string& file) {
        static const std::regex start(R"(^\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.\d{3} \[)");
        std::istringstream in(daemon_test::read_file(file));
        std::string line, out, record;
        const auto flush = [&]() {
            const size_t close = record.find("] ");
            if (close == std::string::npos || record.compare(close + 2, 12, "kvweb.snoop.") != 0) out += record;
            record.clear();
        };
        while (std::getline(in, line)) {
            if (std::regex_search(line, start)) flush();
            record += line + "\n";
        }
        flush();
        return out;
    }
};

}  // namespace security_e2e

#endif
