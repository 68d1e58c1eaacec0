// The compression rules, the decision and the compression stage, its output
// checked by inflating it with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../../protocol/tests/http_msg_capture.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/filters/accept_encoding.h"
#include "http/filters/client_pipe.h"
#include "http/filters/compress.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "objcache_test_support.h"
#include "pipe_test_support.h"
#include "server/config/kx_config.h"

namespace {

using cache_test::Stanza;
using pipe_test::Collector;
using pipe_test::gunzip;

// The rules are process-wide: lookups and decisions take no rule set and see whatever was read
// last. Each test that depends on rules therefore calls this first. The result is the reader's
// verdict, and reason may be null when the caller doesn't want the text.
bool configure(std::vector<std::pair<std::string, std::string>> mimes,
               std::vector<std::pair<std::string, std::string>> agents = {}, std::string* reason = nullptr) {
    Stanza m(std::move(mimes));
    Stanza a(std::move(agents));
    // The reader takes the user-agent list before the mime list, the reverse of the parameter
    // order here.
    return compress_read_rules(&a.list, &m.list, nullptr, reason);
}

TEST(Compression, MimeRuleTable) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
        const char* reason;
        int minimum;
        int level;
    };
    // A value is a minimum size with an optional level after a colon; a missing level and a level
    // of 0 both give 1. The two huge numbers are 2^32 and 2^32 + 1: cut to 32 bits they would
    // become 0 and 1, both acceptable, so they must be refused as numbers. "10:" is an error, not
    // a request for the default level. Refused rows carry zeros that are not compared.
    const Case cases[] = {
        {"text/html", "1000", true, "", 1000, 1},
        {"text/html", "1000:9", true, "", 1000, 9},
        {"image/*", "-1", true, "", -1, 1},
        {"text/plain", "10:0", true, "", 10, 1},
        {"*/*", "-1", true, "", -1, 1},
        {"text/html", "10:10", false, "Compression level out of range", 0, 0},
        {"text/html", "x", false, "Invalid minimum size", 0, 0},
        {"text/html", "-2", false, "Minimum size out of range", 0, 0},
        {"text/html", "", false, "No minimum size specified", 0, 0},
        {"text/html", "4294967296", false, "Invalid minimum size", 0, 0},
        {"text/html", "10:4294967297", false, "Invalid compression level", 0, 0},
        {"text/html", "10:", false, "Invalid compression level", 0, 0},
        {"*", "-1:0", false, "Invalid mime-type", 0, 0},
        {"text", "100", false, "Invalid mime-type", 0, 0},
    };
    http_test::MessageCapture::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        std::string reason;
        // Empties the rules first, so that the lookup below can't succeed on a rule left over from
        // the previous row.
        ASSERT_TRUE(configure({}));
        EXPECT_EQ(configure({{c.key, c.value}}, {}, &reason), c.ok);
        EXPECT_EQ(reason, c.reason);
        if (!c.ok) continue;
        unsigned long status = 0;
        // A wildcard key is no type to look up, so it is probed with a concrete type that it
        // covers. "a/b" can only be reached through the default.
        const std::string probe = std::string(c.key) == "*/*" ? "a/b" : std::string(c.key) == "image/*" ? "image/png" : c.key;
        const compress_rule_s_t* rule = compress_find_rule(probe.c_str(), &status);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->minimum, c.minimum);
        EXPECT_EQ(rule->level, c.level);
    }
}

TEST(Compression, LookupTakesExactThenWholeTypeThenDefault) {
    // Listed from the widest to the most exact: a search that stopped at the first match would
    // give 1 for text/html instead of 3. The differing minimums serve only to tell which rule was
    // found.
    ASSERT_TRUE(configure({{"*/*", "1"}, {"text/*", "2"}, {"text/html", "3"}}));
    const std::pair<const char*, int> cases[] = {{"text/html", 3}, {"text/plain", 2}, {"image/png", 1}};
    for (auto [type, minimum] : cases) {
        unsigned long status = 0;
        const compress_rule_s_t* rule = compress_find_rule(type, &status);
        ASSERT_NE(rule, nullptr) << type;
        EXPECT_EQ(rule->minimum, minimum) << type;
    }
}

