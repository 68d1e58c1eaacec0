// The captured response as a read view over the bytes the plug-in handed
// back, and the answer commands its initialisation writes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/zkn_proxy_captured_response.h"
#include "proxy_rig.h"
#include "zkn/msg/zkn_web_rsp_question.h"

namespace {

using zkntest::ProxyRig;
using zkntest::text;

/* A captured response over raw bytes, with the answer it writes into. */
struct Captured {
    explicit Captured(const std::string& bytes, bool initialized = true) : http(bytes) {
        rig.build();
        question.setHTTPBuffer(ZKNBuffer(http.data(), static_cast<int>(http.size())));
        question.setSessionID(ZKNStringRef("session-1"));
        if (initialized) status = response.initialize(&question, rig.answer.get());
    }
    std::string header(const char* name) {
        ZKNStringRef value;
        return response.getUTF8Header(ZKNStringRef(name), &value) == 0 ? text(value) : "<none>";
    }
    std::string contentType() {
        ZKNNCPStringRef value;
        return response.getContentType(&value) == 0 ? text(value) : "<none>";
    }
    std::string http;
    ProxyRig rig;
    ZKNWebRspQuestion question;
    ZKNProxyCapturedResponse response{nullptr};
    int status = -1;
};

const char kTwoCookieLines[] =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/plain\r\n"
    "Set-Cookie: a=1; Path=/app; Domain=example.com, b=2\r\n"
    "set-cookie: c=3\r\n"
    "X-Many: one\r\n"
    "x-many: two\r\n"
    "\r\n"
    "body bytes";

TEST(CapturedResponse, StatusHeadersAndBodyReferToTheCapturedBytes) {
    Captured c(kTwoCookieLines);
    ASSERT_EQ(c.status, 0);
    int code = 0;
    ASSERT_EQ(c.response.getCode(&code), 0u);
    EXPECT_EQ(code, 404);
    EXPECT_EQ(c.header("CONTENT-type"), "text/plain");
    EXPECT_EQ(c.contentType(), "text/plain");
    // Several lines of one name come back in order, whatever the case.
    ZKNStringRef value;
    ASSERT_EQ(c.response.getUTF8Header(ZKNStringRef("x-MANY"), &value), 0u);
    EXPECT_EQ(text(value), "one");
    ASSERT_EQ(c.response.getNextUTF8Header(&value), 0u);
    EXPECT_EQ(text(value), "two");
    EXPECT_EQ(c.response.getNextUTF8Header(&value), DVZIC0002E);
    EXPECT_EQ(c.header("Absent"), "<none>");

    ZKNBuffer body, whole;
    ASSERT_EQ(c.response.getBody(&body), 0u);
    EXPECT_EQ(text(body), "body bytes");
    EXPECT_EQ(body.getData(), reinterpret_cast<const unsigned char*>(c.http.data()) + c.http.size() - 10);
    ASSERT_EQ(c.response.getHTTPBuffer(&whole), 0u);
    EXPECT_EQ(whole.getLen(), static_cast<int>(c.http.size()));
    ZKNHTTPHeaderSet* set = nullptr;
    ASSERT_EQ(c.response.getHeaderSet(&set), 0u);
    EXPECT_EQ(set->getCount(), 5);
    EXPECT_EQ(text(c.response.getCaptureSessionID()), "session-1");
    // A plain response starts the answer anew and adds nothing else.
    EXPECT_EQ(c.rig.commands(), std::vector<std::string>{"35"});
}

TEST(CapturedResponse, CookiesComeFromTheFirstSetCookieLineOnly) {
    Captured c(kTwoCookieLines);
    ZKNNCPStringRef value, path, domain;
    int version = 0;
    EXPECT_EQ(c.response.getNextCookie(&value, nullptr, nullptr, nullptr), DVZIC0002E);  // before getCookie
    ASSERT_EQ(c.response.getCookie(ZKNStringRef("A"), &value, &path, &domain, &version), 0u);
    EXPECT_EQ(text(value), "1");
    EXPECT_EQ(text(path), "/app");
    EXPECT_EQ(text(domain), "example.com");
    // The next cookie of the set, whatever its name; absent parts are empty.
    ASSERT_EQ(c.response.getNextCookie(&value, &path, &domain, &version), 0u);
    EXPECT_EQ(text(value), "2");
    EXPECT_EQ(text(path), "");
    EXPECT_EQ(version, -1);
    EXPECT_EQ(c.response.getNextCookie(&value, nullptr, nullptr, nullptr), DVZIC0002E);
    EXPECT_EQ(c.response.getCookie(ZKNStringRef("c"), &value, nullptr, nullptr, nullptr), DVZIC0002E);
}

TEST(CapturedResponse, BadInputTable) {
    const struct {
        const char* what;
        std::string bytes;
        int initStatus;
        unsigned long code, header, body;
    } cases[] = {
        {"two-digit status code", "HTTP/1.1 20 OK\r\nContent-Type: text/html\r\n\r\nx", 0, DVZIC0002E, DVZIC0002E,
         DVZIC0002E},
        {"no status line at all", "garbage\r\n\r\n", 0, DVZIC0002E, DVZIC0002E, DVZIC0002E},
        {"empty capture", "", 0, DVZIC0002E, DVZIC0002E, DVZIC0002E},
        {"header block that does not parse", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\nx", 0, 0, DVZIC0002E,
         DVZIC0002E},
        {"no line end after the headers, HTML", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
         static_cast<int>(DVZIC0002E), 0, 0, DVZIC0002E},
        {"no line end after the headers, not HTML", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", 0, 0, 0,
         DVZIC0002E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Captured r(c.bytes);
        EXPECT_EQ(r.status, c.initStatus);
        int code = 0;
        EXPECT_EQ(r.response.getCode(&code), c.code);
        ZKNStringRef value;
        EXPECT_EQ(r.response.getUTF8Header(ZKNStringRef("Content-Type"), &value), c.header);
        ZKNBuffer body;
        EXPECT_EQ(r.response.getBody(&body), c.body);
        ZKNNCPStringRef cookie;
        // No headers: an empty cookie set, not an error.
        EXPECT_EQ(r.response.getCookie(ZKNStringRef("a"), &cookie, nullptr, nullptr, nullptr), DVZIC0002E);
    }
}

TEST(CapturedResponse, RejectedSetCookieFailsOnceThenStaysFailed) {
    Captured c("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1; Version=x\r\n\r\n");
    ZKNNCPStringRef value;
    const unsigned long first = c.response.getCookie(ZKNStringRef("a"), &value, nullptr, nullptr, nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, DVZIC0002E);
    EXPECT_NE(first, DVZIC0256E);
    EXPECT_EQ(c.response.getCookie(ZKNStringRef("a"), &value, nullptr, nullptr, nullptr), DVZIC0256E);
    EXPECT_EQ(c.response.getNextCookie(&value, nullptr, nullptr, nullptr), DVZIC0002E);
}

std::string page(const std::string& contentType, const std::string& html) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
    return out + "\r\n" + html;
}

TEST(CapturedResponse, MetaTagsOfTheHead) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> commands;
        std::string contentType;
    } cases[] = {
        {"Set-Cookie in the head becomes a header",
         page("text/html", "<html><head><meta http-equiv=\"Set-Cookie\" content='a=b'></head></html>"),
         {"35", "21 Set-Cookie: a=b"}, "text/html"},
        {"http-equiv matches without regard to case",
         page("text/html; charset=utf-8", "<HTML><HEAD><META HTTP-EQUIV=set-cookie CONTENT=x=1></HEAD>"),
         {"35", "21 Set-Cookie: x=1"}, "text/html; charset=utf-8"},
        {"after the head nothing is read",
         page("text/html", "<html><head></head><meta http-equiv=Set-Cookie content=a=b></html>"), {"35"},
         "text/html"},
        {"inside a comment nothing is read",
         page("text/html", "<html><head><!-- <meta http-equiv=Set-Cookie content=a=b> --></head>"), {"35"},
         "text/html"},
        {"content before http-equiv changes nothing",
         page("text/html", "<html><head><meta content=a=b http-equiv=Set-Cookie></head>"), {"35"}, "text/html"},
        {"an empty or cut-off http-equiv is no Set-Cookie",
         page("text/html", "<head><meta http-equiv=\"\" content=a=b><meta http-equiv=Set content=c=d></head>"),
         {"35"}, "text/html"},
        {"a non-HTML type is not scanned",
         page("application/json", "<head><meta http-equiv=Set-Cookie content=a=b></head>"), {"35"},
         "application/json"},
        {"TEXT/HTML in capitals is not scanned",
         page("TEXT/HTML", "<head><meta http-equiv=Set-Cookie content=a=b></head>"), {"35"}, "TEXT/HTML"},
        {"no Content-Type: a charset meta tag gives the type",
         page("", "<html><head><meta charset=utf-8></head>"), {"35"}, "text/html; charset=utf-8"},
        {"no Content-Type and no meta: no type",
         page("", "<html><head><title>x</title></head>"), {"35"}, "<none>"},
        {"a Content-Type header wins over the page",
         page("text/html", "<html><head><meta charset=utf-8></head>"), {"35"}, "text/html"},
        {"a non-HTML meta content type ends the scan",
         page("", "<head><meta http-equiv=content-type content=\"text/plain\">"
                  "<meta http-equiv=Set-Cookie content=a=b></head>"),
         {"35"}, "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Captured r(c.bytes);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.contentType(), c.contentType);
        EXPECT_EQ(r.rig.commands(), c.commands);
    }
}

TEST(CapturedResponse, ResetStartsTheAnswerAgainAndSettersAreCommands) {
    Captured c(page("text/html", "<head><meta http-equiv=Set-Cookie content=a=b></head>"));
    c.response.setCode(302);
    ASSERT_EQ(c.response.reset(), 0u);
    c.response.setCode(200);
    EXPECT_EQ(c.rig.commands(), (std::vector<std::string>{"35", "24 200"}));
    // The request pass's eight-part cookie read stays unsupported.
    ZKNNCPStringRef v;
    int version = 0, secure = 0;
    EXPECT_EQ(c.response.getCookie(ZKNStringRef("a"), &v, &v, &v, &v, &v, &version, &secure), DVZIC0001E);
}

}  // namespace
