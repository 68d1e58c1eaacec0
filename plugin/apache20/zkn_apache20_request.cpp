#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_request.h"

#include <arpa/inet.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "apr_strings.h"
#include "apr_uri.h"
#include "http_config.h"
#include "http_protocol.h"
#include "http_request.h"
#include "pic_msgs.h"
#include "zkn/core/zkn_core.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_format_string.h"
#include "zkn/zkn_http_parser.h"
#include "zkn_apache20_glue.h"

namespace {

const char kOriginalUserNote[] = "DVSarnik-original-username";
constexpr apr_off_t kReadChunk = 8192;

char* pool_text(apr_pool_t* pool, const char* data, int length) {
    if (length < 0) length = data != nullptr ? static_cast<int>(strlen(data)) : 0;
    return apr_pstrmemdup(pool, data != nullptr ? data : "", static_cast<apr_size_t>(length));
}

}  // namespace

ZKNApache20Request::ZKNApache20Request(ZKNSSLSession* session, const ZKNLCPString& defaultName, request_rec* r,
                                       ZKNCore* core, ZKNAllocator* allocator)
    : ZKNRequest(allocator),
      m_serverAdapter(defaultName, r, allocator),
      m_alloc(allocator),
      m_req(r),
      m_uri(allocator),
      m_query(allocator),
      m_cookies(allocator),
      m_clientIP(allocator),
      m_connectionId(allocator) {
    ZKN_ASSERT(r != nullptr);
    ZKN_ASSERT(core != nullptr);
    m_core = core;
    m_sslSession = session;
    m_server = &m_serverAdapter;
}

ZKNApache20Request::~ZKNApache20Request() {
    // Both belong to others (the access checker, this object).
    m_sslSession = nullptr;
    m_server = nullptr;
}

unsigned long ZKNApache20Request::toLCP(const ZKNStringRef& utf8, ZKNLCPString& out) {
    nqe_cs_t* cs = zknsvc_get_local_code_page();
    if (cs == nullptr) return DVZIC0002E;
    ZKNUTF8ToCPConverter converter(cs);
    out.clear();
    return converter.doAppend(out, utf8.getData(), utf8.getLen());
}

unsigned long ZKNApache20Request::toUTF8(const char* text, int length, ZKNString& out) {
    nqe_cs_t* cs = zknsvc_get_local_code_page();
    if (cs == nullptr) return DVZIC0002E;
    ZKNCPToUTF8Converter converter(cs);
    out.clear();
    return converter.doAppend(out, text, length);
}

unsigned long ZKNApache20Request::getRequestConfig(zkn_apache20_request_config** config) {
    zkn_apache20_get_config(m_req, config);
    ZKN_ASSERT(*config != nullptr);
    return 0;
}

template <class Value>
unsigned long ZKNApache20Request::inputHeader(const ZKNStringRef& name, Value* value) {
    ZKN_ASSERT(value != nullptr);
    const char* found = apr_table_get(m_req->headers_in, pool_text(m_req->pool, name.getData(), name.getLen()));
    if (found == nullptr) return DVZIC0002E;
    value->set(found, -1);
    return 0;
}

unsigned long ZKNApache20Request::getUTF8Header(const ZKNStringRef& name, ZKNStringRef* value) {
    return inputHeader(name, value);
}

unsigned long ZKNApache20Request::getNCPHeader(const ZKNStringRef& name, ZKNNCPStringRef* value) {
    return inputHeader(name, value);
}

unsigned long ZKNApache20Request::getNextUTF8Header(ZKNStringRef*) { return DVZIC0002E; }
unsigned long ZKNApache20Request::getNextNCPHeader(ZKNNCPStringRef*) { return DVZIC0002E; }

unsigned long ZKNApache20Request::setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    if (!zkn_apache20_header_ok(name, value))
        return DVZIC0026E;
    const char* key = pool_text(m_req->pool, name.getData(), name.getLen());
    apr_table_unset(m_req->headers_in, key);
    apr_table_addn(m_req->headers_in, key, pool_text(m_req->pool, value.getData(), value.getLen()));
    changed();
    return 0;
}

unsigned long ZKNApache20Request::addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    if (!zkn_apache20_header_ok(name, value))
        return DVZIC0026E;
    apr_table_addn(m_req->headers_in, pool_text(m_req->pool, name.getData(), name.getLen()),
                   pool_text(m_req->pool, value.getData(), value.getLen()));
    changed();
    return 0;
}

