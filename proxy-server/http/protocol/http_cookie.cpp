// A single cookie: its text form, matching and expiry.
#include "http/http_cookie.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "dvweb/thread_text_cache.h"
#include "http/ascii_case.h"
#include "http/http_date.h"
#include "junctions/jct_cookie_domain.h"

namespace {

// A 32-bit decimal; text that is no number is 0.
int32_t decimal32(const char* text) {
    // strtol stops at the first character that is no digit, so "60s" gives 60.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The text's own string, whose buffer the cookie hands on and takes back
// (the cookie's texts are never const objects).
std::string& bufferOf(ZUTF8String_7_0_0& text) { return const_cast<std::string&>(text.str()); }

}  // namespace

// The text buffers go back to the cache that setText assigns through. A text field added to the
// class belongs in this list; sameSite does not, being a bare pointer that the cookie does not
// own.
Cookie::~Cookie() {
    for (ZUTF8String_7_0_0* text : {&name, &value, &comment, &domain, &maxAge, &expires, &path, &version})
        thread_text_cache::keep(bufferOf(*text));
}

void Cookie::setText(ZUTF8String_7_0_0& field, std::string_view text) {
    thread_text_cache::assign(bufferOf(field), text);
}

// sameSite is copied as a pointer, so both cookies then share one text, which has to outlive them.
// The cached expiryTime is left alone; copyOf in the cookie set carries it over itself.
void Cookie::copyFrom(const Cookie& other) {
    if (&other == this) return;
    setText(name, other.name.view());
    setText(value, other.value.view());
    setText(comment, other.comment.view());
    setText(domain, other.domain.view());
    setText(maxAge, other.maxAge.view());
    setText(expires, other.expires.view());
    setText(path, other.path.view());
    setText(version, other.version.view());
    secure = other.secure;
    httpOnly = other.httpOnly;
    sameSite = other.sameSite;
}

// This is second 2147483647 of the epoch, the last one a signed 32-bit time can hold.
void Cookie::makeMaxExpiry() {
    expires = "Tue, 19-Jan-2038 03:14:07 GMT";
}

// Name, path and domain stay untouched, because a browser finds the cookie to delete by them.
void Cookie::makeClearCookie() {
    maxAge = "0";
    expires = "\"Sun, 01-Jan-1995 01:00:00 GMT\"";
}

// Appends to what out already holds. Name "a", value "1", path "/x" and the secure flag give "a=1;
// Path=/x; Secure".
void Cookie::appendToString(ZUTF8String_7_0_0* out) const {
    if (out == nullptr) return;
    out->append(name.view()).append("=").append(value.view());
    const struct {
        const char* key;
        const ZUTF8String_7_0_0& text;
    } parts[] = {
        {"; Comment=", comment}, {"; Domain=", domain}, {"; Max-Age=", maxAge},
        {"; Expires=", expires}, {"; Path=", path},     {"; Version=", version},
    };
    for (const auto& part : parts) {
        if (!part.text.isEmpty()) out->append(part.key).append(part.text.view());
    }
    if (secure) out->append("; Secure");
    if (httpOnly) out->append("; HttpOnly");
    if (sameSite != nullptr && *sameSite != '\0') out->append("; SameSite=").append(sameSite);
}

// The first "=" ends the name and the next ";" ends the value: "id=a=b; Path=/" gives name "id",
// value "a=b" and path "/". Fields for which the text has no part keep what they held.
void Cookie::fromString(const char* text) {
    if (text == nullptr) return;
    const std::string_view all(text);
    const std::size_t equals = all.find('=');
    if (equals == std::string_view::npos) {
        name = ZUTF8String_7_0_0(std::string(all));
        return;
    }
    name = ZUTF8String_7_0_0(std::string(all.substr(0, equals)));
    const std::size_t semicolon = all.find(';', equals + 1);
    if (semicolon == std::string_view::npos) {
        value = ZUTF8String_7_0_0(std::string(all.substr(equals + 1)));
        return;
    }
    value = ZUTF8String_7_0_0(std::string(all.substr(equals + 1, semicolon - equals - 1)));

    // The slice keeps its leading ";", so that the first attribute matches a key too. Keys must
    // match to the letter, blank and case included, as appendToString writes them.
    const std::string_view rest = all.substr(semicolon);
    if (rest.find("; Secure") != std::string_view::npos) secure = 1;
    if (rest.find("; HttpOnly") != std::string_view::npos) httpOnly = 1;
    // The value has to end at a ";" or at the end of the text, so "Laxer" is not taken for "Lax".
    // The pointer stored is a literal's, which lives as long as the program.
    for (const char* known : {"Lax", "Strict", "None"}) {
        const std::string attribute = std::string("; SameSite=") + known;
        const std::size_t at = rest.find(attribute);
        if (at != std::string_view::npos &&
            (at + attribute.size() == rest.size() || rest[at + attribute.size()] == ';')) {
            sameSite = known;
        }
    }
    // Keep the order in which appendToString writes these parts: the loop stops at a part that
    // runs to the end of the text and does not look for the keys after it.
    const struct {
        std::string_view key;
        ZUTF8String_7_0_0& field;
    } parts[] = {
        {"; Comment=", comment}, {"; Domain=", domain}, {"; Max-Age=", maxAge},
        {"; Expires=", expires}, {"; Path=", path},
    };
    for (const auto& part : parts) {
        const std::size_t at = rest.find(part.key);
        if (at == std::string_view::npos) continue;
        const std::size_t from = at + part.key.size();
        const std::size_t end = rest.find(';', from);
        part.field = ZUTF8String_7_0_0(std::string(rest.substr(from, end == std::string_view::npos ? rest.npos : end - from)));
        // Nothing written after this part: the rest cannot hold more.
        if (end == std::string_view::npos) return;
    }
}

bool Cookie::isEqual(const Cookie& other) const {
    return ascii_iequals(name.view(), other.name.view()) && path == other.path &&
           domain == other.domain;
}

// Meant for two cookies that isEqual pairs: name, path and domain are not compared here, nor are
// the flags. With no other cookie the answer is false.
bool Cookie::hasChanged(const Cookie* other) const {
    if (other == nullptr) return false;
    return !(value == other->value) || !(comment == other->comment) || !(maxAge == other->maxAge) ||
           !(expires == other->expires) || !(version == other->version);
}

// A byte-for-byte prefix test: path "/app" matches "/app/x" but not "/App/x". A cookie without a
// path matches even a null request path.
bool Cookie::matchPath(const char* requestPath) const {
    if (path.isEmpty()) return true;
    if (requestPath == nullptr) return false;
    const std::string_view request(requestPath);
    return request.size() >= path.length() && request.compare(0, path.length(), path.view()) == 0;
}

bool Cookie::validate(const char* requestPath, const char* host, int domainFlag, int checkDomain) {
    if (!matchPath(requestPath)) return false;
    if (!checkDomain) return true;
    return cleanSetCookieDomain(this, host, static_cast<int32_t>(domain.length()), domainFlag) == 0;
}

// No Max-Age sets no limit. "3600" is valid; "0", a negative number or text that is no number is
// not.
bool Cookie::maxAgeValid() const {
    return maxAge.isEmpty() || decimal32(maxAge.getChars()) > 0;
}

// Of the two lifetimes only Max-Age counts here; the Expires date is asked for separately, through
// hasExpired.
bool Cookie::match(const char* requestPath, const char* host, int domainFlag, int checkDomain) {
    return validate(requestPath, host, domainFlag, checkDomain) && maxAgeValid();
}

// expiryTime keeps the parsed date for later calls, 0 meaning that none is kept yet. A date that
// cannot be parsed counts as expired and is not kept, so the next call parses it again.
bool Cookie::hasExpired() {
    if (expires.isEmpty()) return false;
    if (expiryTime == 0) {
        int64_t when = -1;
        if (!parse_http_date(expires.getChars(), nullptr, &when)) return true;
        expiryTime = when;
    }
    // Both sides are plain seconds since the epoch: no zone or daylight
    // saving can shift the comparison.
    return static_cast<int64_t>(std::time(nullptr)) >= expiryTime;
}

// Counts the texts alone, without separators, attribute keys, flags or sameSite: "a=1" counts as
// 2.
uint64_t Cookie::getSize() const {
    return name.length() + value.length() + comment.length() + domain.length() + maxAge.length() +
           expires.length() + path.length() + version.length();
}
