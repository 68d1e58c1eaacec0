/*
 * Turns the core's decisions about a response into changes on Apache's request record. Headers and
 * cookies gather in a table, and bodies in a bucket brigade, both held by the per-request config;
 * status and content type go to the record at once. The finalizeHeader() of each subclass calls
 * applyHeaders(), which lays the gathered headers over err_headers_out, so header setters have to
 * run before it. Copies made here come from the request's pool and live as long as the request.
 */
#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_response.h"

#include <string.h>
#include <sys/stat.h>

#include "apr_buckets.h"
#include "apr_file_io.h"
#include "apr_strings.h"
#include "http_config.h"
#include "http_protocol.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_cookie.h"
#include "zkn_apache20_glue.h"

namespace {

/* Bigger file buckets would not fit every platform's length type. */
constexpr apr_off_t kMaxFileBucket = 16777216;

// A negative length means NUL-terminated text, measured here, and null data then gives an empty
// string. The copy is terminated, so "abc" with length -1 or 3 gives the same result.
char* pool_text(apr_pool_t* pool, const char* data, int length) {
    if (length < 0) length = data != nullptr ? static_cast<int>(strlen(data)) : 0;
    return apr_pstrmemdup(pool, data != nullptr ? data : "", static_cast<apr_size_t>(length));
}

}  // namespace

// The record is borrowed and must outlive this object. No header table is made until a setter
// needs one.
ZKNApache20Response::ZKNApache20Response(request_rec* r, ZKNAllocator* allocator) : m_req(r), m_alloc(allocator) {
    ZKN_ASSERT(m_req != nullptr);
}

// These lookups fail with the same code whatever was set before, and leave the output argument
// untouched.
unsigned long ZKNApache20Response::getUTF8Header(const ZKNStringRef&, ZKNStringRef*) { return DVZIC0002E; }
unsigned long ZKNApache20Response::getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) { return DVZIC0002E; }
unsigned long ZKNApache20Response::getNextUTF8Header(ZKNStringRef*) { return DVZIC0002E; }
unsigned long ZKNApache20Response::getNextNCPHeader(ZKNNCPStringRef*) { return DVZIC0002E; }

// The result is 0 on every return, so callers here ignore it; a missing record is caught by the
// assertion, not by a status.
unsigned long ZKNApache20Response::getRequestConfig(zkn_apache20_request_config** config) {
    zkn_apache20_get_config(m_req, config);
    ZKN_ASSERT(*config != nullptr);
    return 0;
}

// The table belongs to the request, not to this object: if the record already has one, it is taken
// over with its entries. Call only while m_headers is null.
unsigned long ZKNApache20Response::createHeaderSet() {
    ZKN_ASSERT(m_headers == nullptr);
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    // Five is just the initial room; an APR table grows as needed.
    if (config->responseHeaders == nullptr) config->responseHeaders = apr_table_make(m_req->pool, 5);
    if (config->responseHeaders == nullptr) return DVZIC0012E;
    m_headers = config->responseHeaders;
    return 0;
}

// Replaces every earlier value of the name, whereas addHeader() keeps them.
unsigned long ZKNApache20Response::setHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    if (!zkn_apache20_header_ok(name, value))
        return DVZIC0026E;
    const char* key = pool_text(m_req->pool, name.getData(), name.getLen());
    // applyHeaders() merges with apr_table_overlay(), which keeps the entries of both tables. An
    // old value left in either Apache table would go out beside the new one.
    apr_table_unset(m_req->headers_out, key);
    apr_table_unset(m_req->err_headers_out, key);
    if (m_headers == nullptr) {
        if (unsigned long st = createHeaderSet()) return st;
    }
    // apr_table_setn() stores the pointers themselves, so key and value must be pool copies.
    apr_table_setn(m_headers, key, pool_text(m_req->pool, value.getData(), value.getLen()));
    return 0;
}

