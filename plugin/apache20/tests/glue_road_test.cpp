// The glue in a real Apache against the scripted daemon: each kind of
// command the daemon sends reaches Apache, the application or the browser.
#include <gtest/gtest.h>

#include "glue_stack.h"

namespace {

using zkntest::GlueStack;
using zkntest::HttpResult;

// Drives requests through one Apache and one scripted daemon that the whole suite shares, and
// checks what comes out at the three ends: the CGI's echo, the browser's response and the daemon's
// record of questions. The URI prefix of a request picks the script rule that answers it, so each
// test reaches its case just by the path it asks for. This CGI prints the method, query, header,
// length and body it was given, which makes changes to the request visible in the response. The
// logs and the recorded questions grow over the suite, so tests pick out their own by URI, session
// or message id.
const char kEchoCGI[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n"
    "echo \"header=$HTTP_X_GLUE_HEADER\"\n"
    "echo \"length=$CONTENT_LENGTH\"\n"
    "printf 'body='\n"
    "cat\n";

class GlueRoad : public ::testing::Test {
protected:
    // The order matters: the page path goes into the script, the configuration must exist before
    // the daemon is started with it, and documents, CGIs and directives are added before Apache
    // starts. An ASSERT that fails here leaves just this function, which is why SetUp looks at the
    // state again.
    static void SetUpTestSuite() {
        stack = new GlueStack();
        ASSERT_TRUE(zkntest::test_account().error.empty()) << zkntest::test_account().error;
        // The path is absolute because the /genfile/ rule hands it to the glue as the body file;
        // the /genbad/ rule gives a relative one for contrast.
        page = stack->scratch().path() + "/page.html";
        zkntest::write_text(page, "<p>from a file</p>\n");
        stack->writeConf();
        // One rule per URI prefix; everything else goes on unchanged.
        const std::string script =
            "code 1\n"
            "post-uri 127.0.0.1:/cgi-bin/echo-min 1\n"
            "when /cgi-bin/cmd-echo\n"
            "code 1\n"
            "cmd 1 nv X-Glue-Header hello\n"
            "cmd 3 str PUT\n"
            "cmd 6 str changed=1\n"
            "cmd 7 buf replaced\\sbody\n"
            "cmd 8 list log-%w alice x\n"
            "when /cgi-bin/big-echo\n"
            "code 1\n"
            "cmd 7 bigbuf 12001\n"
            "when /gen/\n"
            "code 3\n"
            "cmd 24 int 403\n"
            "cmd 22 nv X-Gen yes\n"
            "cmd 21 nv Set-Cookie sess=abc;\\sPath=/\n"
            "cmd 25 buf <html>denied</html>\n"
            "when /genfile/\n"
            "code 3\n"
            "cmd 24 int 200\n"
            "cmd 25 buf head-\n"
            "cmd 26 str " + page + "\n"
            "when /genbad/\n"
            "code 3\n"
            "cmd 24 int 200\n"
            "cmd 26 str relative/page.html\n"
            "when /missing/\n"
            "code 1\n"
            "cmd 34 str capture-session-1\n"
            "when-rsp\n"
            "code 3\n"
            "cmd 24 int 200\n"
            "cmd 25 buf <html>replaced</html>\n"
            "when /bigcap/\n"
            "code 1\n"
            "cmd 34 str capture-session-2\n"
            "when /dirrep/\n"
            "code 1\n"
            "cmd 7 buf x\n"
            "when /crlf-rsp/\n"
            "code 3\n"
            "cmd 22 nv X-Bad a\\r\\nInjected:\\s1\n"
            "when /crlf-req/\n"
            "code 1\n"
            "cmd 1 nv X-Bad a\\nInjected:\\s1\n"
            "when /quiet/\n"
            "code 2\n"
            "end\n";
        std::string why;
        // startDaemon appends a record line after the script's end and returns once the daemon is
        // ready, so questions are recorded from the first request on.
        ASSERT_TRUE(stack->startDaemon(script, &why)) << why;
        zkntest::ApacheServer& apache = stack->apache();
        port = apache.addListen();
        apache.addCGI("cmd-echo", kEchoCGI);
        // The post-uri line of the script names this CGI, so its POST bodies go into the question,
        // while the others run the same text under other rules.
        apache.addCGI("echo-min", kEchoCGI);
        apache.addCGI("echo", kEchoCGI);
        apache.addCGI("big-echo", kEchoCGI);
        apache.addDocument("plain.html", "<p>plain</p>\n");
        // 40000 bytes exceed the worker-size of 16384 that writeConf sets by default, so this
        // response cannot fit into a question.
        apache.addDocument("bigcap/big.txt", std::string(40000, 'y'));
        apache.addDocument("quiet/index.html", "<p>quiet</p>\n");
        apache.addDocument("dirrep/index.html", "<p>dirrep</p>\n");
        apache.addDocument("dirplain/index.html", "<p>dirplain</p>\n");
        // Apache asks about a sub-request only where its configuration
        // differs from the request's own.
        apache.addDirectives("<LocationMatch \"^/dir(rep|plain)/index\\.html$\">\n  Header set X-Index 1\n</LocationMatch>");
        ASSERT_TRUE(apache.start(&why)) << why;
    }
    static void TearDownTestSuite() {
        // The destructor stops Apache first, then the daemon, then cleans up the pool behind the
        // IPC file.
        delete stack;
        stack = nullptr;
    }
    void SetUp() override {
        // Without a running Apache each test would fail for the same reason, so they are skipped
        // and the failure in SetUpTestSuite remains the one to read.
        if (stack == nullptr || stack->apache().pid() <= 0) GTEST_SKIP() << "the stack did not start";
    }
    // Reads the whole log afresh on each call. It holds the messages of earlier tests too, so each
    // refusal is looked for under a message id of its own.
    static std::string errorLog() { return zkntest::read_text(stack->apache().errorLog()); }

    static GlueStack* stack;
    static int port;
    static std::string page;
};
GlueStack* GlueRoad::stack = nullptr;
int GlueRoad::port = 0;
std::string GlueRoad::page;

// Each cmd line of the rule has its own trace: 1 the header, 3 the method, 6 the query, 7 the body
// and 8 the logged user. The format log-%w over the name alice gives log-alice. The access log is
// polled because Apache may write the entry after curl already has the response.
TEST_F(GlueRoad, RequestCommandsReachTheApplication) {
    HttpResult r = stack->get(port, "/cgi-bin/cmd-echo?orig=1", {"--data-binary", "original body"});
    ASSERT_EQ(r.status, 200) << r.body << errorLog();
    EXPECT_NE(r.body.find("method=PUT\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("query=changed=1\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("header=hello\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("length=13\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("body=replaced body"), std::string::npos) << "the daemon's body replaces the browser's\n"
                                                                    << r.body;
    // The user the access log shows is the daemon's format over the name.
    EXPECT_TRUE(zkntest::eventually_contains(stack->apache().accessLog(), " log-alice ["))
        << zkntest::read_text(stack->apache().accessLog());
}

// The browser sends 5 bytes and the CGI must read 12001, so both the length and the body have to
// come from the daemon. Searching for the unbroken run of 12001 x shows that no part was lost or
// reordered with other text.
TEST_F(GlueRoad, ALargeReplacementBodyReachesTheApplicationWhole) {
    HttpResult r = stack->get(port, "/cgi-bin/big-echo", {"--data-binary", "short"});
    ASSERT_EQ(r.status, 200) << errorLog();
    EXPECT_NE(r.body.find("length=12001\n"), std::string::npos) << r.body.substr(0, 200);
    EXPECT_NE(r.body.find("body=" + std::string(12001, 'x')), std::string::npos);
}

// The script writes a blank as \s, so sess=abc;\sPath=/ arrives with a real space.
TEST_F(GlueRoad, GeneratedPageCarriesStatusHeadersAndCookie) {
    HttpResult r = stack->get(port, "/gen/page");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "<html>denied</html>");
    EXPECT_EQ(r.header("x-gen"), "yes");
    EXPECT_EQ(r.header("set-cookie"), "sess=abc; Path=/");
    // rfind with position 0 is a prefix test, which lets a charset follow the type.
    EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u) << r.header("content-type");
}

TEST_F(GlueRoad, BodyFromAFileFollowsTheChunksWithTheirLength) {
    HttpResult r = stack->get(port, "/genfile/page");
    EXPECT_EQ(r.status, 200) << errorLog();
    EXPECT_EQ(r.body, "head-<p>from a file</p>\n");
    // 5 bytes of head- from the chunk plus 19 from the file, its final newline included, make 24.
    EXPECT_EQ(r.header("content-length"), std::to_string(5 + 19));
    EXPECT_EQ(r.headers.count("content-length"), 1u);
}

// The rule sets status 200 before it names the relative file, so any other status shows that the
// refusal outweighs the status the daemon asked for.
TEST_F(GlueRoad, BodyFileMustBeAnAbsolutePathToARegularFile) {
    HttpResult r = stack->get(port, "/genbad/page");
    EXPECT_NE(r.status, 200);
    EXPECT_NE(errorLog().find("DVZIC0004E"), std::string::npos) << errorLog();
}

// No document lies under /missing/, so Apache produces a 404. Command 34 had that response held
// back, and it goes to the daemon as a question of kind rsp, which the when-rsp rule answers with
// a page and status 200.
TEST_F(GlueRoad, CapturedResponseIsReplacedByTheDaemonsAnswer) {
    HttpResult r = stack->get(port, "/missing/nothing.html");
    EXPECT_EQ(r.status, 200) << errorLog();
    EXPECT_EQ(r.body, "<html>replaced</html>");
    bool sawCapture = false;
    // This walks the questions of the whole suite and expects the same session in every rsp one.
    // That holds because the other capture rule, /bigcap/, never gets its question sent; a further
    // capturing rule would need a filter here.
    for (auto& q : stack->questions()) {
        if (q["kind"] != "rsp") continue;
        sawCapture = true;
        EXPECT_EQ(q["session"], "capture-session-1");
        EXPECT_EQ(q["http"].rfind("HTTP/1.1 404", 0), 0u) << q["http"];
    }
    // Without this the loop would also pass when no rsp question was recorded at all.
    EXPECT_TRUE(sawCapture);
}

TEST_F(GlueRoad, AResponseNoQuestionCanCarryIsAFailedCapture) {
    HttpResult r = stack->get(port, "/bigcap/big.txt");
    EXPECT_NE(r.status, 200);
    EXPECT_EQ(r.body.find("yyyy"), std::string::npos) << "nothing of the held response is sent";
    // Indexing a question without a session yields an empty string, which differs from the session
    // name, so web questions pass.
    for (auto& q : stack->questions()) EXPECT_NE(q["session"], "capture-session-2") << "never sent to the daemon";
}

// Both directories make Apache look up index.html as a sub-request, and the LocationMatch covers
// both. They differ in the rule: /dirrep/ has its body replaced, /dirplain/ falls to the default
// code 1, so the missing question can be put down to the replaced body.
TEST_F(GlueRoad, SubRequestsAfterAReplacedBodyAreNotAskedAgain) {
    EXPECT_EQ(stack->get(port, "/dirrep/").status, 200);
    EXPECT_EQ(stack->questionsFor("/dirrep/").size(), 1u);
    EXPECT_TRUE(stack->questionsFor("/dirrep/index.html").empty());

    EXPECT_EQ(stack->get(port, "/dirplain/").status, 200);
    auto sub = stack->questionsFor("/dirplain/index.html");
    ASSERT_FALSE(sub.empty()) << "an ordinary request's sub-request is asked about";
    EXPECT_EQ(sub[0]["subrequest"], "1");
}

TEST_F(GlueRoad, PostToAMinimumBodyURICarriesTheBodyAndTheApplicationStillGetsIt) {
    const std::string body = "abc=123&def=456";
    // Another test of the suite posts to the same URI: only the questions
    // this request adds are its own.
    const std::size_t before = stack->questionsFor("/cgi-bin/echo-min").size();
    HttpResult r = stack->get(port, "/cgi-bin/echo-min", {"--data-binary", body});
    ASSERT_EQ(r.status, 200) << errorLog();
    EXPECT_NE(r.body.find("body=" + body), std::string::npos) << "the body read for the question is replayed\n"
                                                             << r.body;
    auto asked = stack->questionsFor("/cgi-bin/echo-min");
    // This must stay an ASSERT: before + 1 is at least one, so back() below has an element to
    // return.
    ASSERT_EQ(asked.size(), before + 1);
    // The empty line ends the headers in the recorded text, so the match shows the body in its
    // place and not the same text in a header.
    EXPECT_NE(asked.back()["http"].find("\n\n" + body), std::string::npos) << asked.back()["http"];
}

// The same URI as in the test before, but with 40000 bytes instead of 15, more than the
// worker-size of 16384.
TEST_F(GlueRoad, ABodyNoQuestionCanCarryFailsTheRequest) {
    HttpResult r = stack->get(port, "/cgi-bin/echo-min", {"--data-binary", std::string(40000, 'b')});
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(errorLog().find("DVZIC0667E"), std::string::npos) << errorLog();
}

// Written out raw, the value a, line break, Injected: 1 would become two headers. Towards the
// browser the test expects neither of them; towards the application the request itself must not
// succeed. No document exists at /crlf-req/x, so the message id is what tells the refusal from a
// plain 404.
TEST_F(GlueRoad, HeaderValuesWithLineBreaksAreRefused) {
    HttpResult toBrowser = stack->get(port, "/crlf-rsp/x");
    EXPECT_EQ(toBrowser.header("injected"), "");
    EXPECT_EQ(toBrowser.header("x-bad"), "");
    EXPECT_NE(errorLog().find("DVZIC0655E"), std::string::npos) << errorLog();

    HttpResult toApplication = stack->get(port, "/crlf-req/x");
    EXPECT_NE(toApplication.status, 200);
    EXPECT_NE(errorLog().find("DVZIC0651E"), std::string::npos) << errorLog();
}

// plain.html matches no rule and gets the default code 1, while /quiet/ gets code 2; both must end
// in Apache's own document.
TEST_F(GlueRoad, UninterestingAndContinuedRequestsAreServedByApache) {
    HttpResult plain = stack->get(port, "/plain.html");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "<p>plain</p>\n");
    HttpResult quiet = stack->get(port, "/quiet/");
    EXPECT_EQ(quiet.status, 200);
    EXPECT_EQ(quiet.body, "<p>quiet</p>\n");
}

// GlueStack's constructor configures this path as the post-processing URL. Coming from outside it
// must cause exactly one question and no special handling.
TEST_F(GlueRoad, ThePostProcessingURLAskedByABrowserIsAnOrdinaryRequest) {
    HttpResult r = stack->get(port, "/kvsarnik-post-process");
    EXPECT_EQ(r.status, 404) << "asked like any request, then not found";
    EXPECT_EQ(stack->questionsFor("/kvsarnik-post-process").size(), 1u);
}

}  // namespace
