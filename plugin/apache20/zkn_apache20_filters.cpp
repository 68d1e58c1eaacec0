// After the access check: the input filter that hands the application the
// body (the daemon's replacement, or the browser's own that the glue read
// for a question), the output filter that holds a response the daemon
// wants to see, and the handler that sends a page the daemon generated.
#include "httpd.h"  // first: the other Apache headers build on it
#include <string.h>
#include <strings.h>

#include "apr_strings.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "util_filter.h"
#include "kvfmt/cache_control.h"
#include "zkn/core/zkn_core.h"
#include "zkn/model/zkn_cached_request.h"
#include "zkn/zkn_assert.h"
#include "zkn_apache20_glue.h"
#include "zkn_apache20_response.h"
#include "zkn_apache20_transaction.h"

APLOG_USE_MODULE(kvsarnik);

const char kZKNFilterName[] = "DVSARNIK-FILTER";
const char kZKNCacheFilterName[] = "DVSARNIK-CACHE-CONTROL";

namespace {

constexpr apr_size_t kBucketSize = 8000;

struct InputContext {
    apr_off_t position;
    const char* body;
    apr_off_t bodyLen;
};

struct HeldElement {
    char* data;
    apr_off_t dataLen;
    HeldElement* next;
};

struct OutputContext {
    apr_off_t dataLen;
    HeldElement* dataHead;
    HeldElement* dataTail;
};

void append_held(request_rec* r, OutputContext* ctx, char* data, apr_off_t length) {
    ZKN_ASSERT((ctx->dataHead == nullptr && ctx->dataTail == nullptr && ctx->dataLen == 0) ||
               (ctx->dataHead != nullptr && ctx->dataTail != nullptr && ctx->dataLen > 0));
    auto* element = static_cast<HeldElement*>(apr_pcalloc(r->pool, sizeof(HeldElement)));
    element->data = data;
    element->dataLen = length;
    if (ctx->dataTail != nullptr)
        ctx->dataTail->next = element;
    else
        ctx->dataHead = element;
    ctx->dataTail = element;
    ctx->dataLen += length;
}

/* The body the application is to read: the daemon's, else the browser's
 * own that a question consumed. */
bool replay_body(zkn_apache20_request_config* config, const char** body, apr_off_t* length) {
    if (config == nullptr) return false;
    if (config->requestBodySet) {
        *body = config->requestBody;
        *length = config->requestBodyLen;
        return config->requestBody != nullptr && config->requestBodyLen > 0;
    }
    if (config->replayOriginalBody) {
        *body = config->originalBody;
        *length = config->originalBodyLen;
        return config->originalBody != nullptr;
    }
    return false;
}

/* Every Cache-Control the answer carries, joined as one list; null when
 * it has none. */
const char* answer_cache_control(request_rec* r) {
    const char* joined = nullptr;
    for (apr_table_t* table : {r->headers_out, r->err_headers_out}) {
        const apr_array_header_t* array = apr_table_elts(table);
        const auto* entries = reinterpret_cast<const apr_table_entry_t*>(array->elts);
        for (int i = 0; i < array->nelts; ++i) {
            const apr_table_entry_t& e = entries[i];
            if (e.key == nullptr || e.val == nullptr || strcasecmp(e.key, "Cache-Control") != 0) continue;
            joined = joined == nullptr ? e.val : apr_pstrcat(r->pool, joined, ", ", e.val, nullptr);
        }
    }
    return joined;
}

}  // namespace

void zkn_apache20_insert_filter(request_rec* r) {
    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    const char* body = nullptr;
    apr_off_t length = 0;
    if (replay_body(config, &body, &length)) ap_add_input_filter(kZKNFilterName, nullptr, r, r->connection);
    // Also on the request an internal redirect makes (the daemon's pages).
    if (config != nullptr && config->defaultCacheControl != nullptr)
        ap_add_output_filter(kZKNCacheFilterName, nullptr, r, r->connection);
}

