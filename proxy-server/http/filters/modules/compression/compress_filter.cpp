// The compression stage: raw deflate with the gzip framing written here.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dvweb/runtime_msg.h"
#include "dvweb/thread_scratch_text.h"
#include "azn/request_authorize.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/accept_encoding.h"
#include "http/filters/cache_parse.h"
#include "http/filters/common_filter.h"
#include "http/filters/compress.h"
#include "http/http_conn_rules.h"
#include "http/http_header_table.h"
#include "http/http_header_token_iterator.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "webcore/dvw_memory.h"
#include "wns_msgs.h"

namespace {

constexpr size_t kOutputSize = 6144;

// One per compressed response, allocated zeroed by compressCheckRequest and freed by
// compress_cleanup. The zeroes matter: zlib takes null allocator fields in the stream as a request
// for its default ones.
struct compress_state {
    const compress_rule_s_t* rule;
    uLong crc;
    // Set until the gzip header has been pushed, so that it goes out once, ahead of all deflate
    // data.
    unsigned char headerPending;
    // Set once deflateInit2 has succeeded; tells the clean-up that there is a stream to finish and
    // end.
    unsigned char compressing;
    // The caller's variable, written from the header hook, so it must still exist when the headers
    // are pushed.
    uint32_t* compressed;
    z_stream stream;
    unsigned char output[kOutputSize];
};

const char* zmessage(const z_stream& stream) { return stream.msg != nullptr ? stream.msg : "(null)"; }

void lwriteGzipHeader(client_pipe_s_t* next, unsigned long* status) {
    static const char kHeader[10] = {0x1f, static_cast<char>(0x8b), 8, 0, 0, 0, 0, 0, 0, static_cast<char>(0xff)};
    client_pipe_push_body(next, kHeader, sizeof kHeader, status);
}

// Deflates what the stream holds with `flush`, pushing every full or final
// output buffer; false after a failure (status set or push failed).
bool deflate_out(compress_state* state, client_pipe_s_t* next, int flush, unsigned long* status) {
    for (;;) {
        state->stream.next_out = state->output;
        state->stream.avail_out = kOutputSize;
        const int result = deflate(&state->stream, flush);
        // Z_BUF_ERROR only says that no progress was possible, so it ends the loop below without
        // counting as a failure.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_compress, svc_c_sev_error, QNFNS0601E, result,
                       zmessage(state->stream));
            *status = QNFNS0603E;
            return false;
        }
        const size_t produced = kOutputSize - state->stream.avail_out;
        // An empty push is a flush marker to the stages behind, so a turn without output must not
        // push.
        if (produced != 0) {
            client_pipe_push_body(next, reinterpret_cast<const char*>(state->output), produced, status);
            if (*status != 0) return false;
        }
        if (result == Z_BUF_ERROR || result == Z_STREAM_END) return true;
        // A full buffer may mean that more is waiting: 10000 bytes of output leave as 6144 and
        // then 3856. Z_FINISH goes on until zlib reports the stream's end.
        if (state->stream.avail_out != 0 && flush != Z_FINISH) return true;
    }
}

// Returns 1 to let the body pass unchanged and 0 to compress it; the common layer takes the result
// as the stage's mode.
int compress_handle_hdr(void* filterState, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<compress_state*>(filterState);
    const char* length = response->headers.get(HDR_CONTENT_LENGTH);
    if (length == nullptr) length = response->headers.get("x-old-content-length");
    if (length != nullptr) {
        bool ok = false;
        const uint64_t value = cache_filter_get_ulong(length, &ok);
        // With a minimum of 1000, a length of 999 passes unchanged and 1000 is compressed. An
        // unreadable length also passes unchanged, while a response without a length is not held
        // to the minimum.
        if (!ok || (state->rule->minimum > 0 && value < static_cast<uint64_t>(state->rule->minimum))) return 1;
    }
    if (response->headers.get(HDR_CONTENT_ENCODING) != nullptr ||
        response->headers.get(HDR_TRANSFER_ENCODING) != nullptr) {
        return 1;
    }
    // A byte range whose Content-Range counts uncompressed bytes cannot be
    // sent compressed: a resumed download would be corrupt.
    if (response->statusCode == 206 || response->headers.get(HDR_CONTENT_RANGE) != nullptr) return 1;
    // Negative window bits select raw deflate without zlib's own header and checksum, which is why
    // the CRC and the trailer are kept here.
    const int result = deflateInit2(&state->stream, state->rule->level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_compress, svc_c_sev_error, QNFNS0600E, result,
                   zmessage(state->stream));
        *status = QNFNS0603E;
        return 1;
    }
    state->compressing = 1;
    // The old length counts uncompressed bytes, and the compressed size is not known until the
    // stream ends.
    response->headers.remove(HDR_CONTENT_LENGTH);
    response->headers.put(HDR_CONTENT_ENCODING, "gzip");
    *state->compressed = 1;
    return 0;
}

