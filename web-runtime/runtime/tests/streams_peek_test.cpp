// Peek streams, and the chunked peek stream's framing: it must agree with the
// buffered stream about every body and stop exactly at the body's end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ChunkFraming.h"
#include "dvweb/FileDescInStream.h"
#include "dvweb/PeekInChunkedStream.h"
#include "dvweb/PeekInStream.h"
#include "streams_test_support.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// Checks that peeking at a stream loses no bytes and that the chunked variant reads exactly one
// body from its source. Most tests put a peek stream over a ScriptedStream, whose pieces fix where
// each read ends; the socket fixture uses a real connection instead, so that over-reading becomes
// visible as missing bytes. Chunked streams return the raw framing until decodingOn sends them the
// control that switches to decoded data. The last tables run the same bodies through both chunk
// parsers and then test the size line parser alone.
void decodingOn(InByteStream& stream) {
    unsigned char on = 1;
    ASSERT_EQ(0u, stream.IOCtlInput(IOCtlChunkedInput, &on));
}

// The bytes of `text` one read at a time of at most `piece` bytes.
std::vector<std::string> inPieces(const std::string& text, size_t piece) {
    std::vector<std::string> pieces;
    // "abcdefg" with a piece of 3 gives "abc", "def" and "g"; an empty text gives no pieces, so
    // the script is at its end at once.
    for (size_t i = 0; i < text.size(); i += piece) pieces.push_back(text.substr(i, piece));
    return pieces;
}

TEST(PeekInStream, PeekedBytesComeFirstThenTheInner) {
    auto* inner = new ScriptedStream({"first part|", "second"});
    // With true the stream takes over the inner one, which the test therefore never deletes; tests
    // that pass a stack object use false.
    PeekInStream stream(inner, true, 8);
    const char* peeked = nullptr;
    size_t length = 0;
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ("first pa", std::string(peeked, length));
    // Peeking again does not read more.
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ(8u, length);
    std::string all;
    EXPECT_EQ(0u, drain(stream, &all, 5));
    EXPECT_EQ("first part|second", all);
}

TEST(PeekInStream, OneReadFlagFillsWithASingleRead) {
    auto* inner = new ScriptedStream({"abc", "def"});
    PeekInStream stream(inner, true, 100);
    // The limit of 100 is far from reached, yet the fill stops after the first piece and leaves
    // "def" for later.
    stream.setOneRead(true);
    const char* peeked = nullptr;
    size_t length = 0;
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ("abc", std::string(peeked, length));
}

TEST(PeekInStream, RewindWorksUntilThePeekIsConsumed) {
    auto* inner = new ScriptedStream({"0123456789"});
    PeekInStream stream(inner, true, 4);
    char buf[3];
    ASSERT_EQ(0u, stream.InByteStream::doRead(buf, 3));
    // Three of the four peeked bytes are consumed, and all of them are still held, so going back
    // to the start works.
    EXPECT_TRUE(stream.rewindInput(0));
    std::string all;
    EXPECT_EQ(0u, drain(stream, &all, 3));
    EXPECT_EQ("0123456789", all);
    // Bytes beyond the peek came straight from the inner stream and are not kept. ScriptedStream
    // would itself accept a count of 0, so the refusal is the peek stream's own.
    EXPECT_FALSE(stream.rewindInput(0));
}

TEST(PeekInStream, PeekingOffPassesEverythingThrough) {
    auto* inner = new ScriptedStream({"direct"});
    PeekInStream stream(inner, true, 0);
    const char* peeked = nullptr;
    size_t length = 9;
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ(0u, length);
    // With peeking off the caller gets an empty string, not a null pointer, and the inner stream
    // has not been read at all.
    EXPECT_STREQ("", peeked);
    EXPECT_EQ(0, inner->reads);
    std::string all;
    EXPECT_EQ(0u, drain(stream, &all));
    EXPECT_EQ("direct", all);
    unsigned char flag = 1;
    EXPECT_EQ(QNFWM0429E,
              stream.IOCtlInput(IOCtlPooledConnectionFlag, &flag));  // the inner refuses
}