TEST(Compression, UserAgentRulesDecideInFileOrder) {
    // Here, unlike with mime types, order decides: "curl/8.0" fits both patterns and gets the
    // answer of the first one.
    ASSERT_TRUE(configure({}, {{"*curl*", "no"}, {"*", "yes"}}));
    EXPECT_FALSE(checkUserAgent(nullptr, "curl/8.0"));
    EXPECT_TRUE(checkUserAgent(nullptr, "Mozilla/5.0"));
    // A request without a User-Agent is still judged, and passes under these rules.
    EXPECT_TRUE(checkUserAgent(nullptr, nullptr));
    // With no agent rules, every client is let through.
    ASSERT_TRUE(configure({}, {}));
    EXPECT_TRUE(checkUserAgent(nullptr, "curl/8.0"));
    ASSERT_TRUE(configure({}, {{"*", "no"}}));
    EXPECT_FALSE(checkUserAgent(nullptr, ""));
}

TEST(Compression, AcceptEncodingTakesEveryQValueButZero) {
    // Names match as whole tokens in either case, so "x-gzip" does not count as gzip. The q-value
    // must be read past its first decimal: 0.01 accepts while 0.000 refuses.
    const std::pair<const char*, bool> cases[] = {
        {"gzip", true},           {"GZIP, deflate", true}, {"deflate, gzip;q=0.5", true},
        {"gzip;q=0, identity", false}, {"gzip; q=0.000", false}, {"gzip;q=0.01", true},
        {"x-gzip", false},        {"", false},              {"identity", false},
    };
    for (auto [header, accepted] : cases) {
        EXPECT_EQ(AcceptEncodingIterator::accepts(header, "gzip"), accepted) << header;
    }
}

struct Decision {
    const char* label;
    const char* contentType;  // null: none
    const char* acceptEncoding;
    const char* method;
    int status;
    uint32_t aclFlags;
    bool chosen;
};

// Whether the decision makes a compression stage for the case's request
// and answer (a stage made is cleaned up again).
bool chosen(const Decision& c) {
    // The outcome depends on the rules in force, which the caller must have configured.
    HTTPRequest request;
    request.method = c.method;
    request.headers.put("accept-encoding", c.acceptEncoding);
    HTTPResponse response(0);
    response.statusCode = static_cast<uint32_t>(c.status);
    if (c.contentType != nullptr) response.headers.put("content-type", c.contentType);
    ClientOutputInfo info;
    info.setAclCheckFlags(c.aclFlags);
    Collector collector;
    // Both start uninitialised. The collector sets up client, while stage is usable only if the
    // decision returns true, which is why the cleanup below is conditional.
    client_pipe_s_t client, stage;
    pipe_test::init_collector(&client, &collector);
    uint32_t compressed = 0;
    unsigned long status = 0;
    const bool made = compressCheckRequest(&request, &response, info, &stage, &client, &compressed, &status);
    EXPECT_EQ(status, 0u);
    // The 1 marks the response as aborted, so nothing is finished off for a body that was never
    // sent.
    if (made) client_pipe_cleanup(&stage, 1, &status);
    return made;
}

TEST(Compression, DecisionTable) {
    ASSERT_TRUE(configure({{"text/html", "1000"}, {"image/*", "-1"}, {"unknown/*", "0"}}));
    // Every refused row differs from the first in a single input, so each refusal has one cause.
    // The html rows are chosen without any Content-Length although the minimum is 1000: size is
    // not judged at this point.
    const Decision cases[] = {
        {"html with gzip", "text/html", "gzip", "GET", 200, 0, true},
        {"charset parameter", "text/html; charset=utf-8", "gzip", "GET", 200, 0, true},
        {"no content type as unknown/unknown", nullptr, "gzip", "GET", 200, 0, true},
        {"never for images", "image/png", "gzip", "GET", 200, 0, false},
        {"no rule", "application/json", "gzip", "GET", 200, 0, false},
        {"client without gzip", "text/html", "deflate", "GET", 200, 0, false},
        {"gzip refused by q=0", "text/html", "gzip;q=0, identity", "GET", 200, 0, false},
        {"HEAD has no body", "text/html", "gzip", "HEAD", 200, 0, false},
        {"304 has no body", "text/html", "gzip", "GET", 304, 0, false},
        {"policy forbids it", "text/html", "gzip", "GET", 200, 0x8, false},
    };
    for (const Decision& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(chosen(c), c.chosen);
    }
}

