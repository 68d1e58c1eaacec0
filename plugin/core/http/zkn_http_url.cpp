// URLs: canonical request paths, URL building and parsing, absolute URLs.
#include <stdio.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "kv/zkn_svc_support.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "zkn/zkn_http_parser.h"
#include "zkn/zkn_memory_types.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A short-name alias ("PROGRA~1", "FILE~1.TXT") names the same file as its
// long name; letting it through would bypass the long name's protection.
bool is_short_name_alias(const char* seg, int len) {
    if (len > 0 && seg[0] == '.') return false;
    int stem = 0;
    while (stem < len && seg[stem] != '.') ++stem;
    return stem >= 3 && seg[stem - 2] == '~' && is_digit(seg[stem - 1]);
}

bool append_folded(const char* seg, int len, ZKNStringT<char>* out, uint32_t* status) {
    const nqe_cs_t* cs = zknsvc_get_utf8_code_page();
    const nqe_loc_t* loc = zknsvc_get_locale();
    for (int i = 0; i < len;) {
        auto byte = static_cast<unsigned char>(seg[i]);
        if (byte < 0x80) {
            char lowered = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            if (!out->append(&lowered, 1)) return *status = DVZIC0012E, false;
            ++i;
            continue;
        }
        nqe_unit_t unit = 0;
        int used = nqe_mbtowc(cs, &unit, seg + i, static_cast<size_t>(len - i));
        if (used < 1) {
            std::string text(seg, static_cast<size_t>(len));
            kv_svc_printf_cs_withfile(kv_zkn_svc_handle, "UTF8", __FILE__, __LINE__, "%s",
                                      ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0060E, text.c_str());
            return *status = DVZIC0059E, false;
        }
        if (used == 4) {
            // Beyond 16 bits: no case to fold, the bytes stay as they are.
            if (!out->append(seg + i, 4)) return *status = DVZIC0012E, false;
            i += 4;
            continue;
        }
        nqe_unit_t lowered = nqe_towlower(loc, unit);
        char encoded[8];
        int made = nqe_wctomb(cs, encoded, lowered);
        if (made < 1) {
            nqe_unit_t text[2] = {lowered, 0};
            kv_svc_printf_cs_withfile(kv_zkn_svc_handle, "UTF8", __FILE__, __LINE__, "%S",
                                      ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0058E, text);
            return *status = DVZIC0057E, false;
        }
        if (!out->append(encoded, made)) return *status = DVZIC0012E, false;
        i += used;
    }
    return true;
}

struct UrlParts {
    bool bracketed;
    bool with_port;
    bool with_query;
    int length;
};

const ZKNStringRef& http_scheme() {
    static const ZKNStringRef scheme("http", 4, nullptr, true);
    return scheme;
}
const ZKNStringRef& port_80() {
    static const ZKNStringRef port("80", 2, nullptr, true);
    return port;
}
const ZKNStringRef& port_443() {
    static const ZKNStringRef port("443", 3, nullptr, true);
    return port;
}

bool same_bytes(const ZKNStringRefT<char>& a, const ZKNStringRefT<char>& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

UrlParts buildUrlPrep(const ZKNStringRefT<char>& scheme, const ZKNStringRefT<char>& host,
                      const ZKNStringRefT<char>& port, const ZKNStringRefT<char>& path,
                      const ZKNStringRefT<char>& query) {
    const ZKNStringRef& default_port = same_bytes(scheme, http_scheme()) ? port_80() : port_443();
    UrlParts p{};
    p.with_port = port.getLen() > 0 && !same_bytes(port, default_port);
    p.with_query = query.getLen() > 0;
    p.bracketed = host.getLen() > 0 && memchr(host.getData(), ':', static_cast<size_t>(host.getLen())) != nullptr;
    p.length = scheme.getLen() + host.getLen() + (p.with_port ? port.getLen() + 1 : 0) + path.getLen() +
               (p.with_query ? query.getLen() + 1 : 0) + 3 + (p.bracketed ? 2 : 0);
    return p;
}

void format_url(char* out, const UrlParts& p, const ZKNStringRefT<char>& scheme,
                const ZKNStringRefT<char>& host, const ZKNStringRefT<char>& port,
                const ZKNStringRefT<char>& path, const ZKNStringRefT<char>& query) {
    snprintf(out, static_cast<size_t>(p.length) + 1, "%.*s://%.*s%.*s%.*s%.*s%.*s%.*s%.*s%.*s",
             scheme.getLen(), scheme.getData(), p.bracketed ? 1 : 0, "[", host.getLen(), host.getData(),
             p.bracketed ? 1 : 0, "]", p.with_port ? 1 : 0, ":", p.with_port ? port.getLen() : 0,
             port.getData(), path.getLen(), path.getData(), p.with_query ? 1 : 0, "?",
             p.with_query ? query.getLen() : 0, query.getData());
}

bool starts_with_nocase(const ZKNStringRefT<char>& text, const char* prefix) {
    int n = static_cast<int>(strlen(prefix));
    return text.getLen() >= n && strncasecmp(text.getData(), prefix, static_cast<size_t>(n)) == 0;
}

}  // namespace