void zkn_apache20_insert_error_filter(request_rec* r) {
    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    // Apache's error answers (the daemon's status answers among them) carry
    // the daemon's Cache-Control as well.
    if (config != nullptr && config->defaultCacheControl != nullptr)
        ap_add_output_filter(kZKNCacheFilterName, nullptr, r, r->connection);
    if (config == nullptr || config->captureResponse != 1) return;
    for (ap_filter_t* f = r->output_filters; f != nullptr && f != r->proto_output_filters; f = f->next)
        if (strcasecmp(f->frec->name, kZKNFilterName) == 0) return;
    ap_add_output_filter(kZKNFilterName, nullptr, r, r->connection);
}

apr_status_t zkn_apache20_input_filter(ap_filter_t* f, apr_bucket_brigade* bb, ap_input_mode_t mode,
                                       apr_read_type_e, apr_off_t readbytes) {
    request_rec* r = f->r;
    auto* ctx = static_cast<InputContext*>(f->ctx);
    if (ctx == nullptr) {
        zkn_apache20_request_config* config = nullptr;
        zkn_apache20_get_config(r, &config);
        const char* body = nullptr;
        apr_off_t length = 0;
        if (!replay_body(config, &body, &length)) return AP_FILTER_ERROR;
        ctx = static_cast<InputContext*>(apr_pcalloc(r->pool, sizeof(InputContext)));
        if (ctx == nullptr) return AP_FILTER_ERROR;
        ctx->body = body;
        ctx->bodyLen = length;
        f->ctx = ctx;
    }
    apr_bucket_alloc_t* alloc = r->connection->bucket_alloc;
    if (ctx->position >= ctx->bodyLen) {
        // A reader that goes on past the end-of-stream it was given; a
        // body of nothing is that end at once.
        if (ctx->bodyLen == 0 && ctx->position == 0) {
            ctx->position = 1;
            APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc));
            return APR_SUCCESS;
        }
        return AP_FILTER_ERROR;
    }
    if (mode != AP_MODE_READBYTES && mode != AP_MODE_SPECULATIVE && mode != AP_MODE_EXHAUSTIVE &&
        mode != AP_MODE_GETLINE && mode != AP_MODE_EATCRLF)
        return APR_SUCCESS;
    const apr_off_t remaining = ctx->bodyLen - ctx->position;
    const char* at = ctx->body + ctx->position;
    apr_off_t wanted = remaining;
    if (mode == AP_MODE_READBYTES || mode == AP_MODE_SPECULATIVE) {
        wanted = readbytes;
    } else if (mode == AP_MODE_GETLINE || mode == AP_MODE_EATCRLF) {
        for (apr_off_t i = 0; i + 1 < remaining; ++i) {
            if (at[i] == '\r' && at[i + 1] == '\n') {
                wanted = mode == AP_MODE_GETLINE ? i + 2 : i;
                break;
            }
        }
    }
    bool eos = false;
    if (wanted < remaining) {
        if (mode == AP_MODE_EATCRLF && wanted + 2 >= remaining) eos = true;
    } else {
        wanted = remaining;
        eos = true;
    }
    apr_off_t left = wanted;
    const char* piece = at;
    do {
        const apr_size_t size = left > static_cast<apr_off_t>(kBucketSize) ? kBucketSize : static_cast<apr_size_t>(left);
        apr_bucket* bucket = apr_bucket_pool_create(piece, size, r->pool, alloc);
        if (bucket == nullptr) return AP_FILTER_ERROR;
        APR_BRIGADE_INSERT_TAIL(bb, bucket);
        piece += size;
        left -= static_cast<apr_off_t>(size);
    } while (left > 0);
    if (eos) APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc));
    if (mode != AP_MODE_SPECULATIVE) ctx->position += wanted + (mode == AP_MODE_EATCRLF && wanted < remaining ? 2 : 0);
    return APR_SUCCESS;
}

