// vortaned applying the XSLT rules of [http-transformations] that the
// protected-object policies name: a response rule adding a header, a request
// rule moving the URI (routed again to the new object), a request rule that
// answers itself, a response rule on the login page of a refused object
// (applied once), and rules that keep the daemon from starting.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../http/transformation/tests/transformation_test_support.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using ::testing::HasSubstr;
using transformation_test::sheet;
using transformation_test::writeSheet;

// The protected-object name of a URI path, as the attach commands need it: "/app/add" gives
// "/Vortane/default-kxd/app/add".
std::string object(const std::string& path) { return "/Vortane/default-kxd" + path; }

// policy() only queues store commands, so a test calls it before start(), which sets up the back
// end, the junction and the rules and then starts the daemon. backendSaw() needs the back end that
// start() sets.
class TransformationE2e : public jct_e2e::JunctionTest {
protected:
    void SetUp() override {
        JunctionTest::SetUp();
        // A skip in the base SetUp() returns from that function only, so it is checked here before
        // the instance is used.
        if (IsSkipped()) return;
        sheets_ = instance_.root() + "/sheets";
        std::filesystem::create_directories(sheets_);
    }
    // Writes the sheet and returns its stanza entry, "name = path".
    std::string rule(const std::string& name, const std::string& body) {
        return name + " = " + writeSheet(sheets_, name, sheet(body));
    }
    // Every start gets all three rules; which of them acts on an object is left to the policy
    // attached there. "rewrite" turns /app/old/page?q=1 into /app/new/page?q=1: substring-after()
    // keeps "/page?q=1" and concat() puts the new prefix before it. "deny" gives its header value
    // and body percent-encoded.
    std::vector<std::string> rules() {
        return {rule("addhdr", "<HTTPResponseChange><Header action=\"add\" name=\"x-rule\">1</Header>"
                               "</HTTPResponseChange>"),
                rule("rewrite", "<HTTPRequestChange><URI><xsl:value-of select=\"concat('/app/new', "
                                "substring-after(/HTTPRequest/RequestLine/URI, '/app/old'))\"/></URI>"
                                "</HTTPRequestChange>"),
                rule("deny", "<HTTPResponseChange action=\"replace\"><StatusCode>403</StatusCode>"
                             "<Reason>Denied</Reason><Header action=\"add\" name=\"x-denied\">by%20rule</Header>"
                             "<Body>%3Chtml%3Edenied%3C/html%3E</Body></HTTPResponseChange>")};
    }
    // The policy has to exist before it can be attached, hence the order. A value such as
    // "Response=addhdr" names the direction and the rule, so the whole attribute reads
    // "HTTPTransformation=Response=addhdr".
    void policy(const std::string& name, const std::string& value, const std::string& path) {
        storeCommands_.push_back({"pop", "create", name, "--attribute", "HTTPTransformation=" + value});
        storeCommands_.push_back({"pop", "attach", object(path), name});
    }
    bool start() {
        backend_ = &addBackend("app");
        // The junction needs the back end's port, so the back end is added first.
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
        instance_.setStanza("http-transformations", rules());
        return startDaemon();
    }
    // Counts the recorded requests that contain the text; one that holds it twice still counts
    // once.
    int backendSaw(const std::string& text) const {
        int n = 0;
        for (const std::string& line : backend_->requests()) n += line.find(text) != std::string::npos;
        return n;
    }
    std::string sheets_;
    // Not owned; null until a test sets it through addBackend().
    jct_e2e::Backend* backend_ = nullptr;
};

