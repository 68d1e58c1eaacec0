// The HTML URL-rewriting stages: small pages with their expected output,
// each fed whole and in every 1-, 2- and 7-byte split (which must give the
// same bytes), through the basic and the advanced filter: links, paths,
// BASE, META refresh, comments, script blocks and script-like bodies,
// encoded URLs, conditional attributes, the options, the junction cookie
// script, the header step, and hostile input that must pass unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "html_test_support.h"
#include "junctions/client_side_search.h"
#include "wwa_msgs.h"

namespace {

using html_test::expectEverySplit;
using html_test::FilterConfig;
using html_test::MapFixture;
using html_test::Pairs;
using html_test::rewrite;
using html_test::Options;

// Junction flags for the cookie script. The first asks for the script and by itself puts it ahead
// of the page; the other two are combined with it and move the script behind the page or to the
// end of the head.
constexpr uint32_t kCookie = 0x100u;
constexpr uint32_t kCookieTrailer = 0x200000u;
constexpr uint32_t kCookieInHead = 0x20000000u;

class HtmlRewrite : public ::testing::Test {
  protected:
    void SetUp() override {
        http_test::MessageCapture::get();
        // The server is listed with and without its port for both schemes, so a link matches
        // whether or not the page spells out 80 or 443.
        jct_ = fx_.add("/jct", {"http://backend", "http://backend:80", "https://backend", "https://backend:443"});
        other_ = fx_.add("/other", {"http://other:8080"});
        mutual_ = fx_.add("/mut", {"http://mutback"}, JCT_TYPE_MUTUAL);
        fx_.startMap();
    }
    // Options for a page served through /jct, with script filtering on unless the caller says
    // otherwise. Tests change single fields of the returned copy.
    Options run(bool advanced, int scripting = 1) const {
        Options r;
        r.advanced = advanced;
        r.junction = jct_;
        r.scripting = scripting;
        return r;
    }

