// The HTTP vocabulary tables and their look-ups.
#include <string.h>

#include <array>

#include "zkn/zkn_http.h"

namespace {

struct Phrase {
    const char* text;
    int length;
};

#define ZKN_PHRASE(t) {t, static_cast<int>(sizeof(t) - 1)}

const Phrase kMethods[] = {
    ZKN_PHRASE("OPTIONS"),  ZKN_PHRASE("GET"),       ZKN_PHRASE("HEAD"),  ZKN_PHRASE("POST"),
    ZKN_PHRASE("PUT"),      ZKN_PHRASE("TRACE"),     ZKN_PHRASE("PROPFIND"),
    ZKN_PHRASE("PROPPATCH"), ZKN_PHRASE("MKCOL"),    ZKN_PHRASE("COPY"),  ZKN_PHRASE("MOVE"),
    {nullptr, 0},
};
const Phrase kUnrecognized = ZKN_PHRASE("unrecognized");

const Phrase k1xx[] = {ZKN_PHRASE("Continue"), ZKN_PHRASE("Switching Protocols")};
const Phrase k2xx[] = {ZKN_PHRASE("OK"),
                       ZKN_PHRASE("Created"),
                       ZKN_PHRASE("Accepted"),
                       ZKN_PHRASE("Non-Authoritative Information"),
                       ZKN_PHRASE("No Content"),
                       ZKN_PHRASE("Reset Content"),
                       ZKN_PHRASE("Partial Content")};
const Phrase k3xx[] = {ZKN_PHRASE("Multiple Choices"), ZKN_PHRASE("Moved Permanently"),
                       ZKN_PHRASE("Moved Temporarily"), ZKN_PHRASE("See Other"),
                       ZKN_PHRASE("Not Modified"),     ZKN_PHRASE("Use Proxy")};
const Phrase k4xx[] = {ZKN_PHRASE("Bad Request"),
                       ZKN_PHRASE("Unauthorized"),
                       ZKN_PHRASE("Payment Required"),
                       ZKN_PHRASE("Forbidden"),
                       ZKN_PHRASE("Not Found"),
                       ZKN_PHRASE("Method Not Allowed"),
                       ZKN_PHRASE("Not Acceptable"),
                       ZKN_PHRASE("Proxy Authentication Required"),
                       ZKN_PHRASE("Request Timeout"),
                       ZKN_PHRASE("Conflict"),
                       ZKN_PHRASE("Gone"),
                       ZKN_PHRASE("Length Required"),
                       ZKN_PHRASE("Precondition Failed"),
                       ZKN_PHRASE("Request Entity Too Large"),
                       ZKN_PHRASE("Request-URI Too Long"),
                       ZKN_PHRASE("Unsupported Media Type")};
const Phrase k5xx[] = {ZKN_PHRASE("Server Error"),        ZKN_PHRASE("Not Implemented"),
                       ZKN_PHRASE("Bad Gateway"),         ZKN_PHRASE("Service Unavailable"),
                       ZKN_PHRASE("Gateway Timeout"),     ZKN_PHRASE("HTTP Version Not Supported")};

struct PhraseClass {
    const Phrase* entries;
    int count;
};
const PhraseClass kClasses[5] = {{k1xx, 2}, {k2xx, 7}, {k3xx, 6}, {k4xx, 16}, {k5xx, 6}};

using Table = std::array<int32_t, 256>;

template <class Pred>
constexpr Table make_table(Pred ends) {
    Table t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = ends(b) ? 1 : 0;
    return t;
}

constexpr bool is_control(int b) { return b <= 0x1f || b == 0x7f; }
constexpr bool is_separator(int b) {
    for (char c : "\"(),/:;<=>?@[\\]{}")
        if (c != '\0' && b == c) return true;
    return false;
}

constexpr Table kText = make_table([](int b) { return is_control(b) && b != 0x09; });
constexpr Table kToken = make_table([](int b) { return b <= 0x20 || b >= 0x7f || is_separator(b); });
constexpr Table kCookie =
    make_table([](int b) { return (is_control(b) && b != 0x09) || b == ',' || b == ';'; });
constexpr Table kWhite = make_table([](int b) { return b != 0x09 && b != 0x20; });
constexpr Table kUri = make_table([](int b) { return b <= 0x20 || b == 0x7f; });
constexpr Table kVersion = make_table([](int b) { return b < '0' || b > '9'; });
constexpr Table kReason = make_table([](int b) { return is_control(b); });

void set_phrase(ZKNStringRefT<char>* ref, const Phrase& p) { ref->set(p.text, p.length, true); }

}  // namespace

