// Requests for the authorization tests: method, URL, headers, cookies and a
// body that can be peeked.
#ifndef KX_AZN_TESTS_AZN_TEST_REQUEST_H
#define KX_AZN_TESTS_AZN_TEST_REQUEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "azn.h"
#include "dvweb/BufferInStream.h"
#include "http/http_cookie.h"
#include "http/http_header_table.h"
#include "http/http_request.h"

namespace azn_test {

// A time-of-day policy window that excludes the present moment (UTC).
inline std::string closed_window() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The window opens at the full hour two hours ahead, so it is at least an hour away and lasts
    // 30 minutes. The modulo wraps past midnight: at 23:15 later is 1 and the text is
    // "any:0100-0130:utc".
    const int later = (utc.tm_hour + 2) % 24;
    char text[64];
    std::snprintf(text, sizeof text, "any:%02d00-%02d30:utc", later, later);
    return text;
}


// Returns void because ASSERT_EQ needs it; a bad URL ends this helper, not the calling test.
inline void make_request(HTTPRequest& request, const char* method, const char* url,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const char* body = nullptr) {
    request.clear();
    ASSERT_EQ(request.url.buildUrl(url), 0u) << url;
    request.method = method;
    // Put in before the caller's headers, so a "host" entry among them takes its place.
    request.headers.put("host", "proxy.example");
    for (const auto& [name, value] : headers) {
        if (name == "cookie") {
            // Splits at the first "=", so "a=b=c" gives the name a and the value b=c.
            const size_t eq = value.find('=');
            auto* cookie = new Cookie();
            cookie->name = value.substr(0, eq).c_str();
            cookie->value = value.substr(eq + 1).c_str();
            request.cookies.put(cookie, byName);
        } else {
            request.headers.put(name.c_str(), value.c_str());
        }
    }
    if (body != nullptr) {
        const size_t length = std::strlen(body);
        // Set after the caller's headers and from the real length; a request without a body gets
        // no such header.
        request.headers.put(HDR_CONTENT_LENGTH, static_cast<uint64_t>(length));
        // The stream gets its own copy, so the request does not depend on the caller's string
        // staying alive.
        char* copy = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(copy, body, length + 1);
        request.setMessageBody(new BufferInStream(copy, length, true), true);
    }
}

// Every string value of an attribute.
inline std::vector<std::string> values_of(azn_attrlist_h_t list, const char* name) {
    std::vector<std::string> out;
    for (unsigned int i = 0;; ++i) {
        azn_string_t value = nullptr;
        if (list == 0 || azn_attrlist_get_entry_string_value(list, name, i, &value) != 0) break;
        out.emplace_back(value != nullptr ? value : "");
        azn_release_string(&value);
    }
    return out;
}

}  // namespace azn_test

#endif
