/* The fixed HTTP vocabulary: methods, reason phrases, well-known header
 * names and values, and the character classes of the parser. */
#ifndef ZKN_HTTP_H
#define ZKN_HTTP_H

#include <stdint.h>

#include "zkn/zkn_http_hdr_name.h"
#include "zkn/zkn_strings.h"

enum ZKNHTTPMethod : int {
    ZKN_HTTP_UNRECOGNIZED = -1,
    ZKN_HTTP_OPTIONS = 0,
    ZKN_HTTP_GET,
    ZKN_HTTP_HEAD,
    ZKN_HTTP_POST,
    ZKN_HTTP_PUT,
    ZKN_HTTP_TRACE,
    ZKN_HTTP_PROPFIND,
    ZKN_HTTP_PROPPATCH,
    ZKN_HTTP_MKCOL,
    ZKN_HTTP_COPY,
    ZKN_HTTP_MOVE
};

class ZKNHTTP {
public:
    /* Exact, case-sensitive match against the method table; -1 otherwise. */
    static void getMethod(const ZKNStringRefT<char>& name, ZKNHTTPMethod* method);
    static void getMethodName(ZKNHTTPMethod method, ZKNStringRefT<char>* name);
    static void getReason(int code, ZKNStringRefT<char>* reason);

    /* Appends the canonical form of a request path under which protected
     * objects are named: runs of '/' collapse, leading blanks of segments
     * go, dot segments stay; optionally folded to lower case (UTF-8) and
     * checked against short-name aliases and trailing dots. */
    static uint32_t processURI(bool case_sensitive, bool short_names, const ZKNStringRefT<char>& uri,
                               ZKNStringT<char>* out);
    /* scheme://host[:port]path[?query]; the port only when it is not the
     * scheme's default, an IPv6 host in brackets. */
    static bool buildUrl(const ZKNStringRefT<char>& scheme, const ZKNStringRefT<char>& host,
                         const ZKNStringRefT<char>& port, const ZKNStringRefT<char>& path,
                         const ZKNStringRefT<char>& query, ZKNStringT<char>* out);
    static char* buildUrl(const ZKNStringRefT<char>& scheme, const ZKNStringRefT<char>& host,
                          const ZKNStringRefT<char>& port, const ZKNStringRefT<char>& path,
                          const ZKNStringRefT<char>& query, ZKNAllocator* allocator);
    static bool isAbsoluteURL(const ZKNStringRefT<char>& url);
    static uint32_t buildAbsoluteURL(const ZKNStringRefT<char>& base,
                                     const ZKNStringRefT<char>& reference, ZKNStringT<char>* out);
};

/* Character classes: 1 ends the element, 0 belongs to it. */
extern "C" {
extern const int32_t zkn_http_text_delimiter[256];
extern const int32_t zkn_http_token_delimiter[256];
extern const int32_t zkn_http_unquoted_cookie_value_delimiter[256];
extern const int32_t zkn_http_whitespace_delimiter[256];
extern const int32_t zkn_http_uri_delimiter[256];
extern const int32_t zkn_http_version_delimiter[256];
extern const int32_t zkn_http_reason_delimiter[256];
}

#define ZKN_HDR(name) extern const ZKNHTTPHdrNameRef name
ZKN_HDR(zkn_hdr_accept_charset);
ZKN_HDR(zkn_hdr_accept_language);
ZKN_HDR(zkn_hdr_accept_ranges);
ZKN_HDR(zkn_hdr_authorization);
ZKN_HDR(zkn_hdr_cache_control);
ZKN_HDR(zkn_hdr_connection);
ZKN_HDR(zkn_hdr_content_length);
ZKN_HDR(zkn_hdr_content_range);
ZKN_HDR(zkn_hdr_content_type);
ZKN_HDR(zkn_hdr_cookie);
ZKN_HDR(zkn_hdr_host);
ZKN_HDR(zkn_hdr_if_modified_since);
ZKN_HDR(zkn_hdr_if_match);
ZKN_HDR(zkn_hdr_if_none_match);
ZKN_HDR(zkn_hdr_if_range);
ZKN_HDR(zkn_hdr_if_unmodified_since);
ZKN_HDR(zkn_hdr_last_modified);
ZKN_HDR(zkn_hdr_location);
ZKN_HDR(zkn_hdr_no_cache);
ZKN_HDR(zkn_hdr_pragma);
ZKN_HDR(zkn_hdr_referer);
ZKN_HDR(zkn_hdr_set_cookie);
ZKN_HDR(zkn_hdr_user_agent);
ZKN_HDR(zkn_hdr_transfer_encoding);
ZKN_HDR(zkn_hdr_www_authenticate);
ZKN_HDR(zkn_hdr_date);
ZKN_HDR(zkn_hdr_keep_alive);
ZKN_HDR(zkn_hdr_trailer);
ZKN_HDR(zkn_hdr_upgrade);
ZKN_HDR(zkn_hdr_via);
ZKN_HDR(zkn_hdr_warning);
ZKN_HDR(zkn_hdr_allow);
ZKN_HDR(zkn_hdr_content_encoding);
ZKN_HDR(zkn_hdr_content_language);
ZKN_HDR(zkn_hdr_content_location);
ZKN_HDR(zkn_hdr_content_md5);
ZKN_HDR(zkn_hdr_expires);
ZKN_HDR(zkn_hdr_accept);
ZKN_HDR(zkn_hdr_accept_encoding);
ZKN_HDR(zkn_hdr_expect);
ZKN_HDR(zkn_hdr_from);
ZKN_HDR(zkn_hdr_max_forwards);
ZKN_HDR(zkn_hdr_proxy_authorization);
ZKN_HDR(zkn_hdr_range);
ZKN_HDR(zkn_hdr_te);
ZKN_HDR(zkn_hdr_translate);
ZKN_HDR(zkn_hdr_age);
ZKN_HDR(zkn_hdr_etag);
ZKN_HDR(zkn_hdr_proxy_authenticate);
ZKN_HDR(zkn_hdr_retry_after);
ZKN_HDR(zkn_hdr_server);
ZKN_HDR(zkn_hdr_vary);
#undef ZKN_HDR

extern const ZKNStringRef zkn_val_text_html;
extern const ZKNStringRef zkn_val_text_html_iso_8859_1;
extern const ZKNStringRef zkn_val_text_html_utf8;
extern const ZKNStringRef zkn_val_form_data;
extern const ZKNStringRef zkn_val_conn_close;
extern const ZKNStringRef zkn_val_conn_keep_alive;
extern const ZKNStringRef zkn_protocol_http;
extern const ZKNStringRef zkn_protocol_https;
extern const ZKNStringRef zkn_scheme_http;
extern const ZKNStringRef zkn_scheme_https;
extern const ZKNStringRef zkn_str_ampersand;
extern const ZKNStringRef zkn_str_equals;
extern const ZKNStringRef zkn_str_question;
extern const ZKNStringRef zkn_str_slash;
extern const ZKNStringRef zkn_str_crlf;
extern const ZKNStringRef zkn_str_header_sep;
extern const ZKNStringRef zkn_str_scheme;

#endif
