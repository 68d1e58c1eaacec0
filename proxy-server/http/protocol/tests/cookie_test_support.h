// What the cookie tests share: the option that picks the replace rule of
// parsed cookies, a cookie's every field in one text, a set's cookies in
// that form, the "Cookie" line a request writes, and the edits tables of
// cookie-set changes are made of.
#ifndef HTTP_COOKIE_TEST_SUPPORT_H
#define HTTP_COOKIE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

}  // namespace cookie_test

#endif
