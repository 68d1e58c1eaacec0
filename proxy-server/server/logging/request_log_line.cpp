// The request-log line: [logging] request-log-format expanded for one
// request. Every value a directive writes is escaped (log_escape.h); what
// the format itself writes stays as it is.
#include <strings.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "azn.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/KxInterface.h"
#include "http/server/KxListener.h"
#include "http/server/h_s_t.h"
#include "junctions/jct_interface.h"
#include "kv/kv_creds_share.h"
#include "kv/kv_log_text.h"
#include "server/config/kx_config.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"

namespace {

// Names in braces longer than this are taken as empty.
constexpr std::size_t kMaxName = 40;
// The longest time text a "t" directive writes.
constexpr std::size_t kMaxTime = 60;

// A line is written in place at the end of the caller's text (the log
// agent's buffer of the calling thread, or a string): each piece asks for
// room and writes into it, with no buffer of its own to copy from.
// Up to this many bytes of a compiled format's text go in one fixed-size
// copy (two moves, where a copy of a length known only here is a library
// call), the text being followed by at least as many readable bytes.
constexpr std::size_t kRunCopy = 16;

void put(KVLogText& out, char c) { out.append(c); }
void put(KVLogText& out, const char* text) { out.append(text, std::strlen(text)); }

// A run of a compiled format's text.
void run(KVLogText& out, const char* text, std::size_t length) {
    if (length <= kRunCopy) {
        char* to = out.room(kRunCopy);
        std::memcpy(to, text, kRunCopy);
        out.advance(to + length);
        return;
    }
    out.append(text, length);
}

// The value escaped (log_escape.h); masked, its secret arguments too.
void escaped(KVLogText& out, const char* value, std::size_t length) {
    char* to = out.room(kx_log_escaped_room(length));
    // Most values have nothing to escape: copied here, without a call.
    char* end = kx_log_copy_plain(to, value, length, false);
    out.advance(end != nullptr ? end : kx_log_escape_copy(to, value, length));
}

void masked(KVLogText& out, const char* value, std::size_t length) {
    char* to = out.room(kx_log_escaped_room(length));
    out.advance(kx_log_escape_copy_masked(to, value, length));
}

// The value, or "-" when there is none.
void value(KVLogText& out, const char* text) {
    if (text == nullptr || *text == '\0') {
        put(out, '-');
    } else {
        escaped(out, text, std::strlen(text));
    }
}

void value(KVLogText& out, const std::string& text) {
    if (text.empty()) {
        put(out, '-');
    } else {
        escaped(out, text.data(), text.size());
    }
}

// Decimal digits, at least `width` of them (zeros before, 20 digits at
// most), at `to`; the end. No printf per request, and no copy: the digits
// are counted first and written in their places.
char* digits(char* to, unsigned long long n, int width) {
    static const char kPairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
        "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    static constexpr unsigned long long kPowers[20] = {
        1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL,
        100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL,
        10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL, 100000000000000ULL,
        1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL
    };
    // The count from the number's bits (log10 2 is about 1233/4096), one
    // less when the number is below the power of ten it would reach.
    const int bits = 64 - __builtin_clzll(n | 1);
    const int guess = (bits * 1233) >> 12;
    int count = guess + 1 - (n < kPowers[guess] ? 1 : 0);
    if (count < width) count = width < 20 ? width : 20;
    char* p = to + count;
    // Two digits a division.
    while (n >= 100) {
        const auto pair = static_cast<std::size_t>(n % 100) * 2;
        n /= 100;
        *--p = kPairs[pair + 1];
        *--p = kPairs[pair];
    }
    if (n >= 10) {
        *--p = kPairs[n * 2 + 1];
        *--p = kPairs[n * 2];
    } else {
        *--p = static_cast<char>('0' + n);
    }
    while (p > to) *--p = '0';
    return to + count;
}

void number(KVLogText& out, unsigned long long n, int width = 1) {
    out.advance(digits(out.room(20), n, width));
}

void number(std::string& out, unsigned long long n, int width = 1) {
    char text[24];
    out.append(text, static_cast<std::size_t>(digits(text, n, width) - text));
}