unsigned long ZKNApache20Response::addHeader(const ZKNStringRef& name, const ZKNStringRefT<char>& value) {
    if (!zkn_apache20_header_ok(name, value))
        return DVZIC0026E;
    if (m_headers == nullptr) {
        if (unsigned long st = createHeaderSet()) return st;
    }
    // The "addn" form leaves existing entries of the same name in place, so a header can occur
    // several times.
    apr_table_addn(m_headers, pool_text(m_req->pool, name.getData(), name.getLen()),
                   pool_text(m_req->pool, value.getData(), value.getLen()));
    return 0;
}

unsigned long ZKNApache20Response::getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*,
                                             ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*, int*, int*) {
    return DVZIC0001E;
}

unsigned long ZKNApache20Response::setCookie(const ZKNStringRef& name, const ZKNStringRefT<char>& value,
                                             const ZKNStringRefT<char>* path, const ZKNStringRefT<char>* domain,
                                             const ZKNStringRefT<char>* expires,
                                             const ZKNStringRefT<char>* comment, int version, int secure) {
    if (m_headers == nullptr) {
        if (unsigned long st = createHeaderSet()) return st;
    }
    ZKNRespCookie cookie(name, value, path, domain, comment, expires, secure, version, m_alloc);
    int length = 0;
    // The cookie is asked for its length first, then writes itself into a buffer of that size plus
    // one byte for the terminator.
    unsigned long st = cookie.getLen(&length);
    if (st != 0) return st;
    char* text = static_cast<char*>(apr_palloc(m_req->pool, static_cast<apr_size_t>(length) + 1));
    if (text == nullptr) return DVZIC0012E;
    if ((st = cookie.get(text)) != 0) return st;
    text[length] = 0;
    // The check runs on the finished text, so it covers path, domain, expires and comment as well
    // as name and value.
    if (!zkn_apache20_header_value_ok(text, length)) return DVZIC0026E;
    // Added rather than set, because each cookie needs a Set-Cookie line of its own.
    apr_table_addn(m_headers, "Set-Cookie", text);
    return 0;
}

// One brigade serves the whole request: it is created on first use, and later setBody() calls
// append to it.
unsigned long ZKNApache20Response::bodyBrigade(zkn_apache20_request_config* config, apr_bucket_brigade** brigade) {
    if (config->responseBody == nullptr)
        config->responseBody = apr_brigade_create(m_req->pool, m_req->connection->bucket_alloc);
    if (config->responseBody == nullptr) return DVZIC0012E;
    *brigade = config->responseBody;
    return 0;
}

unsigned long ZKNApache20Response::setBody(const ZKNBuffer& body) {
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    config->serveResponseBody = 1;
    // A negative length counts as zero. An empty body still sets the serve flag and adds an empty
    // bucket.
    const apr_size_t length = body.getLen() > 0 ? static_cast<apr_size_t>(body.getLen()) : 0;
    // The bucket is read after this call has returned, so it gets a pool copy rather than the
    // caller's buffer.
    char* copy = static_cast<char*>(apr_pmemdup(m_req->pool, body.getData(), length));
    if (copy == nullptr && length > 0) return DVZIC0012E;
    apr_bucket_brigade* brigade = nullptr;
    if (unsigned long st = bodyBrigade(config, &brigade)) return st;
    apr_bucket* bucket = apr_bucket_pool_create(copy, length, m_req->pool, m_req->connection->bucket_alloc);
    if (bucket == nullptr) return DVZIC0012E;
    APR_BRIGADE_INSERT_TAIL(brigade, bucket);
    return 0;
}