    // Members are built in this order and destroyed in reverse, so the configuration is there
    // before the junctions and outlasts them.
    FilterConfig config_;
    MapFixture fx_;
    Junction* jct_ = nullptr;
    Junction* other_ = nullptr;
    Junction* mutual_ = nullptr;
};

struct Pair {
    const char* label;
    std::string input;
    std::string expected;
};

TEST_F(HtmlRewrite, PagesOfBothFilters) {
    const Pair cases[] = {
        {"absolute link of the junction's server", "<a href=\"http://backend:80/a\">x</a>", "<a href=\"/jct/a\">x</a>"},
        {"case of scheme and host", "<A HREF='HTTP://BACKEND/a'>", "<A HREF='/jct/a'>"},
        {"server-relative path", "<p><a href=\"/a\">", "<p><a href=\"/jct/a\">"},
        {"relative link stays", "<a href=\"b.html\">", "<a href=\"b.html\">"},
        {"unquoted value", "<img src=/i.png alt=x>", "<img src=/jct/i.png alt=x>"},
        {"unknown server stays", "<a href=\"http://elsewhere/a\">", "<a href=\"http://elsewhere/a\">"},
        {"another junction's server", "<a href=\"http://other:8080/p?q=1\">", "<a href=\"/other/p?q=1\">"},
        {"https link", "<form action=\"https://backend:443/login\">", "<form action=\"/jct/login\">"},
        {"text between tags stays", "see http://backend/x and /y", "see http://backend/x and /y"},
        {"unlisted attribute stays", "<a title=\"http://backend/x\">", "<a title=\"http://backend/x\">"},
        {"third slash stays", "<a href=\"http:///x\">", "<a href=\"http:///x\">"},
        {"comment with a tag", "<!-- <a href=\"/x\"> --><a href=\"/y\">", "<!-- <a href=\"/x\"> --><a href=\"/jct/y\">"},
        {"comment ended by three dashes", "<!-- x ---><a href=\"/y\">", "<!-- x ---><a href=\"/jct/y\">"},
        {"comment not ended by a lone dash", "<!-- - > <a href=\"/x\"> -->", "<!-- - > <a href=\"/x\"> -->"},
        {"whole comment", "<!--c--><a href=\"/y\">", "<!--c--><a href=\"/jct/y\">"},
        {"URL in a script block", "<script>var u=\"http://backend/x\";</script>", "<script>var u=\"/jct/x\";</script>"},
        {"https URL in a style block", "<style>b{background:url(https://backend/i.png)}</style>",
         "<style>b{background:url(/jct/i.png)}</style>"},
        {"upper-case end tag ends the block", "<script>a</SCRIPT><a href=\"/y\">", "<script>a</SCRIPT><a href=\"/jct/y\">"},
        {"an end tag that only begins so", "<script>a</scripts><a href=\"/y\">", "<script>a</scripts><a href=\"/jct/y\">"},
        {"tags inside a script are no tags", "<script>if(a<b)x='<a href=\"/q\">'</script>",
         "<script>if(a<b)x='<a href=\"/q\">'</script>"},
        {"candidate held at the end goes out unchanged", "<script>x=\"http://backend", "<script>x=\"http://backend"},
        {"META refresh", "<meta http-equiv=\"refresh\" content=\"0; url=http://backend/next\">",
         "<meta http-equiv=\"refresh\" content=\"0; url=/jct/next\">"},
        {"URL inside an event handler", "<a onclick=\"window.open('http://backend/x')\">",
         "<a onclick=\"window.open('/jct/x')\">"},
        {"two values of a tag", "<a href=\"/a\" onclick=\"go('http://backend/b')\">",
         "<a href=\"/jct/a\" onclick=\"go('/jct/b')\">"},
        {"BASE resolves relative links", "<base href=\"http://backend/dir/page.html\"><a href=\"p2.html\"><a href=\"/x\">",
         "<base ><a href=\"/jct/dir/p2.html\"><a href=\"/jct/x\">"},
        {"BASE of an unknown server", "<BASE HREF=\"http://far/d/\"><img src=\"i.png\"><img src=\"/r\">",
         "<BASE ><img src=\"http://far/d/i.png\"><img src=\"http://far/r\">"},
        {"BASE without path", "<base href=\"http://backend\"><a href=\"p\">", "<base ><a href=\"/jct/p\">"},
        {"javascript: URL", "<a href=\"javascript:go('http://backend/x')\">", "<a href=\"javascript:go('/jct/x')\">"},
        {"protocol-relative link", "<a href=\"//backend/x\">", "<a href=\"/jct/x\">"},
    };
    for (bool advanced : {false, true}) {
        for (const Pair& c : cases) {
            SCOPED_TRACE(std::string(advanced ? "advanced: " : "basic: ") + c.label);
            expectEverySplit(run(advanced), c.input, c.expected);
        }
    }
    // Twenty-five located values in one tag.
    std::string many = "<a";
    std::string rewritten = "<a";
    for (int i = 0; i < 25; ++i) {
        many += " href=/" + std::to_string(i);
        rewritten += " href=/jct/" + std::to_string(i);
    }
    for (bool advanced : {false, true}) expectEverySplit(run(advanced), many + ">", rewritten + ">");
}

TEST_F(HtmlRewrite, WhereTheFiltersDiffer) {
    // One input with an expected output for each filter. The advanced one reads encoded URLs and
    // answers in the same encoding: http%3A%2F%2Fbackend%2Fy becomes %2fjct%2Fy, where the basic
    // one leaves the text alone. With a relative BASE it is the other way round: the basic filter
    // takes it out and resolves p.html to /dir/p.html, while the advanced one leaves both tags as
    // they are.
    struct Case {
        const char* label;
        std::string input;
        std::string basic;
        std::string advanced;
    } cases[] = {
        {"escaped and percent-encoded URLs in a script",
         "<script>a=\"http:\\/\\/backend\\/x\";b=\"http%3A%2F%2Fbackend%2Fy\"</script>",
         "<script>a=\"http:\\/\\/backend\\/x\";b=\"http%3A%2F%2Fbackend%2Fy\"</script>",
         "<script>a=\"\\/jct\\/x\";b=\"%2fjct%2Fy\"</script>"},
        {"separator as character references", "<a href=\"http&#x3a;&#x2f;&#x2f;backend/a\">",
         "<a href=\"http&#x3a;&#x2f;&#x2f;backend/a\">", "<a href=\"&#x2f;jct/a\">"},
        {"host ended by an encoded slash", "<script>u='http:\\/\\/backend:80\\/a'</script>",
         "<script>u='http:\\/\\/backend:80\\/a'</script>", "<script>u='\\/jct\\/a'</script>"},
        {"an event handler that is only the URL", "<a onclick=\"http://backend/x\">",
         "<a onclick=\"http://backend/x\">", "<a onclick=\"/jct/x\">"},
        {"conditional attribute met", "<param name=\"Movie\" value=\"http://backend/m\">",
         "<param name=\"Movie\" value=\"http://backend/m\">", "<param name=\"Movie\" value=\"/jct/m\">"},
        {"conditional attribute not met", "<param name=\"other\" value=\"http://backend/m\">",
         "<param name=\"other\" value=\"http://backend/m\">", "<param name=\"other\" value=\"http://backend/m\">"},
        {"relative BASE", "<base href=\"/dir/\"><a href=\"p.html\">", "<base ><a href=\"/dir/p.html\">",
         "<base href=\"/dir/\"><a href=\"p.html\">"},
        {"ampersand in a value", "<a href=\"http://backend/a?x=1&amp;y=2\">", "<a href=\"/jct/a?x=1&amp;y=2\">",
         "<a href=\"/jct/a?x=1&amp;y=2\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectEverySplit(run(false), c.input, c.basic);
        expectEverySplit(run(true), c.input, c.advanced);
    }
    // A candidate longer than 4095 bytes goes out as it came.
    const std::string held = "<script>http://" + std::string(5000, 'a') + "/x</script><a href=\"/y\">";
    const std::string out = "<script>http://" + std::string(5000, 'a') + "/x</script><a href=\"/jct/y\">";
    expectEverySplit(run(true), held, out);
    expectEverySplit(run(false), held, out);
}

TEST_F(HtmlRewrite, AdvancedBaseOfAnotherScheme) {
    // This configuration names mailto as its one scheme, so an ftp base is an unknown one to it.
    // The base is still removed and the links are resolved against it: /x takes scheme and host, p
    // takes the directory as well.
    FilterConfig noFtp(html_test::defaultUrls(), html_test::defaultEvents(), {{"scheme", "mailto"}});
    expectEverySplit(run(true), "<base href=\"ftp://host/dir/\"><a href=\"/x\"><a href=\"p\">",
                     "<base ><a href=\"ftp://host/x\"><a href=\"ftp://host/dir/p\">");
}

// Two options decide whether the search goes on after a URL at the very start of a value. With
// both off, the first URL is rewritten and a second one in the same value stays.
TEST_F(HtmlRewrite, SearchOptionsOfTheAdvancedFilter) {
    const std::string href = "<a href=\"http://backend/a?next=http://backend/b\">";
    const std::string handler = "<a onclick=\"http://backend/x;go('http://backend/y')\">";
    expectEverySplit(run(true), href, "<a href=\"/jct/a?next=http://backend/b\">");
    expectEverySplit(run(true), handler, "<a onclick=\"/jct/x;go('http://backend/y')\">");
    // Forcing the script search affects the link attribute: the URL in its query is now rewritten
    // too. The event handler is unchanged by it.
    kxcfg.server_adv_filt_force_script = 1;
    expectEverySplit(run(true), href, "<a href=\"/jct/a?next=/jct/b\">");
    expectEverySplit(run(true), handler, "<a onclick=\"/jct/x;go('http://backend/y')\">");
    // Switched off again so that the next option is seen on its own. That one works on the event
    // handler and leaves the link's query alone.
    kxcfg.server_adv_filt_force_script = 0;
    kxcfg.server_adv_filt_zero_search = 1;
    expectEverySplit(run(true), handler, "<a onclick=\"/jct/x;go('/jct/y')\">");
    expectEverySplit(run(true), href, "<a href=\"/jct/a?next=http://backend/b\">");
}

TEST_F(HtmlRewrite, AbsoluteRewritingAndJunctionKinds) {
    // With this option an absolute URL stays absolute: the server's scheme and host are replaced
    // by those of the proxy, and the junction follows.
    kxcfg.script_filtering_rewrite_absolute_with_absolute = 1;
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        Options r = run(advanced);
        r.scheme = "https";
        r.host = "front.example";
        expectEverySplit(r, "<a href=\"http://backend:80/a\">", "<a href=\"https://front.example/jct/a\">");
        expectEverySplit(r, "<script>u='http://backend/s'</script>", "<script>u='https://front.example/jct/s'</script>");
        // A link to a mutual junction takes the scheme the page was asked for with, so the same
        // input gives https first and http after the change below.
        r.junction = mutual_;
        expectEverySplit(r, "<a href=\"http://mutback/a\">", "<a href=\"https://front.example/mut/a\">");
        r.scheme = "http";
        expectEverySplit(r, "<a href=\"http://mutback/a\">", "<a href=\"http://front.example/mut/a\">");
    }
    // Back to relative results for the root junction. Its prefix adds nothing, so /a stays /a,
    // while a link naming the backend still goes to /jct.
    kxcfg.script_filtering_rewrite_absolute_with_absolute = 0;
    for (bool advanced : {false, true}) {
        Options r = run(advanced);
        r.junction = fx_.root();
        expectEverySplit(r, "<a href=\"/a\"><a href=\"http://backend/b\">", "<a href=\"/a\"><a href=\"/jct/b\">");
    }
}

TEST_F(HtmlRewrite, KeptBase) {
    // With this option the base is rewritten in place and not removed. Its file name is cut off:
    // /d/p.html leaves /jct/d/ behind.
    kxcfg.server_preserve_base_href = 1;
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        Options r = run(advanced);
        r.host = "front.example";
        // The base stays, as a URL of the proxy; relative links are the
        // browser's, server-relative ones get the base prefix.
        expectEverySplit(r, "<base href=\"http://backend/d/p.html\"><a href=\"q.html\"><a href=\"/r\">",
                         "<base href=\"http://front.example/jct/d/\"><a href=\"q.html\"><a href=\"/jct/r\">");
    }
}

