// Reading "cookie" and "set-cookie" header values.
#include "http/http_cookie_parse.h"

#include <cstring>
#include <string>
#include <vector>

#include "dvweb/thread_scratch_text.h"
#include "http/http_head_text.h"
#include "http/http_message_options.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "webcore/dvwtrace.h"
#include "webcore/webmsg.h"

namespace {

// Cookie values are session secrets: traces show their size, never their text.
// The AtLevel forms are for a caller that read the trace level already
// (once per line: a level look-up is a call into the trace table).
void traceEntryAtLevel(int level, const char* function, std::string_view headerValue) {
    if (level < 8) return;
    dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
    const std::string parm = "<" + std::to_string(headerValue.size()) + " bytes>";
    dvwrealtrace(&trace, __FILE__, __LINE__, 8, "CII Entry: %s parm: %s", function, parm.c_str());
}

void traceExitAtLevel(int level, const char* function) {
    if (level < 8) return;
    dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
    dvwrealtrace(&trace, __FILE__, __LINE__, 8, "CII EXIT: %s", function);
}

int httpTraceLevel() {
    dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
    return dvwtrace_level(&trace);
}

void traceEntry(const char* function, std::string_view headerValue) {
    traceEntryAtLevel(httpTraceLevel(), function, headerValue);
}

void traceExit(const char* function) { traceExitAtLevel(httpTraceLevel(), function); }

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

replaceCond parsedCookieCond() {
    return http_opt_pre_410_cookie_handling() ? byNameAndPath : alwaysAppend;
}

// The thread's writable copy of a header value being scanned.
struct CookieHeaderCopy;

[[gnu::always_inline]] inline std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

namespace {

// The cookies of a plain line (no quote, no "$"), each handed to
// add(name, value) as a slice of the line, in the order and with the
// blanks cut as the general scanner takes them; false, with nothing
// handed, for any other line.
template <typename Add>
bool readPlainLine(std::string_view line, Add add) {
    // One pass each over the line (a search for "any of" would look each
    // byte up in the set).
    if (std::memchr(line.data(), '"', line.size()) != nullptr ||
        std::memchr(line.data(), '$', line.size()) != nullptr)
        return false;
    const char* const bytes = line.data();
    const std::size_t n = line.size();
    std::size_t pos = 0;
    for (;;) {
        while (pos < n && (isBlank(bytes[pos]) || bytes[pos] == ';')) ++pos;
        if (pos == n) {
            add(line.substr(n), {});
            return true;
        }
        // The cookie runs to the next ";" (a value holds none); its name
        // to the first "=" before that. Both found by one search each, a
        // session identifier's many bytes passed over at once.
        const void* semicolon = std::memchr(bytes + pos, ';', n - pos);
        const std::size_t end = semicolon != nullptr ? static_cast<std::size_t>(static_cast<const char*>(semicolon) - bytes) : n;
        const void* equals = std::memchr(bytes + pos, '=', end - pos);
        if (equals == nullptr) {
            add(trimBlanks(line.substr(pos, end - pos)), {});
        } else {
            const std::size_t mark = static_cast<std::size_t>(static_cast<const char*>(equals) - bytes);
            std::size_t start = mark + 1;
            while (start < end && isBlank(bytes[start])) ++start;
            add(trimBlanks(line.substr(pos, mark - pos)), trimBlanks(line.substr(start, end - start)));
        }
        if (end >= n - 1) return true;
        pos = end + 1;
    }
}

}  // namespace

bool addPlainCookies(CookieSet& set, std::string_view line, replaceCond cond, int traceLevel) {
    if (traceLevel >= 9) return false;
    return readPlainLine(line, [&](std::string_view name, std::string_view value) {
        auto* cookie = new Cookie();
        Cookie::setText(cookie->name, name);
        Cookie::setText(cookie->value, value);
        set.put(cookie, cond);
    });
}

bool addPlainCookieViews(CookieSet& set, HTTPHeadText* head, std::string_view line, replaceCond cond,
                         int traceLevel) {
    if (traceLevel >= 9 || head == nullptr || line.empty() || !head->holds(line.data()) ||
        !head->holds(line.data() + line.size()) || !set.viewsOf(head))
        return false;
    return readPlainLine(line, [&](std::string_view name, std::string_view value) { set.putView(name, value, cond); });
}

bool addPlainCookies(CookieSet& set, std::string_view line, replaceCond cond) {
    return addPlainCookies(set, line, cond, httpTraceLevel());
}

char* stripLWS(char* text) {
    while (isBlank(*text)) ++text;
    std::size_t length = std::strlen(text);
    while (length > 0 && isBlank(text[length - 1])) text[--length] = '\0';
    return text;
}

void getCookieAttr(char** cursor, char** name, char** value, uint8_t* endOfHeader,
                   uint8_t* equalsFound) {
    *endOfHeader = 0;
    *equalsFound = 0;
    char* p = *cursor;
    while (isBlank(*p) || *p == ';') ++p;
    char* start = p;
    *name = p;
    *value = p;  // an empty text until a value is found
    if (*p == '\0') {
        *endOfHeader = 1;
        *name = stripLWS(start);
        *cursor = p;
        return;
    }
    char* valueStart = nullptr;
    for (;;) {
        // Straight to the next character that ends a part: an attribute's
        // value (a session identifier is long) is passed over in one scan,
        // and a "=" within a value is part of it.
        p += std::strcspn(p, *equalsFound ? ";" : "=;");
        if (*p == '\0') {
            if (*equalsFound) {
                *value = stripLWS(valueStart);
            } else {
                *name = stripLWS(start);
                *value = p;
            }
            *endOfHeader = 1;
            *cursor = p;
            break;
        }
        if (*p == '=' && !*equalsFound) {
            *p = '\0';
            *equalsFound = 1;
            *name = stripLWS(start);
            ++p;
            while (isBlank(*p)) ++p;
            valueStart = p;
            if (*p == '\0') {
                *value = p;
                *endOfHeader = 1;
                *cursor = p;
                break;
            }
            if (*p == '"') {
                // A ";" inside the quotes does not end the attribute.
                char* close = std::strchr(p + 1, '"');
                if (close != nullptr) {
                    p = close + 1;
                } else {
                    const std::size_t rest = std::strlen(p);
                    p += rest;
                    if (rest > 1 && p[-1] == ';') --p;
                }
            }
            continue;
        }
        if (*p == ';') {
            *p = '\0';
            if (*equalsFound) {
                *value = stripLWS(valueStart);
            } else {
                *name = stripLWS(start);
                *value = p;
            }
            ++p;
            *cursor = p;
            if (*p == '\0') *endOfHeader = 1;
            break;
        }
    }
    dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
    DVWTRACE(&trace, 9, "Name: %s, Value: %s, End of Header: %d, Equals Found: %d", *name,
             **value != '\0' ? "<hidden>" : "", *endOfHeader, *equalsFound);
}

int32_t getCookieAttrType(const char* name, int setCookieMode) {
    if (name == nullptr || std::strlen(name) <= 3) return COOKIE_ATTR_NONE;
    if (!setCookieMode) {
        if (name[0] != '$') return COOKIE_ATTR_NONE;
        ++name;
    }
    std::string attr(name);
    for (char& c : attr) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    if (attr == "comment") return COOKIE_ATTR_COMMENT;
    if (attr == "domain") return COOKIE_ATTR_DOMAIN;
    if (attr == "max-age") return COOKIE_ATTR_MAXAGE;
    if (attr == "path") return COOKIE_ATTR_PATH;
    if (attr == "secure") return COOKIE_ATTR_SECURE;
    if (attr == "httponly" && http_opt_pass_http_only_cookie_attr()) return COOKIE_ATTR_HTTPONLY;
    if (attr == "version") return COOKIE_ATTR_VERSION;
    if (attr == "expires") return COOKIE_ATTR_EXPIRES;
    return COOKIE_ATTR_NONE;
}

void setCookieAttr(Cookie* cookie, const char* value, int32_t code) {
    if (cookie == nullptr) return;
    if (value == nullptr) value = "";
    {
        dvwtrace_component_t trace{trv_svc_handle, wwa_s_http};
        // Attribute values (paths, domains, dates) are not secret.
        DVWTRACE(&trace, 9, "Attr Type: %d, Attr Value: %s", code, value);
    }
    switch (code) {
        case COOKIE_ATTR_COMMENT: cookie->comment = value; break;
        case COOKIE_ATTR_DOMAIN: cookie->domain = value; break;
        case COOKIE_ATTR_MAXAGE: cookie->maxAge = value; break;
        case COOKIE_ATTR_PATH: cookie->path = value; break;
        case COOKIE_ATTR_SECURE: cookie->secure = 1; break;
        case COOKIE_ATTR_VERSION: cookie->version = value; break;
        case COOKIE_ATTR_EXPIRES: cookie->expires = value; break;
        case COOKIE_ATTR_HTTPONLY: cookie->httpOnly = 1; break;
        default: break;
    }
}

void addCookieToSet(CookieSet& set, const char* headerValue) {
    if (headerValue == nullptr) return;
    addCookieToSet(set, std::string_view(headerValue));
}

void addCookieToSet(CookieSet& set, std::string_view headerValue) {
    addCookieToSet(set, headerValue, nullptr);
}

void addCookieToSet(CookieSet& set, std::string_view headerValue, HTTPHeadText* head) {
    // A NUL ends the value, as it ends a text.
    if (const void* nul = std::memchr(headerValue.data(), '\0', headerValue.size()))
        headerValue = headerValue.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - headerValue.data()));
    if (headerValue.empty()) return;
    const int traceLevel = httpTraceLevel();
    traceEntryAtLevel(traceLevel, "addCookieToSet", headerValue);
    const replaceCond cond = parsedCookieCond();
    if (addPlainCookieViews(set, head, headerValue, cond, traceLevel) ||
        addPlainCookies(set, headerValue, cond, traceLevel)) {
        traceExitAtLevel(traceLevel, "addCookieToSet");
        return;
    }
    // A writable copy, ended by a NUL: the scanner writes terminators into
    // it.
    ThreadScratch<CookieHeaderCopy, std::vector<char>> copyBuffer;
    std::vector<char>& copy = *copyBuffer;
    copy.resize(headerValue.size() + 1);
    std::memcpy(copy.data(), headerValue.data(), headerValue.size());
    copy[headerValue.size()] = '\0';
    char* cursor = copy.data();
    Cookie* current = nullptr;
    auto startCookie = [&](const char* name, const char* value) {
        if (current != nullptr) set.put(current, cond);
        current = new Cookie();
        Cookie::setText(current->name, name);
        Cookie::setText(current->value, value);
    };
    uint8_t end = 0;
    while (!end) {
        char* name = nullptr;
        char* value = nullptr;
        uint8_t equals = 0;
        getCookieAttr(&cursor, &name, &value, &end, &equals);
        const int32_t code = getCookieAttrType(name, 0);
        if (!equals) {
            if (code == COOKIE_ATTR_SECURE) {
                if (current != nullptr) current->secure = 1;
            } else if (code == COOKIE_ATTR_HTTPONLY) {
                if (current != nullptr) current->httpOnly = 1;
            } else if (code == COOKIE_ATTR_NONE) {
                startCookie(name, "");
            }
        } else if (*name == '\0' || code == COOKIE_ATTR_NONE) {
            startCookie(name, value);
        } else if (current != nullptr) {
            setCookieAttr(current, value, code);
        } else if (code == COOKIE_ATTR_VERSION) {
            // A leading "$Version" becomes a cookie of its own without a
            // name; the writer sends it back first on the "Cookie" line.
            startCookie("", "");
            current->version = value;
        }
    }
    if (current != nullptr) set.put(current, cond);
    traceExitAtLevel(traceLevel, "addCookieToSet");
}

