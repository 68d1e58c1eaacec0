// Cookie headers of any content. The first byte picks the options; the
// rest is one header value. Beyond memory safety: a request value yields
// at most one cookie per attribute, and a Set-Cookie value exactly one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_cookie.h"
#include "http/http_cookie_parse.h"
#include "http/http_cookie_set.h"
#include "http/http_header_token_iterator.h"
#include "server/config/kx_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kxcfg.server_pre_410_cookie_handling = data[0] & 1;
    kxcfg.junction_pass_http_only_cookie_attr = (data[0] >> 1) & 1;
    // Header values end at their first NUL, as the parser hands them over.
    const std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* text = value.c_str();

    CookieSet request;
    addCookieToSet(request, text);
    std::size_t attributes = 1;
    for (const char* p = text; *p != '\0'; ++p) attributes += *p == ';';
    if (static_cast<std::size_t>(request.count()) > attributes) abort();

    CookieSet response;
    addSetCookieToSet(response, text);
    if (*text != '\0' && response.count() != 1) abort();

    CookieSetIterator it(request);
    while (it.moveNext()) {
        Cookie* cookie = it.current();
        cookie->hasExpired();
        cookie->match("/a/b", "www.example.com", data[0] & 4, 1);
    }

    Cookie parsed;
    parsed.fromString(text);
    ZUTF8String_7_0_0 form;
    parsed.appendToString(&form);

    for (uint8_t listMode : {0, 1}) {
        HTTPHeaderTokenIterator tokens(text, listMode);
        for (int i = 0; tokens.hasMore(); ++i) {
            if (i > static_cast<int>(size)) abort();  // every step consumes input
            tokens.moveNext();
        }
    }
    return 0;
}