// The shipped rules never compress ("*/* = -1"): no answer is, and rules
// read again afterwards that do compress are obeyed at once.
TEST(Compression, RulesThatNeverCompressChooseNothingUntilReadAgain) {
    const Decision html = {"html with gzip", "text/html", "gzip", "GET", 200, 0, true};
    // No rules at all, a default of -1, and -1 at all three levels of lookup; the last also shows
    // that a level given after -1 changes nothing.
    const std::vector<std::pair<std::string, std::string>> never[] = {
        {}, {{"*/*", "-1"}}, {{"*/*", "-1"}, {"text/*", "-1"}, {"text/html", "-1:9"}}};
    for (const auto& rules : never) {
        ASSERT_TRUE(configure(rules));
        EXPECT_FALSE(compress_any_rule());
        EXPECT_FALSE(chosen(html));
    }
    // One rule that can compress is enough, even beside a default that never does.
    ASSERT_TRUE(configure({{"*/*", "-1"}, {"text/html", "0"}}));
    EXPECT_TRUE(compress_any_rule());
    EXPECT_TRUE(chosen(html));
    ASSERT_TRUE(configure({{"*/*", "-1"}}));
    EXPECT_FALSE(chosen(html));
}

// Runs a response through a compression stage; the body in pieces ("" a
// flush marker).
struct Output {
    bool compressed = false;
    std::string bytes;
    // Sizes of the pushes that reached the client, in order; 0 stands for a flush marker.
    std::vector<size_t> pushes;
    std::string contentEncoding;
    bool hasLength = false;
};

Output compress_run(const char* contentLength, std::vector<std::string> pieces, const char* encoding = nullptr,
                    int status = 200, const char* contentRange = nullptr, unsigned char abort = 0) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_TRUE(configure({{"text/html", "1000:6"}}));
    HTTPRequest request;
    request.method = "GET";
    request.headers.put("accept-encoding", "gzip");
    HTTPResponse response(0);
    response.statusCode = static_cast<uint32_t>(status);
    response.headers.put("content-type", "text/html");
    if (contentLength != nullptr) response.headers.put("content-length", contentLength);
    if (encoding != nullptr) response.headers.put("content-encoding", encoding);
    if (contentRange != nullptr) response.headers.put("content-range", contentRange);
    ClientOutputInfo info;
    Collector collector;
    client_pipe_s_t client, stage;
    pipe_test::init_collector(&client, &collector);
    uint32_t compressed = 0;
    unsigned long st = 0;
    // Expected to hold even for responses that end up uncompressed: length, existing encoding and
    // range are only weighed when the headers are pushed.
    EXPECT_TRUE(compressCheckRequest(&request, &response, info, &stage, &client, &compressed, &st));
    // Must come before any body: here the stage settles whether it compresses and edits the
    // response headers in place.
    client_pipe_push_headers(&stage, &response, &st);
    EXPECT_EQ(st, 0u);
    for (const std::string& piece : pieces) {
        client_pipe_push_body(&stage, piece.data(), piece.size(), &st);
        EXPECT_EQ(st, 0u);
    }
    // Without abort, this writes the final deflate block and the gzip trailer, so the collector
    // may only be read afterwards.
    client_pipe_cleanup(&stage, abort, &st);
    Output out;
    out.compressed = compressed != 0;
    out.bytes = collector.bytes;
    out.pushes = collector.pushes;
    if (const char* v = response.headers.get("content-encoding")) out.contentEncoding = v;
    out.hasLength = response.headers.get("content-length") != nullptr;
    return out;
}

std::string sample_body(size_t n) {
    std::string body;
    // 7919 shares no factor with 1000, so the line numbers (0, 919, 838, ...) repeat only after
    // 1000 lines. The text varies but still compresses well. The loop may overshoot, and the
    // resize cuts it to exactly n.
    for (size_t i = 0; body.size() < n; ++i) body += "<p>line " + std::to_string(i * 7919 % 1000) + "</p>\n";
    body.resize(n);
    return body;
}