TEST_F(HtmlRewrite, ScriptLikeBodies) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        Options r = run(advanced);
        // The whole body is one script, with no tags in it. "a<b" opens nothing and the
        // "</script>" inside the string ends nothing, so the URL behind it is rewritten as well.
        r.contentType = "application/javascript";
        expectEverySplit(r, "var a='http://backend/x'; if (a<b) c='</script>http://backend/y';",
                         "var a='/jct/x'; if (a<b) c='</script>/jct/y';");
        // Without script filtering such a body is not touched.
        r.scripting = 0;
        expectEverySplit(r, "var a='http://backend/x';", "var a='http://backend/x';");
    }
    // Encoded URLs are left to the advanced filter, so this part is run for it alone.
    Options r = run(true);
    r.contentType = "application/javascript";
    expectEverySplit(r, "c='http:\\/\\/backend\\/y'", "c='\\/jct\\/y'");
    // Listed non-HTML types are filtered as HTML when the option says so.
    kxcfg.server_filter_nonhtml_as_xhtml = 1;
    // A server-relative link inside a tag is rewritten only when the body is read as HTML, so the
    // new prefix proves that the option has taken effect.
    expectEverySplit(r, "<a href=\"/x\">", "<a href=\"/jct/x\">");
}

TEST_F(HtmlRewrite, CdataInScripts) {
    // Inside a CDATA section "</script>" is plain text. If it ended the block, the real end tag
    // would be read as page content; the link after the block shows that reading resumes in the
    // right place.
    kxcfg.script_filtering_support_cdata_in_scripts = 1;
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        expectEverySplit(run(advanced), "<script><![CDATA[ x='</script>' ]]></script><a href=\"/y\">",
                         "<script><![CDATA[ x='</script>' ]]></script><a href=\"/jct/y\">");
    }
}

