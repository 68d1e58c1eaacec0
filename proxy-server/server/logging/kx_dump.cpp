// Dumps of HTTP message heads to the "kvweb.debug" trace component.
#include "server/logging/kx_dump.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dvweb/BufferStream.h"
#include "http/http_writer.h"
#include "kv/kv_trace.h"
#include "server/logging/kx_trace_setup.h"

namespace {

// Dumps and free text reach the trace at this level.
constexpr int kDumpLevel = 2;

constexpr char kClientRequestBanner[] = "----------------- Browser ===> KV -----------------\n";
constexpr char kJunctionRequestBanner[] = "----------------- KV ===> BackEnd -----------------\n";
constexpr char kJunctionResponseBanner[] = "----------------- KV <=== BackEnd -----------------\n";
constexpr char kClientResponseBanner[] = "----------------- Browser <=== KV -----------------\n";
// The closing rule, with the NUL that ends the dump's text.
constexpr char kClosingRule[] = "---------------------------------------------------\n\n";

bool dumpTraced() { return debug_trace_h != nullptr && debug_trace_h->level > 1; }

void put(BufferStream& stream, const char* text, size_t length) {
    size_t taken = 0;
    stream.doWrite(text, length, &taken);
}

void putBannerAndThread(BufferStream& stream, const char* banner) {
    if (banner != nullptr) put(stream, banner, std::strlen(banner));
    char thread[32];
    const int n = std::snprintf(thread, sizeof thread, "Thread_ID:%u\r\n",
                                static_cast<unsigned>(static_cast<uint64_t>(pthread_self())));
    put(stream, thread, static_cast<size_t>(n));
}

// Covers the secrets, traces the text and lets the stream go (the caller's
// stream object frees its buffer also when an exception passes).
void finishDump(BufferStream& stream) {
    put(stream, kClosingRule, sizeof kClosingRule);  // rule and NUL
    coverAuthorizationHeader(&stream);
    if (!dumpTraced()) return;  // level 1: built and dropped
    char* text = nullptr;
    size_t length = 0;
    if (stream.doRead(&text, &length) != 0 || text == nullptr || length == 0) return;
    kv_trace(debug_trace_h, __FILE__, __LINE__, kDumpLevel, "%s", text);
}

}  // namespace

bool loggingOn() { return debug_trace_h != nullptr && debug_trace_h->level > 0; }

void log_debug(const char* text, int32_t length, uint32_t /*ignored*/) {
    if (text == nullptr || length < 0) return;
    if (!dumpTraced()) return;  // nothing would reach the trace: skip the copy
    const size_t wanted = length == 0 ? std::strlen(text) : static_cast<size_t>(length);
    const size_t used = strnlen(text, wanted);
    char* copy = static_cast<char*>(std::malloc(used + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, text, used);
    copy[used] = '\0';
    kv_trace(debug_trace_h, __FILE__, __LINE__, kDumpLevel, "%s", copy);
    std::free(copy);
}

void debugLogRequest(const char* banner, HTTPRequest* request) {
    if (!loggingOn() || request == nullptr) return;
    BufferStream stream;
    putBannerAndThread(stream, banner);
    // A writer failure (a header it refuses) leaves what was written so far.
    HTTPWriter writer;
    writer.writeRequestNoBody(request, &stream);
    finishDump(stream);
}

void debugLogResponse(const char* banner, HTTPResponse* response) {
    if (!loggingOn() || response == nullptr) return;
    BufferStream stream;
    putBannerAndThread(stream, banner);
    HTTPWriter writer;
    writer.writeResponseNoBody(response, &stream);
    finishDump(stream);
}

void debugLogClientRequest(HTTPRequest* request) { debugLogRequest(kClientRequestBanner, request); }
void debugLogJunctionRequest(HTTPRequest* request) {
    debugLogRequest(kJunctionRequestBanner, request);
}
void debugLogJunctionResponse(HTTPResponse* response) {
    debugLogResponse(kJunctionResponseBanner, response);
}
void debugLogClientResponse(HTTPResponse* response) {
    debugLogResponse(kClientResponseBanner, response);
}
