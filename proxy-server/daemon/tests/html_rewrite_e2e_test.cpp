// Links in pages rewritten by vortaned: junctions "/app" and "/other" to two
// python3 back ends serving pages the test writes with the back ends' real
// ports, curl as the client. Absolute links, paths, BASE and META refresh,
// escaped and percent-encoded URLs in scripts, the basic filter and the
// absolute form, what passes byte for byte, the junction cookie script and
// the client-side junction search it feeds, and cached pages per Host.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jct_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Answer {
    int exit = -1;
    std::string head;  // status line and headers, lower-cased
    std::string body;
    std::string raw;
};

class HtmlRewriteE2e : public jct_e2e::JunctionTest {
  protected:
    // Two back ends with a document root each, and the junctions to them.
    void backends(const std::string& appMembers = "") {
        appDocs_ = scratch_ + "/app-docs";
        otherDocs_ = scratch_ + "/other-docs";
        std::filesystem::create_directories(appDocs_);
        std::filesystem::create_directories(otherDocs_);
        app_ = &addBackend("app", {"--docroot", appDocs_});
        other_ = &addBackend("other", {"--docroot", otherDocs_});
        junction("/app", jct_e2e::junctionXml("/app", "tcp", {jct_e2e::server(1, app_->port())}, appMembers));
        junction("/other", jct_e2e::junctionXml("/other", "tcp", {jct_e2e::server(2, other_->port())}));
    }
    std::string p1() const { return std::to_string(app_->port()); }
    std::string p2() const { return std::to_string(other_->port()); }
    void page(const std::string& name, const std::string& text) { jct_e2e::write_file(appDocs_ + "/" + name, text); }

    // The page with everything the filters rewrite.
    std::string richPage() const {
        return "<html><head><base href=\"http://127.0.0.1:" + p1() +
               "/dir/index.html\">"
               "<meta http-equiv=\"refresh\" content=\"30; url=http://127.0.0.1:" + p1() +
               "/next\"></head><body>\n"
               "<a href=\"http://127.0.0.1:" + p1() + "/a/b\">1</a><img src=\"/img/x.png\">"
               "<a href=\"http://127.0.0.1:" + p2() + "/o\">2</a><a href=\"rel.html\">3</a>\n"
               "<script>var e=\"http:\\/\\/127.0.0.1:" + p1() + "\\/x\"; var p=\"http%3A%2F%2F127.0.0.1%3A" + p1() +
               "%2Fy\"; var q=\"http://127.0.0.1:" + p1() + "/z\";</script></body></html>\n";
    }

    Answer curl(const std::string& path, const std::vector<std::string>& headers = {}) {
        std::vector<std::string> args{"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30"};
        for (const std::string& h : headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        args.push_back("http://127.0.0.1:" + std::to_string(port()) + path);
        const daemon_test::RunResult r = daemon_test::run_program(args, {}, scratch_);
        Answer a;
        a.exit = r.status;
        a.raw = r.out;
        const size_t split = r.out.find("\r\n\r\n");
        a.head = jct_e2e::lower(r.out.substr(0, split));
        if (split != std::string::npos) a.body = r.out.substr(split + 4);
        return a;
    }

    std::string appDocs_, otherDocs_;
    jct_e2e::Backend* app_ = nullptr;
    jct_e2e::Backend* other_ = nullptr;
};

TEST_F(HtmlRewriteE2e, LinksScriptsBaseAndRefreshOfTheAdvancedFilter) {
    backends();
    instance_.set("script-filtering", "script-filter", "yes");
    ASSERT_TRUE(startDaemon()) << log();
    page("page.html", richPage());
    const Answer a = curl("/app/page.html");
    ASSERT_EQ(a.exit, 0) << a.raw;
    ASSERT_THAT(a.head, HasSubstr(" 200 ")) << a.raw << log();
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/app/a/b\">1</a>"));
    EXPECT_THAT(a.body, HasSubstr("<img src=\"/app/img/x.png\">"));
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/other/o\">2</a>"));
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/app/dir/rel.html\">3</a>"));
    EXPECT_THAT(a.body, HasSubstr("<base >"));
    EXPECT_THAT(a.body, Not(HasSubstr("dir/index.html")));
    EXPECT_THAT(a.body, HasSubstr("content=\"30; url=/app/next\""));
    EXPECT_THAT(a.body, HasSubstr("var e=\"\\/app\\/x\""));
    EXPECT_THAT(a.body, HasSubstr("var p=\"%2fapp%2Fy\""));
    EXPECT_THAT(a.body, HasSubstr("var q=\"/app/z\""));
    EXPECT_THAT(a.body, Not(HasSubstr("127.0.0.1")));
    // The length changed: the page comes chunked, its old length named.
    EXPECT_THAT(a.head, Not(HasSubstr("\ncontent-length:")));
    EXPECT_THAT(a.head, HasSubstr("transfer-encoding: chunked"));
    EXPECT_THAT(a.head, HasSubstr("x-old-content-length: " + std::to_string(richPage().size())));
}

