// Messages: body length rules, reading and peeking bodies over real
// descriptors, the method tables, the copy types and form arguments.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/FileDescInStream.h"
#include "http/http_cookie_parse.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http_msg_capture.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// The peek limit the bodies read from the configuration, restored after.
class MaxRead {
public:
    explicit MaxRead(int32_t value) : saved_(kxcfg.server_request_body_max_read) {
        kxcfg.server_request_body_max_read = value;
    }
    // The destructor also runs when a failed ASSERT returns early, so a changed limit can't leak
    // into the next test.
    ~MaxRead() { kxcfg.server_request_body_max_read = saved_; }

private:
    int32_t saved_;
};

// One end of a connected socket pair as a stream; the test writes the other
// end and closes it to end the data.
struct Peer {
    Peer() {
        int fds[2];
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // doesn't allow.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ours = fds[0];
        theirs = fds[1];
    }
    // Only the far end is closed here. The near end belongs to the stream made from it, and
    // closing it twice could hit an unrelated descriptor that has since got the same number.
    ~Peer() {
        if (theirs >= 0) close(theirs);
    }
    void send(const std::string& bytes) {
        // Nobody reads while this writes, since the tests send and read on one thread. The text
        // must therefore fit the socket's buffer, or the call would block.
        ASSERT_EQ(write(theirs, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        close(theirs);
        // The reset tells the destructor that this end is already closed.
        theirs = -1;
    }
    // The stream closes our end.
    InByteStream* stream() { return new FileDescInStream(ours); }

    int ours = -1;
    int theirs = -1;
};

InByteStream* memory(const std::string& bytes) {
    // The stream gets a copy of its own, so a temporary string may be passed. The extra byte keeps
    // the allocation non-zero for an empty text and isn't part of the length given to the stream.
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    return new BufferInStream(copy, bytes.size(), true);
}

// Everything the body yields with copying reads, and the final status.
std::string readAll(HTTPMsgBody& body, unsigned long* status, size_t chunk = 3) {
    // The default chunk of three bytes forces many small reads, so bodies are cut at places
    // unrelated to their buffers.
    std::string out;
    std::vector<char> buffer(chunk);
    for (;;) {
        size_t got = 0;
        *status = body.doRead(buffer.data(), buffer.size(), &got);
        // An error and the end of the body both stop the loop, and the caller tells them apart by
        // status. What was read before an error is still returned.
        if (*status != 0 || got == 0) return out;
        out.append(buffer.data(), got);
    }
}

TEST(HttpMessage, BodyLengthRules) {
    MaxRead maxRead(4096);
    // The body's length, and separately what getContentLength reads from
    // the header (which does not look at the coding).
    const struct {
        // The kind of message matters when no length is given: a request then has a known, empty
        // body, while a response's length is unknown because it may run until the connection ends.
        bool request;
        const char* contentLength;
        const char* transferEncoding;
        bool chunked;
        uint8_t known;
        // Chunked coding outweighs Content-Length: with "10" and "CHUNKED" the body has an unknown
        // length, reported as 0, while the header itself still reads as 10. Text that isn't a
        // number counts as a known 0, and a number too large for 64 bits becomes UINT64_MAX.
        uint64_t length;
        uint64_t headerValue;
    } cases[] = {
        {true, nullptr, nullptr, false, 1, 0, 0},
        {false, nullptr, nullptr, false, 0, 0, 0},
        {true, "10", nullptr, false, 1, 10, 10},
        {false, "10", nullptr, false, 1, 10, 10},
        {false, "0", nullptr, false, 1, 0, 0},
        {true, nullptr, "chunked", true, 0, 0, 0},
        {false, nullptr, "Chunked", true, 0, 0, 0},
        {false, "10", "CHUNKED", true, 0, 0, 10},
        {false, nullptr, "chunked, gzip", false, 0, 0, 0},
        {true, nullptr, "gzip", false, 1, 0, 0},
        {false, "abc", nullptr, false, 1, 0, 0},
        {false, "99999999999999999999999", nullptr, false, 1, UINT64_MAX, UINT64_MAX},
    };
    for (const auto& c : cases) {
        HTTPRequest request;
        HTTPResponse response(1);
        // The cast gives both branches the base type as an lvalue, so the reference is bound to
        // the real request or response and not to a sliced copy.
        HTTPMessage& message = c.request ? static_cast<HTTPMessage&>(request) : response;
        // The headers go in before the body is set, because the body takes its length and coding
        // from them at that moment.
        if (c.contentLength) message.headers.put(HDR_CONTENT_LENGTH, c.contentLength);
        if (c.transferEncoding) message.headers.put("Transfer-Encoding", c.transferEncoding);
        const std::string label = std::string(c.request ? "request" : "response") + " cl=" +
                                  (c.contentLength ? c.contentLength : "-") + " te=" +
                                  (c.transferEncoding ? c.transferEncoding : "-");
        EXPECT_EQ(message.isChunked(), c.chunked) << label;
        message.setMessageBody(memory(""), true);
        EXPECT_EQ(message.body.isChunked(), c.chunked ? 1 : 0) << label;
        EXPECT_EQ(message.body.isLengthKnown(), c.known) << label;
        EXPECT_EQ(message.body.getContentLength(), c.length) << label;
        // 9 is neither answer, so a call that failed to write the flag would show.
        uint8_t known = 9;
        EXPECT_EQ(message.getContentLength(&known), c.headerValue) << label;
        // The || binds more tightly than the ?:, so the flag is expected to be 1 when there is a
        // header or the message is a request.
        EXPECT_EQ(known, c.contentLength != nullptr || c.request ? 1 : 0) << label;
    }
}

TEST(HttpMessage, ShortBodyFailsOnTheReadThatRunsOut) {
    http_test::MessageCapture::get();
    MaxRead maxRead(4096);
    Peer peer;
    HTTPResponse response(0);
    // Ten bytes are promised, but only four arrive before the far end closes.
    response.headers.put(HDR_CONTENT_LENGTH, 10);
    response.setMessageBody(peer.stream(), true);
    peer.send("abcd");
    peer.hangUp();

    char buffer[64];
    size_t got = 0;
    // The read that still gets data succeeds, so the caller receives all four bytes; the shortfall
    // is reported by the next read.
    ASSERT_EQ(response.body.doRead(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "abcd");
    EXPECT_EQ(response.body.doRead(buffer, sizeof buffer, &got), static_cast<unsigned long>(QNFWA1085E));
    EXPECT_EQ(got, 0u);
    // The failed read must not change the count.
    EXPECT_EQ(response.body.getBytesRead(), 4u);
}

TEST(HttpMessage, KnownLengthStopsAtTheEndOfTheBody) {
    // The peek limit is below the ten bytes of the body, so the body can't be held whole in the
    // peeked part.
    MaxRead maxRead(4);
    for (uint8_t peekFlag : {0, 1}) {
        Peer peer;
        HTTPResponse response(peekFlag);
        response.headers.put(HDR_CONTENT_LENGTH, 10);
        response.setMessageBody(peer.stream(), true);
        // The twelve bytes behind the body already wait in the same socket and must not be
        // returned as body.
        peer.send("0123456789NEXT REQUEST");
        // The start value 1 shows that the 0 expected below was really written by the read.
        unsigned long status = 1;
        EXPECT_EQ(readAll(response.body, &status), "0123456789");
        EXPECT_EQ(status, 0u);
        // Reading past the end is no error: it succeeds and must set this count from 7 to 0.
        size_t got = 7;
        char buffer[8];
        EXPECT_EQ(response.body.doRead(buffer, sizeof buffer, &got), 0u);
        EXPECT_EQ(got, 0u);
    }
}

TEST(HttpMessage, ZeroCopyReadsNeverHandOutTheNextMessage) {
    for (uint8_t peekFlag : {0, 1}) {
        MaxRead maxRead(2);
        // The inner stream holds the next request right behind the body.
        auto* inner = new BufferInStream(const_cast<char*>("helloGET / HTTP/1.1"), 19, false);
        HTTPResponse response(peekFlag);
        response.headers.put(HDR_CONTENT_LENGTH, 5);
        // The false leaves the stream with the test, which still has to look at what the body left
        // in it and deletes it itself.
        response.setMessageBody(inner, false);
        std::string body;
        // The loop is bounded so that a body which never reports its end fails the comparison
        // instead of hanging.
        for (int i = 0; i < 10; ++i) {
            char* data = nullptr;
            size_t got = 0;
            ASSERT_EQ(response.body.doRead(&data, &got), 0u);
            if (got == 0) break;
            body.append(data, got);
        }
        EXPECT_EQ(body, "hello") << int(peekFlag);
        char rest[32];
        size_t got = 0;
        // Reading the inner stream directly shows that its position is exactly behind the five
        // body bytes; anything taken too far would be missing here.
        ASSERT_EQ(inner->doRead(rest, sizeof rest, &got), 0u);
        EXPECT_EQ(std::string(rest, got), "GET / HTTP/1.1") << int(peekFlag);
        // The body lets go of the stream before the test deletes it.
        response.body.clear();
        delete inner;
    }
}

namespace {

// A connection's bytes handed out in the given pieces, as a socket would.
class PiecesStream : public DuplexByteStream {
public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;
    explicit PiecesStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    unsigned long doRead(char* buffer, size_t length, size_t* got) override {
        *got = 0;
        // No pieces left is reported as success with zero bytes, the way a closed connection ends.
        // An empty piece would look the same, so callers must not pass one.
        if (next_ >= pieces_.size()) return 0;
        std::string& piece = pieces_[next_];
        // One read takes from one piece only, even when the buffer has room for more, so the
        // reader above must cope with short reads.
        const size_t n = std::min(length, piece.size());
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        // A piece read only in part stays current, with its used bytes removed from the front.
        if (piece.empty()) ++next_;
        *got = n;
        return 0;
    }
    // Lending is refused, so a buffered connection on top has to fill its own buffer through the
    // copying read.
    unsigned long doRead(char**, size_t* got) override {
        *got = 0;
        return QNFWM0429E;
    }
    // Writes are accepted whole and dropped, since these tests only look at input.
    unsigned long doWrite(const char*, size_t length, size_t* taken) override {
        *taken = length;
        return 0;
    }

private:
    std::vector<std::string> pieces_;
    // Index of the first piece that isn't used up yet.
    size_t next_ = 0;
};

std::string readLent(HTTPMsgBody& body, unsigned long* status) {
    std::string out;
    // The guard turns a body that never ends into a failure instead of an endless loop.
    for (int guard = 0; guard < 100000; ++guard) {
        char* data = nullptr;
        size_t got = 0;
        *status = body.doRead(&data, &got);
        if (*status != 0 || got == 0) return out;
        // The lent bytes are copied out before the next read, which may reuse the buffer they lie
        // in.
        out.append(data, got);
    }
    ADD_FAILURE() << "the body never ended";
    return out;
}

}  // namespace

TEST(HttpMessage, KnownLengthBodyOverABufferedConnectionReadsAlikeLentOrCopied) {
    // The back end's answer and the next one behind it on a kept-alive
    // connection, in pieces of every kind; the body is read lent (straight
    // from the connection's buffer), or copied in odd sizes: the same bytes,
    // and the next answer left where it was.
    std::string big;
    // The pattern repeats every 37 characters, and 37 divides none of the buffer sizes used below,
    // so a buffer delivered twice or skipped would shift the text and be noticed.
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('A' + i % 37);
    struct Case {
        const char* name;
        std::string body;
        // Offsets count from the start of the body with the next answer behind it, in rising
        // order. {33333} splits the 100017 bytes into pieces of 33333 and 66684.
        std::vector<size_t> cuts;  // where the connection's bytes are split
        uint64_t bufferSize;
    };
    const std::vector<Case> cases = {
        {"small, one piece", "hello", {}, 4096},
        {"100 KB, one piece", big, {}, 65536},
        {"100 KB, odd pieces", big, {1, 4095, 4097, 65535, 70001}, 65536},
        {"100 KB, small buffer", big, {33333}, 1000},
        {"buffer of one", "abcdef", {2}, 1},
    };
    const std::string next = "HTTP/1.1 200 OK\r\n";
    for (const Case& c : cases) {
        for (uint8_t peekFlag : {0, 1}) {
            for (int way = 0; way < 3; ++way) {  // lent, copied by 3, copied by 1000
                MaxRead maxRead(7);
                const std::string all = c.body + next;
                std::vector<std::string> pieces;
                size_t from = 0;
                for (size_t cut : c.cuts) {
                    // A cut at or before the previous one would make an empty piece, which the
                    // stream would report as its end. A cut at or beyond the end is skipped for
                    // the same reason and because substr would throw for a start past the end.
                    if (cut <= from || cut >= all.size()) continue;
                    pieces.push_back(all.substr(from, cut - from));
                    from = cut;
                }
                // Every cut lies inside the body, so the last piece joins the body's end to the
                // whole next answer. The connection may thus already have buffered bytes that the
                // body must not give out.
                pieces.push_back(all.substr(from));
                BufferedDuplexStream connection(new PiecesStream(pieces), c.bufferSize, 64, true);
                HTTPResponse response(peekFlag);
                response.headers.put(HDR_CONTENT_LENGTH, static_cast<int>(c.body.size()));
                response.setMessageBody(&connection, false);
                unsigned long status = 1;
                const std::string got = way == 0 ? readLent(response.body, &status)
                                                 : readAll(response.body, &status, way == 1 ? 3 : 1000);
                const std::string what = std::string(c.name) + " peek " + std::to_string(peekFlag) +
                                         " way " + std::to_string(way);
                EXPECT_EQ(status, 0u) << what;
                // Comparing inside EXPECT_TRUE keeps a failure from printing 100 KB of text; the
                // label and the received length are shown instead.
                EXPECT_TRUE(got == c.body) << what << ": " << got.size() << " bytes";
                response.body.clear();
                std::string rest;
                // The next answer may arrive over several reads, for example one byte at a time
                // through the buffer of one, so the reads are repeated until nothing comes.
                for (int i = 0; i < 100; ++i) {
                    char piece[64];
                    size_t pieceLength = 0;
                    ASSERT_EQ(connection.doRead(piece, sizeof piece, &pieceLength), 0u);
                    if (pieceLength == 0) break;
                    rest.append(piece, pieceLength);
                }
                EXPECT_EQ(rest, next) << what;
            }
        }
    }
}

TEST(HttpMessage, LentBodyBytesComeFromTheConnectionAndStepBack) {
    MaxRead maxRead(4);
    BufferedDuplexStream connection(new PiecesStream({"0123456789NEXT"}), 64, 64, true);
    HTTPResponse response(0);
    response.headers.put(HDR_CONTENT_LENGTH, 10);
    response.setMessageBody(&connection, false);
    char* data = nullptr;
    size_t got = 0;
    ASSERT_EQ(response.body.doRead(&data, &got), 0u);
    // The connection has buffered all 14 bytes, yet the lent piece stops after ten, at the end of
    // the body.
    ASSERT_EQ(std::string(data, got), "0123456789");
    // No copy: the bytes are the connection's own buffer.
    ASSERT_TRUE(connection.rewindInput(static_cast<int>(got)));
    char* again = nullptr;
    size_t gotAgain = 0;
    // Taking the same ten bytes again also puts the connection back where the body left it. The
    // body wasn't told of this detour, so its own steps back below depend on the position being
    // restored.
    ASSERT_EQ(connection.doReadAtMost(&again, got, &gotAgain), 0u);
    EXPECT_EQ(again, data);
    EXPECT_EQ(gotAgain, got);
    // Stepping back over part of the body, then to its start.
    ASSERT_TRUE(response.body.rewindInput(3));
    unsigned long status = 1;
    // Going back by 3 from the end of ten bytes leaves "789" to be read.
    EXPECT_EQ(readLent(response.body, &status), "789");
    // An argument of 0 means back to the start of the body, not a step of no bytes.
    ASSERT_TRUE(response.body.rewindInput(0));
    EXPECT_EQ(readAll(response.body, &status, 4), "0123456789");
    EXPECT_EQ(status, 0u);
    response.body.clear();
    char rest[16];
    // After lent reads, steps back and copied reads, the connection must still stand directly
    // behind the body.
    ASSERT_EQ(connection.doRead(rest, sizeof rest, &got), 0u);
    EXPECT_EQ(std::string(rest, got), "NEXT");
}

TEST(HttpMessage, ResponseWithoutLengthReadsToTheEndOfTheConnection) {
    MaxRead maxRead(4096);
    Peer peer;
    HTTPResponse response(1);
    response.setMessageBody(peer.stream(), true);
    peer.send("all of it");
    peer.hangUp();
    unsigned long status = 1;
    EXPECT_EQ(readAll(response.body, &status), "all of it");
    // With no length promised, the closed connection is the normal end of the body and not an
    // error as it is for a body that falls short of its Content-Length.
    EXPECT_EQ(status, 0u);
}

TEST(HttpMessage, PeekingAndCompleteness) {
    MaxRead maxRead(8);
    {
        HTTPRequest request;
        request.headers.put(HDR_CONTENT_LENGTH, 5);
        request.setMessageBody(memory("12345"), true);
        const char* data = nullptr;
        size_t length = 0;
        uint8_t complete = 9;
        // Five bytes fit below the limit of 8, so the peek can hold the whole body and report it
        // complete.
        ASSERT_EQ(request.body.peekBody(&data, &length, &complete), 0u);
        EXPECT_EQ(std::string(data, length), "12345");
        EXPECT_EQ(complete, 1);
        // Peeking consumed nothing.
        unsigned long status = 1;
        EXPECT_EQ(readAll(request.body, &status), "12345");
        EXPECT_EQ(status, 0u);
    }
    {
        Peer peer;
        HTTPResponse response(1);
        response.setMessageBody(peer.stream(), true);
        peer.send(std::string(20, 'x'));
        const char* data = nullptr;
        size_t length = 0;
        uint8_t complete = 9;
        ASSERT_EQ(response.body.peekBody(&data, &length, &complete), 0u);
        EXPECT_EQ(length, 8u);
        EXPECT_EQ(complete, 0);  // filled to its limit: more may follow
        // The far end stays open until here because the peek had to return at its limit without
        // waiting for the end. Reading everything does need the close, since this response has no
        // length.
        peer.hangUp();
        unsigned long status = 1;
        // The eight peeked bytes come out once more, followed by the twelve that were still in the
        // socket.
        EXPECT_EQ(readAll(response.body, &status), std::string(20, 'x'));
    }
    {
        Peer peer;
        HTTPResponse response(1);
        response.setMessageBody(peer.stream(), true);
        peer.send("abc");
        peer.hangUp();
        const char* data = nullptr;
        size_t length = 0;
        uint8_t complete = 9;
        ASSERT_EQ(response.body.peekBody(&data, &length, &complete), 0u);
        EXPECT_EQ(std::string(data, length), "abc");
        EXPECT_EQ(complete, 1);  // the connection ended first
    }
}

TEST(HttpMessage, ChunkedBodyPeekedWithAndWithoutItsCoding) {
    MaxRead maxRead(4096);
    // Each chunk is its size in hexadecimal, a line end, the data and a line end; size 0 closes
    // the body. The sizes 5 and 6 give the eleven bytes of "hello world".
    const std::string wire = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    Peer peer;
    HTTPResponse response(1);
    response.headers.put(HDR_TRANSFER_ENCODING, "chunked");
    response.setMessageBody(peer.stream(), true);
    // The connection stays open and another answer follows, so the body's end can be recognised
    // only by the zero chunk.
    peer.send(wire + "HTTP/1.1 200 OK\r\n");

    const char* data = nullptr;
    size_t length = 0;
    uint8_t complete = 0;
    ASSERT_EQ(response.body.peekDechunkedBody(&data, &length, &complete), 0u);
    EXPECT_EQ(std::string(data, length), "hello world");
    EXPECT_EQ(complete, 1);
    // The decoding switch is off again afterwards.
    void* result = nullptr;
    ASSERT_EQ(response.body.getIOCtlInput(IOCtlChunkedInput, &result), 0u);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(*static_cast<unsigned char*>(result), 0);

    // The same body is peeked again, now with its coding, so the decoded peek must not have
    // consumed or altered the bytes.
    ASSERT_EQ(response.body.peekBody(&data, &length, &complete), 0u);
    EXPECT_EQ(std::string(data, length), wire);
    EXPECT_EQ(complete, 1);
    unsigned long status = 1;
    // Ordinary reads return the chunk coding as it came, since decoding is off. The seven-byte
    // buffer cuts through sizes and line ends.
    EXPECT_EQ(readAll(response.body, &status, 7), wire);
    EXPECT_EQ(status, 0u);
}

TEST(HttpMessage, RewindGoesBackOverWhatWasRead) {
    MaxRead maxRead(64);
    HTTPRequest request;
    request.headers.put(HDR_CONTENT_LENGTH, 6);
    EXPECT_TRUE(request.body.rewindInput(0));  // nothing read: at once
    request.setMessageBody(memory("abcdef"), true);
    char buffer[4];
    size_t got = 0;
    // The buffer holds four of the six bytes, so the step back starts from the middle of the body.
    ASSERT_EQ(request.body.doRead(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(got, 4u);
    EXPECT_TRUE(request.body.rewindInput(0));
    // Going back also sets the count to zero; otherwise the known length of six would seem nearly
    // used up and the second reading would stop early.
    EXPECT_EQ(request.body.getBytesRead(), 0u);
    unsigned long status = 1;
    EXPECT_EQ(readAll(request.body, &status), "abcdef");
}

TEST(HttpMessage, RewindToStartStopsAtTheStartOfTheBody) {
    // The stream carries the message head before the body, as a connection
    // does: going back to the start must not hand the head out as body.
    MaxRead maxRead(64);
    HTTPRequest request;
    request.headers.put(HDR_CONTENT_LENGTH, 6);
    InByteStream* stream = memory("POST / HTTP/1.1\r\n\r\nabcdef");
    // The head is 19 bytes: 15 for the request line and 4 for the two line ends.
    char head[19];
    size_t got = 0;
    // The head is read before the body gets the stream, so the body begins at offset 19.
    ASSERT_EQ(stream->doRead(head, sizeof head, &got), 0u);
    ASSERT_EQ(got, sizeof head);
    request.setMessageBody(stream, true);
    char buffer[4];
    ASSERT_EQ(request.body.doRead(buffer, sizeof buffer, &got), 0u);
    ASSERT_EQ(got, 4u);
    // The stream has handed out 23 bytes by now but the body only 4, and only those 4 may be taken
    // back.
    ASSERT_TRUE(request.body.rewindInput(0));
    unsigned long status = 1;
    EXPECT_EQ(readAll(request.body, &status), "abcdef");
    EXPECT_EQ(status, 0u);
}

TEST(HttpMessage, BodyWithoutAStream) {
    http_test::MessageCapture::get();
    HTTPMsgBody body(1);
    char buffer[8];
    size_t got = 5;
    // Reading without a stream is an error, unlike reading a body that is known to be empty, and
    // the count must still be set to 0.
    EXPECT_EQ(body.doRead(buffer, sizeof buffer, &got), static_cast<unsigned long>(QNFYT1055E));
    EXPECT_EQ(got, 0u);
    char* data = nullptr;
    EXPECT_EQ(body.doRead(&data, &got), static_cast<unsigned long>(QNFYT1055E));
    const char* peeked = nullptr;
    size_t length = 0;
    uint8_t complete = 0;
    EXPECT_EQ(body.peekBody(&peeked, &length, &complete), static_cast<unsigned long>(QNFYT1055E));
    EXPECT_EQ(body.peekDechunkedBody(&peeked, &length, &complete), static_cast<unsigned long>(QNFYT1055E));
    unsigned char on = 1;
    EXPECT_EQ(body.IOCtlInput(IOCtlChunkedInput, &on), static_cast<unsigned long>(QNFWM0429E));
    // A non-null start value shows that the failed call clears the pointer.
    void* result = &on;
    EXPECT_EQ(body.getIOCtlInput(IOCtlChunkedInput, &result), static_cast<unsigned long>(QNFWM0429E));
    EXPECT_EQ(result, nullptr);
    // Asking for buffered data or closing the input is no error without a stream; there is simply
    // nothing to give or close.
    EXPECT_EQ(body.getBufferedData(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(body.closeInput(), 0u);
    // Going back may answer either way here, but a true must not come with bytes counted as read.
    EXPECT_FALSE(body.rewindInput(1) && body.getBytesRead() != 0);
    // Asking for ownership has no effect while there is no stream to own, and the same holds for
    // deleteStream below.
    body.deleteRealStream(1);
    EXPECT_EQ(body.willDeleteRealStream(), 0);
    body.deleteStream(1);
    EXPECT_EQ(body.willDeleteStream(), 0);

    // A plain stream answers "invalid command" to the chunk switch: no error.
    HTTPRequest request;
    request.setMessageBody(memory("x"), true);
    EXPECT_EQ(request.body.IOCtlInput(IOCtlPooledConnectionFlag, &on), 0u);
    EXPECT_EQ(request.body.willDeleteRealStream(), 1);
    EXPECT_EQ(request.body.willDeleteStream(), 1);

    // An emptied body is known and empty.
    request.clearMessageBody();
    // After clearing, a read succeeds with zero bytes, where the body that never had a stream
    // reported an error.
    EXPECT_EQ(request.body.doRead(buffer, sizeof buffer, &got), 0u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(request.body.isLengthKnown(), 1);
}

TEST(HttpMessage, MethodTables) {
    const struct {
        const char* method;
        HTTPRequest::http_version_e version;
        bool known;
        // 1 marks a method that carries no body. The value matters only for known methods; rows
        // for unknown ones hold 0 as a filler.
        uint32_t noBody;
    } cases[] = {
        {"GET", HTTPRequest::HTTP_1_0, true, 1},
        {"HEAD", HTTPRequest::HTTP_1_0, true, 1},
        {"POST", HTTPRequest::HTTP_1_0, true, 0},
        {"PUT", HTTPRequest::HTTP_1_0, true, 0},
        {"DELETE", HTTPRequest::HTTP_1_0, true, 1},
        {"LINK", HTTPRequest::HTTP_1_0, true, 1},
        {"UNLINK", HTTPRequest::HTTP_1_0, true, 1},
        {"RPC_IN_DATA", HTTPRequest::HTTP_1_0, true, 0},
        {"RPC_OUT_DATA", HTTPRequest::HTTP_1_0, true, 0},
        {"OPTIONS", HTTPRequest::HTTP_1_0, false, 0},
        {"PROPFIND", HTTPRequest::HTTP_1_0, false, 0},
        {"get", HTTPRequest::HTTP_1_0, false, 0},
        {"GET", HTTPRequest::HTTP_1_1, true, 1},
        {"get", HTTPRequest::HTTP_1_1, false, 0},
        {"DELETE", HTTPRequest::HTTP_1_1, true, 1},
        {"OPTIONS", HTTPRequest::HTTP_1_1, true, 0},
        {"TRACE", HTTPRequest::HTTP_1_1, true, 1},
        {"PROPFIND", HTTPRequest::HTTP_1_1, true, 0},
        {"BASELINE-CONTROL", HTTPRequest::HTTP_1_1, true, 0},
        {"UPDATEDIRECTREF", HTTPRequest::HTTP_1_1, true, 0},
        {"PATCH", HTTPRequest::HTTP_1_1, true, 0},
        {"CONNECT", HTTPRequest::HTTP_1_1, false, 0},
        {"", HTTPRequest::HTTP_1_1, false, 0},
    };
    for (const auto& c : cases) {
        // 77 isn't a possible answer, so it shows that an unknown method leaves the output
        // untouched.
        uint32_t noBody = 77;
        // Method names are compared with case, so "get" is unknown in both versions, and the
        // version picks the table: PROPFIND is known to HTTP/1.1 only.
        EXPECT_EQ(HTTPRequest::verifyMethod(c.method, c.version, &noBody), c.known)
            << c.method << " " << c.version;
        EXPECT_EQ(noBody, c.known ? c.noBody : 77u) << c.method << " " << c.version;
    }
    EXPECT_FALSE(HTTPRequest::verifyMethod(nullptr, HTTPRequest::HTTP_1_1, nullptr));
    // Any version other than 0 selects HTTP/1.1.
    uint32_t noBody = 9;
    EXPECT_TRUE(HTTPRequest::verifyMethod("MKCOL", static_cast<HTTPRequest::http_version_e>(7), &noBody));
    EXPECT_EQ(noBody, 0u);
}

[[noreturn]] void deleteWithBodyAllowed() {
    // The option has to be set before the first call to verifyMethod, because later changes don't
    // reach tables already filled.
    kxcfg.content_http_delete_allow_body = 1;
    uint32_t v11 = 9, v10 = 9;
    // The option lifts the ban for HTTP/1.1 alone: noBody becomes 0 there and stays 1 for
    // HTTP/1.0.
    const bool ok = HTTPRequest::verifyMethod("DELETE", HTTPRequest::HTTP_1_1, &v11) &&
                    HTTPRequest::verifyMethod("DELETE", HTTPRequest::HTTP_1_0, &v10);
    // _Exit ends the child at once without running exit handlers or static destructors, and its
    // code carries the result to the parent.
    std::_Exit(ok && v11 == 0 && v10 == 1 ? 0 : 1);
}

// The tables are filled once per process, reading the option then: check
// in a process of its own.
TEST(HttpMessage, DeleteMayCarryABodyOverHttp11WhenConfigured) {
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // tables that an earlier test in this process may already have filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(deleteWithBodyAllowed(), ::testing::ExitedWithCode(0), "");
}

// Sets both what a copy takes over and what it must leave behind, such as secure and postArgs. The
// size test below adds up these same values, so a change here changes its sum.
void fillSource(HTTPRequest& source) {
    source.version = "HTTP/1.0";
    source.headers.put(HDR_CONTENT_LENGTH, 5);
    source.headers.put("X-A", "a");
    addCookieToSet(&source, "s=1; t=2");
    source.url.buildUrl("/p?q=1");
    source.method = "POST";
    source.ranges = 1;
    source.secure = 1;
    source.postArgs.put("f", "v");
    // The body comes last, after the Content-Length it takes its length from.
    source.setMessageBody(memory("hello"), true);
}

TEST(HttpMessage, CopyTypes) {
    MaxRead maxRead(4096);
    // Only copyAll brings Content-Length, because only it brings the body that the header
    // describes. The cookies column tells the others apart: none, the target's own "mine", or the
    // source's.
    const struct {
        HTTPMessage::CopyType type;
        std::vector<std::string> cookies;
        bool contentLength;
    } cases[] = {
        {HTTPMessage::copyAll, {"s", "t"}, true},
        {HTTPMessage::copyHeadersOnly, {}, false},
        {HTTPMessage::copyHeadersKeepCookies, {"mine"}, false},
        {HTTPMessage::copyHeadersAndCookies, {"s", "t"}, false},
    };
    for (const auto& c : cases) {
        HTTPRequest source;
        fillSource(source);
        HTTPRequest copy;
        // The target starts with a header of its own, which every copy type must remove, and with
        // a cookie that only copyHeadersKeepCookies may keep.
        copy.headers.put("X-Old", "o");
        addCookieToSet(&copy, "mine=1");
        copy.copyFrom(source, c.type);

        EXPECT_EQ(copy.version.str(), "HTTP/1.0");
        EXPECT_STREQ(copy.headers.get("x-a"), "a");
        EXPECT_EQ(copy.headers.get("x-old"), nullptr);
        EXPECT_EQ(copy.headers.get(HDR_CONTENT_LENGTH) != nullptr, c.contentLength) << c.type;
        std::vector<std::string> names;
        CookieSetIterator it(copy.cookies);
        while (it.moveNext()) names.push_back(it.current()->name.str());
        EXPECT_EQ(names, c.cookies) << c.type;
        EXPECT_EQ(copy.url.origUrl(), "/p?q=1");
        EXPECT_EQ(copy.method.str(), "POST");
        EXPECT_EQ(copy.ranges, 1);
        EXPECT_EQ(copy.secure, 0);                        // not copied
        EXPECT_EQ(copy.postArgs.getNumValues("f"), 0);    // not copied

        char buffer[16];
        size_t got = 0;
        if (c.type == HTTPMessage::copyAll) {
            // The copy reads the source's stream without owning it.
            EXPECT_EQ(copy.body.willDeleteRealStream(), 0);
            // The source still owns the stream, so it has to outlive any reading through the copy.
            EXPECT_EQ(source.body.willDeleteRealStream(), 1);
            ASSERT_EQ(copy.body.doRead(buffer, sizeof buffer, &got), 0u);
            EXPECT_EQ(std::string(buffer, got), "hello");
        } else {
            // Without the source's body the copy has a known, empty one, so reading it gives zero
            // bytes and no error.
            EXPECT_EQ(copy.body.isLengthKnown(), 1);
            EXPECT_EQ(copy.body.getContentLength(), 0u);
            ASSERT_EQ(copy.body.doRead(buffer, sizeof buffer, &got), 0u);
            EXPECT_EQ(got, 0u);
        }
    }
}

TEST(HttpMessage, CopyAllWorksOutAnUnknownLengthFromTheHeaders) {
    MaxRead maxRead(4096);
    HTTPResponse source(1);
    source.statusCode = 200;
    source.reasonPhrase = "OK";
    source.setMessageBody(memory("abcdef"), true);  // no length: unknown
    // The body above was set while there was no header, so the source keeps an unknown length; the
    // copy is what looks at the headers again.
    source.headers.put(HDR_CONTENT_LENGTH, 3);      // added afterwards
    int component = 0;
    // The address of a local serves only as a non-null value, and the test never reads through it.
    source.jctStats = reinterpret_cast<kx_stats_jct_t*>(&component);
    source.jctTimer.started = 1;
    HTTPResponse copy(1);
    copy.copyFrom(source, HTTPMessage::copyAll);
    EXPECT_EQ(copy.jctStats, nullptr);  // the measurement stays with its response
    EXPECT_EQ(copy.jctTimer.started, 0);
    EXPECT_EQ(copy.statusCode, 200u);
    EXPECT_EQ(copy.reasonPhrase.str(), "OK");
    EXPECT_EQ(copy.body.isLengthKnown(), 1);
    EXPECT_EQ(copy.body.getContentLength(), 3u);
    unsigned long status = 1;
    // The copy stops after three bytes although the stream holds six, so the length it worked out
    // really limits the reading.
    EXPECT_EQ(readAll(copy.body, &status), "abc");

    HTTPResponse chunkedSource(1);
    chunkedSource.setMessageBody(memory(""), true);
    chunkedSource.headers.put(HDR_TRANSFER_ENCODING, "chunked");
    chunkedSource.headers.put(HDR_CONTENT_LENGTH, 3);
    HTTPResponse chunkedCopy(1);
    chunkedCopy.copyFrom(chunkedSource, HTTPMessage::copyAll);
    // Chunked coding wins over the length of 3, so the copy's length stays unknown.
    EXPECT_EQ(chunkedCopy.body.isLengthKnown(), 0);

    HTTPResponse bare(1);
    bare.setMessageBody(memory(""), true);
    HTTPResponse bareCopy(1);
    bareCopy.copyFrom(bare, HTTPMessage::copyAll);
    EXPECT_EQ(bareCopy.body.isLengthKnown(), 0);
}

TEST(HttpMessage, ClearAndSizes) {
    HTTPRequest request;
    fillSource(request);
    // "HTTP/1.0", "content-length: 5", "x-a: a", cookies s=1 t=2, "/p?q=1", "POST".
    const uint64_t expected = 8 + (14 + 1) + (3 + 1) + (1 + 1 + 1 + 1) + 6 + 4;
    EXPECT_EQ(request.getSize(), expected);
    request.clear();
    EXPECT_EQ(request.version.str(), "HTTP/1.0");  // stays
    // Only the eight bytes of the version are left.
    EXPECT_EQ(request.getSize(), 8u);
    EXPECT_EQ(request.cookies.count(), 0);
    EXPECT_EQ(request.method.str(), "");
    EXPECT_EQ(request.ranges, 0);
    EXPECT_EQ(request.secure, 0);
    EXPECT_EQ(request.postArgs.getValueCount(), 0);
    EXPECT_FALSE(request.body.hasStream());

    HTTPResponse response(0);
    EXPECT_EQ(response.version.str(), "HTTP/1.1");
    response.statusCode = 404;
    response.reasonPhrase = "Not Found";
    response.headers.put("Server", "x");
    // The version has 8 bytes, "server" and "x" have 7, and "Not Found" has 9, together 24; the
    // status code adds nothing.
    EXPECT_EQ(response.getSize(), 8u + 7u + 9u);
    response.clear();
    EXPECT_EQ(response.statusCode, 0u);
    EXPECT_EQ(response.reasonPhrase.str(), "");
    EXPECT_EQ(response.getSize(), 8u);
}

TEST(HttpPostArgs, SingleAndMultipleValues) {
    // The first argument decides whether the case of names matters, and the second whether one
    // name may hold several values. Here "a" finds "A", and the later value replaces the earlier.
    HTTPPostArgsSet single(0, 0);
    single.put("A", "1");
    single.put("a", "2");
    EXPECT_EQ(single.getNumValues("a"), 1);
    EXPECT_EQ(single.getValueCount(), 1);
    EXPECT_STREQ(single.get("A", 0), "2");
    EXPECT_EQ(single.get("a", 1), nullptr);

    // The second argument is now 1, so both values for "a" are kept in the order they were put.
    HTTPPostArgsSet multi(0, 1);
    multi.put("A", "1");
    multi.put("a", "2");
    multi.put("b", 0);
    multi.put("b", UINT64_MAX);
    // Values are counted and not names: two for "a" and two for "b".
    EXPECT_EQ(multi.getValueCount(), 4);
    EXPECT_EQ(multi.getNumValues("a"), 2);
    EXPECT_STREQ(multi.get("a", 0), "1");
    EXPECT_STREQ(multi.get("a", 1), "2");
    EXPECT_EQ(multi.get("a", 2), nullptr);
    // A negative index is answered with null, like one past the last value.
    EXPECT_EQ(multi.get("a", -1), nullptr);
    EXPECT_STREQ(multi.get("B", 1), "18446744073709551615");
    EXPECT_EQ(multi.getZString("b", 0)->str(), "0");
    // Removing a name takes all its values, so the count falls from 4 to 2.
    multi.remove("a");
    EXPECT_EQ(multi.getNumValues("a"), 0);
    EXPECT_EQ(multi.getValueCount(), 2);
    multi.remove("never");
    EXPECT_EQ(multi.getValueCount(), 2);
    multi.clear();
    EXPECT_EQ(multi.getValueCount(), 0);
    EXPECT_EQ(multi.get("b", 0), nullptr);

    // With the first argument 1, "Name" and "name" are different names.
    HTTPPostArgsSet keep(1, 0);
    keep.put("Name", "v");
    EXPECT_STREQ(keep.get("Name", 0), "v");
    EXPECT_EQ(keep.get("name", 0), nullptr);
    EXPECT_EQ(keep.getNumValues(nullptr), 0);
}

}  // namespace

TEST(HttpMessage, ABodyThatTakesAnotherOnesStreamReadsItAfterTheOtherIsGone) {
    // A second answer takes the first one's place with its stream, and the
    // message it came in goes first.
    HTTPResponse taker(0);
    {
        // The giver lives in the inner block so that it is destroyed before the taker is read.
        auto giver = std::make_unique<HTTPResponse>(0);
        giver->headers.put(HDR_CONTENT_LENGTH, "11");
        giver->setMessageBody(memory("hello world"), true);
        const char* peeked = nullptr;
        size_t length = 0;
        uint8_t complete = 0;
        // The giver looks into its body first, so bytes may already have been taken from the
        // stream; they must still reach the taker.
        ASSERT_EQ(giver->body.peekBody(&peeked, &length, &complete), 0u);
        // copyAll alone only borrows the stream, which would be deleted along with the giver.
        // takeStreamFrom moves the ownership, so the two flags change places and the stream
        // outlives the block.
        taker.copyFrom(*giver, HTTPMessage::copyAll);
        taker.body.takeStreamFrom(giver->body);
        EXPECT_EQ(taker.body.willDeleteRealStream(), 1);
        EXPECT_EQ(giver->body.willDeleteRealStream(), 0);
    }
    unsigned long status = 0;
    EXPECT_EQ(readAll(taker.body, &status), "hello world");
    EXPECT_EQ(status, 0u);
}