unsigned long ZKNApache20Request::removeHeader(const ZKNStringRef& name) {
    apr_table_unset(m_req->headers_in, pool_text(m_req->pool, name.getData(), name.getLen()));
    changed();
    return 0;
}

unsigned long ZKNApache20Request::finalizeHeader() {
    if (!m_cookiesChanged) return 0;
    int length = 0;
    if (unsigned long st = m_cookies.getLen(&length)) return st;
    char* text = static_cast<char*>(apr_palloc(m_req->pool, static_cast<apr_size_t>(length) + 1));
    if (text == nullptr) return DVZIC0012E;
    if (unsigned long st = m_cookies.getHeaderValue(text)) return st;
    text[length] = 0;
    if (!zkn_apache20_header_value_ok(text, length)) return DVZIC0026E;
    apr_table_setn(m_req->headers_in, "Cookie", text);
    return 0;
}

unsigned long ZKNApache20Request::parseCookies() {
    if (m_cookiesParsed) return 0;
    m_cookiesParsed = true;
    const char* header = apr_table_get(m_req->headers_in, "Cookie");
    if (header == nullptr) return 0;
    return m_cookies.setFromHeaderValue(ZKNStringRefT<char>(header, -1));
}

unsigned long ZKNApache20Request::getCookie(const ZKNStringRef& name, ZKNNCPStringRef* value, ZKNNCPStringRef* path,
                                            ZKNNCPStringRef* domain, int* version) {
    if (unsigned long st = parseCookies()) return st;
    if (apr_table_get(m_req->headers_in, "Cookie") == nullptr && !m_cookiesChanged) return DVZIC0002E;
    auto it = m_cookies.beginName(name);
    if (!it.valid()) return DVZIC0002E;
    auto* cookie = it.getCookie();
    ZKNStringRefT<char> v, p, d;
    cookie->getValue(&v);
    cookie->getPath(&p);
    cookie->getDomain(&d);
    if (value != nullptr) value->set(v.getData(), v.getLen());
    if (path != nullptr) path->set(p.getData(), p.getLen());
    if (domain != nullptr) domain->set(d.getData(), d.getLen());
    if (version != nullptr) m_cookies.getVersion(version);
    return 0;
}

unsigned long ZKNApache20Request::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                            const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain, int) {
    if (!zkn_apache20_header_value_ok(value.getData(), value.getLen())) return DVZIC0026E;
    if (unsigned long st = parseCookies()) return st;
    m_cookiesChanged = true;
    changed();
    return m_cookies.setCookie(name, value, path, domain);
}

unsigned long ZKNApache20Request::getQuery(ZKNStringRef* query) {
    if (m_query.getLen() == 0) {
        if (m_req->args == nullptr) return DVZIC0002E;
        ZKNLCPString decoded(m_alloc);
        if (unsigned long st = ZKNHTTPParser::decodeURI(ZKNStringRefT<char>(m_req->args, -1), &decoded)) return st;
        if (unsigned long st = toUTF8(decoded.getData(), decoded.getLen(), m_query)) return st;
    }
    query->set(m_query.getData(), m_query.getLen());
    return 0;
}

unsigned long ZKNApache20Request::setQuery(const ZKNStringRef& query) {
    if (!zkn_apache20_header_value_ok(query.getData(), query.getLen())) return DVZIC0026E;
    if (query.getLen() == 0) {
        m_req->parsed_uri.query = nullptr;
        m_req->args = nullptr;
    } else {
        ZKNLCPString text(m_alloc);
        if (unsigned long st = toLCP(query, text)) return st;
        char* copy = pool_text(m_req->pool, text.getData(), text.getLen());
        m_req->parsed_uri.query = copy;
        m_req->args = copy;
    }
    m_req->unparsed_uri = apr_uri_unparse(m_req->pool, &m_req->parsed_uri, APR_URI_UNP_OMITSITEPART);
    m_req->the_request = apr_psprintf(m_req->pool, "%s %s %s", m_req->method, m_req->unparsed_uri,
                                      m_req->protocol != nullptr ? m_req->protocol : "");
    changed();
    return 0;
}

