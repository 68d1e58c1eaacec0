// The XML views of requests and responses against golden files, the change
// documents applied to messages (the edge cases in one table, each document
// left byte for byte as it was), and the test style sheets run by xsltproc,
// an XSLT processor independent of the one under test, over the golden
// views: its output is the golden change document, which the engine's own
// run must equal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "http/transformation/HTTPTransformationEngine.h"
#include "http/transformation/HTTPTransformationRule.h"
#include "http/transformation/XMLHTTPRequest.h"
#include "http/transformation/XMLHTTPResponse.h"
#include "kvtest/msg_capture.h"
#include "transformation_test_support.h"
#include "wad_msgs.h"
#include "wns_msgs.h"

namespace {

std::string testDir() { return std::string(std::getenv("KV_TEST_SOURCE_DIR")) + "/proxy-server/http/transformation/tests"; }

// Reads in binary mode, so the bytes are kept as stored. A file that cannot be opened gives an
// empty string, which then fails the comparison it was read for.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string golden(const std::string& name) { return readFile(testDir() + "/golden/" + name); }

std::string readBody(HTTPMessage& message) {
    std::string body;
    char buffer[256];
    size_t got = 0;
    while (message.body.doRead(buffer, sizeof buffer, &got) == 0 && got > 0) body.append(buffer, got);
    return body;
}

// The cookie is allocated here and handed to a message's cookies by the caller; nothing in these
// tests deletes it.
Cookie* cookie(const char* name, const char* value) {
    auto* c = new Cookie();
    c->name = name;
    c->value = value;
    return c;
}

// The messages of the golden views.
void escapingRequest(HTTPRequest& request) {
    // ASSERT_EQ returns from the function it stands in, which is why these builders return void
    // and fill a message passed in.
    request.method = "GET";
    ASSERT_EQ(request.url.buildUrl("/app/page?x=1&y=2"), 0u);
    request.headers.put("host", "proxy.example");
    // Markup characters, a control character, a tab, a byte above 127 and both kinds of quotes;
    // the golden file holds what each must become. The URL above adds an ampersand.
    request.headers.put("x-escape", "<&\x07\t\xe9\"'>");
    request.cookies.put(cookie("session", "abc"), alwaysAppend);
    request.cookies.put(cookie("lang", "en"), alwaysAppend);
}

void plainRequest(HTTPRequest& request) {
    // Also the input of the rewrite and deny sheets, so a change here can alter their golden
    // change documents as well.
    request.method = "GET";
    ASSERT_EQ(request.url.buildUrl("/app/old/x?q=1"), 0u);
    request.headers.put("host", "proxy.example");
    request.cookies.put(cookie("lang", "en"), alwaysAppend);
}

void notFound(HTTPResponse& response) {
    response.statusCode = 404;
    response.reasonPhrase = "Not Found";
    response.headers.put("content-type", "text/html");
}

void withCookies(HTTPResponse& response) {
    response.statusCode = 200;
    response.reasonPhrase = "OK";
    response.headers.put("x-app", "1");
    // One cookie with all the attributes these tests set and one with name and value only; their
    // number, 2, is checked again in the x-cookies header further down.
    Cookie* sid = cookie("sid", "s1");
    sid->path = "/app";
    sid->domain = ".example.com";
    sid->expires = "Wed, 01 Jan 2031 00:00:00 GMT";
    sid->secure = 1;
    sid->httpOnly = 1;
    response.cookies.put(sid, alwaysAppend);
    response.cookies.put(cookie("pref", "dark"), alwaysAppend);
}

TEST(XmlView, ViewsMatchTheGoldenFiles) {
    kvtest::MessageCapture::get();
    HTTPTransformationTrace trace;
    {
        HTTPRequest request;
        escapingRequest(request);
        XMLHTTPRequest view(&trace);
        EXPECT_EQ(view.import(&request), 0u);
        EXPECT_EQ(view.view(), golden("request_escaping.xml"));
    }
    {
        HTTPRequest request;
        plainRequest(request);
        XMLHTTPRequest view(&trace);
        view.import(&request);
        EXPECT_EQ(view.view(), golden("request_plain.xml"));
    }
    {
        HTTPResponse response(0);
        notFound(response);
        XMLHTTPResponse view(&trace);
        view.import(&response);
        EXPECT_EQ(view.view(), golden("response_404.xml"));
        // Checked apart from the golden file: the code is written as a decimal number, and the
        // Cookies element is written even when there are none.
        EXPECT_NE(view.view().find("<StatusCode>404</StatusCode>"), std::string::npos);
        EXPECT_NE(view.view().find("<Cookies></Cookies>"), std::string::npos);
    }
    {
        HTTPResponse response(0);
        withCookies(response);
        XMLHTTPResponse view(&trace);
        view.import(&response);
        EXPECT_EQ(view.view(), golden("response_cookies.xml"));
    }
}

// A request with two cookies of one name and a response with a body, the
// base of the change documents below.
struct Messages {
    // Each case of the table starts from a fresh pair, so one document's changes cannot reach the
    // next. c1 is there twice to show that a removal by name takes both.
    Messages() {
        request.method = "GET";
        request.url.buildUrl("/app/x");
        request.headers.put("host", "proxy.example");
        request.headers.put("x-a", "1");
        request.cookies.put(cookie("c1", "first"), alwaysAppend);
        request.cookies.put(cookie("c1", "second"), alwaysAppend);
        request.cookies.put(cookie("c2", "kept"), alwaysAppend);
        response.statusCode = 200;
        response.reasonPhrase = "OK";
        response.headers.put("content-length", "5");
        response.headers.put("x-a", "1");
        Cookie* sid = cookie("sid", "old");
        sid->path = "/app";
        response.cookies.put(sid, alwaysAppend);
        response.setMessageBody(new BufferInStream(body.data(), body.size(), false), true);
    }
    // Declared before the messages, so it is destroyed after them; the stream in the response was
    // made from its data pointer.
    std::string body = "hello";
    HTTPRequest request;
    HTTPResponse response{0};
};

// An absent cookie gives a marker, which keeps it apart from a cookie whose value is empty.
std::string cookieValue(HTTPMessage& message, const char* name) {
    const Cookie* c = message.cookies.getByName(name);
    return c != nullptr ? std::string(c->value.view()) : "<none>";
}

TEST(XmlView, ChangeDocumentsAppliedToMessages) {
    kvtest::MessageCapture& capture = kvtest::MessageCapture::get();
    using Check = std::function<void(Messages&, XMLHTTPRequest&)>;
    // The text in what is printed with a failure, request chooses the view that applies the
    // document, and check may be null. For response cases check still gets a request view, but one
    // that was never given a message.
    struct Case {
        const char* what;
        bool request;
        std::string document;
        unsigned long status;
        unsigned long logged;  // 0: nothing expected
        Check check;
    };
    const std::vector<Case> cases = {
        {"an empty request change changes nothing", true, "<?xml version=\"1.0\"?><HTTPRequestChange/>", 0, 0,
         [](Messages& m, XMLHTTPRequest& v) {
             // The self-closing form has no content to look up and is recognised by its text;
             // without a URI element uriChanged stays false.
             EXPECT_STREQ(m.request.headers.get("x-a"), "1");
             EXPECT_FALSE(v.uriChanged());
         }},
        {"no HTTPRequestChange", true, "<Change><Header action=\"add\" name=\"x\">1</Header></Change>", QNFNS1203E,
         QNFNS1206E, nullptr},
        {"a decoded header added, then joined", true,
         "<HTTPRequestChange><Header action=\"add\" name=\"x-b\">a%20b</Header>"
         "<Header action=\"add\" name=\"x-b\">a%20b</Header></HTTPRequestChange>",
         0, 0, [](Messages& m, XMLHTTPRequest&) { EXPECT_STREQ(m.request.headers.get("x-b"), "a b, a b"); }},
        {"a Headers wrapper is taken for a header without action", true,
         "<HTTPRequestChange><Headers><Header action=\"add\" name=\"x-b\">1</Header></Headers></HTTPRequestChange>",
         QNFNS1203E, QNFNS1205E, nullptr},
        {"an update of host marks the host changed", true,
         "<HTTPRequestChange><Header action=\"update\" name=\"host\">other.example</Header></HTTPRequestChange>", 0,
         0,
         [](Messages& m, XMLHTTPRequest& v) {
             EXPECT_TRUE(v.hostChanged());
             EXPECT_STREQ(m.request.headers.get("host"), "other.example");
         }},
        {"Host with a capital letter is not the host", true,
         "<HTTPRequestChange><Header action=\"update\" name=\"Host\">other.example</Header></HTTPRequestChange>", 0,
         0, [](Messages&, XMLHTTPRequest& v) { EXPECT_FALSE(v.hostChanged()); }},
        {"a cookie removed by name needs no content", true,
         "<HTTPRequestChange><Cookie action=\"remove\" name=\"c1\"></HTTPRequestChange>", 0, 0,
         [](Messages& m, XMLHTTPRequest&) {
             // The element is not even closed: for a removal the name is enough. Both c1 cookies
             // go, and c2 shows that others stay.
             EXPECT_EQ(cookieValue(m.request, "c1"), "<none>");
             EXPECT_EQ(cookieValue(m.request, "c2"), "kept");
         }},
        {"a self-closing header removal as the last element", true,
         "<HTTPRequestChange><Header action=\"remove\" name=\"x-a\"/></HTTPRequestChange>", QNFNS1203E, QNFNS1204E,
         nullptr},
        {"a self-closing header removal runs on to the next element's end", true,
         "<HTTPRequestChange><Header action=\"remove\" name=\"x-a\"/>"
         "<Header action=\"add\" name=\"x-b\">1</Header></HTTPRequestChange>",
         0, 0,
         [](Messages& m, XMLHTTPRequest&) {
             // The first Header reaches to the closing tag of the second, so the two count as one
             // removal of x-a. In the case above no closing tag follows, and the document is
             // refused.
             EXPECT_EQ(m.request.headers.get("x-a"), nullptr);
             EXPECT_EQ(m.request.headers.get("x-b"), nullptr) << "swallowed by the removal before it";
         }},
        {"adding a cookie that exists warns and succeeds", true,
         "<HTTPRequestChange><Cookie action=\"add\" name=\"c2\">new</Cookie>"
         "<Cookie action=\"add\" name=\"c3\">three</Cookie></HTTPRequestChange>",
         0, QNFNS1211W,
         [](Messages& m, XMLHTTPRequest&) {
             // The old value wins over an add, and the warning does not stop the run, as c3 from
             // the next element shows.
             EXPECT_EQ(cookieValue(m.request, "c2"), "kept");
             EXPECT_EQ(cookieValue(m.request, "c3"), "three");
         }},
        {"an unknown action", true, "<HTTPRequestChange><Header action=\"append\" name=\"x\">1</Header></HTTPRequestChange>",
         QNFNS1203E, QNFNS1208E, nullptr},
        {"a header without its closing tag", true, "<HTTPRequestChange><Header action=\"add\" name=\"x\">1", QNFNS1203E,
         QNFNS1204E, nullptr},
        {"the request line's elements", true,
         "<HTTPRequestChange><Method>POST</Method><URI>/app/new?a=b</URI><Version>HTTP/1.0</Version>"
         "</HTTPRequestChange>",
         0, 0,
         [](Messages& m, XMLHTTPRequest& v) {
             // The raw URL keeps the query and the decoded path leaves it out. Each value is
             // looked up by its element's name, so their order in the document is free.
             EXPECT_EQ(m.request.method.view(), "POST");
             EXPECT_EQ(m.request.url.rawUrl(), "/app/new?a=b");
             EXPECT_EQ(m.request.url.decodedPath(), "/app/new");
             EXPECT_EQ(m.request.version.view(), "HTTP/1.0");
             EXPECT_TRUE(v.uriChanged());
         }},
        {"a header value that decodes to a line break is refused", true,
         "<HTTPRequestChange><Header action=\"add\" name=\"x-b\">a%0d%0aset-cookie:%20x=1</Header></HTTPRequestChange>",
         QNFNS1203E, QNFNS1203E, [](Messages& m, XMLHTTPRequest&) { EXPECT_EQ(m.request.headers.get("x-b"), nullptr); }},
        {"a cookie value with a line break is refused", true,
         "<HTTPRequestChange><Cookie action=\"add\" name=\"c9\">a\r\nb</Cookie></HTTPRequestChange>", 0, 0,
         [](Messages& m, XMLHTTPRequest&) { EXPECT_EQ(cookieValue(m.request, "c9"), "<none>"); }},
        {"a generated response leaves the request alone", true,
         "<HTTPResponseChange action=\"replace\"><StatusCode>403</StatusCode></HTTPResponseChange>", QNFAD0414I, 0,
         [](Messages& m, XMLHTTPRequest&) { EXPECT_STREQ(m.request.headers.get("x-a"), "1"); }},
        {"no HTTPResponseChange", false, "<HTTPRequestChange/>", QNFNS1203E, QNFNS1207E, nullptr},
        {"a cookie child of an unknown name drops that cookie only", false,
         "<HTTPResponseChange><Cookie action=\"add\" name=\"bad\"><Content>v</Content><Comment>c</Comment></Cookie>"
         "<Cookie action=\"add\" name=\"empty\"><Content>v</Content><Path></Path></Cookie>"
         "<Cookie action=\"add\" name=\"good\"><Content>v</Content><Path>/p</Path><Secure>1</Secure></Cookie>"
         "<Header action=\"add\" name=\"x-b\">2</Header></HTTPResponseChange>",
         0, QNFNS1210E,
         [](Messages& m, XMLHTTPRequest&) {
             // The cookie bad has a child of unknown name, and empty has a Path without text; both
             // are dropped while the status stays 0. The good cookie and the header behind them
             // are still applied.
             EXPECT_EQ(cookieValue(m.response, "bad"), "<none>");
             EXPECT_EQ(cookieValue(m.response, "empty"), "<none>");
             const Cookie* good = m.response.cookies.getByName("good");
             ASSERT_NE(good, nullptr);
             EXPECT_EQ(good->path.view(), "/p");
             EXPECT_EQ(good->secure, 1);
             EXPECT_STREQ(m.response.headers.get("x-b"), "2");
         }},
        {"an update keeps the cookie's other fields", false,
         "<HTTPResponseChange><Cookie action=\"update\" name=\"sid\"><Content>new</Content></Cookie>"
         "</HTTPResponseChange>",
         0, 0,
         [](Messages& m, XMLHTTPRequest&) {
             // Only the content is given, so the path must come from the old cookie, and the count
             // of 1 shows a change in place, not a second sid.
             const Cookie* sid = m.response.cookies.getByName("sid");
             ASSERT_NE(sid, nullptr);
             EXPECT_EQ(sid->value.view(), "new");
             EXPECT_EQ(sid->path.view(), "/app");
             EXPECT_EQ(m.response.cookies.count(), 1);
         }},
        {"the replace marker empties the response; without Body there is none", false,
         "<HTTPResponseChange action=\"replace\"><StatusCode>204</StatusCode><Reason>Gone</Reason>"
         "</HTTPResponseChange>",
         0, 0,
         [](Messages& m, XMLHTTPRequest&) {
             EXPECT_EQ(m.response.statusCode, 204u);
             EXPECT_EQ(m.response.reasonPhrase.view(), "Gone");
             EXPECT_EQ(m.response.headers.get("x-a"), nullptr);
             EXPECT_EQ(m.response.cookies.count(), 0);
             EXPECT_EQ(readBody(m.response), "");
         }},
        {"Content-Length updated to 0 without Body drops the body", false,
         "<HTTPResponseChange><Header action=\"update\" name=\"content-length\">0</Header></HTTPResponseChange>", 0, 0,
         [](Messages& m, XMLHTTPRequest&) { EXPECT_EQ(readBody(m.response), ""); }},
        {"a Body replaces the body as UTF-8 HTML", false,
         "<HTTPResponseChange><Header action=\"add\" name=\"content-encoding\">gzip</Header>"
         "<Body>%3Cp%3Enew%3C/p%3E</Body></HTTPResponseChange>",
         0, 0,
         [](Messages& m, XMLHTTPRequest&) {
             // The length is that of the decoded text, 10 bytes, not of the 18 characters in the
             // document. The content-encoding added by the same document is gone, because the body
             // is handled after the headers.
             EXPECT_EQ(readBody(m.response), "<p>new</p>");
             EXPECT_STREQ(m.response.headers.get("content-length"), "10");
             EXPECT_STREQ(m.response.headers.get("content-type"), "text/html;charset=UTF-8");
             EXPECT_EQ(m.response.headers.get("content-encoding"), nullptr);
         }},
        {"a status code outside 100-599 is refused", false,
         "<HTTPResponseChange><StatusCode>1200</StatusCode></HTTPResponseChange>", QNFNS1203E, QNFNS1203E,
         [](Messages& m, XMLHTTPRequest&) { EXPECT_EQ(m.response.statusCode, 200u); }},
        {"a reason phrase with a line break is refused", false,
         "<HTTPResponseChange><Reason>OK\r\nx-injected: 1</Reason></HTTPResponseChange>", QNFNS1203E, QNFNS1203E,
         [](Messages& m, XMLHTTPRequest&) { EXPECT_EQ(m.response.reasonPhrase.view(), "OK"); }},
    };
    HTTPTransformationTrace trace;
    for (const Case& c : cases) {
        Messages m;
        capture.clear();
        // applyChanges works in the buffer it is given and puts terminators into it for a while,
        // so it gets a writable copy, and the comparison below shows that each one was taken back.
        std::string document = c.document;
        const std::string original = document;
        XMLHTTPRequest requestView(&trace);
        XMLHTTPResponse responseView(&trace);
        unsigned long status = 0;
        if (c.request) {
            requestView.import(&m.request);
            status = requestView.applyChanges(document.data());
        } else {
            responseView.import(&m.response);
            status = responseView.applyChanges(document.data());
        }
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(document, original) << c.what << ": the document is given back as it was";
        if (c.logged != 0) {
            bool found = false;
            for (unsigned long code : capture.codes()) found = found || code == c.logged;
            EXPECT_TRUE(found) << c.what << ": 0x" << std::hex << c.logged << " not logged";
        }
        if (c.check) c.check(m, requestView);
    }
}

// The name is matched as the beginning of a tag: bb is taken for b, and the content then runs past
// its end tag to the first one that reads exactly b. This is also why a Headers wrapper is taken
// for a Header.
TEST(XmlView, ElementLookUpIsAPlainSearchBoundedByTheLimit) {
    struct Case {
        std::string text;
        int64_t limit;
        const char* name;
        std::string content;  // "" : absent
    };
    // A limit of -1 searches to the end of the text, and an element that is not closed then runs
    // up to there, as the third row shows. With a limit of 5 the search sees only the first five
    // characters, and with 10 the unclosed b counts as absent.
    const std::vector<Case> cases = {
        {"<a><b>x</b></a>", -1, "b", "x"},
        {"<a><b>x</b></a>", 5, "b", ""},
        {"<a><b>x</b>", -1, "a", "<b>x</b>"},
        {"<a><b>x", 10, "b", ""},
        {"<bb>y</bb><b>x</b>", -1, "b", "y</bb><b>x"},
        {"no element", -1, "b", ""},
        {"<b", -1, "b", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        char* content = nullptr;
        int64_t end = 0;
        const int64_t length = XMLHTTPMessage::locateXMLElement(text.data(), c.limit, c.name, &content, &end);
        EXPECT_EQ(length > 0 ? std::string(content, static_cast<size_t>(length)) : std::string(), c.content)
            << c.text << " / " << c.name;
    }
}

// xsltproc, when it is installed: its output of a sheet over a view.
bool xsltproc(const std::string& sheet, const std::string& view, std::string* output) {
    // Runs the program in a child process with its standard output sent to a temporary file. False
    // stands for a missing program, a child ended by a signal or an exit code other than 0.
    const char* program = "/usr/bin/xsltproc";
    if (access(program, X_OK) != 0) return false;
    char pattern[] = "/tmp/xsltproc_out_XXXXXX";
    const int fd = mkstemp(pattern);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child runs this block. The option --nonet keeps the processor from fetching
        // anything over the network, and the cast makes the end marker of the variable arguments a
        // real pointer.
        dup2(fd, 1);
        execl(program, program, "--nonet", sheet.c_str(), view.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves at once, without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(126);
    }
    int status = 0;
    // The output is complete only once the child has ended, so the file is read after the wait,
    // and by name, which starts at its beginning.
    waitpid(pid, &status, 0);
    close(fd);
    *output = readFile(pattern);
    unlink(pattern);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(XmlView, TestSheetsGiveTheSameChangesUnderBothProcessors) {
    kvtest::MessageCapture::get();
    if (access("/usr/bin/xsltproc", X_OK) != 0) GTEST_SKIP() << "xsltproc is not installed";
    // Style sheet and golden view; both names together give the file of the expected change
    // document, such as addhdr.response_404.change.xml.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"addhdr", "response_404"},     {"cookies", "response_cookies"}, {"cookies", "response_404"},
        {"rewrite", "request_plain"},   {"deny", "request_plain"},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    // The rule is named like its sheet file, so the name in a pair finds the rule as well as the
    // file.
    for (const char* sheet : {"addhdr", "cookies", "rewrite", "deny"})
        entries.emplace_back(sheet, testDir() + "/sheets/" + sheet + ".xsl");
    const transformation_test::Stanza stanza(entries);
    HTTPTransformationEngine engine;
    ASSERT_EQ(engine.loadRules(stanza.list()), 0u);
    for (const auto& [sheet, view] : pairs) {
        // One golden text is compared twice: first with what the independent processor gives, then
        // with the engine's result. If only the second comparison fails, the engine is the one
        // that differs.
        const std::string expected = golden(sheet + "." + view + ".change.xml");
        std::string independent;
        ASSERT_TRUE(xsltproc(testDir() + "/sheets/" + sheet + ".xsl", testDir() + "/golden/" + view + ".xml",
                             &independent))
            << sheet << " over " << view;
        EXPECT_EQ(independent, expected) << sheet << " over " << view;
        // Line breaks at the end are cut from the engine's output before comparing, so the golden
        // text has to end without one.
        std::string own;
        ASSERT_TRUE(engine.transform(engine.rule(sheet.c_str()), golden(view + ".xml"), &own)) << sheet;
        while (!own.empty() && (own.back() == '\n' || own.back() == '\r')) own.pop_back();
        EXPECT_EQ(own, expected) << sheet << " over " << view;
    }

    // And what the golden change documents do to the messages they came from.
    {
        HTTPResponse response(0);
        // Here the whole path is taken, from the message through view, sheet and change document
        // back to the message. The sid cookie gets a new value and path, while pref keeps its
        // value.
        withCookies(response);
        EXPECT_EQ(engine.processResponse("Response=cookies", &response), 0u);
        EXPECT_STREQ(response.headers.get("x-status"), "200");
        EXPECT_STREQ(response.headers.get("x-cookies"), "2");
        EXPECT_EQ(cookieValue(response, "sid"), "renewed-s1");
        EXPECT_EQ(response.cookies.getByName("sid")->path.view(), "/");
        EXPECT_EQ(cookieValue(response, "pref"), "dark");
    }
    {
        HTTPRequest request;
        plainRequest(request);
        h_s_t h;
        // Cleared so that the mask below shows just what the engine set. The URI is rewritten and
        // the host is not, so H_FLAG_DISPATCH_2 stands alone.
        h.flags = 0;
        HTTPResponse response(0);
        EXPECT_EQ(engine.processRequest("Request=rewrite", &request, &response, &h), 0u);
        EXPECT_EQ(request.url.rawUrl(), "/app/new/x?q=1");
        EXPECT_STREQ(request.headers.get("x-from"), "proxy.example");
        EXPECT_EQ(h.flags & (H_FLAG_DISPATCH_1 | H_FLAG_DISPATCH_2), static_cast<uint32_t>(H_FLAG_DISPATCH_2));
    }
    {
        HTTPRequest request;
        plainRequest(request);
        HTTPResponse response(0);
        // No h_s_t is passed, and the call still has to work. The word GET in the generated body
        // shows that the sheet read the method from the view of the request.
        EXPECT_EQ(engine.processRequest("Request=deny", &request, &response, nullptr), QNFAD0414I);
        EXPECT_EQ(response.statusCode, 403u);
        EXPECT_EQ(response.reasonPhrase.view(), "Forbidden");
        EXPECT_STREQ(response.headers.get("x-denied"), "by rule");
        EXPECT_EQ(readBody(response), "<html><body>denied GET</body></html>");
        EXPECT_EQ(request.url.rawUrl(), "/app/old/x?q=1") << "the request itself is not changed";
    }
}

}  // namespace
