// What the cookie tests share: the option that picks the replace rule of
// parsed cookies, a cookie's every field in one text, a set's cookies in
// that form, the "Cookie" line a request writes, and the edits tables of
// cookie-set changes are made of.
#ifndef HTTP_COOKIE_TEST_SUPPORT_H
#define HTTP_COOKIE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dvweb/BufferStream.h"
#include "http/http_cookie.h"
#include "http/http_cookie_set.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "loopback_pair.h"
#include "server/config/kx_config.h"

namespace cookie_test {

// The option that picks the replace rule of parsed cookies, put back as the
// test ends.
class Pre410CookieHandling {
public:
    explicit Pre410CookieHandling(int on) : before_(kxcfg.server_pre_410_cookie_handling) {
        kxcfg.server_pre_410_cookie_handling = on;
    }
    ~Pre410CookieHandling() { kxcfg.server_pre_410_cookie_handling = before_; }
    Pre410CookieHandling(const Pre410CookieHandling&) = delete;
    Pre410CookieHandling& operator=(const Pre410CookieHandling&) = delete;

private:
    int32_t before_;
};

// Everything a cookie holds, bracketed so that blanks and empty texts show.
inline std::string describe(const Cookie& c) {
    std::string out = "[" + c.name.str() + "]=[" + c.value.str() + "]";
    const std::pair<const char*, const ZUTF8String_7_0_0*> texts[] = {
        {"comment", &c.comment}, {"domain", &c.domain}, {"max-age", &c.maxAge},
        {"expires", &c.expires}, {"path", &c.path},     {"version", &c.version},
    };
    for (const auto& [label, text] : texts) {
        if (!text->isEmpty()) out += std::string(" ") + label + "=[" + text->str() + "]";
    }
    if (c.secure) out += " secure";
    if (c.httpOnly) out += " httponly";
    return out;
}

inline std::vector<std::string> describe(const CookieSet& set) {
    std::vector<std::string> out;
    set.visit([&](const Cookie& c) { out.push_back(describe(c)); });
    return out;
}

inline Cookie* makeCookie(const char* name, const char* value) {
    auto* cookie = new Cookie();
    cookie->name = name;
    cookie->value = value;
    return cookie;
}

// The "Cookie" line the writer makes of the request's cookies.
inline std::string cookieLine(HTTPRequest& request) {
    BufferStream out;
    HTTPWriter writer;
    EXPECT_EQ(writer.writeRequestCookies(&request, &out), 0u);
    return http_test::readAll(out);
}

// One change made to a cookie set, and a named list of them.
using Edit = std::function<void(CookieSet&)>;

struct EditCase {
    const char* what;
    std::vector<Edit> edits;
};

// The cookie line the edits below are made on, and the edits: those a
// junction makes to the client's cookies (by name, several at once, while
// walked) and those a caller may make that a view must survive (taken out,
// unlinked, more than the set holds within itself, copied and back).
constexpr const char* kEditedLine = "session=s1; app=a1; theme=dark; app=a2; last=z";

inline std::vector<EditCase> editCases() {
    return {
        {"nothing", {}},
        {"the session cookie taken out, as the junction does", {[](CookieSet& s) { s.removeByName("session"); }}},
        {"removed by several names at once, as the junction takes the proxy's own out",
         {[](CookieSet& s) {
             const char* names[] = {"app", nullptr, "", "last", "none", "APP"};
             s.removeByNames(names, std::size(names));
         }}},
        {"removed by name, every occurrence, and an absent name",
         {[](CookieSet& s) { s.removeByName("app"); }, [](CookieSet& s) { s.removeByName("none"); }}},
        {"the first and the last removed",
         {[](CookieSet& s) { s.removeByName("session"); }, [](CookieSet& s) { s.removeByName("last"); }}},
        {"replaced by name, by name and path, and appended",
         {[](CookieSet& s) { s.put(makeCookie("THEME", "light"), byName); },
          [](CookieSet& s) { s.put(makeCookie("Last", "y"), byNameAndPath); },
          [](CookieSet& s) { s.put(makeCookie("added", "1"), byName); },
          [](CookieSet& s) { s.put(makeCookie("app", "again"), alwaysAppend); }}},
        {"read as an object, then changed in place",
         {[](CookieSet& s) { ASSERT_NE(s.getByName("theme"), nullptr); },
          [](CookieSet& s) { s.getByNameToChange("app")->value = "changed"; },
          [](CookieSet& s) { s.getByNameToChange("theme")->path = "/p"; }}},
        {"changed and removed while walked", {[](CookieSet& s) {
             CookieSetIterator it(s);
             while (it.moveNext()) {
                 if (it.view()->name == "theme") {
                     it.current()->secure = 1;
                 } else if (it.view()->name == "app") {
                     it.removeDestroyCurrent();
                 }
             }
         }}},
        {"removed while walked without being read", {[](CookieSet& s) {
             CookieSetIterator it(s);
             while (it.moveNext()) it.removeDestroyCurrent();
         }}},
        {"one taken out by the caller", {[](CookieSet& s) {
             CookieSetIterator it(s);
             while (it.moveNext()) {
                 if (it.view()->name == "session") delete it.removeCurrent();
             }
         }}},
        {"one unlinked by the caller", {[](CookieSet& s) {
             Cookie* taken = s.getByNameToChange("last");
             s.removeSpecificCookie(taken);
             delete taken;
         }}},
        {"more cookies put than the set holds within itself", {[](CookieSet& s) {
             for (int i = 0; i < 20; ++i) s.put(makeCookie(("n" + std::to_string(i)).c_str(), "v"), alwaysAppend);
             s.removeByName("n3");
         }}},
        {"emptied, then one put",
         {[](CookieSet& s) { s.empty(); }, [](CookieSet& s) { s.put(makeCookie("only", "1"), byName); }}},
        {"a copy of itself taken into another set and back", {[](CookieSet& s) {
             CookieSet other;
             other.copyFrom(s);
             s.copyFrom(other);
         }}},
    };
}

}  // namespace cookie_test

#endif