unsigned long ZKNApache20Request::getURI(ZKNStringRef* uri) {
    if (m_uri.getLen() == 0) {
        if (m_req->uri == nullptr) return DVZIC0002E;
        // Runs of "/" count as one, as every file system and the policy do.
        const char* from = m_req->uri;
        const size_t length = strlen(from);
        char* squeezed = static_cast<char*>(apr_palloc(m_req->pool, length + 1));
        size_t n = 0;
        for (size_t i = 0; i < length; ++i) {
            if (from[i] == '/' && n > 0 && squeezed[n - 1] == '/') continue;
            squeezed[n++] = from[i];
        }
        if (unsigned long st = toUTF8(squeezed, static_cast<int>(n), m_uri)) return st;
        if (m_uri.getLen() == 0) return DVZIC0002E;
    }
    uri->set(m_uri.getData(), m_uri.getLen());
    return 0;
}

unsigned long ZKNApache20Request::setURI(const ZKNStringRef& uri) {
    if (!zkn_apache20_header_value_ok(uri.getData(), uri.getLen())) return DVZIC0026E;
    ZKNLCPString text(m_alloc);
    if (unsigned long st = toLCP(uri, text)) return st;
    m_req->uri = pool_text(m_req->pool, text.getData(), text.getLen());
    apr_uri_parse(m_req->pool, m_req->uri, &m_req->parsed_uri);
    m_uri.clear();
    changed();
    return 0;
}

unsigned long ZKNApache20Request::getIP(const apr_sockaddr_t* address, ZKNString& text) {
    if (address == nullptr) return DVZIC0002E;
    char buffer[46];
    const char* made = nullptr;
    if (address->family == AF_INET)
        made = inet_ntop(AF_INET, &address->sa.sin.sin_addr, buffer, 16);
    else if (address->family == AF_INET6)
        made = inet_ntop(AF_INET6, &address->sa.sin6.sin6_addr, buffer, 46);
    if (made == nullptr) return DVZIC0002E;
    text.clear();
    if (text.append(buffer, static_cast<int>(strlen(buffer))) < 0) return DVZIC0012E;
    return 0;
}

unsigned long ZKNApache20Request::getClientIP(ZKNStringRef& address) {
    if (m_clientIP.getLen() == 0) {
        const apr_sockaddr_t* from = m_req->useragent_addr != nullptr ? m_req->useragent_addr
                                                                      : m_req->connection->client_addr;
        if (unsigned long st = getIP(from, m_clientIP)) return st;
    }
    address.set(m_clientIP.getData(), m_clientIP.getLen());
    return 0;
}

unsigned long ZKNApache20Request::getConnectionID(ZKNStringRef* id) {
    if (m_connectionId.getLen() == 0) {
        ZKNString local(m_alloc), remote(m_alloc);
        if (unsigned long st = getIP(m_req->connection->local_addr, local)) return st;
        if (unsigned long st = getIP(m_req->connection->client_addr, remote)) return st;
        char text[128];
        int n = snprintf(text, sizeof text, "%s-%04X-%s-%04X", local.getData(),
                         static_cast<unsigned>(m_req->connection->local_addr->port), remote.getData(),
                         static_cast<unsigned>(m_req->connection->client_addr->port));
        if (n < 0 || n >= static_cast<int>(sizeof text) || m_connectionId.set(text, n) < 0) return DVZIC0012E;
    }
    id->set(m_connectionId.getData(), m_connectionId.getLen());
    return 0;
}

unsigned long ZKNApache20Request::getSecurity(int* secure) {
    ZKN_ASSERT(secure != nullptr);
    *secure = m_serverAdapter.isHTTPS() ? 1 : 0;
    return 0;
}

unsigned long ZKNApache20Request::getMethod(ZKNHTTPMethod* method) {
    ZKN_ASSERT(method != nullptr);
    if (m_req->method == nullptr) return DVZIC0002E;
    ZKNBufferCursor cursor(m_req->method, static_cast<int>(strlen(m_req->method)));
    return ZKNHTTPParser::parseMethod(cursor, method);
}

unsigned long ZKNApache20Request::getMethod(ZKNStringRef* name) {
    ZKN_ASSERT(name != nullptr);
    if (m_req->method == nullptr) return DVZIC0002E;
    name->set(m_req->method, -1);
    return 0;
}

unsigned long ZKNApache20Request::setMethod(ZKNHTTPMethod method) {
    ZKNStringRefT<char> name;
    ZKNHTTP::getMethodName(method, &name);
    return setMethod(ZKNStringRef(name.getData(), name.getLen()));
}

