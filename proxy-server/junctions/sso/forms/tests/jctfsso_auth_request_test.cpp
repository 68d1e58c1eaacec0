// Building blocks of the authentication request: form data encoding, which
// login-page cookies travel with it and reach the browser, and absolute
// form actions.
#include <gtest/gtest.h>

#include <string>

#include "../../../../http/protocol/tests/http_msg_capture.h"
#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/sso/FssoFormInputList.h"
#include "junctions/sso/fsso_auth_request.h"
#include "wwa_msgs.h"

namespace {

// Two strings come from one list: the transport form that is sent, and a readable form with
// nothing escaped. Values set with 5 or 1 are encoded for transport, so "x=y" becomes x%3Dy. The
// value set with 3 goes out untouched as a%20b and is decoded for the readable string instead.
TEST(FssoAuthRequest, EncodesFieldsInOrder) {
    http_test::MessageCapture::get();
    FssoFormInputList list;
    list.setFormInput("csrf", "a&b", 5);          // hidden input from the page
    list.setFormInput("user", "jo smith", 1);     // argument value
    list.setFormInput("ready", "a%20b", 3);       // already encoded
    list.setFormInput("csrf", "x=y", 5);          // replaced in place
    std::string transport, utf8;
    // The status starts at a non-zero value, so the check for 0 proves that the call wrote it.
    unsigned long st = 1;
    zfsso_encode_fields(&list, &transport, &utf8, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(transport, "csrf=x%3Dy&user=jo+smith&ready=a%20b");
    EXPECT_EQ(utf8, "csrf=x=y&user=jo smith&ready=a b");

    // transport still holds the previous result here, so the empty string expected below shows
    // that the output is overwritten, not appended to. The readable string is optional and may be
    // null.
    FssoFormInputList empty;
    zfsso_encode_fields(&empty, &transport, nullptr, &st);
    EXPECT_EQ(transport, "");
    // A null list is an error, unlike an empty one.
    zfsso_encode_fields(nullptr, &transport, nullptr, &st);
    EXPECT_EQ(st, QNFWA2014E);
}

// A cookie path covers a request path that equals it or continues it at a separator. "/app" covers
// "/app/login.do" but not "/application/login.do", although the letters are a prefix of both. A
// backslash counts as a separator too.
TEST(FssoAuthRequest, LoginPageCookiePaths) {
    struct Case {
        const char* cookiePath;  // null: the cookie has no path
        const char* requestPath;
        bool applies;
    } cases[] = {
        {"/app/", "/app/login.do", true},
        {"/other", "/app/login.do", false},
        {"/app", "/app/login.do", true},
        {"/app", "/application/login.do", false},
        {"/app", "/app", true},
        {"\\app\\", "\\app\\login", true},
        {nullptr, "/app/login.do", true},   // the directory of the action
        {nullptr, "login.do", true},        // no separator: "/"... does not prefix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cookiePath ? c.cookiePath : "(none)") + " " + c.requestPath);
        const std::string path =
            c.cookiePath != nullptr ? c.cookiePath : zfsso_default_cookie_path(c.requestPath);
        // The default for "login.do" is "/", and a name without a leading slash does not start
        // with that. The row is settled here and skips the general comparison below.
        if (c.cookiePath == nullptr && std::string(c.requestPath).find('/') == std::string::npos) {
            EXPECT_EQ(path, "/");
            EXPECT_FALSE(zfsso_cookie_applies(path, c.requestPath));
            continue;
        }
        EXPECT_EQ(zfsso_cookie_applies(path, c.requestPath), c.applies);
    }
    // The default path runs up to and including the last separator; a backslash further left is
    // kept as it stands.
    EXPECT_EQ(zfsso_default_cookie_path("/a/b\\c/d.html"), "/a/b\\c/");
}

// The scheme is recognised in either case and sets the default port, 80 or 443, which also stands
// in for an explicit port 0. A missing path becomes "/", and a query stays part of the path.
TEST(FssoAuthRequest, AbsoluteActions) {
    struct Case {
        const char* url;
        unsigned long status;
        bool https;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://shop.example/app/login.do?x=1", 0, false, "shop.example", 80, "/app/login.do?x=1"},
        {"HTTPS://shop.example:8443", 0, true, "shop.example", 8443, "/"},
        {"https://shop.example:0/a", 0, true, "shop.example", 443, "/a"},
        {"ftp://shop.example/a", QNFWA2019E, false, "", 0, ""},
        {"/relative", QNFWA2019E, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        bool https = false;
        std::string host, path;
        uint16_t port = 0;
        unsigned long st = 1;
        zfsso_parse_absolute_url(c.url, &https, &host, &port, &path, &st);
        EXPECT_EQ(st, c.status);
        // After a refusal the outputs are not looked at, so the remaining columns of those rows
        // are only fillers.
        if (c.status != 0) continue;
        EXPECT_EQ(https, c.https);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
    }
}

}  // namespace

namespace {

// The cookie is allocated here and never deleted here; each caller hands it straight to a
// CookieSet. Without a path argument the path field is left alone, which is how the tests make a
// cookie that has no path of its own.
Cookie* cookie(const char* name, const char* value, const char* path = nullptr) {
    auto* c = new Cookie();
    c->name = name;
    c->value = value;
    if (path != nullptr) c->path = path;
    c->secure = 1;
    return c;
}

// Flattens a set to name=value(path); in iteration order, so a single string comparison checks the
// number, order and paths of the cookies. The iterator starts before the first cookie, hence
// moveNext() comes before current().
std::string describe(CookieSet& set) {
    std::string out;
    CookieSetIterator it(set);
    while (it.moveNext()) {
        const Cookie* c = it.current();
        out += c->name.str() + "=" + c->value.str() + "(" + c->path.str() + ");";
    }
    return out;
}

TEST(FssoAuthRequestCookies, LoginPageCookiesThatCoverTheActionGoAlong) {
    http_test::MessageCapture::get();
    HTTPResponse login(0);
    login.cookies.put(cookie("sess", "login", "/jct/"), alwaysAppend);
    login.cookies.put(cookie("other", "1", "/other"), alwaysAppend);
    login.cookies.put(cookie("dir", "2"), alwaysAppend);            // the action's directory
    // This path is longer than the action's path "/jct/auth/check.do", so the cookie stays behind.
    login.cookies.put(cookie("deep", "3", "/jct/auth/check.do/x"), alwaysAppend);
    HTTPRequest request;
    ASSERT_EQ(request.url.buildUrl("/jct/auth/check.do"), 0u);
    // The names differ only in case, yet the login page's "sess" takes the place of this one.
    request.cookies.put(cookie("SESS", "client", "/"), alwaysAppend);  // sent by the browser

    zfsso_add_login_resp_cookies(&login, &request);
    // Only name and value travel; the browser's cookie of that name is replaced.
    EXPECT_EQ(describe(request.cookies), "sess=login();dir=2();");
}

TEST(FssoAuthRequestCookies, FinalAnswerKeepsItsOwnCookies) {
    http_test::MessageCapture::get();
    HTTPResponse login(0);
    login.cookies.put(cookie("a", "login", "/"), alwaysAppend);
    login.cookies.put(cookie("b", "login", "/jct/"), alwaysAppend);
    HTTPResponse final(0);
    final.cookies.put(cookie("a", "final", "/"), alwaysAppend);

    zfsso_combine_cookies(&login, &final);
    EXPECT_EQ(describe(final.cookies), "a=final(/);b=login(/jct/);");
    CookieSetIterator it(final.cookies);
    // Two steps lead to "b", the cookie that came from the login answer; cookie() gave it secure =
    // 1.
    ASSERT_TRUE(it.moveNext());
    ASSERT_TRUE(it.moveNext());
    EXPECT_EQ(it.current()->secure, 1);  // a full copy, attributes included
}

}  // namespace
