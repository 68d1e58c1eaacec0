// The sign-on password programs as vortaned runs them: CGI programs of the
// root (local) junction for a logged-in user whose vault credentials
// vaultctl made. The table shows exactly the user's credentials, escaped;
// the posted form changes the vault, and a basic-authentication junction
// that signs on with the vault ("use VYN") then sends the new credential.
// At the highest trace level no password shows anywhere.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "kv/kv_vault_store.h"
#include "signon_support.h"
#include "trace_scan.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::HasSubstr;
using ::testing::Not;

// Follows a user's stored credentials from the vault to the HTML table, through a posted change,
// and on to the header that a junction sends to its back end. The fixture installs the two
// programs in the daemon's document tree and puts a back end that echoes its request behind /jct.
// start() fills the vault through vaultctl before the daemon runs; the tests then work over HTTP
// with the cookie pair from login(). backendAuthorization() shows which credential the junction is
// using at that moment.
constexpr const char* kServer = "signon-e2e";
constexpr const char* kCookie = "KV-H-session-id";
constexpr const char* kAlicePassword = "Alice-Login-3390";
constexpr const char* kOldPay = "Old-Pay-5521";
constexpr const char* kNewPay = "N3w-Pay-7731";
// Holds the characters that are special in HTML text, in attributes and in script strings, so one
// row of the table exercises both kinds of escaping.
constexpr const char* kOddName = "pay<b>&\"q'";

class SignonE2e : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        if (IsSkipped()) return;
        // GTEST_SKIP returns from SetUp at the first program that cannot be executed, before a
        // back end is started.
        for (const char* p : {"pwupdate", "pwchange"})
            if (access(signon_test::program(p).c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << p;
        instance_.set("server", "server-name", kServer);
        jct_e2e::Backend& b = addBackend("payroll");
        std::string xml = jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, b.port())});
        const std::string filter = "<BASICAUTH>filter</BASICAUTH>";
        // Replaces the default handling of basic authentication with sign-on from the vault and
        // names payroll as the target, the same resource that start() stores as r:payroll. The
        // filter element has to be in the generated XML, or replace() throws.
        xml.replace(xml.find(filter), filter.size(),
                    "<BASICAUTH>use VYN</BASICAUTH>\n\t<VYNTARGET>payroll</VYNTARGET>");
        junction("/jct", xml);
        // The programs in the root junction's cgi-bin, as the README says.
        const std::string cgi = instance_.home() + "/docs/cgi-bin";
        std::filesystem::create_directories(cgi);
        for (const char* p : {"pwchange", "pwupdate"}) {
            std::filesystem::copy_file(signon_test::program(p), cgi + "/" + p,
                                       std::filesystem::copy_options::overwrite_existing);
            // Sets the mode explicitly, so the copies are executable by every account whatever
            // mode the built files carry.
            chmod((cgi + "/" + p).c_str(), 0755);
        }
    }

    bool start(std::map<std::string, std::string> environment = {}) {
        instance_.prepare();
        // The routing file is written after prepare() and before the launch. A test that wants one
        // must therefore fill routing_ before it calls start().
        if (!routing_.empty()) daemon_test::write_file(instance_.home() + "/etc/routing", routing_);
        const std::string pw = instance_.home() + "/etc/alice.pw";
        daemon_test::write_file(pw, std::string(kAlicePassword) + "\n");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"user", "add", "alice", "--password-file", pw},
                                                   {"user", "add", "bob", "--password-file", pw}}) {
            const daemon_test::RunResult r = instance_.policy(args);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        const std::string store = this->store();
        // alice and bob both have a credential for r:payroll, so a mix-up of users would show in
        // the table or after an update. The odd name is a resource and apps is a group, which
        // covers both prefixes.
        const std::vector<std::tuple<std::string, std::string, std::string, std::string>> creds = {
            {"alice", "r:payroll", "al-pay", kOldPay},
            {"alice", "g:apps", "al-apps", "Old-Apps-1"},
            {"alice", std::string("r:") + kOddName, "al<odd>", "Odd-Pw-2"},
            {"bob", "r:payroll", "bobby", "Bob-Pay-9"}};
        for (const auto& [user, resource, id, password] : creds) {
            // The password is handed over separately from the command's arguments.
            const daemon_test::RunResult set = signon_test::vaultctl(store, {"set", user, resource, id}, password);
            EXPECT_EQ(set.status, 0) << set.out;
        }
        daemon_ = instance_.startForeground(std::move(environment));
        const bool ready = instance_.waitReady(daemon_);
        daemonPort_.release();
        return ready;
    }
    std::string store() const { return instance_.home() + "/etc/policy"; }

    // The cookies argument is a complete "name=value" string as login() returns it, and an empty
    // one sends no cookie header. The content length of a POST is the byte count of the body,
    // which has to be form-encoded already.
    Response send(const std::string& method, const std::string& target, const std::string& cookies,
                  const std::string& body = "") {
        jct_e2e::Client client(port());
        std::string raw = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port()) + "\r\n";
        if (!cookies.empty()) raw += "cookie: " + cookies + "\r\n";
        if (method == "POST") {
            raw += "content-type: application/x-www-form-urlencoded\r\ncontent-length: " +
                   std::to_string(body.size()) + "\r\n";
        }
        return client.exchange(raw + "\r\n" + body);
    }
    static std::string cookieValue(const Response& r) {
        for (const auto& [n, value] : r.headers) {
            if (n == "set-cookie" && value.rfind(std::string(kCookie) + "=", 0) == 0) {
                // The start is the length of the cookie name plus one for the equals sign, 15 + 1
                // = 16. The value runs to the semicolon, or to the end if there is none.
                const size_t start = std::string(kCookie).size() + 1;
                return value.substr(start, value.find(';') - start);
            }
        }
        return "";
    }
    std::string login() {
        const Response prompt = send("GET", "/jct/home", "");
        const std::string first = cookieValue(prompt);
        const Response in = send("POST", "/qzrvlogin.form", std::string(kCookie) + "=" + first,
                                 std::string("username=alice&password=") + kAlicePassword + "&login-form-type=pwd");
        EXPECT_EQ(in.status, 302) << in.describe() << log();
        // Returns name and value together, ready for send(). The value comes from the answer to
        // the form, which replaces the anonymous cookie used to post it.
        return std::string(kCookie) + "=" + cookieValue(in);
    }
    std::string backendAuthorization(const std::string& session, const std::string& path) {
        const Response r = send("GET", path, session);
        EXPECT_EQ(r.status, 200) << r.describe() << log();
        // The back end's answer repeats the request it got, so the value read here is what the
        // junction sent and not what the client sent.
        return Echo(r.body).value("authorization");
    }
};