uint32_t ZKNHTTP::processURI(bool case_sensitive, bool short_names, const ZKNStringRefT<char>& uri,
                             ZKNStringT<char>* out) {
    const char* in = uri.getData();
    int len = uri.getLen();
    if (!out->reserve(static_cast<uint64_t>(out->getLen()) + static_cast<uint64_t>(len) + 1))
        return DVZIC0012E;
    int pos = 0;
    while (pos < len && in[pos] == ' ') ++pos;
    if (pos == len) return 0;
    for (bool first = true;; first = false) {
        while (pos < len && in[pos] == ' ') ++pos;
        int end = pos;
        while (end < len && in[end] != '/' && in[end] != '\0') ++end;
        if (!first && (out->getLen() == 0 || out->getData()[out->getLen() - 1] != '/'))
            if (!out->append("/", 1)) return DVZIC0012E;
        const char* seg = in + pos;
        int seg_len = end - pos;
        if (short_names) {
            if (is_short_name_alias(seg, seg_len)) return DVZIC0052E;
            bool dots = (seg_len == 1 && seg[0] == '.') || (seg_len == 2 && seg[0] == '.' && seg[1] == '.');
            if (!dots)
                while (seg_len > 0 && seg[seg_len - 1] == '.') --seg_len;
        }
        if (case_sensitive) {
            if (!out->append(seg, seg_len)) return DVZIC0012E;
        } else {
            uint32_t status = 0;
            if (!append_folded(seg, seg_len, out, &status)) return status;
        }
        if (end >= len) break;
        pos = end + 1;
    }
    return 0;
}

bool ZKNHTTP::buildUrl(const ZKNStringRefT<char>& scheme, const ZKNStringRefT<char>& host,
                       const ZKNStringRefT<char>& port, const ZKNStringRefT<char>& path,
                       const ZKNStringRefT<char>& query, ZKNStringT<char>* out) {
    UrlParts p = buildUrlPrep(scheme, host, port, path, query);
    if (!out->reserve(static_cast<uint64_t>(p.length) + 1)) return false;
    format_url(out->getWritableData(), p, scheme, host, port, path, query);
    out->commitLength(p.length);
    return true;
}

char* ZKNHTTP::buildUrl(const ZKNStringRefT<char>& scheme, const ZKNStringRefT<char>& host,
                        const ZKNStringRefT<char>& port, const ZKNStringRefT<char>& path,
                        const ZKNStringRefT<char>& query, ZKNAllocator* allocator) {
    UrlParts p = buildUrlPrep(scheme, host, port, path, query);
    auto* text = static_cast<char*>(ZKNAllocator::allocate(allocator, static_cast<uint64_t>(p.length) + 1));
    if (text != nullptr) format_url(text, p, scheme, host, port, path, query);
    return text;
}

bool ZKNHTTP::isAbsoluteURL(const ZKNStringRefT<char>& url) {
    return starts_with_nocase(url, "https://") || starts_with_nocase(url, "http://");
}

uint32_t ZKNHTTP::buildAbsoluteURL(const ZKNStringRefT<char>& base, const ZKNStringRefT<char>& reference,
                                   ZKNStringT<char>* out) {
    if (isAbsoluteURL(reference)) return out->set(reference.getData(), reference.getLen()) ? 0 : DVZIC0012E;
    ZKNBufferCursor cursor(base.getData(), base.getLen());
    ZKNStringRef scheme, host, port, path, query;
    uint32_t st = ZKNHTTPParser::parseHTTPURL(cursor, &scheme, &host, &port, &path, &query);
    if (st != 0) return st;
    ZKNStringRef none;
    if (reference.getLen() > 0 && reference.getData()[0] == '/')
        return buildUrl(scheme, host, port, reference, none, out) ? 0 : DVZIC0012E;
    ZKNStringRef directory("/", 1, nullptr, true);
    if (path.getLen() > 0) {
        int last = path.getLen() - 1;
        while (last >= 0 && path.getData()[last] != '/') --last;
        if (last >= 0) directory.set(path.getData(), last + 1);
    }
    if (!buildUrl(scheme, host, port, directory, none, out)) return DVZIC0012E;
    return out->append(reference.getData(), reference.getLen()) ? 0 : DVZIC0012E;
}