TEST(Compression, HeaderHookTable) {
    struct Case {
        const char* label;
        const char* length;
        const char* encoding;
        int status;
        const char* range;
        bool compressed;
    };
    // The minimum is 1000. The body is 2000 bytes in every row, so "too short" is decided by the
    // header's 999 and not by the bytes that follow.
    const Case cases[] = {
        {"long enough", "2000", nullptr, 200, nullptr, true},
        {"too short", "999", nullptr, 200, nullptr, false},
        {"unknown length whatever the minimum", nullptr, nullptr, 200, nullptr, true},
        {"already encoded", "2000", "br", 200, nullptr, false},
        {"a byte range", "2000", nullptr, 206, "bytes 0-1999/5000", false},
        {"a Content-Range on a 200", "2000", nullptr, 200, "bytes 0-1999/2000", false},
    };
    const std::string body = sample_body(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Output out = compress_run(c.length, {body}, c.encoding, c.status, c.range);
        EXPECT_EQ(out.compressed, c.compressed);
        EXPECT_EQ(out.contentEncoding, c.compressed ? "gzip" : (c.encoding != nullptr ? c.encoding : ""));
        if (c.compressed) {
            // The original length would be wrong for the compressed body, so it has to go.
            EXPECT_FALSE(out.hasLength);
        } else {
            EXPECT_EQ(out.bytes, body);
        }
    }
}

TEST(Compression, EmptyBodyGivesAValidGzipMember) {
    // No body push happens at all, so the whole member has to come from the headers and the
    // cleanup.
    const Output out = compress_run(nullptr, {});
    std::string plain;
    ASSERT_TRUE(gunzip(out.bytes, &plain));
    EXPECT_EQ(plain, "");
    // 10 bytes of gzip header plus 8 of trailer, the least that the checks below need.
    ASSERT_GE(out.bytes.size(), 18u);
    // The trailer holds the CRC-32 and the length of the input, both 0 for empty input.
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 8), std::string(8, '\0'));
    // Magic bytes, the deflate method and no flags. Without flags there are no optional fields, so
    // the header is exactly 10 bytes. The explicit length keeps the string from ending at its zero
    // byte.
    EXPECT_EQ(out.bytes.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
}

TEST(Compression, FlushMarkerGivesASyncFlushedBlockPassedOnBehindIt) {
    const Output out = compress_run(nullptr, {"hello world", ""});
    // The marker went on after the bytes it flushed.
    size_t marker = 0;
    // Counts the bytes delivered ahead of the marker, which is the offset in the output where the
    // flushed part ends.
    size_t before = 0;
    for (size_t i = 0; i < out.pushes.size(); ++i) {
        if (out.pushes[i] == 0) {
            marker = i;
            break;
        }
        before += out.pushes[i];
    }
    // Zero would mean that no marker arrived, or that it overtook the data.
    ASSERT_GT(marker, 0u);
    // A sync flush ends with an empty stored block.
    ASSERT_GE(before, 4u);
    // The stored block's length of 0 followed by its complement.
    EXPECT_EQ(out.bytes.substr(before - 4, 4), std::string("\x00\x00\xff\xff", 4));
    // What was flushed inflates to the bytes pushed so far.
    z_stream z{};
    // Negative window bits select raw deflate, so the 10-byte gzip header is skipped by hand
    // below. The stream is still open at this point and has no trailer to check.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(out.bytes.data() + 10));
    z.avail_in = static_cast<uInt>(before - 10);
    char buffer[64];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    inflate(&z, Z_SYNC_FLUSH);
    EXPECT_EQ(std::string(buffer, sizeof buffer - z.avail_out), "hello world");
    inflateEnd(&z);
}

TEST(Compression, EverySplitOfTheBodyInflatesToTheBody) {
    const std::string body = sample_body(30000);
    // 30000 is not a multiple of 7, so the last piece has 5 bytes (4285 * 7 = 29995). No piece is
    // empty, so none acts as a flush marker.
    for (size_t split : {1u, 2u, 7u}) {
        SCOPED_TRACE(split);
        std::vector<std::string> pieces;
        for (size_t i = 0; i < body.size(); i += split) pieces.push_back(body.substr(i, split));
        const Output out = compress_run(nullptr, pieces);
        std::string plain;
        ASSERT_TRUE(gunzip(out.bytes, &plain));
        EXPECT_EQ(plain, body);
        EXPECT_LT(out.bytes.size(), body.size());
    }
}

TEST(Compression, AbortedResponseWritesNoTrailer) {
    const Output whole = compress_run(nullptr, {"abc"});
    const Output aborted = compress_run(nullptr, {"abc"}, nullptr, 200, nullptr, 1);
    EXPECT_TRUE(aborted.compressed);
    // The same bytes but the final block and the trailer.
    EXPECT_LT(aborted.bytes.size(), whole.bytes.size());
    // The aborted output must be an exact prefix of the whole one: it stops early but nothing in
    // it differs.
    EXPECT_EQ(whole.bytes.compare(0, aborted.bytes.size(), aborted.bytes), 0);
}

}  // namespace