// Checks what the stage does to the head. Rewriting changes the size of the body, so a body the
// stage takes must lose its length; the old value is kept aside. A body it passes on keeps its
// length.
TEST_F(HtmlRewrite, HeaderStep) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        Options r = run(advanced);
        r.contentLength = "14";
        html_test::Result page = rewrite(r, "<a href=\"/a\">");
        EXPECT_EQ(page.body, "<a href=\"/jct/a\">");
        EXPECT_EQ(page.contentLength, "");
        EXPECT_EQ(page.oldContentLength, "14");

        // An encoded body cannot be searched for tags, so both the body and its length stay.
        r.contentEncoding = "gzip";
        html_test::Result gz = rewrite(r, "<a href=\"/a\">");
        EXPECT_EQ(gz.body, "<a href=\"/a\">");
        EXPECT_EQ(gz.contentLength, "14");

        // Script filtering is off here, which makes a JavaScript body one that the stage passes
        // on.
        Options other = run(advanced, 0);
        other.contentType = "application/javascript";
        other.contentLength = "9";
        html_test::Result js = rewrite(other, "x='/a'; a");
        EXPECT_EQ(js.contentLength, "9");
        other.contentType = "image/png";
        EXPECT_EQ(rewrite(other, "<a href=\"/a\">").body, "<a href=\"/a\">");
        other.contentType = "";
        EXPECT_EQ(rewrite(other, "<a href=\"/a\">").body, "<a href=\"/a\">");

        Options bad = run(advanced);
        // A length that is no number fails the request with a status instead of being dropped
        // quietly.
        bad.contentLength = "abc";
        EXPECT_EQ(rewrite(bad, "<a href=\"/a\">").status, QNFWA1964E);
    }
}