constexpr const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The default "%d/%b/%Y:%H:%M:%S" (in the C locale, as the server runs).
void common_log_time(std::string& out, const struct tm& fields) {
    number(out, static_cast<unsigned long long>(fields.tm_mday), 2);
    out += '/';
    out.append(kMonths[fields.tm_mon >= 0 && fields.tm_mon < 12 ? fields.tm_mon : 0], 3);
    out += '/';
    if (fields.tm_year + 1900 < 0) {
        out += '-';
        number(out, static_cast<unsigned long long>(-(fields.tm_year + 1900LL)));
    } else {
        number(out, static_cast<unsigned long long>(fields.tm_year + 1900LL));
    }
    out += ':';
    number(out, static_cast<unsigned long long>(fields.tm_hour), 2);
    out += ':';
    number(out, static_cast<unsigned long long>(fields.tm_min), 2);
    out += ':';
    number(out, static_cast<unsigned long long>(fields.tm_sec), 2);
}

// A credential attribute as the log writes it, read in place; "-" when
// absent. The value is text up to its first NUL, as a copied one would be.
int append_attribute(const char* text, size_t length, void* context) {
    auto& out = *static_cast<KVLogText*>(context);
    length = strnlen(text, length);
    if (length == 0) {
        put(out, '-');
    } else {
        escaped(out, text, length);
    }
    return 1;
}

void attribute(KVLogText& out, azn_creds_h_t creds, const char* name) {
    if (creds == 0 || name == nullptr || *name == '\0' ||
        azn_creds_read_attr_value(creds, 0, name, append_attribute, &out) != 0) {
        put(out, '-');
    }
}

// The user: the principal name kept with the credential, not looked up
// among its attributes again for every line.
void principal(KVLogText& out, azn_creds_h_t creds) {
    const char* text = nullptr;
    size_t length = 0;
    if (creds == 0 || azn_creds_principal_name(creds, &text, &length) != 0) {
        put(out, '-');
        return;
    }
    append_attribute(text, length, &out);
}

void cookie(KVLogText& out, const CookieSet& cookies, const char* name) {
    const Cookie* c = *name != '\0' ? cookies.getByName(name) : nullptr;
    value(out, c != nullptr ? c->value.getChars() : nullptr);
}

const char* header(HTTPMessage* message, const char* name) {
    return *name != '\0' ? message->headers.get(name) : nullptr;
}

const char* scheme(h_s_t* h) {
    return h->connector != nullptr && h->connector->getWebType() == 1 ? "HTTP://" : "HTTPS://";
}

// The default start time of the thread's last request line, as written:
// the requests of one second share it, so the date is broken down and
// formatted once a second rather than once a request. Its key is the
// second and the zone it was made for (the offset, and the GMT setting in
// the lowest bit); no request starts at the first second a key can hold.
struct StartTimeText {
    int64_t seconds = INT64_MIN;
    int64_t zone = 0;
    std::size_t length = 0;
    char text[48];
};

// The start time as the format `name` writes it ("" the default) with its
// zone, the offset captured with the start time deciding both the time
// shown and the zone, so that the two always agree.
void time_text(std::string& out, h_s_t* h, const char* name, int32_t gmt) {
    const int64_t westMinutes = h->request_time.tzone;
    time_t shown = static_cast<time_t>(h->request_time.time);
    if (gmt == 0) shown -= static_cast<time_t>(westMinutes * 60);
    struct tm fields {};
    gmtime_r(&shown, &fields);
    if (*name == '\0') {
        // The common log format's time stands in brackets; a format of the
        // administrator's own is written as it is.
        out += '[';
        // Digits, slashes and colons only: nothing to escape.
        common_log_time(out, fields);
    } else {
        char text[kMaxTime];
        const std::size_t n = std::strftime(text, sizeof text, name, &fields);
        kx_log_escape_append(out, text, n);
    }
    if (gmt != 0) {
        out += " +0000";
    } else {
        const long minutes = std::labs(static_cast<long>(westMinutes));
        out += ' ';
        out += westMinutes <= 0 ? '+' : '-';
        number(out, static_cast<unsigned long long>(minutes / 60), 2);
        number(out, static_cast<unsigned long long>(minutes % 60), 2);
    }
    if (*name == '\0') out += ']';
}

// Made every time: kept by the thread, so that it makes no heap call.
void made_time(KVLogText& out, h_s_t* h, const char* name, int32_t gmt, StartTimeText* keep) {
    thread_local std::string text;
    text.clear();
    time_text(text, h, name, gmt);
    out.append(text.data(), text.size());
    if (keep != nullptr && text.size() <= sizeof keep->text) {
        keep->length = text.size();
        std::memcpy(keep->text, text.data(), keep->length);
    }
}

