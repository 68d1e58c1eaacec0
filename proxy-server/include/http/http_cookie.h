// One cookie as received or to be sent. Texts hold exactly what arrived (a
// quoted value keeps its quotes); an empty text is an absent attribute.
#ifndef HTTP_HTTP_COOKIE_H
#define HTTP_HTTP_COOKIE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dvweb/thread_block_cache.h"
#include "zfc/ZUTF8String.h"

class Cookie {
public:
    // Every request with cookies makes and drops a few (and its back-end
    // copy as many): their blocks, and their texts' buffers, are ones the
    // thread reuses.
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }

    Cookie() = default;
    ~Cookie();
    Cookie(const Cookie&) = delete;
    Cookie& operator=(const Cookie&) = delete;

    // The eight texts, both flags and SameSite; not the cached expiry time.
    void copyFrom(const Cookie& other);
    // Sets one of the texts, its buffer taken from the thread's kept ones
    // where it has none large enough.
    static void setText(ZUTF8String_7_0_0& field, std::string_view text);
    // Expires at the last second a 32-bit clock can hold.
    void makeMaxExpiry();
    // Max-Age 0 and an expiry date long past, so browsers drop the cookie.
    void makeClearCookie();
    // The text form in which cookies are kept between requests:
    // "name=value; Comment=..; Domain=..; Max-Age=..; Expires=..; Path=..;
    // Version=..; Secure; HttpOnly; SameSite=.." with absent parts left out.
    void appendToString(ZUTF8String_7_0_0* out) const;
    // Fills a new cookie from the text form (the version is not read back).
    void fromString(const char* text);

    // Same identity: name equal ignoring ASCII case, path and domain equal.
    bool isEqual(const Cookie& other) const;
    // Whether value, comment, max-age, expires or version differ.
    bool hasChanged(const Cookie* other) const;

    // The cookie's path is empty or a leading part of the request path
    // (bytewise, no "/" boundary needed).
    bool matchPath(const char* requestPath) const;
    // Path match and, when checkDomain is set, a domain that fits the host
    // (which may empty the domain; see cleanSetCookieDomain).
    bool validate(const char* requestPath, const char* host, int domainFlag, int checkDomain);
    // Max-Age absent or above 0.
    bool maxAgeValid() const;
    bool match(const char* requestPath, const char* host, int domainFlag, int checkDomain);
    // An expires date at or before now, or one that cannot be read.
    bool hasExpired();

    // Sum of the lengths of the eight texts.
    uint64_t getSize() const;

    ZUTF8String_7_0_0 name;
    ZUTF8String_7_0_0 value;
    ZUTF8String_7_0_0 comment;
    ZUTF8String_7_0_0 domain;
    ZUTF8String_7_0_0 maxAge;
    ZUTF8String_7_0_0 expires;
    ZUTF8String_7_0_0 path;
    ZUTF8String_7_0_0 version;
    uint8_t secure = 0;
    uint8_t httpOnly = 0;
    // The SameSite attribute the proxy's own cookies carry ("Lax",
    // "Strict" or "None", static texts), null for none.
    const char* sameSite = nullptr;
    // Seconds since the epoch read from `expires`; 0 while not yet read.
    int64_t expiryTime = 0;
};

#endif
