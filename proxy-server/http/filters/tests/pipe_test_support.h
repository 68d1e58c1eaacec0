// Test stages for the response pipe: a collecting client end that records
// what reaches it (bytes, flush markers, heads, clean-ups) and can fail on
// demand.
#ifndef KX_HTTP_FILTERS_TESTS_PIPE_TEST_SUPPORT_H
#define KX_HTTP_FILTERS_TESTS_PIPE_TEST_SUPPORT_H

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/filters/client_pipe.h"

namespace pipe_test {

struct Collector {
    std::string bytes;
    std::vector<size_t> pushes;  // length of every push, 0 for a flush marker
    int heads = 0;
    int cleanups = 0;
    unsigned char lastAbort = 0;
    unsigned long failBody = 0;  // status every body push gives
    // Bytes taken per call (0: all), to exercise partial consumption.
    uint64_t takeAtMost = 0;

    int flushes() const {
        int n = 0;
        for (size_t p : pushes) n += p == 0 ? 1 : 0;
        return n;
    }
};

inline void collect_headers(void* state, HTTPResponse*, unsigned long* status) {
    *status = 0;
    ++static_cast<Collector*>(state)->heads;
}

inline void collect_body(void* state, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed,
                         unsigned long* status) {
    auto* c = static_cast<Collector*>(state);
    *status = c->failBody;
    *consumed = 0;
    if (*status != 0) return;
    const uint64_t take = c->takeAtMost != 0 && length > c->takeAtMost ? c->takeAtMost : length;
    c->bytes.append(data, take);
    c->pushes.push_back(take);
    *consumed = take;
}

inline void collect_cleanup(void* state, unsigned char abort, unsigned long* status) {
    *status = 0;
    auto* c = static_cast<Collector*>(state);
    ++c->cleanups;
    c->lastAbort = abort;
}

inline void init_collector(client_pipe_s_t* stage, Collector* collector) {
    client_pipe_init(stage, nullptr, collector, collect_headers, collect_body, collect_cleanup);
}

// Undoes the chunked coding (the chunk sizes into *sizes when given); false
// when the text is not well formed.
inline bool dechunk(const std::string& in, std::string* out, std::vector<size_t>* sizes = nullptr) {
    size_t pos = 0;
    out->clear();
    for (;;) {
        const size_t eol = in.find("\r\n", pos);
        if (eol == std::string::npos) return false;
        if (eol == pos) return false;
        const size_t size = std::strtoul(in.substr(pos, eol - pos).c_str(), nullptr, 16);
        pos = eol + 2;
        if (size == 0) return in.compare(pos, std::string::npos, "\r\n") == 0;
        if (sizes != nullptr) sizes->push_back(size);
        if (pos + size + 2 > in.size() || in.compare(pos + size, 2, "\r\n") != 0) return false;
        out->append(in, pos, size);
        pos += size + 2;
    }
}

// Inflates one gzip member; false when it is none or its trailer does not
// match.
inline bool gunzip(const std::string& in, std::string* out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    out->clear();
    char buffer[16384];
    int result;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out->append(buffer, sizeof buffer - z.avail_out);
    } while (result == Z_OK);
    inflateEnd(&z);
    return result == Z_STREAM_END && z.avail_in == 0;
}

}  // namespace pipe_test

#endif