unsigned long ZKNApache20Request::setMethod(const ZKNStringRef& name) {
    if (name.getLen() == 0 || !zkn_apache20_header_value_ok(name.getData(), name.getLen())) return DVZIC0026E;
    char* method = pool_text(m_req->pool, name.getData(), name.getLen());
    if (method == nullptr) return DVZIC0012E;
    m_req->method = method;
    m_req->method_number = ap_method_number_of(method);
    char* target = apr_uri_unparse(m_req->pool, &m_req->parsed_uri, APR_URI_UNP_OMITSITEPART);
    if (m_req->assbackwards)
        m_req->the_request = apr_psprintf(m_req->pool, "%s %s ", method, target);
    else
        m_req->the_request = apr_psprintf(m_req->pool, "%s %s %s", method, target, m_req->protocol);
    changed();
    return 0;
}

unsigned long ZKNApache20Request::getVersion(ZKNStringRef* version) {
    ZKN_ASSERT(version != nullptr);
    if (m_req->protocol == nullptr) return DVZIC0002E;
    version->set(m_req->protocol, -1);
    return 0;
}

unsigned long ZKNApache20Request::setVersion(const ZKNStringRef&) { return DVZIC0001E; }

bool ZKNApache20Request::isSubRequest() { return !ap_is_initial_req(m_req); }

unsigned long ZKNApache20Request::readBody() {
    m_bodyRead = true;
    m_newBody = true;
    const int64_t bound = zkn_apache20_globals().bodyBound;
    apr_bucket_brigade* brigade = apr_brigade_create(m_req->pool, m_req->connection->bucket_alloc);
    char* kept = nullptr;
    int64_t keptLen = 0;
    int64_t room = 0;
    bool end = false;
    while (!end) {
        if (ap_get_brigade(m_req->input_filters, brigade, AP_MODE_READBYTES, APR_BLOCK_READ, kReadChunk) !=
            APR_SUCCESS)
            break;
        for (apr_bucket* b = APR_BRIGADE_FIRST(brigade); b != APR_BRIGADE_SENTINEL(brigade) && !end;
             b = APR_BUCKET_NEXT(b)) {
            if (APR_BUCKET_IS_EOS(b)) {
                end = true;
                break;
            }
            if (APR_BUCKET_IS_FLUSH(b)) continue;
            const char* data = nullptr;
            apr_size_t length = 0;
            if (apr_bucket_read(b, &data, &length, APR_BLOCK_READ) != APR_SUCCESS) {
                end = true;
                break;
            }
            if (length == 0) continue;
            // What no question can carry is lost for the application as
            // well: stop here, the request fails.
            if (bound > 0 && keptLen + static_cast<int64_t>(length) > bound) {
                m_bodyTooLarge = true;
                end = true;
                break;
            }
            if (keptLen + static_cast<int64_t>(length) + 1 > room) {
                int64_t grown = room == 0 ? 16384 : room * 2;
                while (grown < keptLen + static_cast<int64_t>(length) + 1) grown *= 2;
                char* bigger = static_cast<char*>(apr_palloc(m_req->pool, static_cast<apr_size_t>(grown)));
                if (keptLen > 0) memcpy(bigger, kept, static_cast<size_t>(keptLen));
                kept = bigger;
                room = grown;
            }
            memcpy(kept + keptLen, data, length);
            keptLen += static_cast<int64_t>(length);
        }
        apr_brigade_cleanup(brigade);
    }
    apr_brigade_destroy(brigade);
    if (kept == nullptr) kept = apr_pstrdup(m_req->pool, "");
    kept[keptLen] = 0;
    m_body.set(kept, static_cast<int>(keptLen));
    if (m_bodyTooLarge) return DVZIC0524E;
    // The application reads the same body later, unless the daemon
    // replaces it.
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    config->originalBody = kept;
    config->originalBodyLen = keptLen;
    config->replayOriginalBody = 1;
    return 0;
}

unsigned long ZKNApache20Request::getPostData(ZKNBuffer* body) {
    ZKN_ASSERT(body != nullptr);
    if (!m_bodyRead) readBody();
    if (m_bodyTooLarge) return DVZIC0524E;
    body->set(m_body.getData(), m_body.getLen());
    return 0;
}