// "%t": the text the thread keeps for the second, when it is the request's.
void common_start_time(KVLogText& out, h_s_t* h) {
    thread_local StartTimeText kept;
    const int32_t gmt = kxcfg.logging_gmt_time;
    const int64_t zone = h->request_time.tzone * 2 + (gmt != 0 ? 1 : 0);
    if (kept.seconds == h->request_time.time && kept.zone == zone) {
        // The whole array in one fixed-size copy, the text's length kept.
        char* to = out.room(sizeof kept.text);
        std::memcpy(to, kept.text, sizeof kept.text);
        out.advance(to + kept.length);
        return;
    }
    kept.seconds = INT64_MIN;
    kept.length = 0;
    made_time(out, h, "", gmt, &kept);
    if (kept.length > 0) {
        kept.seconds = h->request_time.time;
        kept.zone = zone;
    }
}

void start_time(KVLogText& out, h_s_t* h, const char* name) {
    if (*name == '\0') {
        common_start_time(out, h);
    } else {
        made_time(out, h, name, kxcfg.logging_gmt_time, nullptr);
    }
}

void elapsed(KVLogText& out, h_s_t* h, bool microseconds) {
    struct timeval now {};
    if (gettimeofday(&now, nullptr) != 0) {
        put(out, "n/a");
        return;
    }
    const int64_t us = (static_cast<int64_t>(now.tv_sec) - h->request_time.time) * 1000000 +
                       (static_cast<int64_t>(now.tv_usec) - h->request_time.usec);
    if (!microseconds) {
        number(out, static_cast<unsigned long long>(now.tv_sec - h->request_time.time + 1));
        return;
    }
    if (us < 0 || us > 99999999) {
        put(out, "out of range");
        return;
    }
    number(out, static_cast<unsigned long long>(us), 9);
}

void junction_name(KVLogText& out, h_s_t* h, HTTPRequest* request) {
    if (h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr) {
        value(out, jct_get_jct_point(h->vhost_junction->junction));
        return;
    }
    Junction* junction = nullptr;
    unsigned long status = 0;
    jct_lookup(request->url.decodedPath().c_str(), &junction, &status);
    if (status != 0 || junction == nullptr) {
        put(out, '-');
        return;
    }
    value(out, jct_get_jct_point(junction));
    jct_release(junction);
}

void listening_port(KVLogText& out, h_s_t* h) {
    KxListener* listener = h->connector != nullptr ? h->connector->listener() : nullptr;
    KxInterface* itf = listener != nullptr ? listener->interface() : nullptr;
    if (itf == nullptr) {
        put(out, '-');
        return;
    }
    number(out, itf->sockInfo().port());
}

// The request line copied whole, each piece looked through as it is
// copied, for the usual line that has nothing to escape and no argument to
// mask: false, and nothing written, for any other (escaped and masked
// piece by piece).
bool plain_request_line(KVLogText& out, h_s_t* h, const std::string& method, const std::string& url,
                        const std::string& version, const char* host) {
    const char* prefix = host != nullptr ? scheme(h) : "";
    const std::size_t prefixLength = host != nullptr ? std::strlen(prefix) : 0;
    const std::size_t hostLength = host != nullptr ? std::strlen(host) : 0;
    const std::size_t length = method.size() + 1 + prefixLength + hostLength + url.size() + 1 + version.size();
    char* p = out.room(length);
    if ((p = kx_log_copy_plain(p, method.data(), method.size(), false)) == nullptr) return false;
    *p++ = ' ';
    std::memcpy(p, prefix, prefixLength);
    p += prefixLength;
    if ((p = kx_log_copy_plain(p, host, hostLength, false)) == nullptr) return false;
    // Only an "=" makes an argument to mask.
    if ((p = kx_log_copy_plain(p, url.data(), url.size(), true)) == nullptr) return false;
    *p++ = ' ';
    if ((p = kx_log_copy_plain(p, version.data(), version.size(), false)) == nullptr) return false;
    out.advance(p);
    return true;
}

