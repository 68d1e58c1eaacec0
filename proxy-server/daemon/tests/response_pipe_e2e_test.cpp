// vortaned's response pipe end to end, through a junction "/py" to the
// python3 back end: chunking of answers without a length, gzip compression
// by MIME type and user agent, and the document cache.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../http/filters/tests/pipe_test_support.h"
#include "jct_e2e_support.h"

namespace {

using jct_e2e::Response;
using pipe_test::dechunk;
using pipe_test::gunzip;

// A raw connection: what was sent back, byte for byte.
class RawClient {
  public:
    // Connects to the loopback address with a 30-second receive timeout, so a daemon that stays
    // silent fails a check instead of hanging the test. A failed connect isn't reported here: fd_
    // goes back to -1, send() then returns false and the reading methods return what is buffered,
    // which is nothing. Tests therefore assert on the first send().
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    // A partial write counts as failure, since the rest of the text is not retried. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return; without it SIGPIPE would end the
    // whole test process.
    bool send(const std::string& text) { return fd_ >= 0 && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
    // Bytes that arrive within the time (at most one read).
    std::string readFor(std::chrono::milliseconds time) {
        // Splits the milliseconds into the two timeval fields: 1500 becomes 1 second and 500000
        // microseconds. A time of 0 must not be passed, because a zero SO_RCVTIMEO means waiting
        // without limit.
        timeval wait{static_cast<time_t>(time.count() / 1000), static_cast<suseconds_t>(time.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // The result is ignored on purpose: on a timeout the buffer is simply unchanged, and an
        // empty string tells the caller that nothing came. Bytes left over from an earlier
        // readUntil() are returned as well.
        fill();
        timeval longer{30, 0};
        // Puts the 30-second limit back, or a later readUntil() would give up after the short
        // wait.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &longer, sizeof longer);
        std::string out = buffer_;
        buffer_.clear();
        return out;
    }
    // Reads until the text holds `end` (or the peer closes or times out).
    std::string readUntil(const std::string& end) {
        // Searches the whole buffer after each read, so an end marker split across two reads is
        // still found. The 30 seconds apply to each read, not to the whole call.
        while (buffer_.find(end) == std::string::npos) {
            if (!fill()) break;
        }
        const size_t at = buffer_.find(end);
        // Cuts just behind the marker and keeps the rest for the next call. That lets a test read
        // the head up to the blank line and then the body, even when both arrived in one read.
        // Without a marker everything buffered is handed out.
        const size_t n = at == std::string::npos ? buffer_.size() : at + end.size();
        std::string out = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return out;
    }

  private:
    // Returns false alike for a closed connection, a timeout and an error, so callers can't tell
    // these apart.
    bool fill() {
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // -1 means not connected; the destructor and send() test for it.
    int fd_ = -1;
    std::string buffer_;
};

// Starts the daemon with one back end behind "/py". Each test calls start() before it opens a
// client, because the stanzas, settings and policies are put in place before the daemon runs.
class ResponsePipeE2e : public jct_e2e::JunctionTest {
  protected:
    // policies: policyctl commands run on the store before the daemon
    // reads it.
    jct_e2e::Backend& start(const std::vector<std::pair<std::string, std::vector<std::string>>>& stanzas = {},
                            const std::vector<std::pair<std::string, std::string>>& settings = {},
                            const std::vector<std::vector<std::string>>& policies = {}) {
        jct_e2e::Backend& b = addBackend("py", {"--echo-head"});
        junction("/py", jct_e2e::junctionXml("/py", "tcp", {jct_e2e::server(1, b.port())}));
        for (const auto& [stanza, lines] : stanzas) instance_.setStanza(stanza, lines);
        for (const auto& [key, value] : settings) instance_.set("server", key, value);
        // The policy commands need a prepared instance, so prepare() comes first and the daemon
        // starts only after the last command. Failures use EXPECT because ASSERT can't be used in
        // a function that returns a value.
        if (!policies.empty()) {
            instance_.prepare();
            for (const std::vector<std::string>& command : policies) {
                const daemon_test::RunResult r = instance_.policy(command);
                EXPECT_EQ(r.status, 0) << r.err;
            }
        }
        EXPECT_TRUE(startDaemon()) << log();
        return b;
    }
    // Builds a whole request with a body of 'p' characters, which tests look for in the echoed
    // answer. The extra text must consist of complete header lines, each with its own CRLF, since
    // the blank line that ends the head follows it directly.
    std::string post(const std::string& path, size_t bodySize, const std::string& extra = "",
                     const char* version = "HTTP/1.1") {
        return "POST " + path + " " + version + "\r\nhost: 127.0.0.1\r\ncontent-length: " + std::to_string(bodySize) +
               "\r\n" + extra + "\r\n" + std::string(bodySize, 'p');
    }
};

TEST_F(ResponsePipeE2e, AnswerWithoutLengthIsChunkedForHttp11AndClosesForHttp10) {
    start();
    RawClient client(port());
    ASSERT_TRUE(client.send(post("/py/_mode/unsized/x", 30000)));
    const std::string head = client.readUntil("\r\n\r\n");
    ASSERT_NE(head.find("transfer-encoding: chunked"), std::string::npos) << head << log();
    EXPECT_EQ(head.find("content-length"), std::string::npos) << head;
    // The marker is the CRLF closing the last data chunk, the zero-size chunk and the empty line
    // after it. The head was already consumed, so raw begins with the first chunk's size line, as
    // dechunking needs.
    const std::string raw = client.readUntil("\r\n0\r\n\r\n");
    std::vector<size_t> sizes;
    std::string body;
    ASSERT_TRUE(dechunk(raw, &body, &sizes)) << raw.substr(0, 200);
    EXPECT_NE(body.find(std::string(30000, 'p')), std::string::npos);
    ASSERT_GE(sizes.size(), 1u);
    // The last entry is left out because the end of a body can have any length; every entry before
    // it must be at least 5120 bytes.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GT(sizes[i], 5119u) << "chunk " << i;
    // The same connection serves another request.
    ASSERT_TRUE(client.send("GET /py/again HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n"));
    EXPECT_NE(client.readUntil("\r\n\r\n").find(" 200 "), std::string::npos);

    RawClient old(port());
    ASSERT_TRUE(old.send(post("/py/_mode/unsized/y", 100, "", "HTTP/1.0")));
    const std::string oldHead = old.readUntil("\r\n\r\n");
    EXPECT_EQ(oldHead.find("transfer-encoding"), std::string::npos) << oldHead;
    // This text occurs nowhere in the answer, so the read goes on until the daemon closes the
    // connection, which is how a body without length or chunking ends.
    const std::string rest = old.readUntil("never comes");
    EXPECT_NE(rest.find(std::string(100, 'p')), std::string::npos);
}

TEST_F(ResponsePipeE2e, WithoutChunkResponsesTheConnectionClosesAfterTheBody) {
    start({}, {{"chunk-responses", "no"}});
    RawClient client(port());
    ASSERT_TRUE(client.send(post("/py/_mode/unsized/x", 2000)));
    const std::string head = client.readUntil("\r\n\r\n");
    EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head << log();
    const std::string rest = client.readUntil("never comes");
    EXPECT_NE(rest.find(std::string(2000, 'p')), std::string::npos);
}

TEST_F(ResponsePipeE2e, HtmlIsCompressedForClientsThatAcceptGzip) {
    // The user agent stanza gets no rules, and the requests below send no user-agent header; gzip
    // is expected all the same.
    start({{"compress-mime-types", {"text/html = 1000:6"}}, {"compress-user-agents", {}}});
    const std::string html = "x-echo-content-type: text/html\r\n";
    jct_e2e::Client client(port());
    RawClient raw(port());
    ASSERT_TRUE(raw.send(post("/py/page", 5000, html + "accept-encoding: gzip\r\n")));
    const std::string head = raw.readUntil("\r\n\r\n");
    ASSERT_NE(head.find("content-encoding: gzip"), std::string::npos) << head << log();
    EXPECT_NE(head.find("transfer-encoding: chunked"), std::string::npos) << head;
    // The leading CRLF ties the match to the start of a header name. Without it, a header such as
    // x-old-content-length would match too.
    EXPECT_EQ(head.find("\r\ncontent-length"), std::string::npos) << head;
    std::vector<size_t> sizes;
    std::string gz;
    ASSERT_TRUE(dechunk(raw.readUntil("\r\n0\r\n\r\n"), &gz, &sizes));
    std::string plain;
    ASSERT_TRUE(gunzip(gz, &plain));
    EXPECT_NE(plain.find(std::string(5000, 'p')), std::string::npos);
    EXPECT_LT(gz.size(), plain.size());

    // Without Accept-Encoding: the back end's bytes (an HTML page passes the
    // link rewriting, which names the length it had).
    const Response identity = client.exchange(post("/py/page", 5000, html));
    EXPECT_EQ(identity.header("content-encoding"), "");
    EXPECT_EQ(identity.header("x-old-content-length"), std::to_string(identity.body.size()));
    // An HTTP/1.0 client gets the gzip body and the connection closes after it.
    RawClient old(port());
    ASSERT_TRUE(old.send(post("/py/page", 5000, html + "accept-encoding: gzip\r\n", "HTTP/1.0")));
    const std::string oldHead = old.readUntil("\r\n\r\n");
    EXPECT_NE(oldHead.find("content-encoding: gzip"), std::string::npos) << oldHead;
    std::string oldPlain;
    EXPECT_TRUE(gunzip(old.readUntil("never comes"), &oldPlain));
}

TEST_F(ResponsePipeE2e, UserAgentRulesRefuseCurlOnly) {
    // curl/8.0 matches both patterns and must get the "no" of the first; Mozilla/5.0 matches only
    // the second. The two requests differ in nothing but the user agent.
    start({{"compress-mime-types", {"text/html = 0"}}, {"compress-user-agents", {"*curl* = no", "* = yes"}}});
    jct_e2e::Client client(port());
    const std::string html = "x-echo-content-type: text/html\r\naccept-encoding: gzip\r\n";
    EXPECT_EQ(client.get("/py/a", html + "user-agent: curl/8.0\r\n").header("content-encoding"), "") << log();
    EXPECT_EQ(client.get("/py/a", html + "user-agent: Mozilla/5.0\r\n").header("content-encoding"), "gzip");
}

TEST_F(ResponsePipeE2e, CacheAnswersRepeatedGetsAndHeadAndIfModifiedSince) {
    jct_e2e::Backend& b = start({{"content-cache", {"text/html = memory:1024"}}});
    jct_e2e::Client client(port());
    // Asks the back end for an HTML answer that may be cached for 60 seconds. The later requests
    // must fall within that time, or the request counts below would be higher.
    const std::string fresh =
        "x-echo-content-type: text/html\r\nx-echo-header: cache-control: max-age=60\r\n"
        "x-echo-header-2: last-modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
    const Response first = client.get("/py/cached", fresh);
    ASSERT_EQ(first.status, 200) << first.describe() << log();
    const Response second = client.get("/py/cached", fresh);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    // The Age header shows that the answer came from a cache; equal bodies alone would not prove
    // it.
    EXPECT_TRUE(second.has("age")) << second.describe();
    const Response head = client.get("/py/cached", "", "HEAD");
    EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
    // The date equals the Last-Modified of the cached page, so the page has not changed since
    // then.
    const Response notModified =
        client.get("/py/cached", "if-modified-since: Mon, 01 Jan 2024 00:00:00 GMT\r\n");
    EXPECT_EQ(notModified.status, 304) << notModified.describe();
    int seen = 0;
    for (const std::string& line : b.requests()) seen += line.find("/cached ") != std::string::npos ? 1 : 0;
    // Two GETs, a HEAD and a conditional GET have been sent, yet only the first GET reached the
    // back end.
    EXPECT_EQ(seen, 1);
    // A POST removes it: the next GET goes to the back end again.
    client.exchange(post("/py/cached", 10));
    client.get("/py/cached", fresh);
    seen = 0;
    for (const std::string& line : b.requests()) seen += line.find("/cached ") != std::string::npos ? 1 : 0;
    // The first GET, the POST and the GET after it make three. A page still cached after the POST
    // would leave the count at 2.
    EXPECT_EQ(seen, 3);
}

// Each client gets its variant from the cache; a policy can keep an object
// out of the cache or uncompressed.
TEST_F(ResponsePipeE2e, VariantsAndPolicies) {
    jct_e2e::Backend& b =
        start({{"content-cache", {"text/html = memory:1024"}},
               {"compress-mime-types", {"text/html = 0"}},
               {"compress-user-agents", {}}},
              {},
              {{"pop", "create", "no-zip", "--attribute", "document-compression=no"},
               {"pop", "attach", "/Vortane/default-kxd/py/nozip", "no-zip"},
               {"pop", "create", "no-cache", "--attribute", "document-cache-control=no-cache"},
               {"pop", "attach", "/Vortane/default-kxd/py/nocache", "no-cache"}});
    const std::string page = "x-echo-content-type: text/html\r\nx-echo-header: cache-control: max-age=60\r\n";
    // Counts from the start of the back end's request list. Paths are given without the "/py"
    // prefix, as the back end sees them, and the spaces on both sides keep longer paths from
    // matching.
    auto count = [&](const std::string& path) {
        int n = 0;
        for (const std::string& line : b.requests()) n += line.find(" " + path + " ") != std::string::npos ? 1 : 0;
        return n;
    };
    jct_e2e::Client client(port());
    for (int round = 0; round < 2; ++round) {
        const Response zipped = client.get("/py/page", page + "accept-encoding: gzip\r\n");
        EXPECT_EQ(zipped.header("content-encoding"), "gzip") << zipped.describe() << log();
        std::string plain;
        EXPECT_TRUE(gunzip(zipped.body, &plain));
        const Response identity = client.get("/py/page", page);
        EXPECT_EQ(identity.header("content-encoding"), "");
        // The readable request line shows that a client without Accept-Encoding does not receive
        // the gzip variant stored just before.
        EXPECT_NE(identity.body.find("GET /page HTTP/1.1"), std::string::npos);
    }
    // One back-end request per variant; the second round came from the cache.
    EXPECT_EQ(count("/page"), 2);
    // Type, user agent and Accept-Encoding would all allow gzip here, so only the attached policy
    // keeps the answer plain.
    EXPECT_EQ(client.get("/py/nozip", page + "accept-encoding: gzip\r\n").header("content-encoding"), "");
    client.get("/py/nocache", page);
    client.get("/py/nocache", page);
    // The same headers let "/py/page" be cached, so the second back-end request is due to the
    // policy.
    EXPECT_EQ(count("/nocache"), 2);
}

// The back end sends the first 1 KB of the body and holds the rest until the
// test releases it: under a streaming policy the client reads that 1 KB
// before the release, without it nothing of the answer arrives before.
TEST_F(ResponsePipeE2e, StreamingPolicyFlushesEachChunk) {
    // The policy is attached to the object ending in "s" only; the one ending in "b" runs in the
    // same daemon without it and serves as the comparison.
    start({}, {},
          {{"pop", "create", "stream-pop", "--attribute", "response-buffer-control=streaming"},
           {"pop", "attach", "/Vortane/default-kxd/py/_mode/held/s", "stream-pop"}});
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "streaming" : "buffered");
        const std::string path = streaming ? "/py/_mode/held/s" : "/py/_mode/held/b";
        // Each round has its own release file, since the one written in the first round would
        // release the second answer at once.
        const std::string release = scratch_ + (streaming ? "/release-s" : "/release-b");
        RawClient client(port());
        // The echoed 3000-character header makes the body longer than the 1 KB sent first, so part
        // of it is really held back.
        ASSERT_TRUE(client.send("GET " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\nx-pad: " + std::string(3000, 'q') +
                                "\r\nx-echo-release-file: " + release + "\r\n\r\n"));
        // This read has to finish before the release file is written; otherwise early could
        // contain bytes sent after the release.
        const std::string early = client.readFor(std::chrono::milliseconds(1500));
        daemon_test::write_file(release, "go");
        const std::string rest = client.readUntil(std::string(100, 'q') + "\n\n");
        if (streaming) {
            EXPECT_GE(early.size(), 1024u) << log();
            EXPECT_NE(early.find("\r\n\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(early.size(), 0u) << early.substr(0, 300);
        }
        // The two parts are joined before the search because the run of 'q' can be cut at the
        // point where the back end paused.
        EXPECT_NE((early + rest).find(std::string(3000, 'q')), std::string::npos);
    }
}

// Bad entries of the two stanzas end start-up with the message naming them.
TEST(ResponsePipeConfig, BadCacheAndCompressionEntriesEndStartUp) {
    // This test uses no fixture, as the daemon is expected to exit rather than serve, so it checks
    // the prerequisites itself.
    if (!jct_e2e::missingPrerequisite().empty()) GTEST_SKIP() << jct_e2e::missingPrerequisite();
    struct Case {
        const char* stanza;
        const char* line;
        const char* message;
        const char* names;
    };
    // For the cache stanza the message must quote the MIME type; for the compression stanza it
    // must give the stanza name and the entire line.
    const Case cases[] = {
        {"content-cache", "text/html = disk:10", "QNFWA0309E", "\"text/html\""},
        {"content-cache", "text/html = memory:4194305", "QNFWA0309E", "\"text/html\""},
        {"content-cache", "*/html = memory:10", "QNFWA0309E", "\"*/html\""},
        {"compress-mime-types", "text/html = 10:10", "QNFWA0306E", "[compress-mime-types] text/html = 10:10"},
        {"compress-mime-types", "* = -1:0", "QNFWA0306E", "[compress-mime-types] * = -1:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new instance for each case keeps one bad entry from causing the failure of the next.
        daemon_test::Instance instance;
        instance.setStanza(c.stanza, {c.line});
        instance.prepare();
        const daemon_test::RunResult r = instance.run({"-foreground"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    }
}

}  // namespace