// The pipe leaves the HTML stage out of an answer the stage would pass on
// untouched: asked of the head, the answer must be the stage's own, or a
// page would go out unrewritten (or a length unrefused).
TEST_F(HtmlRewrite, StageLeftOutOnlyWhereItWouldPassTheBodyOn) {
    // An empty type or encoding means that the header is absent, not that it has an empty value.
    struct Case {
        const char* type;
        const char* encoding;
        const char* length;
        int scripting;
        int nonHtmlAsXhtml;
        bool takes;
    };
    // JavaScript is taken when scripts are filtered or when listed types are read as HTML; either
    // one is enough. For application/octet-stream even both do not help. A broken length is taken
    // whatever the type, image/png included, because the stage has to be there to refuse it.
    const Case cases[] = {
        {"text/html", "", "14", 0, 0, true},
        {"TEXT/HTML; charset=utf-8", "", "14", 0, 0, true},
        {"text/vnd.wap.wml", "", "14", 0, 0, true},
        {"application/javascript", "", "14", 1, 0, true},
        {"application/javascript", "", "14", 0, 0, false},
        {"application/javascript", "", "14", 0, 1, true},
        {"application/octet-stream", "", "14", 1, 1, false},
        {"image/png", "", "14", 1, 0, false},
        {"", "", "14", 1, 0, false},
        {"text/html", "gzip", "14", 1, 0, false},
        {"text/html", "", "abc", 0, 0, true},
        {"image/png", "", "abc", 0, 0, true},
    };
    for (bool advanced : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(advanced ? "advanced " : "basic ") + "[" + c.type + "] [" + c.encoding + "] [" +
                         c.length + "] scripts " + std::to_string(c.scripting) + " xhtml " +
                         std::to_string(c.nonHtmlAsXhtml));
            // Set for each case, in both directions, as the option is global and would otherwise
            // carry over from the case before.
            kxcfg.server_filter_nonhtml_as_xhtml = c.nonHtmlAsXhtml;
            Options r = run(advanced, c.scripting);
            r.contentType = c.type;
            r.contentEncoding = c.encoding;
            r.contentLength = c.length;
            HTTPResponse response(0);
            if (*c.type != '\0') response.headers.put("content-type", c.type);
            if (*c.encoding != '\0') response.headers.put("content-encoding", c.encoding);
            response.headers.put("content-length", c.length);
            // The question is asked of the head alone. Its answer is then held against a real run
            // with the same type, encoding, length and options, so that the two cannot drift
            // apart.
            EXPECT_EQ(html_filter_takes_response(&response, c.scripting), c.takes);
            // The stage itself: a body it takes loses its length, or the
            // length is refused.
            const html_test::Result page = rewrite(r, "<a href=\"/a\">");
            EXPECT_EQ(!page.oldContentLength.empty() || page.status != 0, c.takes) << page.body;
        }
    }
}