extern "C" {
#define ZKN_EXPORT_TABLE(name, table) \
    const int32_t name[256] = {       \
        ZKN_T64(table, 0), ZKN_T64(table, 64), ZKN_T64(table, 128), ZKN_T64(table, 192)}
#define ZKN_T4(t, n) t[n], t[n + 1], t[n + 2], t[n + 3]
#define ZKN_T16(t, n) ZKN_T4(t, n), ZKN_T4(t, n + 4), ZKN_T4(t, n + 8), ZKN_T4(t, n + 12)
#define ZKN_T64(t, n) ZKN_T16(t, n), ZKN_T16(t, n + 16), ZKN_T16(t, n + 32), ZKN_T16(t, n + 48)
ZKN_EXPORT_TABLE(zkn_http_text_delimiter, kText);
ZKN_EXPORT_TABLE(zkn_http_token_delimiter, kToken);
ZKN_EXPORT_TABLE(zkn_http_unquoted_cookie_value_delimiter, kCookie);
ZKN_EXPORT_TABLE(zkn_http_whitespace_delimiter, kWhite);
ZKN_EXPORT_TABLE(zkn_http_uri_delimiter, kUri);
ZKN_EXPORT_TABLE(zkn_http_version_delimiter, kVersion);
ZKN_EXPORT_TABLE(zkn_http_reason_delimiter, kReason);
}

const unsigned char ZKNHTTPHdrNameRef::m_lower[256] = {
#define ZKN_L(n) static_cast<unsigned char>((n) >= 'A' && (n) <= 'Z' ? (n) + 32 : (n))
#define ZKN_L4(n) ZKN_L(n), ZKN_L(n + 1), ZKN_L(n + 2), ZKN_L(n + 3)
#define ZKN_L16(n) ZKN_L4(n), ZKN_L4(n + 4), ZKN_L4(n + 8), ZKN_L4(n + 12)
#define ZKN_L64(n) ZKN_L16(n), ZKN_L16(n + 16), ZKN_L16(n + 32), ZKN_L16(n + 48)
    ZKN_L64(0), ZKN_L64(64), ZKN_L64(128), ZKN_L64(192)};

void ZKNHTTP::getMethod(const ZKNStringRefT<char>& name, ZKNHTTPMethod* method) {
    int len = name.getLen();
    for (int i = 0; kMethods[i].text != nullptr; ++i) {
        if (kMethods[i].length == len && memcmp(kMethods[i].text, name.getData(), static_cast<size_t>(len)) == 0) {
            *method = static_cast<ZKNHTTPMethod>(i);
            return;
        }
    }
    *method = ZKN_HTTP_UNRECOGNIZED;
}

void ZKNHTTP::getMethodName(ZKNHTTPMethod method, ZKNStringRefT<char>* name) {
    if (method < 0 || method > ZKN_HTTP_MOVE)
        set_phrase(name, kUnrecognized);
    else
        set_phrase(name, kMethods[method]);
}

void ZKNHTTP::getReason(int code, ZKNStringRefT<char>* reason) {
    int cls = code / 100;
    if (cls < 1 || cls > 5) {
        set_phrase(reason, k5xx[0]);
        return;
    }
    const PhraseClass& c = kClasses[cls - 1];
    int n = code % 100;
    set_phrase(reason, n < c.count ? c.entries[n] : c.entries[0]);
}