unsigned long ZKNApache20Response::setBody(const char* path) {
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    config->serveResponseBody = 1;
    // Only an absolute path to a regular file: the daemon names a page of
    // its own, never a device, a directory or something relative to
    // wherever Apache happens to run.
    struct stat info {};
    // The type is tested before the open, so a device or FIFO is not opened, and again below on
    // the open handle, since the path may by then name something else.
    if (path == nullptr || path[0] != '/' || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return DVZIC0004E;
    apr_file_t* file = nullptr;
    if (apr_file_open(&file, path, APR_FOPEN_READ | APR_FOPEN_BINARY, APR_OS_DEFAULT, m_req->pool) != APR_SUCCESS)
        return DVZIC0004E;
    apr_finfo_t finfo;
    if (apr_file_info_get(&finfo, APR_FINFO_SIZE | APR_FINFO_TYPE, file) != APR_SUCCESS || finfo.filetype != APR_REG)
        return DVZIC0004E;
    apr_bucket_brigade* brigade = nullptr;
    if (unsigned long st = bodyBrigade(config, &brigade)) return st;
    apr_off_t chunks = 0;
    // Measured before the file's buckets go in, so it counts only earlier chunks. The 1 makes APR
    // read buckets of unknown length instead of reporting -1.
    apr_brigade_length(brigade, 1, &chunks);
    // A file of 40000000 bytes becomes three buckets at offsets 0, 16777216 and 33554432, the last
    // one 6445568 bytes long. An empty file adds none.
    for (apr_off_t offset = 0; offset < finfo.size; offset += kMaxFileBucket) {
        apr_off_t piece = finfo.size - offset < kMaxFileBucket ? finfo.size - offset : kMaxFileBucket;
        apr_bucket* bucket = apr_bucket_file_create(file, offset, static_cast<apr_size_t>(piece), m_req->pool,
                                                    m_req->connection->bucket_alloc);
        if (bucket == nullptr) return DVZIC0012E;
        APR_BRIGADE_INSERT_TAIL(brigade, bucket);
    }
    // The headers are final by now: the length goes straight into the
    // table Apache sends with the generated page.
    const char* length = apr_off_t_toa(m_req->pool, chunks + finfo.size);
    // Apache sends headers_out and err_headers_out together, so the length may stand in only one
    // of them. With 100 bytes set earlier and a file of 2000, it is 2100.
    apr_table_unset(m_req->headers_out, "Content-Length");
    apr_table_setn(m_req->err_headers_out, "Content-Length", length);
    // Replaces an older length that the gathered headers may still hold.
    if (m_headers != nullptr) apr_table_setn(m_headers, "Content-Length", length);
    return 0;
}

// The record has a status before anyone sets one here, so m_codeSet tells whether the value came
// through setCode().
unsigned long ZKNApache20Response::getCode(int* code) {
    if (!m_codeSet) return DVZIC0002E;
    *code = m_req->status;
    return 0;
}

unsigned long ZKNApache20Response::setCode(int code) {
    m_req->status = code;
    // Apache prefers a status line already present over the number; without it the text follows
    // from the new code.
    m_req->status_line = nullptr;
    m_codeSet = true;
    return 0;
}

unsigned long ZKNApache20Response::getContentType(ZKNNCPStringRef* type) {
    if (m_req->content_type == nullptr) return DVZIC0002E;
    type->set(m_req->content_type, -1);
    return 0;
}

unsigned long ZKNApache20Response::setContentType(const ZKNStringRefT<char>& type) {
    if (!zkn_apache20_header_value_ok(type.getData(), type.getLen())) return DVZIC0026E;
    // Apache keeps this pointer in the record, hence the pool copy.
    ap_set_content_type(m_req, pool_text(m_req->pool, type.getData(), type.getLen()));
    return 0;
}

unsigned long ZKNApache20Response::setIsDefaultBody(bool isDefault) {
    m_defaultBody = isDefault;
    return 0;
}

// Empties Apache's own tables and forgets that a code was set. The gathered headers in m_headers
// and the number in m_req->status stay as they are.
unsigned long ZKNApache20Response::beginNew() {
    apr_table_clear(m_req->headers_out);
    apr_table_clear(m_req->err_headers_out);
    m_codeSet = false;
    return 0;
}

void ZKNApache20Response::applyHeaders(apr_table_t* table) {
    bool overlaid = false;
    // The daemon's Cache-Control holds unless the web server's own answer
    // is marked public or says "no-store" itself: it waits for the
    // answer's headers in a filter, and alone it does not cost the browser
    // its conditional requests.
    if (m_headers != nullptr) {
        if (const char* control = apr_table_get(m_headers, "Cache-Control")) {
            zkn_apache20_request_config* config = nullptr;
            getRequestConfig(&config);
            config->defaultCacheControl = control;
            // Taken out so that it is not overlaid below. If it was the only entry, the table is
            // now empty and the conditional request headers survive. The text itself stays valid
            // in the pool.
            apr_table_unset(m_headers, "Cache-Control");
        }
    }
    if (m_headers != nullptr && !apr_is_empty_table(m_headers)) {
        m_req->err_headers_out = apr_table_overlay(m_req->pool, m_req->err_headers_out, m_headers);
        overlaid = true;
    }
    // The captured response's set is the record's table itself: laid over
    // once, its values are not doubled.
    if (table != nullptr && table != m_headers && !apr_is_empty_table(table)) {
        m_req->err_headers_out = apr_table_overlay(m_req->pool, m_req->err_headers_out, table);
        overlaid = true;
    }
    if (overlaid) {
        // Without these two headers Apache answers in full instead of with a 304, which carries
        // only a limited set of headers and could drop the ones just laid over.
        apr_table_unset(m_req->headers_in, "If-Modified-Since");
        apr_table_unset(m_req->headers_in, "If-None-Match");
    }
}

unsigned long ZKNApache20NativeResponse::finalizeHeader() {
    applyHeaders(nullptr);
    return 0;
}

// The request is noted twice: in this object for captureAsked(), and in the per-request record
// with its details. The texts are copied because the record outlives the arguments.
unsigned long ZKNApache20NativeResponse::setCaptureRsp(const ZKNStringRef& sessionId, const ZKNStringRef& vhostId,
                                                       const ZKNStringRef& uri, int secure) {
    zkn_apache20_request_config* config = nullptr;
    getRequestConfig(&config);
    m_captureAsked = true;
    config->captureResponse = 1;
    config->captureSessionID = pool_text(m_req->pool, sessionId.getData(), sessionId.getLen());
    config->captureSessionIDLen = sessionId.getLen();
    config->captureVHostID = pool_text(m_req->pool, vhostId.getData(), vhostId.getLen());
    config->captureVHostIDLen = vhostId.getLen();
    config->captureURI = pool_text(m_req->pool, uri.getData(), uri.getLen());
    config->captureURILen = uri.getLen();
    config->captureIsSecure = secure;
    return 0;
}

ZKNApache20CapturedResponse::ZKNApache20CapturedResponse(request_rec* r, const char* sessionId, int sessionIdLen,
                                                         const ZKNLCPString& http, apr_table_t* table,
                                                         ZKNAllocator* allocator)
    : ZKNApache20Response(r, allocator), m_http(http), m_table(table) {
    m_captureSessionId.set(sessionId, sessionIdLen);
    // Makes setHeader() and addHeader() edit the captured table in place, so createHeaderSet() is
    // not needed unless the table is null.
    m_headers = table;
}

unsigned long ZKNApache20CapturedResponse::finalizeHeader() {
    applyHeaders(m_table);
    // Done after the overlay, which may bring in a Connection header from the captured answer;
    // only "close" may remain in this table.
    apr_table_unset(m_req->err_headers_out, "Connection");
    apr_table_setn(m_req->err_headers_out, "Connection", "close");
    return 0;
}

// Gives the text passed at construction; later setHeader() calls do not show in it.
unsigned long ZKNApache20CapturedResponse::getHTTPBuffer(ZKNBuffer* http) {
    http->set(m_http.getData(), m_http.getLen());
    return 0;
}
