// Path parameters and authorization end to end: vortaned with a policy store
// that keeps "/private" below each junction for alice, and back ends that
// record the request lines they receive. Back ends that drop ";" parameters
// and read "..;" as ".." act on "/private/" for "/private;x/",
// "/private;/x", "/x/..;/private/" and "/.;/private/": those names are
// authorized as "/private" on every kind of junction (plain, CASEINS,
// WIN32SUP), while the request still goes on as the client sent it, and an
// encoded ";" ("%3b") stays data.
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "recording_backend.h"

namespace {

using framing_test::RecordingBackend;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kServer = "path-params";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kPassword = "Al1ce-Pass-77";
constexpr const char* kLoginForm = "qzrvlogin.form";

struct Flavour {
    const char* point;
    const char* serverFlag;  // a server element of the junction file
};
constexpr Flavour kFlavours[] = {{"/demo", ""}, {"/demoi", "\t<CASEINS/>\n"}, {"/demow", "\t<WIN32SUP/>\n"}};

class PathParams : public jct_e2e::JunctionTest {
  protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        instance_.set("server", "server-name", kServer);
        for (size_t i = 0; i < std::size(kFlavours); ++i) {
            jct_e2e::ServerEntry entry = jct_e2e::server(static_cast<int>(i + 1), backends_[i].port());
            entry.extra = kFlavours[i].serverFlag;
            junction(kFlavours[i].point, jct_e2e::junctionXml(kFlavours[i].point, "tcp", {entry}));
        }
        instance_.prepare();
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kPassword) + "\n");
        std::vector<std::vector<std::string>> commands = {
            {"user", "add", "alice", "--password-file", pw},
            {"acl", "set", "default-vortane", "unauthenticated", "Tr"},
            {"acl", "set", "default-vortane", "any-other", "Tr"},
            {"acl", "create", "alice-only"},
            {"acl", "set", "alice-only", "unauthenticated", "T"},
            {"acl", "set", "alice-only", "any-other", "T"},
            {"acl", "set", "alice-only", "user", "alice", "Tr"}};
        for (const Flavour& f : kFlavours) {
            commands.push_back({"acl", "attach", std::string("/Vortane/") + kServer + f.point + "/private", "alice-only"});
        }
        for (const auto& args : commands) {
            const daemon_test::RunResult r = instance_.policy(args);
            ASSERT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
        }
        daemon_ = instance_.startForeground();
        ASSERT_TRUE(instance_.waitReady(daemon_)) << log();
        daemonPort_.release();
    }

    Response send(const std::string& method, const std::string& target, const std::string& cookie = "",
                  const std::string& body = "") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookie.empty()) raw += std::string("cookie: ") + kCookie + "=" + cookie + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }

    static std::string cookieOf(const Response& r) {
        for (const auto& [name, value] : r.headers) {
            const std::string prefix = std::string(kCookie) + "=";
            if (name == "set-cookie" && value.rfind(prefix, 0) == 0) {
                return value.substr(prefix.size(), value.find(';') - prefix.size());
            }
        }
        return "";
    }

    // Requests whose target the back end received exactly so.
    size_t received(size_t flavour, const std::string& target) const { return backends_[flavour].count(target); }

    RecordingBackend backends_[std::size(kFlavours)];
};

TEST_F(PathParams, TheObjectAuthorizedIsTheOneTheBackEndActsOn) {
    struct Case {
        std::string below;  // the path below the junction point, as sent
        bool login;         // an unauthenticated client is asked to log in
    };
    const Case cases[] = {
        {"/private/", true},
        {"/private;x/", true},
        {"/private;/x", true},
        {"/private;jsessionid=1234/page", true},
        {"/x/..;/private/", true},
        {"/.;/private/", true},
        {"/x;a=b/..;c/private;d/", true},
        {"/x/..%3b/private/", false},  // an encoded ";" is data: a segment "..;"
        {"/private%3bx/", false},
        {"/public;x/", false},
        {"/public/", false},
        {"/x/..;/..;/..;/private/", true},  // never above the junction's own objects
    };
    for (size_t f = 0; f < std::size(kFlavours); ++f) {
        for (const Case& c : cases) {
            std::string below = c.below;
            // A case-insensitive junction's object names are lower-cased.
            if (f == 1) {
                for (char& ch : below) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            }
            const std::string target = kFlavours[f].point + below;
            SCOPED_TRACE(target);
            const Response r = send("GET", target);
            ASSERT_TRUE(r.complete) << r.describe();
            if (c.login) {
                EXPECT_THAT(r.body, HasSubstr(kLoginForm)) << r.describe();
                EXPECT_EQ(received(f, below), 0u);
            } else {
                EXPECT_EQ(r.status, 200) << r.describe();
                EXPECT_THAT(r.body, Not(HasSubstr(kLoginForm)));
                // Forwarded as the client sent it.
                EXPECT_EQ(received(f, below), 1u) << r.body;
            }
        }
    }
    for (const RecordingBackend& b : backends_) {
        EXPECT_TRUE(b.problems().empty()) << b.problems().front();
    }
}

// A logged-in user is served the same bytes as before: the request line
// the back end gets is the one the client sent, parameters and all.
TEST_F(PathParams, LoggedInUserGetsTheRequestAsSent) {
    const Response prompt = send("GET", "/demo/private;x/");
    ASSERT_THAT(prompt.body, HasSubstr(kLoginForm)) << prompt.describe();
    const Response login = send("POST", "/qzrvlogin.form", cookieOf(prompt),
                                std::string("username=alice&password=") + kPassword + "&login-form-type=pwd");
    ASSERT_EQ(login.status, 302) << login.describe() << log();
    std::string session = cookieOf(login);
    if (session.empty()) session = cookieOf(prompt);
    for (const std::string& below : {std::string("/private;x/"), std::string("/x/..;/private/"),
                                     std::string("/private;jsessionid=1234/page")}) {
        for (size_t f = 0; f < std::size(kFlavours); ++f) {
            const std::string target = kFlavours[f].point + below;
            SCOPED_TRACE(target);
            const Response r = send("GET", target, session);
            EXPECT_EQ(r.status, 200) << r.describe();
            EXPECT_EQ(r.body, framing_test::summary("GET", below, "")) << r.describe();
            EXPECT_EQ(received(f, below), 1u);
        }
    }
}

}  // namespace