// "method url version", with the scheme and host inside for R; "-" when a
// part is missing.
void request_line(KVLogText& out, h_s_t* h, HTTPRequest* request, bool withHost) {
    const char* host = withHost ? request->headers.get(HDR_HOST) : nullptr;
    if (request->method.str().empty() || request->url.decodedUrl().empty() || request->version.str().empty() ||
        (withHost && (host == nullptr || *host == '\0'))) {
        put(out, '-');
        return;
    }
    const std::string& method = request->method.str();
    const std::string& url = request->url.decodedUrl();
    const std::string& version = request->version.str();
    if (plain_request_line(out, h, method, url, version, host)) return;
    escaped(out, method.data(), method.size());
    put(out, ' ');
    if (withHost) {
        put(out, scheme(h));
        escaped(out, host, std::strlen(host));
    }
    masked(out, url.data(), url.size());
    put(out, ' ');
    escaped(out, version.data(), version.size());
}

}  // namespace

namespace {

// Field codes beyond the directive letters, decided when a format is taken
// apart rather than for every request.
// "%{referer}i": a Referer may be a login page's URL with its password.
constexpr char kMaskedHeader = 1;
// "%t" without a name: the common log format's time.
constexpr char kCommonTime = 2;

// One writer a field code, found in a table by the code when a format is
// taken apart: each is small, so a field costs its own work and not the
// entry into one function that holds them all.
using FieldWriter = KxLogFormat::FieldWriter;

// An address's text, its length known; "-" when there is none. Printable
// (as a numeric address always is), its whole array goes in one fixed-size
// copy.
void address(KVLogText& out, const KxSockInfo* info) {
    if (info == nullptr || info->addrTextLength() == 0) {
        put(out, '-');
    } else if (info->addrTextPrintable()) {
        char* to = out.room(KxSockInfo::kAddrTextSize);
        std::memcpy(to, info->addrText(), KxSockInfo::kAddrTextSize);
        out.advance(to + info->addrTextLength());
    } else {
        escaped(out, info->addrText(), info->addrTextLength());
    }
}

void field_peer_address(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) {
    address(out, h->connector != nullptr ? &h->connector->peer() : nullptr);
}
void field_local_address(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) {
    address(out, h->connector != nullptr ? h->connector->getLocalSockInfo() : nullptr);
}
void field_bytes_or_dash(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) {
    if (h->response_bytes == 0) {
        put(out, '-');
    } else {
        number(out, h->response_bytes);
    }
}
void field_bytes(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { number(out, h->response_bytes); }
void field_credential_attribute(h_s_t* h, HTTPRequest*, HTTPResponse*, const char* name, KVLogText& out) {
    attribute(out, h->client_ident.retained_creds != 0 ? h->client_ident.retained_creds : h->client_ident.creds, name);
}
void field_session_requests(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) {
    number(out, h->session_request_count);
}
void field_request_cookie(h_s_t*, HTTPRequest* request, HTTPResponse*, const char* name, KVLogText& out) {
    cookie(out, request->cookies, name);
}
void field_response_cookie(h_s_t*, HTTPRequest*, HTTPResponse* response, const char* name, KVLogText& out) {
    cookie(out, response->cookies, name);
}
void field_elapsed_microseconds(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { elapsed(out, h, true); }
void field_elapsed_seconds(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { elapsed(out, h, false); }
void field_version(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    value(out, request->version.str());
}
void field_request_header(h_s_t*, HTTPRequest* request, HTTPResponse*, const char* name, KVLogText& out) {
    value(out, header(request, name));
}
void field_masked_request_header(h_s_t*, HTTPRequest* request, HTTPResponse*, const char* name, KVLogText& out) {
    const char* text = header(request, name);
    if (text != nullptr && *text != '\0') {
        masked(out, text, std::strlen(text));
    } else {
        put(out, '-');
    }
}
void field_response_header(h_s_t*, HTTPRequest*, HTTPResponse* response, const char* name, KVLogText& out) {
    value(out, header(response, name));
}
void field_junction(h_s_t* h, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    junction_name(out, h, request);
}
void field_dash(h_s_t*, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { put(out, '-'); }
void field_method(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    value(out, request->method.str());
}
void field_port(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { listening_port(out, h); }
void field_decoded_query(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    const std::string& url = request->url.decodedUrl();
    const std::size_t question = url.find('?');
    if (question == std::string::npos) {
        put(out, '-');
    } else {
        masked(out, url.data() + question, url.size() - question);
    }
}
void field_original_query(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    if (request->url.hasEncodedQuery()) {
        put(out, '?');
        masked(out, request->url.origQuery().data(), request->url.origQuery().size());
    }
}
void field_line_of_request(h_s_t* h, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    request_line(out, h, request, false);
}
void field_line_of_request_with_host(h_s_t* h, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    request_line(out, h, request, true);
}
void field_status(h_s_t*, HTTPRequest*, HTTPResponse* response, const char*, KVLogText& out) {
    const auto code = static_cast<unsigned long long>(response->statusCode);
    if (code < 100 || code > 999) {
        number(out, code);
        return;
    }
    // Every status a server answers with has three digits.
    char* to = out.room(3);
    to[0] = static_cast<char>('0' + code / 100);
    to[1] = static_cast<char>('0' + code / 10 % 10);
    to[2] = static_cast<char>('0' + code % 10);
    out.advance(to + 3);
}
void field_time_of_start(h_s_t* h, HTTPRequest*, HTTPResponse*, const char* name, KVLogText& out) { start_time(out, h, name); }
void field_common_time(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) { common_start_time(out, h); }
void field_principal(h_s_t* h, HTTPRequest*, HTTPResponse*, const char*, KVLogText& out) {
    principal(out, h->client_ident.creds);
}
void field_decoded_url(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    const std::string& url = request->url.decodedUrl();
    if (url.empty()) {
        put(out, '-');
    } else {
        masked(out, url.data(), url.size());
    }
}
void field_host(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    value(out, request->headers.get(HDR_HOST));
}
void field_decoded_path(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    escaped(out, request->url.decodedPath().data(), request->url.decodedPath().size());
}
void field_original_path(h_s_t*, HTTPRequest* request, HTTPResponse*, const char*, KVLogText& out) {
    escaped(out, request->url.origPath().data(), request->url.origPath().size());
}
// A letter the configuration check lets through but no field has writes
// nothing.
void field_nothing(h_s_t*, HTTPRequest*, HTTPResponse*, const char*, KVLogText&) {}

struct FieldWriters {
    FieldWriter by[256];
};

constexpr FieldWriters make_field_writers() {
    FieldWriters w{};
    for (FieldWriter& writer : w.by) writer = field_nothing;
    const auto at = [&w](char code) -> FieldWriter& { return w.by[static_cast<unsigned char>(code)]; };
    at('a') = field_peer_address;
    at('h') = field_peer_address;
    at('A') = field_local_address;
    at('b') = field_bytes_or_dash;
    at('B') = field_bytes;
    at('C') = field_credential_attribute;
    at('d') = field_session_requests;
    at('e') = field_request_cookie;
    at('E') = field_response_cookie;
    at('F') = field_elapsed_microseconds;
    at('H') = field_version;
    at('i') = field_request_header;
    at(kMaskedHeader) = field_masked_request_header;
    at('o') = field_response_header;
    at('j') = field_junction;
    at('l') = field_dash;
    at('m') = field_method;
    at('p') = field_port;
    at('q') = field_decoded_query;
    at('Q') = field_original_query;
    at('r') = field_line_of_request;
    at('R') = field_line_of_request_with_host;
    at('s') = field_status;
    at('t') = field_time_of_start;
    at(kCommonTime) = field_common_time;
    at('T') = field_elapsed_seconds;
    at('u') = field_principal;
    at('U') = field_decoded_url;
    at('v') = field_host;
    at('z') = field_decoded_path;
    at('Z') = field_original_path;
    return w;
}

constexpr FieldWriters kFieldWriters = make_field_writers();

FieldWriter field_writer(char letter, const char* name) {
    char code = letter;
    if (letter == 'i' && strcasecmp(name, "referer") == 0) code = kMaskedHeader;
    if (letter == 't' && *name == '\0') code = kCommonTime;
    return kFieldWriters.by[static_cast<unsigned char>(code)];
}

}  // namespace

void processDirective(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned long, char letter,
                      std::string& out, const char* name) {
    if (name == nullptr) name = "";
    KVLogStringText line(out, out.size());
    field_writer(letter, name)(h, request, response, name, line);
    line.trim();
}

std::size_t processVariableDirective(const char* text, char* name, std::size_t size) {
    if (size > 0) name[0] = '\0';
    if (text == nullptr || *text != '{') return 0;
    const char* close = std::strchr(text + 1, '}');
    if (close == nullptr) return std::strlen(text);
    const auto length = static_cast<std::size_t>(close - text - 1);
    if (length < size && length < kMaxName) {
        std::memcpy(name, text + 1, length);
        name[length] = '\0';
    }
    return length + 2;
}

void processEscapedCharacter(char ch, std::string& out) {
    switch (ch) {
        case '%': out += '%'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            out += '\\';
            out += ch;
            break;
    }
}

namespace {

// Walks the format: text(chars, length) for what it writes as it stands,
// directive(letter, name) for each directive ("" for a plain one).
template <typename Text, typename Directive>
void walk_format(const char* format, Text text, Directive directive) {
    std::string escaped;
    for (const char* p = format; *p != '\0';) {
        if (*p == '\\') {
            if (p[1] == '\0') break;  // a final backslash writes nothing
            escaped.clear();
            processEscapedCharacter(p[1], escaped);
            text(escaped.data(), escaped.size());
            p += 2;
            continue;
        }
        if (*p != '%') {
            const std::size_t run = std::strcspn(p, "\\%");
            text(p, run);
            p += run;
            continue;
        }
        if (p[1] == '\0') break;  // so does a final percent sign
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (p[1] == '{') {
            char name[kMaxName];
            p += 1 + processVariableDirective(p + 1, name, sizeof name);
            if (*p == '\0') break;
            directive(*p, static_cast<const char*>(name));
            ++p;
            continue;
        }
        directive(p[1], "");
        p += 2;
    }
}

}  // namespace

void kx_expand_log_format(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned long,
                          const char* format, std::string& out) {
    if (format == nullptr) return;
    KVLogStringText line(out, out.size());
    walk_format(
        format, [&](const char* text, std::size_t length) { line.append(text, length); },
        [&](char letter, const char* name) { field_writer(letter, name)(h, request, response, name, line); });
    line.trim();
}

namespace {

// What a directive writes whatever the request: the compiled format
// writes it as text.
const char* constant_field(char letter, const char* name) {
    switch (letter) {
        case 'l':
            return "-";
        case 'C':
        case 'e':
        case 'E':
        case 'i':
        case 'o':
            return *name == '\0' ? "-" : nullptr;
        case 'a': case 'A': case 'b': case 'B': case 'd': case 'F': case 'h': case 'H': case 'j':
        case 'm': case 'p': case 'q': case 'Q': case 'r': case 'R': case 's': case 't': case 'T':
        case 'u': case 'U': case 'v': case 'z': case 'Z':
            return nullptr;
        default:
            // A letter the configuration check lets through writes nothing.
            return "";
    }
}

}  // namespace

KxLogFormat::KxLogFormat(const char* format) {
    if (format == nullptr) return;
    // Laid out as they are written: the text before the first field, then
    // each field's name (NUL-terminated, for the look-ups that take names
    // so) and the text after it.
    std::string pending;
    auto place_pending = [&] {
        if (steps_.empty()) {
            leadLength_ = static_cast<uint32_t>(pending.size());
        } else {
            steps_.back().after = static_cast<uint32_t>(text_.size());
            steps_.back().afterLength = static_cast<uint32_t>(pending.size());
        }
        text_ += pending;
        pending.clear();
    };
    auto add_text = [&](const char* text, std::size_t length) { pending.append(text, length); };
    auto add_field = [&](char letter, const char* name) {
        if (const char* text = constant_field(letter, name); text != nullptr) {
            pending += text;
            return;
        }
        place_pending();
        steps_.push_back(Step{field_writer(letter, name), static_cast<uint32_t>(text_.size()), 0, 0});
        text_.append(name);
        text_ += '\0';
    };
    walk_format(format, add_text, add_field);
    place_pending();
    // Readable bytes after the last run, for its fixed-size copy.
    text_.append(kRunCopy, '\0');
}

void KxLogFormat::write(h_s_t* h, HTTPRequest* request, HTTPResponse* response, KVLogText& out,
                        bool lineFeed) const {
    const char* text = text_.data();
    run(out, text, leadLength_);
    for (const Step& step : steps_) {
        step.field(h, request, response, text + step.name, out);
        run(out, text + step.after, step.afterLength);
    }
    if (lineFeed) put(out, '\n');
}

void KxLogFormat::write(h_s_t* h, HTTPRequest* request, HTTPResponse* response, std::string& out,
                        bool lineFeed) const {
    KVLogStringText line(out, out.size());
    write(h, request, response, line, lineFeed);
    line.trim();
}