TEST_F(SignonE2e, TableListsExactlyTheUsersCredentialsEscaped) {
    ASSERT_TRUE(start()) << log();
    const std::string session = login();
    const Response page = send("GET", "/cgi-bin/pwchange", session);
    ASSERT_EQ(page.status, 200) << page.describe() << log();
    EXPECT_THAT(page.header("content-type"), HasSubstr("text/html"));
    EXPECT_THAT(page.body, HasSubstr("<i> ' alice' </i>"));
    // The three arguments of res_update are the plain name, the typed name with its prefix, and
    // the user ID at the resource.
    EXPECT_THAT(page.body, HasSubstr("<td> Resource <td> <a href=\"#res_selected\" "
                                     "onclick=\"res_update('payroll', 'r:payroll', 'al-pay')\"> payroll </a> <td> al-pay\n"));
    EXPECT_THAT(page.body, HasSubstr("<td> Resource Group <td> <a href=\"#res_selected\" "
                                     "onclick=\"res_update('apps', 'g:apps', 'al-apps')\"> apps </a> <td> al-apps\n"));
    // The same name is escaped in two ways. Inside onclick it stands in a script string, where an
    // HTML entity would be decoded before the script runs and a quote would end the string; so the
    // apostrophe is \x27 there. In the cell text it is &#39;, and the less-than sign is \x3c in
    // one place and &lt; in the other.
    EXPECT_THAT(page.body, HasSubstr("onclick=\"res_update('pay\\x3cb\\x3e\\x26\\x22q\\x27', "
                                     "'r:pay\\x3cb\\x3e\\x26\\x22q\\x27', 'al\\x3codd\\x3e')\"> "
                                     "pay&lt;b&gt;&amp;&quot;q&#39; </a> <td> al&lt;odd&gt;\n"));
    // Exactly three rows: not bob's.
    size_t rows = 0;
    // Counts the handlers by searching again from one character past the last hit, until find()
    // returns npos.
    for (size_t at = page.body.find("onclick=\"res_update("); at != std::string::npos;
         at = page.body.find("onclick=\"res_update(", at + 1))
        ++rows;
    EXPECT_EQ(rows, 3u);
    EXPECT_THAT(page.body, Not(HasSubstr("bobby")));
    // The odd name contains this tag, so finding it would mean the name got into the page
    // unescaped somewhere.
    EXPECT_THAT(page.body, Not(HasSubstr("<b>")));
    for (const char* secret : {kOldPay, "Old-Apps-1", "Odd-Pw-2", kAlicePassword})
        EXPECT_THAT(page.body, Not(HasSubstr(secret)));
}