TEST_F(HtmlRewriteE2e, BasicFilterLeavesEscapedScriptUrlsAlone) {
    backends();
    instance_.set("script-filtering", "script-filter", "yes");
    instance_.set("server", "disable-advanced-filtering", "yes");
    ASSERT_TRUE(startDaemon()) << log();
    page("page.html", richPage());
    const Answer a = curl("/app/page.html");
    ASSERT_THAT(a.head, HasSubstr(" 200 ")) << a.raw << log();
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/app/a/b\">1</a>"));
    EXPECT_THAT(a.body, HasSubstr("<a href=\"/other/o\">2</a>"));
    EXPECT_THAT(a.body, HasSubstr("var q=\"/app/z\""));
    EXPECT_THAT(a.body, HasSubstr("var e=\"http:\\/\\/127.0.0.1:" + p1() + "\\/x\""));
    EXPECT_THAT(a.body, HasSubstr("var p=\"http%3A%2F%2F127.0.0.1%3A" + p1() + "%2Fy\""));
}

TEST_F(HtmlRewriteE2e, AbsoluteFormAndWhatPassesUnchanged) {
    backends();
    instance_.set("script-filtering", "rewrite-absolute-with-absolute", "yes");
    ASSERT_TRUE(startDaemon()) << log();
    page("page.html", richPage());
    const Answer a = curl("/app/page.html", {"Host: front.example:8443"});
    ASSERT_THAT(a.head, HasSubstr(" 200 ")) << a.raw << log();
    EXPECT_THAT(a.body, HasSubstr("<a href=\"http://front.example:8443/app/a/b\">1</a>"));
    // Without script filtering the script is left as it came.
    EXPECT_THAT(a.body, HasSubstr("var q=\"http://127.0.0.1:" + p1() + "/z\""));

    // A gzip-encoded page and a type [filter-content-types] does not list
    // pass byte for byte, with their length.
    const std::string gz = std::string("\x1f\x8b\x08\x00", 4) + "<a href=\"/x\">" + std::string(1, '\0');
    page("gz.html", gz);
    const Answer zipped = curl("/app/gz.html", {"x-echo-header-1: content-encoding: gzip"});
    EXPECT_EQ(zipped.body, gz);
    EXPECT_THAT(zipped.head, HasSubstr("content-length: " + std::to_string(gz.size()))) << zipped.head;
    page("plain.html", "<a href=\"/x\">");
    const Answer plain = curl("/app/plain.html", {"x-echo-content-type: text/plain"});
    EXPECT_EQ(plain.body, "<a href=\"/x\">");
    EXPECT_THAT(plain.head, HasSubstr("content-length: 13"));
}

