// The connection stage in front of a collecting client end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "http/filters/client_pipe.h"
#include "http/filters/conn_filter.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "pipe_test_support.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

using pipe_test::Collector;

// What one run leaves behind. The byte count is read twice, between head and body and again after
// cleanup, because a response with a length is counted in full once its head has passed, while a
// chunked one still stands at 0 there.
struct Outcome {
    unsigned long headStatus = 0;
    std::string bytes;
    std::vector<size_t> pushes;
    uint64_t countBeforeBody = 0;
    uint64_t count = 0;
    bool keepAlive = false;
    std::string connection;
    std::string transferEncoding;
};

// The defaults describe an HTTP/1.1 GET answered with 200 and no length, which the stage sends in
// chunks; a case names just the fields it changes. Designated initialisers follow the order of
// declaration, so moving a field breaks the tables below.
struct Input {
    const char* version = "HTTP/1.1";
    const char* method = "GET";
    int status = 200;
    const char* contentLength = nullptr;
    bool chunkResponses = true;
    std::vector<std::string> body;  // "" is a flush marker
    unsigned char abort = 0;
};

Outcome run(const Input& in) {
    // The configuration is global, so it is reset before the one option is set; otherwise settings
    // of an earlier run would reach into this one.
    kx_config_reset();
    kxcfg.server_chunk_responses = in.chunkResponses ? 1 : 0;
    h_s_t h;
    // Keep-alive starts switched on, so a cleared flag at the end is the stage's own doing.
    h.flags = H_FLAG_KEEPALIVE;
    HTTPRequest request;
    request.version = in.version;
    request.method = in.method;
    HTTPResponse response(0);
    response.statusCode = static_cast<uint32_t>(in.status);
    if (in.contentLength != nullptr) response.headers.put("content-length", in.contentLength);
    Collector collector;
    client_pipe_s_t client, conn;
    pipe_test::init_collector(&client, &collector);
    unsigned long status = 0;
    conn_filter_init(&conn, &client, &h, &request, false, &status);
    EXPECT_EQ(status, 0u);
    Outcome out;
    // The head's status has a variable of its own because the body pushes and cleanup write to
    // status.
    client_pipe_push_headers(&conn, &response, &out.headStatus);
    out.countBeforeBody = h.response_bytes;
    if (out.headStatus == 0) {
        for (const std::string& piece : in.body) {
            client_pipe_push_body(&conn, piece.data(), piece.size(), &status);
            EXPECT_EQ(status, 0u);
        }
    }
    // A short body is still pending here and the terminator is not yet written, so the collected
    // bytes are read only after cleanup.
    client_pipe_cleanup(&conn, in.abort, &status);
    out.bytes = collector.bytes;
    out.pushes = collector.pushes;
    out.count = h.response_bytes;
    out.keepAlive = (h.flags & H_FLAG_KEEPALIVE) != 0;
    // An absent header leaves the string empty, which is why the table writes "" for it.
    if (const char* v = response.headers.get("connection")) out.connection = v;
    if (const char* v = response.headers.get("transfer-encoding")) out.transferEncoding = v;
    return out;
}