TEST_F(SignonE2e, PostedChangeReachesTheVaultAndTheSignOnJunction) {
    const std::string traceFile = instance_.home() + "/log/trace.log";
    // Has to be set before start(), which writes it to the instance's routing file.
    routing_ = trace_scan::fullDebugRouting();
    ASSERT_TRUE(start({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", traceFile}})) << log();
    const std::string session = login();
    // The Basic scheme carries the Base64 form of "user:password", so this string changes when
    // either part of the vault's credential does.
    EXPECT_EQ(backendAuthorization(session, "/jct/before"), "Basic YWwtcGF5Ok9sZC1QYXktNTUyMQ==");

    // In the form %3A stands for the colon, so the typed name arrives as r:payroll.
    // hidden_target_uid carries the present user ID and userid the new one.
    const std::string form = std::string("resource=payroll&hidden_target_typed_name=r%3Apayroll&") +
                             "hidden_target_uid=al-pay&userid=al-pay2&password1=" + kNewPay + "&password2=" + kNewPay +
                             "&update=Update+Credential";
    const Response done = send("POST", "/cgi-bin/pwupdate", session, form);
    ASSERT_EQ(done.status, 200) << done.describe() << log();
    EXPECT_THAT(done.body, HasSubstr("<h1> VYN Resource Credential Update Results </h1>"));
    EXPECT_THAT(done.body, HasSubstr("<br> QNFWA0635E   Completed successfully.</body> </html>"));
    EXPECT_THAT(signon_test::vaultList(store()), HasSubstr("alice r:payroll al-pay2\n"));
    // bob's record for the same resource has to survive the rewriting of the vault.
    EXPECT_THAT(signon_test::vaultList(store()), HasSubstr("bob r:payroll bobby\n"));
    // The junction reads the rewritten vault: the new user ID and password.
    EXPECT_EQ(backendAuthorization(session, "/jct/after"), "Basic YWwtcGF5MjpOM3ctUGF5LTc3MzE=");

    // A refused form changes nothing.
    const Response refused = send("POST", "/cgi-bin/pwupdate", session,
                                  "resource=payroll&hidden_target_typed_name=r%3Apayroll&password1=Mismatch-A-11&password2=Mismatch-B-22");
    EXPECT_THAT(refused.body, HasSubstr("QNFWA0631E"));
    // The header is the same as after the accepted change, so the mismatched passwords reached
    // neither the vault nor the junction.
    EXPECT_EQ(backendAuthorization(session, "/jct/again"), "Basic YWwtcGF5MjpOM3ctUGF5LTc3MzE=");

    kill(daemon_, SIGTERM);
    // Waiting for the exit makes sure the daemon has finished writing its trace and logs before
    // they are read, and status 0 shows an orderly stop.
    EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0);
    // The process has been reaped, so its number must no longer be kept as that of a running
    // daemon.
    daemon_ = 0;
    const std::string trace = daemon_test::read_file(traceFile);
    ASSERT_FALSE(trace.empty()) << "nothing was traced";
    std::vector<std::string> texts{log(), done.body, refused.body,
                                   daemon_test::read_file(kvvault::vaultPath(store()))};
    // Gathers the regular files below the instance whose path contains "/log". The trace is left
    // out here because it is passed to the scan by itself.
    for (const auto& file : std::filesystem::recursive_directory_iterator(instance_.root()))
        if (file.is_regular_file() && file.path() != traceFile && file.path().string().find("/log") != std::string::npos)
            texts.push_back(daemon_test::read_file(file.path()));
    // The passwords of the refused form are included, since a rejected input must not be traced
    // either.
    const std::vector<std::string> secrets{kOldPay, kNewPay, "Mismatch-A-11", "Mismatch-B-22", "Old-Apps-1", kAlicePassword};
    EXPECT_THAT(trace_scan::secretsShown(trace, texts, secrets), ::testing::IsEmpty());
}

}  // namespace