uint32_t ZKNHTTPParser::parseURLScheme(ZKNBufferCursor& c, ZKNStringRefT<char>* scheme) {
    const char* p = c.getText();
    int left = c.getRemaining();
    const void* colon = memchr(p, ':', static_cast<size_t>(left));
    if (colon == nullptr) return ZKN_HTTP_NOT_AVAILABLE;
    int i = static_cast<int>(static_cast<const char*>(colon) - p);
    if (i + 3 >= left || p[i + 1] != '/' || p[i + 2] != '/') return ZKN_HTTP_NOT_AVAILABLE;
    scheme->set(p, i, false);
    c.advance(i + 3);
    c.setMark();
    return 0;
}

uint32_t ZKNHTTPParser::parseURLHost(ZKNBufferCursor& c, ZKNStringRefT<char>* host) {
    const char* p = c.getText();
    int left = c.getRemaining();
    host->set(p, 0, false);
    if (left > 0 && p[0] == '[') {
        int j = 1;
        while (j < left && p[j] != ']') ++j;
        if (j >= left || j == 1) {
            c.resetToMark();
            return ZKN_HTTP_NOT_AVAILABLE;
        }
        host->set(p + 1, j - 1, false);
        c.advance(j + 1);
        c.setMark();
        return 0;
    }
    int n = 0;
    while (n < left && p[n] != ':' && p[n] != '/') ++n;
    if (n == 0) return ZKN_HTTP_NOT_AVAILABLE;
    host->set(p, n, false);
    c.advance(n);
    c.setMark();
    return 0;
}

uint32_t ZKNHTTPParser::parseURLPort(ZKNBufferCursor& c, ZKNStringRefT<char>* port) {
    const char* p = c.getText();
    int left = c.getRemaining();
    port->set(p, 0, false);
    if (left < 1 || p[0] != ':') return ZKN_HTTP_NOT_AVAILABLE;
    int n = 1;
    while (n < left && is_digit(p[n])) ++n;
    if (n == 1 || n >= left || p[n] != '/') return ZKN_HTTP_NOT_AVAILABLE;
    port->set(p + 1, n - 1, false);
    c.advance(n);
    c.setMark();
    return 0;
}

uint32_t ZKNHTTPParser::parseURLLocation(ZKNBufferCursor& c, ZKNStringRefT<char>* path) {
    const char* p = c.getText();
    int left = c.getRemaining();
    path->set(p, 0, false);
    if (left < 1 || p[0] != '/') return ZKN_HTTP_NOT_AVAILABLE;
    int n = 0;
    while (n < left && p[n] != '?') ++n;
    path->set(p, n, false);
    c.advance(n);
    c.setMark();
    return 0;
}

uint32_t ZKNHTTPParser::parseURLQuery(ZKNBufferCursor& c, ZKNStringRefT<char>* query) {
    const char* p = c.getText();
    int left = c.getRemaining();
    query->set(p, 0, false);
    if (left < 1 || p[0] != '?') return ZKN_HTTP_NOT_AVAILABLE;
    query->set(p + 1, left - 1, false);
    c.advance(left);
    c.setMark();
    return 0;
}

uint32_t ZKNHTTPParser::parseHTTPURL(ZKNBufferCursor& c, ZKNStringRefT<char>* scheme,
                                     ZKNStringRefT<char>* host, ZKNStringRefT<char>* port,
                                     ZKNStringRefT<char>* path, ZKNStringRefT<char>* query) {
    c.setMark();
    scheme->set(c.getText(), 0, false);
    if (parseURLScheme(c, scheme) == 0) {
        bool http = scheme->getLen() == 4 && strncasecmp(scheme->getData(), "http", 4) == 0;
        bool https = scheme->getLen() == 5 && strncasecmp(scheme->getData(), "https", 5) == 0;
        if (!http && !https) return ZKN_HTTP_NOT_AVAILABLE;
    }
    parseURLHost(c, host);
    parseURLPort(c, port);
    parseURLLocation(c, path);
    parseURLQuery(c, query);
    return 0;
}