TEST_F(HtmlRewrite, JunctionCookieScript) {
    // Three junctions without servers, one for each place the script can go: before the page, at
    // the end of the head, and after the page.
    Junction* plain = fx_.add("/ck", {}, JCT_TYPE_TCP, kCookie);
    Junction* head = fx_.add("/ckh", {}, JCT_TYPE_TCP, kCookie | kCookieInHead);
    Junction* trailer = fx_.add("/ckt", {}, JCT_TYPE_TCP, kCookie | kCookieTrailer);
    // The expected text is fetched from the same function that makes the script, so this test
    // checks where it lands and not what it says. The caller owns the returned text, which is
    // copied before it is freed.
    auto script = [](Junction* j) {
        char* text = nullptr;
        EXPECT_EQ(jct_cookie_get_script(j, &text), 0u);
        std::string s = text != nullptr ? text : "";
        std::free(text);
        return s;
    };
    const std::string page = "<html><head><title>t</title></head><body>b</body></html>";
    const std::string noHead = "<html><body>b</body></html>";
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "basic");
        Options r = run(advanced);
        r.junction = plain;
        // The script comes even before "<html>".
        expectEverySplit(r, page, script(plain) + page);
        r.junction = head;
        expectEverySplit(r, page,
                         "<html><head><title>t</title>" + script(head) + "</head><body>b</body></html>");
        // With no "</head>" to put it in front of, the script is not lost but follows at the end
        // of the page.
        expectEverySplit(r, noHead, noHead + script(head));
        r.junction = trailer;
        expectEverySplit(r, page, page + script(trailer));
        // Redirects and error pages get no script, wherever the junction would put it.
        for (int status : {302, 404, 500}) {
            for (Junction* j : {plain, head, trailer}) {
                r.junction = j;
                r.statusCode = status;
                EXPECT_EQ(rewrite(r, page).body, page) << status;
            }
        }
        // The status goes back to 200 so that the missing script below is due to the content type
        // and not to the status.
        r.statusCode = 200;
        r.junction = plain;
        r.contentType = "application/javascript";
        EXPECT_EQ(rewrite(r, "x=1").body, "x=1");
        // No body, no script.
        r.contentType = "text/html";
        // The trailer kind is the telling one: it writes at the end of the response, where an
        // empty body could still be given a script.
        r.junction = trailer;
        EXPECT_EQ(rewrite(r, "").body, "");
    }
}

// Input that is cut short, oversized, malformed or not text. Apart from the link behind the long
// tag, the output must equal the input byte for byte, in every split.
TEST_F(HtmlRewrite, HostileInputPassesUnchanged) {
    // The title alone has 5000 bytes, so the tag is too long to be held and its link is passed on
    // unread.
    const std::string longTag = "<a href=\"http://backend/x\" title=\"" + std::string(5000, 't') + "\">";
    // The text with NUL bytes is built with an explicit length, its sizeof less the closing NUL.
    // Without it the string would stop at the first embedded NUL and the case would test just
    // "text".
    const std::string cases[] = {
        longTag + "<a href=\"/y\">",
        "<a href=\"http://backend/x\"",
        "<!-- <a href=\"http://backend/x\">",
        "<script>u=\"http:\\/\\/backend\\",
        "<script>u=\"http&#x3",
        "<script>u=\"http%3",
        "<script>u=\"http:\\u00",
        "<a href=\"&#256;x\">",
        std::string("text\0with\0NULs<b \x80\xff=\"\xfe\">", sizeof("text\0with\0NULs<b \x80\xff=\"\xfe\">") - 1),
        "<a href=\"\x80\x81/x\">",
        "<<<<>>>><a<a<a>",
        "<!--->-><a href=\"/x\">",
        "<script>" + std::string(10000, 'h') + "</script>",
        "<base href=\"\"><a href=\"p\">",
        "<base href><a href=\"p\">",
        "<base href=\"http:///\"><a href=\"p\">",
    };
    for (bool advanced : {false, true}) {
        for (const std::string& c : cases) {
            SCOPED_TRACE(std::string(advanced ? "advanced: " : "basic: ") + c.substr(0, 60));
            // Unchanged output is the rule, and exceptions are written out below.
            std::string expected = c;
            // The long tag passes unread; the link after it does not.
            if (c == longTag + "<a href=\"/y\">") expected = longTag + "<a href=\"/jct/y\">";
            if (c == "<!--->-><a href=\"/x\">") expected = c;  // still inside the comment
            expectEverySplit(run(advanced), c, expected);
        }
    }
}

// The open tag is held when the response finishes. An abort drops it and leaves "ab"; a normal end
// sends it on as it came, unrewritten because it never closed.
TEST_F(HtmlRewrite, AbortedResponseHoldsNothingBack) {
    for (bool advanced : {false, true}) {
        EXPECT_EQ(rewrite(run(advanced), "ab<a href=\"/x", 0, true).body, "ab");
        EXPECT_EQ(rewrite(run(advanced), "ab<a href=\"/x", 0, false).body, "ab<a href=\"/x");
    }
}

}  // namespace