int compress_handle_data(void* filterState, client_pipe_s_t* next, const char* data, uint64_t length,
                         uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = length;
    auto* state = static_cast<compress_state*>(filterState);
    // The gzip header cannot go out from the header hook: the stages behind get the response
    // headers only after that hook returns.
    if (state->headerPending != 0) {
        state->headerPending = 0;
        lwriteGzipHeader(next, status);
        if (*status != 0) return 1;
    }
    int flush = Z_SYNC_FLUSH;
    const char* p = data;
    uint64_t left = length;
    if (length == 0) {
        // Length 0 asks for a flush: the sync flush brings out what zlib still holds, and the
        // marker itself is passed on below, after that data.
        state->stream.next_in = nullptr;
        state->stream.avail_in = 0;
        if (!deflate_out(state, next, flush, status)) return 1;
    } else {
        flush = Z_NO_FLUSH;
        // The gzip checksum covers the uncompressed bytes, so it is taken from the input.
        state->crc = crc32_z(state->crc, reinterpret_cast<const Bytef*>(data), length);
        // zlib counts input in 32 bits per call.
        while (left != 0) {
            // A chunk of 2.5 GiB is deflated as pieces of 1, 1 and 0.5 GiB.
            const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
            state->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
            state->stream.avail_in = piece;
            if (!deflate_out(state, next, flush, status)) return 1;
            p += piece;
            left -= piece;
        }
    }
    if (length == 0) {
        client_pipe_push_body(next, data, 0, status);
        if (*status != 0) return 1;
    }
    return 0;
}

void compress_cleanup(common_filter_state_s_t* common, unsigned char abort) {
    auto* state = static_cast<compress_state*>(common->filter_state);
    if (state->compressing != 0) {
        // The pipe is cleaned up from first stage to last, so the stages behind can still take the
        // final data. An aborted response gets no trailer and stays recognizably incomplete.
        if (abort == 0) {
            unsigned long status = 0;
            // No body push came, so an empty body still gets its gzip header here.
            if (state->headerPending != 0) {
                state->headerPending = 0;
                lwriteGzipHeader(common->next, &status);
            }
            state->stream.next_in = nullptr;
            state->stream.avail_in = 0;
            if (status == 0 && deflate_out(state, common->next, Z_FINISH, &status)) {
                unsigned char trailer[8];
                const uLong crc = state->crc;
                const uLong total = state->stream.total_in;
                // Both numbers go out lowest byte first: 0x12345678 becomes 78 56 34 12. Only the
                // low 32 bits of the size are written, as gzip defines it.
                for (int i = 0; i < 4; ++i) {
                    trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
                    trailer[4 + i] = static_cast<unsigned char>(total >> (8 * i));
                }
                client_pipe_push_body(common->next, reinterpret_cast<const char*>(trailer), 8, &status);
            }
        }
        const int result = deflateEnd(&state->stream);
        // zlib reports an error for a stream ended before it was finished, which is expected after
        // an abort.
        if (result != Z_OK && abort == 0) {
            KV_SVC_MSG(nsupper_svc_handle, wns_s_compress, svc_c_sev_error, QNFNS0602E, result,
                       zmessage(state->stream));
        }
    }
    std::free(state);
}

// The thread's buffer for the type a response is checked with.
struct ContentTypeText;

// The first token of the Content-Type ("/" belongs to it), into `out`.
void content_type_token(HTTPResponse* response, std::string& out) {
    const char* type = response->headers.get(HDR_CONTENT_TYPE);
    const std::string_view token = type != nullptr ? HTTPHeaderTokenIterator::firstToken(type, 0) : std::string_view();
    out.assign(token.empty() ? std::string_view("unknown/unknown") : token);
}

}  // namespace

// True means that `stage` is set up and owns its state; false leaves it untouched. The header hook
// can still decide against compressing.
bool compressCheckRequest(HTTPRequest* request, HTTPResponse* response, ClientOutputInfo& info,
                          client_pipe_s_t* stage, client_pipe_s_t* next, uint32_t* compressed,
                          unsigned long* status) {
    *status = 0;
    // Every answer asks: the checks that need no look-up go first, and the
    // rules that never compress decide before the type is read at all.
    if (!compress_any_rule()) return false;
    if ((info.aclCheckFlags() & ACL_FLAG_NO_COMPRESSION) != 0) return false;
    if (!HTTPProto::responseCanHaveBody(request, response)) return false;
    if (!AcceptEncodingIterator::accepts(request->headers.get(HDR_ACCEPT_ENCODING), "gzip")) return false;
    ThreadScratchText<ContentTypeText> typeText;
    // Refers to the thread's buffer, which the next line fills before the look-up reads it.
    const std::string& type = *typeText;
    content_type_token(response, *typeText);
    unsigned long lookup = 0;
    const compress_rule_s_t* rule = compress_find_rule(type.c_str(), &lookup);
    // A minimum of -1 marks a rule that forbids compression for the type.
    if (lookup != 0 || rule == nullptr || rule->minimum == -1) return false;
    if (!checkUserAgent(nullptr, request->headers.get(HDR_USER_AGENT))) return false;
    // Allocated after the last check that can refuse, so no return leaves the state without an
    // owner.
    auto* state = static_cast<compress_state*>(xcalloc(1, sizeof(compress_state)));
    state->rule = rule;
    state->crc = crc32(0, nullptr, 0);
    state->headerPending = 1;
    state->compressed = compressed;
    common_filter_init(stage, next, compress_handle_hdr, compress_handle_data, compress_cleanup, state);
    return true;
}