TEST(ConnectionStage, LengthsAndClosesTable) {
    auto& capture = http_test::MessageCapture::get();
    struct Case {
        const char* label;
        Input in;
        unsigned long headStatus;
        std::string bytes;
        uint64_t countBeforeBody;
        bool keepAlive;
        const char* transferEncoding;
    };
    const std::string ten = "0123456789";
    // 18446744073709551616 is 2^64, one more than 64 bits can hold. In the chunked case "abc" and
    // "de" come out as a single chunk of 5: chunk borders do not follow the pushes.
    std::vector<Case> cases = {
        {"a length of 10 passes untouched, counted before the body",
         {.contentLength = "10", .body = {ten}}, 0, ten, 10, true, ""},
        {"length -1 is refused", {.contentLength = "-1", .body = {ten}}, QNFWA1964E, "", 0, false, ""},
        {"length abc is refused", {.contentLength = "abc", .body = {ten}}, QNFWA1964E, "", 0, false, ""},
        {"a minus after the digits is refused", {.contentLength = "10-1", .body = {ten}}, QNFWA1964E, "", 0, false,
         ""},
        {"a length past 64 bits is refused",
         {.contentLength = "18446744073709551616", .body = {ten}}, QNFWA1964E, "", 0, false, ""},
        {"blanks before the length are passed over", {.contentLength = " 10", .body = {ten}}, 0, ten, 10, true, ""},
        {"a length on an HTTP/1.0 request closes after the body",
         {.version = "HTTP/1.0", .contentLength = "10", .body = {ten}}, 0, ten, 10, false, ""},
        {"no length: chunks and the terminator", {.body = {"abc", "de"}}, 0, "5\r\nabcde\r\n0\r\n\r\n", 0, true,
         "chunked"},
        {"an empty body gives only the terminator", {}, 0, "0\r\n\r\n", 0, true, "chunked"},
        {"chunk-responses = no closes", {.chunkResponses = false, .body = {"abc"}}, 0, "abc", 0, false, ""},
        {"HTTP/1.0 closes after the body", {.version = "HTTP/1.0", .body = {"abc"}}, 0, "abc", 0, false, ""},
        {"HEAD passes", {.method = "HEAD", .body = {}}, 0, "", 0, true, ""},
        {"304 passes", {.status = 304, .body = {}}, 0, "", 0, true, ""},
        {"an aborted response writes no terminator", {.body = {"abc"}, .abort = 1}, 0, "", 0, true, "chunked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        capture.clear();
        const Outcome r = run(c.in);
        EXPECT_EQ(r.headStatus, c.headStatus);
        EXPECT_EQ(r.countBeforeBody, c.countBeforeBody);
        EXPECT_EQ(r.keepAlive, c.keepAlive);
        EXPECT_EQ(r.transferEncoding, c.transferEncoding);
        const std::vector<unsigned long> codes = capture.codes();
        // A refusal logs its message exactly once, and an accepted head must not log it at all.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), QNFWA1964E), c.headStatus != 0 ? 1 : 0);
        EXPECT_EQ(r.bytes, c.bytes);
    }
}

// The first chunk size, 1770, is hexadecimal for 6000, which is six pushes of 1000. The other four
// stay pending until cleanup writes them as a chunk of 4000. The count of 10000 covers the body
// without the chunk framing.
TEST(ConnectionStage, TenPushesOfAThousandGiveOneChunkAfterTheSixthAndTheRestAtCleanup) {
    Input in;
    const std::string piece(1000, 'x');
    for (int i = 0; i < 10; ++i) in.body.push_back(piece);
    const Outcome r = run(in);
    ASSERT_EQ(r.bytes.compare(0, 6, "1770\r\n"), 0);
    std::string body;
    std::vector<size_t> sizes;
    ASSERT_TRUE(pipe_test::dechunk(r.bytes, &body, &sizes));
    EXPECT_EQ(sizes, (std::vector<size_t>{6000, 4000}));
    EXPECT_EQ(body, std::string(10000, 'x'));
    EXPECT_EQ(r.count, 10000u);
}

TEST(ConnectionStage, FlushMarkerTurnsPendingBytesIntoAChunkAndPassesOn) {
    // The five pushes are the size line (3 bytes), the data (3), the line end (2), the marker (0)
    // and, from cleanup, the terminator (5).
    const Outcome r = run({.body = {"abc", ""}});
    EXPECT_EQ(r.bytes, "3\r\nabc\r\n0\r\n\r\n");
    // The flush marker reached the client end after the chunk.
    EXPECT_EQ(r.pushes, (std::vector<size_t>{3, 3, 2, 0, 5}));
}

TEST(ConnectionStage, BodyOnlyWriterStartsChunked) {
    h_s_t h;
    Collector collector;
    client_pipe_s_t client, conn;
    pipe_test::init_collector(&client, &collector);
    unsigned long status = 0;
    // There is no request and no head is pushed, so the true argument must make the stage chunk
    // from the first body byte.
    conn_filter_init(&conn, &client, &h, nullptr, true, &status);
    client_pipe_push_body(&conn, "hello", 5, &status);
    client_pipe_cleanup(&conn, 0, &status);
    EXPECT_EQ(collector.bytes, "5\r\nhello\r\n0\r\n\r\n");
}

}  // namespace
