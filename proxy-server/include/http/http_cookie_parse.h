// Reading "cookie" and "set-cookie" header values into cookie sets.
// Parsing never fails: every value yields cookies by fixed rules.
#ifndef HTTP_HTTP_COOKIE_PARSE_H
#define HTTP_HTTP_COOKIE_PARSE_H

#include <cstdint>
#include <string_view>

#include "http/http_cookie_set.h"

class HTTPHeadText;
class HTTPRequest;
class HTTPResponse;

// Attribute codes of getCookieAttrType.
enum CookieAttrType : int32_t {
    COOKIE_ATTR_NONE = 0,  // no attribute name: a cookie name
    COOKIE_ATTR_COMMENT = 2,
    COOKIE_ATTR_DOMAIN = 3,
    COOKIE_ATTR_MAXAGE = 4,
    COOKIE_ATTR_PATH = 5,
    COOKIE_ATTR_SECURE = 6,
    COOKIE_ATTR_VERSION = 7,
    COOKIE_ATTR_EXPIRES = 8,
    COOKIE_ATTR_HTTPONLY = 9,  // only while pass-http-only-cookie-attr is on
};

// One request "cookie" header value: every cookie it names, with its "$"
// attributes. An empty value does nothing.
void addCookieToSet(HTTPRequest* request, const char* headerValue);
void addCookieToSet(CookieSet& set, const char* headerValue);
// The same for a value that is a slice of a buffer (no NUL needed).
void addCookieToSet(CookieSet& set, std::string_view headerValue);
// The same for a value within `head` (a request's held head, whose value
// holds no CR, LF or NUL): a plain line's cookies are views of it (see
// addPlainCookieViews). A null head is the form above.
void addCookieToSet(CookieSet& set, std::string_view headerValue, HTTPHeadText* head);
// The quick reader addCookieToSet tries first: a line without quotes and
// without "$" attributes (what browsers send), read from the bytes as they
// are, with no copy to write terminators into. The cookies are the ones the
// general scanner makes of the line, an empty one for a line that ends in a
// separator and blanks included. False, with nothing added, for any other
// line, and while the http component's detailed trace (level 9) is on, so
// that the scanner's own trace lines are written.
bool addPlainCookies(CookieSet& set, std::string_view line, replaceCond cond);
// The same with the http component's trace level as the caller read it.
bool addPlainCookies(CookieSet& set, std::string_view line, replaceCond cond, int traceLevel);
// As addPlainCookies, the cookies put as views of the line where it lies
// (CookieSet::putView): the line lies within `head` and holds no CR, LF
// or NUL. False, with nothing added, where addPlainCookies is, and for a
// line outside the head or a set holding views of another head.
bool addPlainCookieViews(CookieSet& set, HTTPHeadText* head, std::string_view line, replaceCond cond,
                         int traceLevel);
// One response "set-cookie" header value: exactly one cookie.
void addSetCookieToSet(HTTPResponse* response, const char* headerValue);
void addSetCookieToSet(CookieSet& set, const char* headerValue);
// The same, scanning the text where it lies: it is written over (the
// scanner's terminators), so it must be the caller's to spoil.
void addSetCookieToSetInPlace(CookieSet& set, char* headerValue);

// Takes the next attribute from a writable copy of a header value,
// writing terminators into it. *name and *value point into the copy (an
// absent part is an empty text there); *cursor moves past the attribute.
void getCookieAttr(char** cursor, char** name, char** value, uint8_t* endOfHeader,
                   uint8_t* equalsFound);
// The attribute code of a name; in request mode only "$" names are
// attributes.
int32_t getCookieAttrType(const char* name, int setCookieMode);
void setCookieAttr(Cookie* cookie, const char* value, int32_t code);
// Skips leading and cuts trailing spaces and tabs, in place.
char* stripLWS(char* text);

#endif
