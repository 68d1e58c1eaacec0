// The configuration values that steer URL decoding and encoding, and the
// trace component the URL code writes its diagnostics to.
//
// The values are read-only once the server has started: the configuration
// loader fills them (url_coding_settings_set) before the first request, and
// every decoder reads them without a lock. Until the loader sets them, the
// built-in defaults below apply.
#ifndef HTTP_URL_SETTINGS_H
#define HTTP_URL_SETTINGS_H

#include "kv/kv_trace.h"

// How a decoder treats UTF-8 (the configured words "no", "yes", "auto").
enum url_utf8_option : int {
    URL_UTF8_NO = 0,    // text must be ASCII or text of the local code page
    URL_UTF8_YES = 1,   // text must be UTF-8
    URL_UTF8_AUTO = 2,  // UTF-8, else the local code page
};

struct UrlCodingSettings {
    // [server] utf8-url-support-enabled, utf8-qstring-support-enabled,
    // utf8-form-support-enabled
    int utf8UrlSupport = URL_UTF8_AUTO;
    int utf8QstringSupport = URL_UTF8_AUTO;
    int utf8FormSupport = URL_UTF8_AUTO;
    // [server] double-byte-encoding: %XX%YY pairs are one 16-bit character.
    bool doubleByteEncoding = false;
    // [server] decode-query: the query is decoded and joined to the path.
    bool decodeQuery = true;
    // [server] validate-query-as-ga: an undecodable query is not an error,
    // it only has no decoded form.
    bool validateQueryAsGa = false;
    // [server] round-trip-test-lcp: local code page text is accepted only
    // when it converts to UTF-8 and back unchanged.
    bool roundTripTestLcp = true;
    // [server] unalias-directory-traversal-characters: the full-width "."
    // and "/" (U+FF0E, U+FF0F) count as their ASCII forms.
    bool unaliasDirectoryTraversal = true;
    // [server] uri-encode-all-fsso-args: the form and redirect-query
    // encoders escape "@" too.
    bool uriEncodeAllFssoArgs = false;
};

struct KxConfig;
// The values of a loaded configuration; the configuration load hands them
// to url_coding_settings_set.
UrlCodingSettings url_coding_settings_from_config(const KxConfig& config);

// The values in force.
const UrlCodingSettings& url_coding_settings();
// Replaces them; call before worker threads start.
void url_coding_settings_set(const UrlCodingSettings& settings);

// The URL trace component ("kvweb.url", registered by the log set-up);
// NULL, the default, keeps the URL code silent.
kv_trace_component_public* url_trace_component();
void url_trace_component_set(kv_trace_component_public* component);

// Writes one URL trace line, with the values of password-like arguments
// covered (URLs carry queries and form texts).
void url_trace_line(kv_trace_component_public* component, const char* file, int line, int level,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));

// Writes a URL trace line when the component's level is at least `level`.
#define URL_TRACE(traceLevel, ...)                                                         \
    do {                                                                              \
        kv_trace_component_public* url_trace_c_ = url_trace_component();             \
        if (url_trace_c_ != nullptr && url_trace_c_->level >= (traceLevel))               \
            url_trace_line(url_trace_c_, __FILE__, __LINE__, (traceLevel), __VA_ARGS__);   \
    } while (0)

#endif