TEST_F(HtmlRewriteE2e, JunctionCookieScriptAndClientSideSearch) {
    backends();
    junction("/ck", jct_e2e::junctionXml("/ck", "tcp", {jct_e2e::server(3, app_->port())}, "\t<SCRIPTCOOKIE/>\n"));
    junction("/ckh", jct_e2e::junctionXml("/ckh", "tcp", {jct_e2e::server(4, app_->port())},
                                          "\t<SCRIPTCOOKIE/>\n\t<SCRIPTCOOKIEHEAD/>\n"));
    junction("/ckt", jct_e2e::junctionXml("/ckt", "tcp", {jct_e2e::server(5, app_->port())},
                                          "\t<SCRIPTCOOKIE/>\n\t<SCRIPTCOOKIETRAILER/>\n"));
    ASSERT_TRUE(startDaemon()) << log();
    const std::string text = "<html><head><title>t</title></head><body>b</body></html>\n";
    page("c.html", text);
    auto count = [](const std::string& body, const std::string& what) {
        size_t n = 0;
        for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) ++n;
        return n;
    };
    const Answer start = curl("/ck/c.html");
    ASSERT_THAT(start.head, HasSubstr(" 200 ")) << start.raw << log();
    EXPECT_EQ(count(start.body, "document.cookie"), 1u) << start.body;
    EXPECT_EQ(start.body.find("<SCRIPT"), 0u) << start.body;
    EXPECT_EQ(start.body.substr(start.body.size() - text.size()), text);

    const Answer head = curl("/ckh/c.html");
    EXPECT_EQ(count(head.body, "document.cookie"), 1u) << head.body;
    const size_t script = head.body.find("document.cookie");
    EXPECT_LT(head.body.find("<title>"), script);
    EXPECT_LT(script, head.body.find("</head>"));

    const Answer trailer = curl("/ckt/c.html");
    EXPECT_EQ(count(trailer.body, "document.cookie"), 1u) << trailer.body;
    EXPECT_LT(trailer.body.find("</html>"), trailer.body.find("document.cookie"));

    for (const char* path : {"/ck/_status/302/x", "/ck/_status/404/x", "/ckt/_status/404/x"}) {
        const Answer other = curl(path, {"x-echo-content-type: text/html"});
        EXPECT_EQ(count(other.body, "document.cookie"), 0u) << path << other.raw;
    }

    // The cookie the script sets leads a request without the junction's
    // prefix to the junction's back end.
    const std::string body = start.body;
    const size_t name = body.find("YT_JCT=");
    ASSERT_NE(name, std::string::npos) << body;
    const std::string cookie = body.substr(name, body.find(';', name) - name);
    const Answer found = curl("/lost-prefix.html", {"Cookie: " + cookie});
    ASSERT_THAT(found.head, HasSubstr(" 200 ")) << found.raw << log();
    EXPECT_THAT(found.head, HasSubstr("x-backend: app"));
    EXPECT_THAT(found.body, HasSubstr("GET /lost-prefix.html"));
}

TEST_F(HtmlRewriteE2e, CachedRewrittenPagesAreKeptPerHost) {
    backends();
    instance_.set("script-filtering", "rewrite-absolute-with-absolute", "yes");
    instance_.setStanza("content-cache", {"text/html = memory:1024"});
    ASSERT_TRUE(startDaemon()) << log();
    page("c.html", "<a href=\"http://127.0.0.1:" + p1() + "/a\">a</a>");
    const std::vector<std::string> cacheable{"x-echo-header-1: cache-control: max-age=60"};
    const std::vector<std::string> hosts{"Host: attacker.example", "Host: front.example", "Host: attacker.example"};
    std::vector<Answer> answers;
    for (const std::string& host : hosts) {
        std::vector<std::string> headers = cacheable;
        headers.push_back(host);
        answers.push_back(curl("/app/c.html", headers));
    }
    EXPECT_THAT(answers[0].body, HasSubstr("http://attacker.example/app/a")) << answers[0].raw << log();
    EXPECT_THAT(answers[1].body, HasSubstr("http://front.example/app/a")) << answers[1].raw;
    EXPECT_EQ(answers[2].body, answers[0].body);
    // The third came from the cache: the back end saw two requests.
    int seen = 0;
    for (const std::string& line : app_->requests()) seen += line.find("/c.html ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(seen, 2);
}

}  // namespace