apr_size_t zkn_apache20_get_header_size(request_rec* r) {
    const char* statusLine = ap_get_status_line(r->status);
    apr_size_t size = strlen(r->protocol != nullptr ? r->protocol : "") + 1 + strlen(statusLine) + 2;
    if (r->content_type != nullptr) size += 14 + strlen(r->content_type) + 2;
    for (apr_table_t* table : {r->headers_out, r->err_headers_out}) {
        const apr_array_header_t* array = apr_table_elts(table);
        const auto* entries = reinterpret_cast<const apr_table_entry_t*>(array->elts);
        for (int i = 0; i < array->nelts; ++i) {
            if (entries[i].key == nullptr) continue;
            size += strlen(entries[i].key) + 2 + strlen(entries[i].val != nullptr ? entries[i].val : "") + 2;
        }
    }
    return size + 2;
}

int zkn_apache20_get_header_data(request_rec* r, char** data, apr_size_t* size) {
    const apr_size_t total = zkn_apache20_get_header_size(r);
    char* text = static_cast<char*>(apr_palloc(r->pool, total + 1));
    if (text == nullptr) return -3;
    char* at = text;
    at += sprintf(at, "%s %s\r\n", r->protocol != nullptr ? r->protocol : "", ap_get_status_line(r->status));
    if (r->content_type != nullptr) at += sprintf(at, "Content-Type: %s\r\n", r->content_type);
    for (apr_table_t* table : {r->headers_out, r->err_headers_out}) {
        const apr_array_header_t* array = apr_table_elts(table);
        const auto* entries = reinterpret_cast<const apr_table_entry_t*>(array->elts);
        for (int i = 0; i < array->nelts; ++i) {
            if (entries[i].key == nullptr) continue;
            at += sprintf(at, "%s: %s\r\n", entries[i].key, entries[i].val != nullptr ? entries[i].val : "");
        }
    }
    at += sprintf(at, "\r\n");
    ZKN_ASSERT(static_cast<apr_size_t>(at - text) == total);
    ZKN_ASSERT(text[total] == '\0');
    *data = text;
    *size = total;
    return 0;
}

apr_status_t zkn_apache20_output_filter(ap_filter_t* f, apr_bucket_brigade* bb, ZKNCore* core,
                                        ZKNAllocator* allocator, ZKNLog* logger, const ZKNLCPString& postProcessURL) {
    ZKN_ASSERT(core);
    ZKN_ASSERT(logger);
    request_rec* r = f->r;
    auto* ctx = static_cast<OutputContext*>(f->ctx);
    const int64_t bound = zkn_apache20_globals().bodyBound;
    if (ctx == nullptr) {
        ctx = static_cast<OutputContext*>(apr_pcalloc(r->pool, sizeof(OutputContext)));
        if (ctx == nullptr) return AP_FILTER_ERROR;
        f->ctx = ctx;
        // One capture per request: an error response that follows (a
        // failed capture, the post-processing request's) is not held.
        zkn_apache20_request_config* record = nullptr;
        zkn_apache20_get_config(r, &record);
        if (record != nullptr) record->captureResponse = 2;
        char* header = nullptr;
        apr_size_t headerLen = 0;
        if (zkn_apache20_get_header_data(r, &header, &headerLen) != 0) return AP_FILTER_ERROR;
        ZKN_ASSERT(header != nullptr);
        ZKN_ASSERT(headerLen > 0);
        append_held(r, ctx, header, static_cast<apr_off_t>(headerLen));
    }
    if (APR_BRIGADE_EMPTY(bb)) return APR_SUCCESS;
    bool eos = false;
    for (apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb); b = APR_BUCKET_NEXT(b)) {
        if (APR_BUCKET_IS_EOS(b)) {
            eos = true;
            break;
        }
        if (APR_BUCKET_IS_FLUSH(b)) continue;
        const char* data = nullptr;
        apr_size_t length = 0;
        if (apr_bucket_read(b, &data, &length, APR_BLOCK_READ) != APR_SUCCESS || length == 0) continue;
        // A response no question can carry is a failed capture; nothing of
        // it is kept.
        if (bound > 0 && ctx->dataLen + static_cast<apr_off_t>(length) > bound) {
            ctx->dataHead = ctx->dataTail = nullptr;
            ctx->dataLen = 0;
            apr_brigade_cleanup(bb);
            return AP_FILTER_ERROR;
        }
        char* copy = static_cast<char*>(apr_pmemdup(r->pool, data, length));
        if (copy == nullptr) return AP_FILTER_ERROR;
        append_held(r, ctx, copy, static_cast<apr_off_t>(length));
    }
    apr_brigade_cleanup(bb);
    if (!eos) return APR_SUCCESS;
    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    if (config == nullptr) return AP_FILTER_ERROR;

    ZKNLCPString joined(allocator);
    apr_off_t currSize = 0;
    for (HeldElement* e = ctx->dataHead; e != nullptr; e = e->next) {
        if (joined.append(e->data, static_cast<int>(e->dataLen)) < 0) return AP_FILTER_ERROR;
        currSize += e->dataLen;
        ZKN_ASSERT(currSize <= ctx->dataLen);
    }
    ZKNCachedRequest request(ZKNStringRef(config->captureVHostID, static_cast<int>(config->captureVHostIDLen)),
                             ZKNStringRef(config->captureURI, static_cast<int>(config->captureURILen)),
                             config->captureIsSecure != 0 ? 1 : 0);
    ZKNApache20CapturedResponse response(r, config->captureSessionID, static_cast<int>(config->captureSessionIDLen),
                                         joined, config->responseHeaders, allocator);
    ZKNApache20Transaction transaction(&request, &response, r->server, allocator);
    apr_table_clear(r->headers_out);
    apr_table_clear(r->err_headers_out);
    int code = 0;
    if (core->handleRsp(&transaction) == 0 && response.getCode(&code) == 0) {
        config->responseStatus = code;
        // The held response is never sent: the post-processing request
        // answers in its place.
        ap_internal_redirect(postProcessURL.getData(), r);
        return APR_SUCCESS;
    }
    return AP_FILTER_ERROR;
}