void addCookieToSet(HTTPRequest* request, const char* headerValue) {
    if (request != nullptr) addCookieToSet(request->cookies, headerValue);
}

void addSetCookieToSet(CookieSet& set, const char* headerValue) {
    if (headerValue == nullptr || *headerValue == '\0') return;
    // A writable copy: the scanner writes terminators into it.
    ThreadScratch<CookieHeaderCopy, std::vector<char>> copyBuffer;
    std::vector<char>& copy = *copyBuffer;
    copy.assign(headerValue, headerValue + std::strlen(headerValue) + 1);
    addSetCookieToSetInPlace(set, copy.data());
}

void addSetCookieToSetInPlace(CookieSet& set, char* headerValue) {
    if (headerValue == nullptr || *headerValue == '\0') return;
    traceEntry("addSetCookieToSet", headerValue);
    char* cursor = headerValue;
    char* name = nullptr;
    char* value = nullptr;
    uint8_t end = 0;
    uint8_t equals = 0;
    getCookieAttr(&cursor, &name, &value, &end, &equals);
    auto* cookie = new Cookie();
    cookie->name = name;
    cookie->value = equals ? value : "";
    while (!end) {
        getCookieAttr(&cursor, &name, &value, &end, &equals);
        const int32_t code = getCookieAttrType(name, 1);
        if (equals) {
            if (code != COOKIE_ATTR_NONE) setCookieAttr(cookie, value, code);
        } else if (code == COOKIE_ATTR_SECURE || code == COOKIE_ATTR_HTTPONLY) {
            setCookieAttr(cookie, "", code);
        }
    }
    set.put(cookie, parsedCookieCond());
    traceExit("addSetCookieToSet");
}

void addSetCookieToSet(HTTPResponse* response, const char* headerValue) {
    if (response != nullptr) addSetCookieToSet(response->cookies, headerValue);
}