TEST(PeekInStream, ReadErrorWhileFillingIsReturned) {
    auto* inner = new ScriptedStream({"ab"});
    inner->failAtEnd = 0x321;
    PeekInStream stream(inner, true, 10);
    const char* peeked = nullptr;
    size_t length = 0;
    // "ab" is short of the limit of 10, so the fill reads again and meets the error; the two bytes
    // already collected do not turn it into a success.
    EXPECT_EQ(0x321u, stream.peekFirstBytes(&peeked, &length));
}

TEST(PeekInStream, BufferedDataIsPeekRestThenInner) {
    auto* inner = new ScriptedStream({"abcdef"});
    // This layer reads the whole piece ahead. After the peek takes "abc" and the caller reads
    // "ab", the peek still holds "c" and this buffer holds "def", which together make "cdef".
    BufferedDuplexStream buffered(inner, true);
    PeekInStream stream(&buffered, false, 3);
    char buf[2];
    ASSERT_EQ(0u, stream.InByteStream::doRead(buf, 2));
    char rest[16];
    size_t got = 0;
    ASSERT_EQ(0u, stream.getBufferedData(rest, sizeof rest, &got));
    EXPECT_EQ("cdef", std::string(rest, got));
}

// The body is 61 bytes with its framing and trailer, and decodes to 31: 5 for "hello" and 0x1a =
// 26 for the alphabet.
const std::string kBody =
    "5;ext=1\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-T: 1\r\n\r\n";
const std::string kNext = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";

// The stream below is a real socket, so what the chunked stream leaves
// unread is exactly what a following reader of the connection gets.
class PeekChunkedOverSocket : public ::testing::Test {
  protected:
    void SetUp() override { connect(); }

    // A fresh connection holding the body and the next request; the peer's
    // end is closed.
    void connect() {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        std::string all = kBody + kNext;
        // Everything is written before anyone reads, in the same thread, so the texts must fit in
        // the socket's buffer.
        ASSERT_EQ(static_cast<ssize_t>(all.size()), write(fds[1], all.data(), all.size()));
        // Without this close, leftInSocket would block in read once the data is used up instead of
        // seeing the end.
        close(fds[1]);
        readFd_ = fds[0];
    }

