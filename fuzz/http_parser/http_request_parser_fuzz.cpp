// Browser requests of any content. The first byte picks what is parsed (and,
// for requests, how far bodies are read ahead): the
// requests of a connection (each body read to its end, then each request
// written again by the proxy's writer and parsed back to the same meaning),
// or a URL-encoded form body. Beyond memory safety: whatever the writer
// accepts to write, the parser reads again as the same request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/http_cookie_set.h"
#include "http/http_header_set_iterator.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_writer.h"
#include "http/post_args.h"
#include "http_fuzz_support.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

void parseForm(std::string& text, std::uint8_t mode) {
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(http_fuzz::kMaxMessage);
    HTTPPostArgsSet args(0, 0);
    parser.parsePostArgsSet(&in, static_cast<utf8_decode_option_e>((mode >> 1) % 3),
                            (mode >> 3) & 1, (mode >> 4) & 1, &args);
}

// What a request is taken to be: the boundaries the framing check is about.
struct Meaning {
    std::string method;
    std::string body;
    bool bodyRead = false;
};

unsigned long readBody(InByteStream& body, std::string* out) {
    char buffer[512];
    for (;;) {
        std::size_t got = 0;
        const unsigned long status = body.doRead(buffer, sizeof buffer, &got);
        if (status != 0) return status;
        if (got == 0) return 0;
        out->append(buffer, got);
        if (out->size() > (1u << 20)) abort();  // never more than the input had
    }
}

// The requests of the input one after the other, as the daemon reads a
// connection, each with its body read decoded.
std::vector<Meaning> readAll(std::string& text) {
    std::vector<Meaning> out;
    auto* inner = new BufferStream();
    inner->doWrite(text.data(), text.size());
    BufferedDuplexStream in(inner, 512, 512, true);
    for (int i = 0; i < 8; ++i) {
        HTTPParser parser(http_fuzz::kMaxMessage);
        HTTPRequest request;
        if (parser.parseRequest(&in, &request, 0) != 0) break;
        Meaning m;
        m.method = std::string(request.method.view());
        m.bodyRead = readBody(request.body, &m.body) == 0;
        if (m.body.size() > text.size()) abort();
        out.push_back(m);
        if (!m.bodyRead) break;
    }
    return out;
}

// Each request of the input, written again by the proxy's own writer (its
// own framing of the body), parses back to the same method and body, and
// ends exactly where the writer ended: a framing fault shows as a different
// meaning here.
void parseRequest(std::string& text) {
    const std::vector<Meaning> meanings = readAll(text);
    auto* inner = new BufferStream();
    inner->doWrite(text.data(), text.size());
    BufferedDuplexStream in(inner, 512, 512, true);
    for (const Meaning& m : meanings) {
        HTTPParser parser(http_fuzz::kMaxMessage);
        HTTPRequest request;
        if (parser.parseRequest(&in, &request, 0) != 0) abort();  // it parsed before
        BufferStream written;
        HTTPWriter writer;
        unsigned long bodyStatus = 0;
        const unsigned long status = writer.writeRequest(&request, &written, &bodyStatus);
        if (bodyStatus != 0) {
            // The body's fault, as when it was read; nothing after it counts.
            if (m.bodyRead && bodyStatus != QNFWA1072E) abort();
            return;
        }
        if (status != 0) return;  // a head the writer will not write (refused bytes)
        if (!m.bodyRead) abort();  // the writer took a body the reader refused

        char* data = nullptr;
        std::size_t length = 0;
        written.doRead(&data, &length);
        std::string again(data, length);
        auto* back = new BufferStream();
        back->doWrite(again.data(), again.size());
        BufferedDuplexStream in2(back, 512, 512, true);
        HTTPParser parser2(again.size() + 1);
        HTTPRequest reparsed;
        if (parser2.parseRequest(&in2, &reparsed, 0) != 0) abort();
        if (reparsed.method.view() != m.method) abort();
        std::string body;
        if (readBody(reparsed.body, &body) != 0 || body != m.body) abort();
        char rest[8];
        std::size_t got = 0;
        if (in2.doRead(rest, sizeof rest, &got) != 0 || got != 0) abort();
    }
}

// What a parsed head says: status, request line, every URL form, headers
// and cookies.
std::string describe(unsigned long status, HTTPRequest& request) {
    std::string out = std::to_string(status) + "|" + request.method.str() + "|" + request.version.str() + "|" +
                      request.url.rawUrl() + "|" + request.url.origUrl() + "|" + request.url.decodedUrl() + "|" +
                      request.url.origPath() + "|" + request.url.decodedPath() + "|";
    if (request.url.hasEncodedQuery()) out += request.url.origQuery();
    out += "|";
    if (request.url.hasDecodedQuery()) out += request.url.decodedQuery();
    out += "|";
    HTTPHeaderSetIterator it(request.headers);
    while (it.moveNext()) out += it.getHeaderName()->str() + "=" + it.getHeaderValue()->str() + "\n";
    CookieSetIterator cookies(request.cookies);
    while (cookies.moveNext()) out += "cookie " + cookies.current()->name.str() + "=" + cookies.current()->value.str() + "\n";
    return out;
}

// A head that arrives whole is read in one pass over the chunk; one that
// arrives a byte at a time goes through the general grammar. Both must read
// every head alike: the same status and the same request.
void compareWholeAndPieces(std::string& text) {
    std::string whole;
    {
        BufferInStream in(text.data(), text.size(), false);
        HTTPParser parser(http_fuzz::kMaxMessage);
        HTTPRequest request;
        const unsigned long status = parser.parseRequest(&in, &request, 0);
        whole = describe(status, request);
    }
    std::string pieces;
    {
        auto* inner = new BufferStream();
        inner->doWrite(text.data(), text.size());
        BufferedDuplexStream in(inner, 1, 1, true);
        HTTPParser parser(http_fuzz::kMaxMessage);
        HTTPRequest request;
        const unsigned long status = parser.parseRequest(&in, &request, 0);
        pieces = describe(status, request);
    }
    if (whole != pieces) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        parseForm(text, data[0]);
    } else {
        // Bits 1-3 pick the read-ahead of request bodies: none, or small
        // ones that end inside a chunk, a size line or the trailer.
        static constexpr int32_t kReadAhead[] = {0, 1, 3, 7, 16, 64, 512, 4096};
        kxcfg.server_request_body_max_read = kReadAhead[(data[0] >> 1) & 7];
        compareWholeAndPieces(text);
        parseRequest(text);
    }
    return 0;
}