int zkn_apache20_output_handler(request_rec* r) {
    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    if (config == nullptr || !config->serveResponseBody) return DECLINED;
    if (config->responseBody == nullptr) return HTTP_INTERNAL_SERVER_ERROR;
    ap_set_content_type(r, "text/html");
    // The length the daemon's body was given travels in the error headers;
    // sent from there beside the one Apache works out, it would be doubled.
    if (const char* length = apr_table_get(r->err_headers_out, "Content-Length")) {
        apr_table_setn(r->headers_out, "Content-Length", length);
        apr_table_unset(r->err_headers_out, "Content-Length");
    }
    // The status the daemon gave the page travels with the request that
    // redirected here.
    if (r->prev != nullptr && r->prev->status != 0) r->status = r->prev->status;
    apr_bucket_brigade* body = config->responseBody;
    if (APR_BRIGADE_EMPTY(body) || !APR_BUCKET_IS_EOS(APR_BRIGADE_LAST(body)))
        APR_BRIGADE_INSERT_TAIL(body, apr_bucket_eos_create(r->connection->bucket_alloc));
    ap_pass_brigade(r->output_filters, body);
    return OK;
}

apr_status_t zkn_apache20_cache_control_filter(ap_filter_t* f, apr_bucket_brigade* bb) {
    request_rec* r = f->r;
    zkn_apache20_request_config* config = nullptr;
    zkn_apache20_get_config(r, &config);
    // The answer's headers are complete when its first data passes. The
    // daemon's value holds unless the answer's own source marked it public
    // (a static file the same for everyone) or said "no-store" itself; the
    // answer's own value is then all there is, once.
    if (config != nullptr && config->defaultCacheControl != nullptr &&
        !kv_cache_control::keepsOwn(answer_cache_control(r))) {
        apr_table_unset(r->headers_out, "Cache-Control");
        apr_table_setn(r->err_headers_out, "Cache-Control", config->defaultCacheControl);
    }
    ap_remove_output_filter(f);
    return ap_pass_brigade(f->next, bb);
}