unsigned long ZKNApache20Request::setBody(const ZKNBuffer& body) {
    const int length = body.getLen() > 0 ? body.getLen() : 0;
    char* copy = static_cast<char*>(apr_palloc(m_req->pool, static_cast<apr_size_t>(length) + 1));
    if (copy == nullptr) return DVZIC0012E;
    if (length > 0) memcpy(copy, body.getData(), static_cast<size_t>(length));
    copy[length] = 0;
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    config->requestBodySet = 1;
    config->requestBody = copy;
    config->requestBodyLen = length;
    return 0;
}

unsigned long ZKNApache20Request::retrieveBody(int maximum) {
    m_maxBody = maximum;
    if (maximum > m_includeLimit) m_includeLimit = maximum;
    return 0;
}

unsigned long ZKNApache20Request::getHTTPBuffer(ZKNBuffer* http) {
    ZKN_ASSERT(http != nullptr);
    m_newBody = false;
    if (!m_bodyRead) {
        if (bodyRequested()) {
            readBody();
        } else if (m_req->method_number == M_POST) {
            ZKNStringRef vhost, query, uri;
            if (unsigned long st = m_serverAdapter.getVHostID(&vhost)) return st;
            unsigned long st = getQuery(&query);
            if (st != 0 && st != DVZIC0002E) return st;
            getURI(&uri);
            int minimum = 0;
            if (m_core->getMinPostData(vhost, uri, query, &minimum) == 0) {
                m_includeLimit = INT64_MAX;
                readBody();
            }
        }
    }
    if (m_bodyTooLarge) return DVZIC0524E;
    if (m_httpText.getLen() > 0 && !m_changed && !m_newBody) {
        http->set(m_httpText.getData(), m_httpText.getLen());
        return 0;
    }
    const char* line = m_req->the_request != nullptr ? m_req->the_request : "";
    int64_t size = static_cast<int64_t>(strlen(line)) + 1;
    const apr_array_header_t* headers = apr_table_elts(m_req->headers_in);
    const apr_table_entry_t* entries = reinterpret_cast<const apr_table_entry_t*>(headers->elts);
    for (int i = 0; i < headers->nelts; ++i) {
        if (entries[i].key == nullptr) continue;
        size += static_cast<int64_t>(strlen(entries[i].key)) +
                static_cast<int64_t>(entries[i].val != nullptr ? strlen(entries[i].val) : 0) + 3;
    }
    size += 3;
    const bool withBody = m_bodyRead && m_body.getLen() > 0 && m_body.getLen() <= m_includeLimit;
    if (withBody) size += m_body.getLen() + 1;
    if (size > INT_MAX) return DVZIC0524E;
    char* text = static_cast<char*>(apr_pcalloc(m_req->pool, static_cast<apr_size_t>(size)));
    if (text == nullptr) return DVZIC0012E;
    char* at = text;
    at += sprintf(at, "%s\n", line);
    for (int i = 0; i < headers->nelts; ++i) {
        if (entries[i].key == nullptr) continue;
        at += sprintf(at, "%s: %s\n", entries[i].key, entries[i].val != nullptr ? entries[i].val : "");
    }
    *at++ = '\n';
    if (withBody) memcpy(at, m_body.getData(), static_cast<size_t>(m_body.getLen()));
    m_httpText.set(text, static_cast<int>(size));
    m_changed = false;
    http->set(text, static_cast<int>(size));
    return 0;
}

unsigned long ZKNApache20Request::setWebLogUser(const ZKNStringRef& format, const ZKNStringRef& user,
                                                const ZKNStringRef&) {
    ZKNLCPString formatText(m_alloc), userText(m_alloc);
    if (unsigned long st = toLCP(format, formatText)) return st;
    if (unsigned long st = toLCP(user, userText)) return st;
    const char* name = userText.getData();
    if (!ap_is_initial_req(m_req)) {
        const char* original = nullptr;
        if (m_req->main != nullptr) original = apr_table_get(m_req->main->notes, kOriginalUserNote);
        if (original == nullptr && m_req->prev != nullptr) original = apr_table_get(m_req->prev->notes, kOriginalUserNote);
        if (original != nullptr) name = original;
    } else if (m_req->user != nullptr) {
        name = m_req->user;
        apr_table_set(m_req->notes, kOriginalUserNote, name);
    }
    ZKNLCPStringRef insert(name, -1);
    ZKNLCPString result(m_alloc);
    if (zkn_format_lcp_string(ZKNLCPStringRef(formatText.getData(), formatText.getLen()), "w", &insert, result))
        m_req->user = pool_text(m_req->pool, result.getData(), result.getLen());
    return 0;
}