#define ZKN_HDR(name, text) const ZKNHTTPHdrNameRef name(text, sizeof(text) - 1, nullptr, true)
ZKN_HDR(zkn_hdr_accept_charset, "Accept-Charset");
ZKN_HDR(zkn_hdr_accept_language, "Accept-Language");
ZKN_HDR(zkn_hdr_accept_ranges, "Accept-Ranges");
ZKN_HDR(zkn_hdr_authorization, "Authorization");
ZKN_HDR(zkn_hdr_cache_control, "Cache-Control");
ZKN_HDR(zkn_hdr_connection, "Connection");
ZKN_HDR(zkn_hdr_content_length, "Content-Length");
ZKN_HDR(zkn_hdr_content_range, "Content-Range");
ZKN_HDR(zkn_hdr_content_type, "Content-Type");
ZKN_HDR(zkn_hdr_cookie, "Cookie");
ZKN_HDR(zkn_hdr_host, "Host");
ZKN_HDR(zkn_hdr_if_modified_since, "If-Modified-Since");
ZKN_HDR(zkn_hdr_if_match, "If-Match");
ZKN_HDR(zkn_hdr_if_none_match, "If-None-Match");
ZKN_HDR(zkn_hdr_if_range, "If-Range");
ZKN_HDR(zkn_hdr_if_unmodified_since, "If-Unmodified-Since");
ZKN_HDR(zkn_hdr_last_modified, "Last-Modified");
ZKN_HDR(zkn_hdr_location, "Location");
ZKN_HDR(zkn_hdr_no_cache, "No-Cache");
ZKN_HDR(zkn_hdr_pragma, "Pragma");
ZKN_HDR(zkn_hdr_referer, "Referer");
ZKN_HDR(zkn_hdr_set_cookie, "Set-Cookie");
ZKN_HDR(zkn_hdr_user_agent, "User-Agent");
ZKN_HDR(zkn_hdr_transfer_encoding, "Transfer-Encoding");
ZKN_HDR(zkn_hdr_www_authenticate, "WWW-authenticate");
ZKN_HDR(zkn_hdr_date, "Date");
ZKN_HDR(zkn_hdr_keep_alive, "Keep-Alive");
ZKN_HDR(zkn_hdr_trailer, "Trailer");
ZKN_HDR(zkn_hdr_upgrade, "Upgrade");
ZKN_HDR(zkn_hdr_via, "Via");
ZKN_HDR(zkn_hdr_warning, "Warning");
ZKN_HDR(zkn_hdr_allow, "Allow");
ZKN_HDR(zkn_hdr_content_encoding, "Content-Encoding");
ZKN_HDR(zkn_hdr_content_language, "Content-Language");
ZKN_HDR(zkn_hdr_content_location, "Content-Location");
ZKN_HDR(zkn_hdr_content_md5, "Content-MD5");
ZKN_HDR(zkn_hdr_expires, "Expires");
ZKN_HDR(zkn_hdr_accept, "Accept");
ZKN_HDR(zkn_hdr_accept_encoding, "Accept-Encoding");
ZKN_HDR(zkn_hdr_expect, "Expect");
ZKN_HDR(zkn_hdr_from, "From");
ZKN_HDR(zkn_hdr_max_forwards, "Max-Forwards");
ZKN_HDR(zkn_hdr_proxy_authorization, "Proxy-Authorization");
ZKN_HDR(zkn_hdr_range, "Range");
ZKN_HDR(zkn_hdr_te, "TE");
ZKN_HDR(zkn_hdr_translate, "Translate");
ZKN_HDR(zkn_hdr_age, "Age");
ZKN_HDR(zkn_hdr_etag, "ETag");
ZKN_HDR(zkn_hdr_proxy_authenticate, "Proxy-Authenticate");
ZKN_HDR(zkn_hdr_retry_after, "Retry-After");
ZKN_HDR(zkn_hdr_server, "Server");
ZKN_HDR(zkn_hdr_vary, "Vary");

#define ZKN_VAL(name, text) const ZKNStringRef name(text, sizeof(text) - 1, nullptr, true)
ZKN_VAL(zkn_val_text_html, "text/html");
ZKN_VAL(zkn_val_text_html_iso_8859_1, "text/html; charset=iso-8859-1");
ZKN_VAL(zkn_val_text_html_utf8, "text/html; charset=utf-8");
ZKN_VAL(zkn_val_form_data, "application/x-www-form-urlencoded");
ZKN_VAL(zkn_val_conn_close, "close");
ZKN_VAL(zkn_val_conn_keep_alive, "keep-alive");
ZKN_VAL(zkn_protocol_http, "http");
ZKN_VAL(zkn_protocol_https, "https");
ZKN_VAL(zkn_scheme_http, "http://");
ZKN_VAL(zkn_scheme_https, "https://");
ZKN_VAL(zkn_str_ampersand, "&");
ZKN_VAL(zkn_str_equals, "=");
ZKN_VAL(zkn_str_question, "?");
ZKN_VAL(zkn_str_slash, "/");
ZKN_VAL(zkn_str_crlf, "\r\n");
ZKN_VAL(zkn_str_header_sep, ": ");
ZKN_VAL(zkn_str_scheme, "://");