TEST_F(TransformationE2e, PolicyRulesChangeRequestsAndResponses) {
    policy("add", "Response=addhdr", "/app/add");
    policy("move", "Request=rewrite", "/app/old");
    policy("refuse", "Request=deny", "/app/deny");
    ASSERT_TRUE(start()) << log();

    const daemon_test::RunResult added = daemon_test::curl_get(instance_, "/app/add/x");
    // The raw output is searched for the complete header line, from line end to line end, and
    // lower-cased so that the spelling of the name does not matter.
    EXPECT_THAT(jct_e2e::lower(added.out), HasSubstr("\r\nx-rule: 1\r\n")) << added.out << log();
    const Response plain = jct_e2e::get(port(), "/app/plain/x");
    EXPECT_FALSE(plain.has("x-rule")) << "only the object whose policy names the rule";

    // The moved request is routed again: the back end gets the new URI.
    const Response moved = jct_e2e::get(port(), "/app/old/page?q=1");
    ASSERT_EQ(moved.status, 200) << moved.describe() << log();
    // Two changes show here: the rule makes the URI /app/new/page?q=1, and the junction then takes
    // off its own /app. The blank at the end makes sure that nothing follows the query.
    EXPECT_THAT(Echo(moved.body).requestLine, HasSubstr("GET /new/page?q=1 ")) << moved.body;

    // The rule's own answer, exactly as the change document gives it.
    const Response denied = jct_e2e::get(port(), "/app/deny/x");
    EXPECT_EQ(denied.statusLine, "HTTP/1.1 403 Denied") << denied.describe();
    // The sheet says by%20rule, so this also checks that the value is decoded, as the next line
    // does for the body.
    EXPECT_EQ(denied.header("x-denied"), "by rule");
    EXPECT_EQ(denied.body, "<html>denied</html>");
    EXPECT_EQ(denied.header("content-type"), "text/html;charset=UTF-8");
    // The request rule answers before the junction is used. The text leaves out /app, which the
    // back end would not see either.
    EXPECT_EQ(backendSaw("/deny"), 0);
}

// A page the proxy writes itself after a refusal passes the object's
// response rule, once.
TEST_F(TransformationE2e, ResponseRuleShapesTheLoginPageOfARefusedObject) {
    // Both entries get "T" alone, which does not let the anonymous request below through: it is
    // answered with the login page.
    storeCommands_.push_back({"acl", "create", "closed"});
    storeCommands_.push_back({"acl", "set", "closed", "unauthenticated", "T"});
    storeCommands_.push_back({"acl", "set", "closed", "any-other", "T"});
    storeCommands_.push_back({"acl", "attach", object("/app/secure"), "closed"});
    policy("add", "Response=addhdr", "/app/secure");
    ASSERT_TRUE(start()) << log();
    const Response page = jct_e2e::get(port(), "/app/secure/x");
    EXPECT_THAT(page.body, HasSubstr("qzrvlogin.form")) << page.describe() << log();
    // All values are collected instead of asking for one, because a rule applied twice would give
    // {"1", "1"}.
    std::vector<std::string> values;
    for (const auto& [name, value] : page.headers) {
        if (name == "x-rule") values.push_back(value);
    }
    EXPECT_EQ(values, std::vector<std::string>{"1"}) << page.describe();
    EXPECT_EQ(backendSaw("/secure"), 0);
}

// Goes round start(), since here the daemon has to fail: each case writes its stanza, prepares the
// instance again and expects the foreground process to end with a status other than 0.
TEST_F(TransformationE2e, RulesThatCannotBeLoadedStopTheStart) {
    const std::string good = sheets_ + "/good.xsl";
    daemon_test::write_file(good, sheet("<HTTPResponseChange/>"));
    const std::string broken = sheets_ + "/broken.xsl";
    daemon_test::write_file(broken, "<xsl:stylesheet");
    struct Case {
        std::vector<std::string> entries;
        std::string logged;  // "" : nothing but the status
    };
    // A sheet that is not well-formed XML, a path without a file, and one name given twice. The
    // last case uses a well-formed sheet, so that the repeated name is what stops the start.
    const std::vector<Case> cases = {
        {{"r = " + broken}, broken},
        {{"r = " + sheets_ + "/missing.xsl"}, sheets_ + "/missing.xsl"},
        {{"r = " + good, "r = " + good}, ""},
    };
    backend_ = &addBackend("app");
    junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, backend_->port())}));
    for (const Case& c : cases) {
        instance_.setStanza("http-transformations", c.entries);
        instance_.prepare();
        const pid_t pid = instance_.startForeground();
        EXPECT_NE(daemon_test::Instance::wait_child(pid), 0) << c.entries[0];
        if (!c.logged.empty()) {
            EXPECT_THAT(instance_.foregroundErr(), HasSubstr(c.logged));
        }
    }
}

}  // namespace
