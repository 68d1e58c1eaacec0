// Cookies: parsing of request and response headers, the set's replace
// rules, matching, expiry, the text form and the domain check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "http/http_cookie.h"
#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "http/http_date.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "junctions/jct_cookie_domain.h"
#include "server/config/kx_config.h"

namespace {

// Options read by the cookie code, restored when the test ends.
class CookieOptions {
public:
    CookieOptions(int pre410, int passHttpOnly)
        : pre410_(kxcfg.server_pre_410_cookie_handling),
          httpOnly_(kxcfg.junction_pass_http_only_cookie_attr) {
        kxcfg.server_pre_410_cookie_handling = pre410;
        kxcfg.junction_pass_http_only_cookie_attr = passHttpOnly;
    }
    ~CookieOptions() {
        kxcfg.server_pre_410_cookie_handling = pre410_;
        kxcfg.junction_pass_http_only_cookie_attr = httpOnly_;
    }

private:
    int32_t pre410_, httpOnly_;
};

// A compact picture of a cookie: name=value and the attributes present.
std::string describe(const Cookie& c) {
    std::string out = "[" + c.name.str() + "]=[" + c.value.str() + "]";
    if (!c.comment.isEmpty()) out += " comment=" + c.comment.str();
    if (!c.domain.isEmpty()) out += " domain=" + c.domain.str();
    if (!c.maxAge.isEmpty()) out += " max-age=" + c.maxAge.str();
    if (!c.expires.isEmpty()) out += " expires=" + c.expires.str();
    if (!c.path.isEmpty()) out += " path=" + c.path.str();
    if (!c.version.isEmpty()) out += " version=" + c.version.str();
    if (c.secure) out += " secure";
    if (c.httpOnly) out += " httponly";
    return out;
}

std::vector<std::string> describe(CookieSet& set) {
    std::vector<std::string> out;
    CookieSetIterator it(set);
    while (it.moveNext()) out.push_back(describe(*it.current()));
    return out;
}

Cookie* makeCookie(const char* name, const char* value, const char* path = "", const char* domain = "") {
    auto* c = new Cookie();
    c->name = name;
    c->value = value;
    c->path = path;
    c->domain = domain;
    return c;
}

TEST(HttpCookieParse, RequestCookieHeaders) {
    const struct {
        const char* header;
        int pre410;
        int passHttpOnly;
        std::vector<std::string> cookies;
    } cases[] = {
        {"a=b; c=d", 0, 0, {"[a]=[b]", "[c]=[d]"}},
        {"a=b;", 0, 0, {"[a]=[b]"}},
        {"a=b; ", 0, 0, {"[a]=[b]", "[]=[]"}},
        {"", 0, 0, {}},
        {"$Version=1; a=b; $Path=/x", 0, 0, {"[]=[] version=1", "[a]=[b] path=/x"}},
        {"$Version=\"1\"; a=b; $Path=\"/x\"; $Domain=.d.com", 0, 0,
         {"[]=[] version=\"1\"", "[a]=[b] domain=.d.com path=\"/x\""}},
        {"q=\"x;y\"; r=s", 0, 0, {"[q]=[\"x;y\"]", "[r]=[s]"}},
        {"q=\"open;rest", 0, 0, {"[q]=[\"open;rest]"}},
        {"q=\"open;", 0, 0, {"[q]=[\"open]"}},
        {"$Secure; a=b", 0, 0, {"[a]=[b]"}},
        {"a=b; $Secure", 0, 0, {"[a]=[b] secure"}},
        {"a=b; $Secure=x", 0, 0, {"[a]=[b] secure"}},
        {"a=b; $HttpOnly", 0, 0, {"[a]=[b]", "[$HttpOnly]=[]"}},
        {"a=b; $HttpOnly", 0, 1, {"[a]=[b] httponly"}},
        {"$Path=/p; a=b", 0, 0, {"[a]=[b]"}},
        {"=v; a", 0, 0, {"[]=[v]", "[a]=[]"}},
        {"a=b=c", 0, 0, {"[a]=[b=c]"}},
        {"  a  =  b  ;c=d  ", 0, 0, {"[a]=[b]", "[c]=[d]"}},
        {"a=1; a=2", 0, 0, {"[a]=[1]", "[a]=[2]"}},
        {"a=1; a=2", 1, 0, {"[a]=[2]"}},
        {"a=1; $Path=/x; A=2; $Path=/x; a=3", 1, 0, {"[A]=[2] path=/x", "[a]=[3]"}},
        {"Path=/x; Secure", 0, 0, {"[Path]=[/x]", "[Secure]=[]"}},
        {"$Pa=1", 0, 0, {"[$Pa]=[1]"}},
        {";", 0, 0, {"[]=[]"}},
        {"a", 0, 0, {"[a]=[]"}},
        {"a;b", 0, 0, {"[a]=[]", "[b]=[]"}},
        {"a= ", 0, 0, {"[a]=[]"}},
        {"a=;b=", 0, 0, {"[a]=[]", "[b]=[]"}},
        {"a=b;;c", 0, 0, {"[a]=[b]", "[c]=[]"}},
        {" ; ;a=b", 0, 0, {"[a]=[b]"}},
        {"\ta\t=\tb c\t;\t", 0, 0, {"[a]=[b c]", "[]=[]"}},
        {"KV-H-session-id=1_4_0_abc+/=; b=2", 1, 0, {"[KV-H-session-id]=[1_4_0_abc+/=]", "[b]=[2]"}},
    };
    for (const auto& c : cases) {
        CookieOptions options(c.pre410, c.passHttpOnly);
        HTTPRequest request;
        addCookieToSet(&request, c.header);
        EXPECT_EQ(describe(request.cookies), c.cookies) << c.header;
        EXPECT_EQ(request.cookies.count(), static_cast<int32_t>(c.cookies.size())) << c.header;
    }
}

TEST(HttpCookieParse, SetCookieHeaders) {
    const struct {
        const char* header;
        int passHttpOnly;
        std::string cookie;
    } cases[] = {
        {"SID=9; Path=/; Secure; HttpOnly", 0, "[SID]=[9] path=/ secure"},
        {"SID=9; Path=/; Secure; HttpOnly", 1, "[SID]=[9] path=/ secure httponly"},
        {"SID=9; PATH=/p; max-AGE=0", 0, "[SID]=[9] max-age=0 path=/p"},
        {"Secure", 0, "[Secure]=[]"},
        {"path=x; Path=/y", 0, "[path]=[x] path=/y"},
        {"id=\"a;b\"; Domain=.ex.com; Comment=hi there; Version=1", 0,
         "[id]=[\"a;b\"] comment=hi there domain=.ex.com version=1"},
        {"a=b; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Path=/", 0,
         "[a]=[b] expires=Wed, 09 Jun 2021 10:18:14 GMT path=/"},
        {"a=b; Secure=yes; unknown=1; foo", 0, "[a]=[b] secure"},
        {"a=b, c=d", 0, "[a]=[b, c=d]"},
        {"$Version=1", 0, "[$Version]=[1]"},
    };
    for (const auto& c : cases) {
        CookieOptions options(0, c.passHttpOnly);
        HTTPResponse response(0);
        addSetCookieToSet(&response, c.header);
        ASSERT_EQ(response.cookies.count(), 1) << c.header;
        EXPECT_EQ(describe(response.cookies), std::vector<std::string>{c.cookie}) << c.header;
    }
    HTTPResponse response(0);
    addSetCookieToSet(&response, "");
    EXPECT_EQ(response.cookies.count(), 0);
}

TEST(HttpCookieParse, ParsedSetCookiesFollowTheCompatibilityOption) {
    {
        CookieOptions options(1, 0);
        HTTPResponse response(0);
        addSetCookieToSet(&response, "a=1; Path=/");
        addSetCookieToSet(&response, "A=2; Path=/");
        addSetCookieToSet(&response, "a=3; Path=/other");
        EXPECT_EQ(describe(response.cookies),
                  (std::vector<std::string>{"[A]=[2] path=/", "[a]=[3] path=/other"}));
    }
    CookieOptions options(0, 0);
    HTTPResponse response(0);
    addSetCookieToSet(&response, "a=1; Path=/");
    addSetCookieToSet(&response, "a=2; Path=/");
    EXPECT_EQ(response.cookies.count(), 2);
}

TEST(HttpCookieParse, AttributeTypes) {
    CookieOptions options(0, 0);
    const struct {
        const char* name;
        int setCookieMode;
        int32_t code;
    } cases[] = {
        {"Comment", 1, 2}, {"DOMAIN", 1, 3}, {"max-age", 1, 4}, {"Path", 1, 5},
        {"secure", 1, 6},  {"Version", 1, 7}, {"Expires", 1, 8}, {"HttpOnly", 1, 0},
        {"$Path", 0, 5},   {"Path", 0, 0},    {"$secure", 0, 6}, {"$Max-Age", 0, 4},
        {"$Foo", 0, 0},    {"abc", 1, 0},     {"", 1, 0},        {"$Pa", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(getCookieAttrType(c.name, c.setCookieMode), c.code) << c.name;
    EXPECT_EQ(getCookieAttrType(nullptr, 1), 0);
    CookieOptions on(0, 1);
    EXPECT_EQ(getCookieAttrType("HTTPONLY", 1), 9);
    EXPECT_EQ(getCookieAttrType("$HttpOnly", 0), 9);
}

TEST(HttpCookieParse, ScannerFlagsAndStripping) {
    char text[] = " a = b ;c;  ";
    char* cursor = text;
    char* name = nullptr;
    char* value = nullptr;
    uint8_t end = 9, equals = 9;
    getCookieAttr(&cursor, &name, &value, &end, &equals);
    EXPECT_STREQ(name, "a");
    EXPECT_STREQ(value, "b");
    EXPECT_EQ(end, 0);
    EXPECT_EQ(equals, 1);
    getCookieAttr(&cursor, &name, &value, &end, &equals);
    EXPECT_STREQ(name, "c");
    EXPECT_STREQ(value, "");
    EXPECT_EQ(end, 0);
    EXPECT_EQ(equals, 0);
    getCookieAttr(&cursor, &name, &value, &end, &equals);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(end, 1);

    char blanks[] = " \t x \t";
    EXPECT_STREQ(stripLWS(blanks), "x");
}

TEST(HttpCookieSet, PutReplacesByConditionOrAppends) {
    const struct {
        replaceCond cond;
        const char* name;
        const char* path;
        const char* domain;
        uint8_t replaced;
    } cases[] = {
        {byNamePathAndDomain, "A", "/", ".x", 1},
        {byNamePathAndDomain, "a", "/", ".y", 0},
        {byNamePathAndDomain, "a", "/p", ".x", 0},
        {byNamePathAndDomain, "b", "/", ".x", 0},
        {byNameAndPath, "A", "/", ".other", 1},
        {byNameAndPath, "a", "/p", ".x", 0},
        {byName, "A", "/q", ".z", 1},
        {byName, "b", "/", ".x", 0},
        {alwaysAppend, "a", "/", ".x", 0},
    };
    for (const auto& c : cases) {
        CookieSet set;
        set.put(makeCookie("a", "old", "/", ".x"), alwaysAppend);
        set.put(makeCookie("z", "z"), alwaysAppend);
        uint8_t replaced = 9;
        set.put(makeCookie(c.name, "new", c.path, c.domain), c.cond, &replaced);
        EXPECT_EQ(replaced, c.replaced) << c.cond << " " << c.name << c.path << c.domain;
        const std::vector<std::string> cookies = describe(set);
        if (c.replaced) {
            ASSERT_EQ(cookies.size(), 2u);
            // The replacement keeps the old cookie's place.
            EXPECT_EQ(cookies[0].substr(0, 3 + std::string(c.name).size()), std::string("[") + c.name + "]=");
            EXPECT_NE(cookies[0].find("[new]"), std::string::npos);
        } else {
            ASSERT_EQ(cookies.size(), 3u);
            EXPECT_NE(cookies[2].find("[new]"), std::string::npos);
        }
    }
    CookieSet empty;
    uint8_t replaced = 9;
    empty.put(makeCookie("a", "1"), byName, &replaced);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(empty.count(), 1);
}

TEST(HttpCookieSet, RemovalAndIteration) {
    CookieSet set;
    for (const char* n : {"a", "b", "a", "c", "A"}) set.put(makeCookie(n, n), alwaysAppend);
    EXPECT_EQ(set.getByName("A"), set.getByName("A"));
    EXPECT_EQ(set.getByName("A")->name.str(), "A");
    EXPECT_EQ(set.getByName("x"), nullptr);
    set.removeByName("a");  // exact name: "A" stays
    EXPECT_EQ(describe(set), (std::vector<std::string>{"[b]=[b]", "[c]=[c]", "[A]=[A]"}));
    EXPECT_EQ(set.count(), 3);

    Cookie* c = set.getByNameToChange("c");
    set.removeSpecificCookie(c);
    EXPECT_EQ(set.count(), 2);
    EXPECT_EQ(set.getByName("c"), nullptr);
    delete c;  // the caller owns it now

    set.put(makeCookie("d", "d"), alwaysAppend);
    {
        CookieSetIterator it(set);
        EXPECT_TRUE(set.inUse());
        ASSERT_TRUE(it.moveNext());  // b
        Cookie* first = it.removeCurrent();
        EXPECT_EQ(first->name.str(), "b");
        delete first;
        ASSERT_TRUE(it.moveNext());
        EXPECT_EQ(it.current()->name.str(), "A");
        ASSERT_TRUE(it.moveNext());
        EXPECT_EQ(it.current()->name.str(), "d");
        it.removeDestroyCurrent();
        EXPECT_FALSE(it.moveNext());
        EXPECT_FALSE(set.inUse());
    }
    EXPECT_EQ(describe(set), std::vector<std::string>{"[A]=[A]"});
    EXPECT_FALSE(set.inUse());
    set.empty();
    EXPECT_EQ(set.count(), 0);
    EXPECT_EQ(set.getSize(), 0u);
}

TEST(HttpCookieSet, CopyIsDeepAndKeepsTheCachedExpiry) {
    CookieSet source;
    Cookie* c = makeCookie("n", "v", "/p", ".d");
    c->expires = "x";
    c->expiryTime = 42;
    c->secure = 1;
    source.put(c, alwaysAppend);
    source.put(makeCookie("m", "w"), alwaysAppend);

    CookieSet copy;
    copy.put(makeCookie("old", "1"), alwaysAppend);
    copy.copyFrom(source);
    EXPECT_EQ(describe(copy), describe(source));
    EXPECT_EQ(copy.getByName("n")->expiryTime, 42);
    EXPECT_NE(copy.getByName("n"), source.getByName("n"));
    EXPECT_EQ(copy.getSize(), source.getSize());
    EXPECT_EQ(copy.getSize(), 1u + 1u + 2u + 2u + 1u + 1u + 1u);

    Cookie plain;
    plain.copyFrom(*source.getByName("n"));
    EXPECT_EQ(describe(plain), describe(*source.getByName("n")));
    EXPECT_EQ(plain.expiryTime, 0);  // not part of a cookie's copy
}

TEST(HttpCookie, IdentityAndChange) {
    Cookie a, b;
    a.name = "SID";
    b.name = "sid";
    a.path = b.path = "/";
    EXPECT_TRUE(a.isEqual(b));
    b.domain = ".x";
    EXPECT_FALSE(a.isEqual(b));

    Cookie c;
    c.copyFrom(a);
    EXPECT_FALSE(a.hasChanged(&c));
    EXPECT_FALSE(a.hasChanged(nullptr));
    c.domain = ".other";  // identity, not content
    c.path = "/other";
    EXPECT_FALSE(a.hasChanged(&c));
    for (ZUTF8String_7_0_0 Cookie::*field :
         {&Cookie::value, &Cookie::comment, &Cookie::maxAge, &Cookie::expires, &Cookie::version}) {
        Cookie d;
        d.copyFrom(a);
        d.*field = "changed";
        EXPECT_TRUE(a.hasChanged(&d));
    }
}

TEST(HttpCookie, MatchingPathsMaxAgeAndDomains) {
    const struct {
        const char* cookiePath;
        const char* requestPath;
        bool match;
    } paths[] = {
        {"/a", "/a", true}, {"/a", "/ab", true}, {"/a", "/", false},
        {"", "/anything", true}, {"/a/b", "/a", false}, {"/A", "/a", false},
    };
    for (const auto& p : paths) {
        Cookie c;
        c.path = p.cookiePath;
        EXPECT_EQ(c.matchPath(p.requestPath), p.match) << p.cookiePath << " " << p.requestPath;
    }

    const struct {
        const char* maxAge;
        bool valid;
    } ages[] = {{"", true}, {"1", true}, {"0", false}, {"-5", false}, {"abc", false}, {"3600", true}};
    for (const auto& a : ages) {
        Cookie c;
        c.maxAge = a.maxAge;
        EXPECT_EQ(c.maxAgeValid(), a.valid) << a.maxAge;
    }

    Cookie c;
    c.path = "/app";
    c.domain = ".example.com";
    EXPECT_TRUE(c.validate("/app/x", "www.other.com", 0, 0));  // domain not checked
    EXPECT_FALSE(c.validate("/app/x", "www.other.com", 0, 1));
    EXPECT_FALSE(c.validate("/else", "www.example.com", 0, 1));
    EXPECT_TRUE(c.validate("/app/x", "www.example.com", 1, 1));
    EXPECT_EQ(c.domain.str(), ".example.com");
    EXPECT_TRUE(c.validate("/app/x", "www.example.com", 0, 1));
    EXPECT_EQ(c.domain.str(), "");  // host-only from now on
    c.maxAge = "0";
    EXPECT_FALSE(c.match("/app/x", "www.example.com", 0, 1));
    c.maxAge = "10";
    EXPECT_TRUE(c.match("/app/x", "www.example.com", 0, 1));
}

TEST(HttpCookieDomain, CleanSetCookieDomain) {
    const struct {
        const char* domain;
        const char* host;
        int flag;
        int drop;
        const char* domainAfter;
    } cases[] = {
        {"", "www.example.com", 0, 0, ""},
        {"example.com", "localhost", 0, 0, ""},
        {"www.example.com", "www.example.com", 1, 0, ""},
        {"WWW.Example.com", "www.example.COM", 1, 0, ""},
        {".example.com", "www.example.com", 0, 0, ""},
        {".example.com", "www.example.com", 1, 0, ".example.com"},
        {"example.com", "www.example.com", 1, 0, "example.com"},
        {"example.com", "myexample.com", 0, 1, "example.com"},
        {".example.com", "example.com", 0, 1, ".example.com"},
        {"other.com", "www.example.com", 0, 1, "other.com"},
        {"com", "www.example.com", 0, 1, "com"},
        {"a.b.example.com", "b.example.com", 0, 1, "a.b.example.com"},
    };
    for (const auto& c : cases) {
        Cookie cookie;
        cookie.domain = c.domain;
        const int drop = cleanSetCookieDomain(&cookie, c.host, static_cast<int32_t>(cookie.domain.length()), c.flag);
        EXPECT_EQ(drop != 0, c.drop != 0) << c.domain << " / " << c.host;
        EXPECT_EQ(cookie.domain.str(), c.domainAfter) << c.domain << " / " << c.host;
    }
    Cookie cookie;
    cookie.domain = "other.com";
    EXPECT_EQ(cleanSetCookieDomain(&cookie, "www.example.com", 0, 0), 0);  // no domain given
}

TEST(HttpCookie, ExpiryUsesTheDateAndCachesIt) {
    Cookie c;
    EXPECT_FALSE(c.hasExpired());  // no expires

    char past[30], future[30];
    size_t length = 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ASSERT_NE(gen_time_str(past, sizeof past, now - 120, &length), nullptr);
    ASSERT_NE(gen_time_str(future, sizeof future, now + 3600, &length), nullptr);

    c.expires = past;
    EXPECT_TRUE(c.hasExpired());
    EXPECT_EQ(c.expiryTime, now - 120);

    Cookie later;
    later.expires = future;
    EXPECT_FALSE(later.hasExpired());
    EXPECT_EQ(later.expiryTime, now + 3600);
    // Later calls use the cached time, not the text.
    later.expires = past;
    EXPECT_FALSE(later.hasExpired());

    Cookie junk;
    junk.expires = "not a date at all (really)";
    EXPECT_TRUE(junk.hasExpired());
    EXPECT_EQ(junk.expiryTime, 0);

    Cookie cleared;
    cleared.makeClearCookie();
    EXPECT_EQ(cleared.maxAge.str(), "0");
    EXPECT_EQ(cleared.expires.str(), "\"Sun, 01-Jan-1995 01:00:00 GMT\"");
    EXPECT_TRUE(cleared.hasExpired());
    EXPECT_FALSE(cleared.maxAgeValid());

    Cookie lasting;
    lasting.makeMaxExpiry();
    EXPECT_EQ(lasting.expires.str(), "Tue, 19-Jan-2038 03:14:07 GMT");
    EXPECT_FALSE(lasting.hasExpired());
    EXPECT_EQ(lasting.expiryTime, INT64_C(2147483647));
}

TEST(HttpCookie, TextFormRoundTrip) {
    Cookie c;
    c.name = "a";
    c.value = "b";
    c.path = "/";
    c.secure = 1;
    ZUTF8String_7_0_0 text;
    c.appendToString(&text);
    EXPECT_EQ(text.str(), "a=b; Path=/; Secure");
    c.appendToString(nullptr);

    Cookie back;
    back.fromString(text.getChars());
    EXPECT_EQ(describe(back), "[a]=[b] path=/ secure");

    Cookie full;
    full.name = "SID";
    full.value = "\"x y\"";
    full.comment = "c";
    full.domain = ".d.com";
    full.maxAge = "60";
    full.expires = "Sun, 06 Nov 1994 08:49:37 GMT";
    full.path = "/p";
    full.version = "1";
    full.secure = 1;
    full.httpOnly = 1;
    ZUTF8String_7_0_0 fullText("prefix|");
    full.appendToString(&fullText);
    EXPECT_EQ(fullText.str(),
              "prefix|SID=\"x y\"; Comment=c; Domain=.d.com; Max-Age=60; Expires=Sun, 06 Nov 1994 "
              "08:49:37 GMT; Path=/p; Version=1; Secure; HttpOnly");
    Cookie again;
    again.fromString(fullText.getChars() + 7);
    Cookie expected;
    expected.copyFrom(full);
    expected.version = "";  // not read back
    EXPECT_EQ(describe(again), describe(expected));

    const struct {
        const char* text;
        std::string cookie;
    } cases[] = {
        {"a=b; Comment=c", "[a]=[b] comment=c"},
        {"a=b; Comment=c; Secure", "[a]=[b] comment=c secure"},
        {"a=b; Path=/x; HttpOnly", "[a]=[b] path=/x httponly"},
        {"a=b", "[a]=[b]"},
        {"a=", "[a]=[]"},
        {"a=b; Max-Age=5", "[a]=[b] max-age=5"},
    };
    for (const auto& t : cases) {
        Cookie parsed;
        parsed.fromString(t.text);
        EXPECT_EQ(describe(parsed), t.cookie) << t.text;
    }
}

}  // namespace