    // Reads the descriptor directly, past every stream, so bytes that a stream took ahead are
    // missing from the result. Call it while the test's FileDescInStream still exists, because
    // that stream owns the descriptor.
    std::string leftInSocket() {
        std::string rest;
        char buf[256];
        ssize_t n;
        while ((n = read(readFd_, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
        return rest;
    }

    int readFd_ = -1;  // owned by the FileDescInStream of each test
};

TEST_F(PeekChunkedOverSocket, DecodesAndLeavesTheNextRequestUnread) {
    // The limits cover no peeking, a peek shorter than the first chunk, and one larger than body
    // and next request together (61 + 31 = 92 bytes).
    for (uint64_t maxPeek : {0u, 3u, 2048u}) {
        SCOPED_TRACE(maxPeek);
        // SetUp made the connection for the first round. Later rounds need their own, since the
        // previous one has been emptied and its descriptor went with its stream.
        if (maxPeek != 0) connect();
        FileDescInStream in(readFd_);
        PeekInChunkedStream stream(&in, false, maxPeek);
        decodingOn(stream);
        std::string body;
        ASSERT_EQ(0u, drain(stream, &body, 64));
        EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz", body);
        EXPECT_EQ(kNext, leftInSocket());
        // Further reads report the end, not bytes of the next request.
        char c;
        size_t got = 9;
        EXPECT_EQ(0u, stream.doRead(&c, 1, &got));
        EXPECT_EQ(0u, got);
    }
}

TEST_F(PeekChunkedOverSocket, RawModeReturnsTheFramingAndStopsAtTheEnd) {
    FileDescInStream in(readFd_);
    // No control is sent, so the stream has to follow the framing to find the end while passing it
    // on unchanged, trailer included.
    PeekInChunkedStream stream(&in, false, 0);
    std::string raw;
    ASSERT_EQ(0u, drain(stream, &raw, 64));
    EXPECT_EQ(kBody, raw);
    EXPECT_EQ(kNext, leftInSocket());
}

TEST_F(PeekChunkedOverSocket, PeekOfASmallBodyStopsAtItsEnd) {
    FileDescInStream in(readFd_);
    PeekInChunkedStream stream(&in, false, 2048);
    const char* peeked = nullptr;
    size_t length = 0;
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ(kBody, std::string(peeked, length));
    decodingOn(stream);
    // Switching to decoding also converts what was already peeked, so the same body now shows as
    // 31 bytes. Fetch the pointer and length again after the switch.
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz", std::string(peeked, length));
    EXPECT_EQ(kNext, leftInSocket());
}

TEST(PeekInChunkedStream, LargeBodyFillsThePeekBufferToItsMaximum) {
    std::string data(5000, 'd');
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    auto* inner = new ScriptedStream({std::string(size) + data + "\r\n0\r\n\r\n"});
    PeekInChunkedStream stream(inner, true, 1024);
    const char* peeked = nullptr;
    size_t length = 0;
    ASSERT_EQ(0u, stream.peekFirstBytes(&peeked, &length));
    // The size line "1388" with its CR LF takes 6 bytes, so the raw peek ends 1018 bytes into the
    // chunk. Decoding then has to resume inside that chunk and fetch the other 3982 bytes from the
    // inner stream.
    EXPECT_EQ(1024u, length);
    decodingOn(stream);
    std::string body;
    ASSERT_EQ(0u, drain(stream, &body, 700));
    EXPECT_EQ(data, body);
}

TEST(PeekInChunkedStream, SizeLinesUpToTheLimitPass) {
    // Extensions as real clients send them fit; a line of 4096 bytes with
    // its CR passes, one byte more fails.
    const std::string pad(ChunkFraming::kMaxLine - 4, 'a');
    // In the second line "5;x" is 3 bytes, the pad kMaxLine - 4 and the CR 1, which makes exactly
    // kMaxLine; the LF is not counted. The extra "a" in the third line goes one over.
    for (const auto& [line, ok] : std::vector<std::pair<std::string, bool>>{
             {"5;chunk-signature=0123456789abcdef0123456789abcdef\r\n", true},
             {"5;x" + pad + "\r\n", true},
             {"5;xa" + pad + "\r\n", false}}) {
        auto* inner = new ScriptedStream({line + "hello\r\n0\r\n\r\n"});
        PeekInChunkedStream stream(inner, true, 0);
        decodingOn(stream);
        std::string body;
        EXPECT_EQ(ok ? 0u : QNFWA1120E, drain(stream, &body)) << line;
    }
}

TEST(PeekInChunkedStream, ControlsOfOtherActionsGoToTheInner) {
    auto* inner = new ScriptedStream({""});
    BufferedDuplexStream buffered(inner, true);
    PeekInChunkedStream stream(&buffered, false, 0);
    void* result = nullptr;
    ASSERT_EQ(0u, stream.getIOCtlInput(IOCtlChunkedInput, &result));
    EXPECT_EQ(0, *static_cast<unsigned char*>(result));
    decodingOn(stream);
    // The pointer leads to the stream's live flag, not to a snapshot, so it shows the change
    // without a second query.
    EXPECT_EQ(1, *static_cast<unsigned char*>(result));
    unsigned char flag = 1;
    EXPECT_EQ(QNFWM0429E, stream.IOCtlInput(IOCtlPooledConnectionFlag, &flag));
}

// One table of bodies through both chunk parsers of the proxy: they must
// accept and refuse the same ones, and decode the accepted ones alike.
struct FramingCase {
    const char* name;
    std::string body;
    const char* decoded;  // nullptr: refused
};

class SharedChunkFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(SharedChunkFraming, BothParsersAgree) {
    const FramingCase& c = GetParam();
    // Pieces of 1 byte split every CR LF across two reads, 3 cuts at shifting places, and 4096
    // delivers each body whole. The outcome must not depend on where reads end.
    for (size_t piece : {1u, 3u, 4096u}) {
        SCOPED_TRACE(piece);
        BufferedDuplexStream buffered(new ScriptedStream(inPieces(c.body, piece)), true);
        unsigned char on = 1;
        ASSERT_EQ(0u, buffered.IOCtlInput(IOCtlChunkedInput, &on));
        std::string viaBuffered;
        unsigned long bufferedStatus = drain(buffered, &viaBuffered);

        PeekInChunkedStream peek(new ScriptedStream(inPieces(c.body, piece)), true, 16);
        decodingOn(peek);
        std::string viaPeek;
        unsigned long peekStatus = drain(peek, &viaPeek);

        if (c.decoded != nullptr) {
            EXPECT_EQ(0u, bufferedStatus);
            EXPECT_EQ(0u, peekStatus);
            EXPECT_EQ(c.decoded, viaBuffered);
            EXPECT_EQ(c.decoded, viaPeek);
        } else {
            // Agreement means that both refuse; each parser has its own status. Text decoded
            // before the refusal is not compared, as a truncated chunk may already have yielded
            // some.
            EXPECT_EQ(QNFYT1055E, bufferedStatus);
            EXPECT_EQ(QNFWA1120E, peekStatus);
        }
    }
}

// "Overflow" is 2^64 + 15, which would wrap to a harmless looking 15 in 64 bits. Each name becomes
// part of the test's name, so it must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SharedChunkFraming,
    ::testing::Values(FramingCase{"Plain", "3\r\nabc\r\n0\r\n\r\n", "abc"},
                      FramingCase{"Extension", "3;name=value\r\nabc\r\n0\r\n\r\n", "abc"},
                      FramingCase{"BlankBeforeExtension", "3 ;x\r\nabc\r\n0\r\n\r\n", "abc"},
                      FramingCase{"UpperHex", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
                      FramingCase{"Trailer", "1\r\nz\r\n0\r\nA: b\r\n\r\n", "z"},
                      // A bare LF in the trailer: were it accepted, the two
                      // would end the body at different places and the
                      // request behind it would be read differently.
                      FramingCase{"TrailerLineBareLF",
                                  "1\r\nz\r\n0\r\nA: b\n\r\nGET / HTTP/1.1\r\n\r\n", nullptr},
                      FramingCase{"EmptyLineBareLF",
                                  "1\r\nz\r\n0\r\n\nGET / HTTP/1.1\r\n\r\n", nullptr},
                      FramingCase{"LeadingBlank", " 3\r\nabc\r\n0\r\n\r\n", nullptr},
                      FramingCase{"LeadingBlankLastChunk", "3\r\nabc\r\n 0\r\n\r\n", nullptr},
                      FramingCase{"LeadingSign", "+3\r\nabc\r\n0\r\n\r\n", nullptr},
                      FramingCase{"Overflow", "1000000000000000f\r\nabc\r\n0\r\n\r\n", nullptr},
                      FramingCase{"BareLF", "3\nabc\r\n0\r\n\r\n", nullptr},
                      FramingCase{"JunkAfterData", "3\r\nabcX\r\n0\r\n\r\n", nullptr},
                      FramingCase{"DataEndLFOnly", "3\r\nabc\n0\r\n\r\n", nullptr},
                      FramingCase{"DataEndCROnly", "3\r\nabc\r0\r\n\r\n", nullptr},
                      FramingCase{"TruncatedData", "3\r\nab", nullptr},
                      FramingCase{"MissingLastChunk", "3\r\nabc\r\n", nullptr}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(ChunkFraming, SizeLines) {
    struct Row {
        std::string line;
        bool ok;
        uint64_t size;
    };
    // Lines are passed with their CR but without the LF, and "5" fails for lack of the CR. The
    // value is limited, not the number of digits: many leading zeros are fine, while 1 followed by
    // 16 zeros is 2^64 and no longer fits.
    for (const Row& row : std::vector<Row>{{"0\r", true, 0},
                                           {"ffffffffffffffff\r", true, UINT64_MAX},
                                           {"0000000000000000000001\r", true, 1},
                                           {"10000000000000000\r", false, 0},
                                           {"5;a=b\r", true, 5},
                                           {"5", false, 0},
                                           {"\r", false, 0},
                                           {"g\r", false, 0},
                                           {"\t5\r", false, 0}}) {
        // The odd start value shows that a success really stores the size, even when that is 0;
        // after a refusal the content is not checked.
        uint64_t size = 12345;
        EXPECT_EQ(row.ok, ChunkFraming::parseSizeLine(row.line.data(), row.line.size(), &size))
            << row.line;
        if (row.ok) {
            EXPECT_EQ(row.size, size) << row.line;
        }
    }
}

}  // namespace
