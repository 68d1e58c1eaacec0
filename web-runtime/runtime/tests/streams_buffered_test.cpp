// BufferedDuplexStream: read and write buffering, chunked decoding and the
// chunk framing rule, rewinding and closing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dvweb/BufferedDuplexStream.h"
#include "streams_test_support.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// The assertion macro leaves only this helper when it fails, so a calling test records the failure
// but still runs on, with decoding not switched on.
void chunkedOn(BufferedDuplexStream& stream) {
    unsigned char on = 1;
    ASSERT_EQ(0u, stream.IOCtlInput(IOCtlChunkedInput, &on));
}

// Sets a static of BufferedDuplexStream for one scope. The setting is shared by all streams in the
// process, so the destructor puts the old value back even when a failed ASSERT leaves the test
// early; otherwise later tests would run under the wrong rule.
class IgnoreMissingLastChunk {
  public:
    explicit IgnoreMissingLastChunk(bool value)
        : saved_(BufferedDuplexStream::ignoreMissingLastChunk_) {
        BufferedDuplexStream::ignoreMissingLastChunk_ = value;
    }
    ~IgnoreMissingLastChunk() { BufferedDuplexStream::ignoreMissingLastChunk_ = saved_; }

  private:
    bool saved_;
};

TEST(BufferedDuplexStreamChunked, DecodesDataAndConsumesTheTrailer) {
    // The trailer and the next message arrive in the same piece; the next
    // message must stay readable to a caller that rewinds or asks for the
    // buffered bytes.
    auto* inner = new ScriptedStream({"5;ext=1\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\nNEXT"});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    std::string body;
    EXPECT_EQ(0u, drain(stream, &body, 3));
    EXPECT_EQ("hello", body);
    // The body counts as finished although four bytes are still buffered: this tells of the end of
    // the chunked message, not of an empty buffer.
    EXPECT_TRUE(stream.readFinished());
    char rest[16];
    size_t got = 0;
    ASSERT_EQ(0u, stream.getBufferedData(rest, sizeof rest, &got));
    EXPECT_EQ("NEXT", std::string(rest, got));
}

TEST(BufferedDuplexStreamChunked, ChunksSplitAcrossReads) {
    // The size 10 is hexadecimal, 16 bytes, and its two digits come in different pieces. A decoder
    // that took the end of a piece for the end of the line would read a size of 1. Line ends are
    // also cut between CR and LF, and the expected body is 16 + 3 = 19 bytes.
    auto* inner =
        new ScriptedStream({"1", "0\r", "\n0123456789abcdef", "\r\n3\r\nxyz\r", "\n0\r\n", "\r\n"});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    std::string body;
    EXPECT_EQ(0u, drain(stream, &body, 5));
    EXPECT_EQ("0123456789abcdefxyz", body);
}

TEST(BufferedDuplexStreamChunked, ZeroCopyReadStopsAtChunkBoundaries) {
    auto* inner = new ScriptedStream({"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    // A lent read hands out a pointer into contiguous bytes. The framing between abc and de sits
    // in the middle, so one read cannot cover both chunks, and the pieces are compared one by one
    // instead of joined.
    std::vector<std::string> pieces;
    for (;;) {
        char* data = nullptr;
        size_t got = 0;
        ASSERT_EQ(0u, stream.doRead(&data, &got));
        // Status 0 with a length of 0 is the end of the body; an error would already have stopped
        // the test at the assertion above.
        if (got == 0) break;
        pieces.emplace_back(data, got);
    }
    EXPECT_EQ((std::vector<std::string>{"abc", "de"}), pieces);
}

// Every body here breaks the framing rule; each must fail, never decode to
// something shorter or longer.
struct BadBody {
    // Becomes part of the generated test's name, so it must be unique among the cases and hold
    // only letters, digits or underscores.
    const char* name;
    std::string body;
};

class BufferedDuplexStreamBadChunks : public ::testing::TestWithParam<BadBody> {};

TEST_P(BufferedDuplexStreamBadChunks, FailWithCouldNotRead) {
    IgnoreMissingLastChunk ignore(true);  // must not turn any of these into success
    auto* inner = new ScriptedStream({GetParam().body});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    std::string body;
    // Only the final status is checked. Bytes of a good chunk ahead of the broken spot may already
    // have been handed out, and the message shows them when the status is wrong.
    EXPECT_EQ(QNFYT1055E, drain(stream, &body)) << "decoded: " << body;
}

// Overflow is a 1 with sixteen zeros, 2 to the power of 64: a 64-bit counter that wrapped would
// hold 0 and pass for the last chunk, ending the body early. In DataTooLong the X, and in
// DataEndMissing the 0, stands where the CR after five data bytes is due. ClosedInsideSizeLine and
// ClosedInsideData end within a chunk, unlike a body that merely lacks its last chunk, so the
// lenient setting must not cover them.
INSTANTIATE_TEST_SUITE_P(
    Framing, BufferedDuplexStreamBadChunks,
    ::testing::Values(BadBody{"LeadingBlank", " 5\r\nhello\r\n0\r\n\r\n"},
                      BadBody{"LeadingBlankOnLastChunk", "5\r\nhello\r\n 0\r\n\r\n"},
                      BadBody{"NoDigits", ";x\r\nhello\r\n0\r\n\r\n"},
                      BadBody{"EmptySizeLine", "\r\n5\r\nhello\r\n0\r\n\r\n"},
                      BadBody{"Overflow", "10000000000000000\r\nhello\r\n0\r\n\r\n"},
                      BadBody{"OverflowLongDigits", "fffffffffffffffff5\r\nhello\r\n0\r\n\r\n"},
                      BadBody{"BareLFSizeLine", "5\nhello\r\n0\r\n\r\n"},
                      BadBody{"DataTooLong", "5\r\nhelloX\r\n0\r\n\r\n"},
                      BadBody{"DataEndBareLF", "5\r\nhello\n0\r\n\r\n"},
                      BadBody{"DataEndMissing", "5\r\nhello0\r\n\r\n"},
                      BadBody{"ClosedInsideSizeLine", "5\r\nhello\r\n1"},
                      BadBody{"ClosedInsideData", "5\r\nhel"}, BadBody{"ClosedBeforeAnyChunk", ""}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return info.param.name; });

TEST(BufferedDuplexStreamChunked, LargestSizeThatFitsIsAccepted) {
    // 16 hex digits fit 64 bits; the connection then ends inside the data.
    auto* inner = new ScriptedStream({"ffffffffffffffff\r\nabc"});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    char buf[8];
    size_t got = 0;
    // Fewer bytes than asked for is a success here; the early end shows only on the next read. The
    // size is the largest 64-bit value, so code that added 2 to it for the closing line end would
    // wrap round to 1.
    ASSERT_EQ(0u, stream.doRead(buf, sizeof buf, &got));
    EXPECT_EQ("abc", std::string(buf, got));
    EXPECT_EQ(QNFYT1055E, stream.doRead(buf, sizeof buf, &got));
}

TEST(BufferedDuplexStreamChunked, SizeLineLongerThanTheReadBuffer) {
    // The size line is 2 + 40 + 2 = 44 bytes and can never be complete in a read buffer of 16, so
    // the stream has to give up with an error and not wait for more room.
    auto* inner = new ScriptedStream({"5;" + std::string(40, 'e') + "\r\nhello\r\n0\r\n\r\n"});
    BufferedDuplexStream stream(inner, 16, 16, true);
    chunkedOn(stream);
    std::string body;
    EXPECT_EQ(QNFYT1055E, drain(stream, &body));
}

TEST(BufferedDuplexStreamChunked, SizeLineFitsAfterCompaction) {
    // The second size line starts near the end of the 16-byte buffer and is
    // moved to its start to be completed.
    auto* inner = new ScriptedStream({"8\r\n12345678\r\n5;abcd\r\nhello\r\n0\r\n\r\n"});
    // A full first fill of 16 bytes holds 3 bytes of size line, 8 of data, 2 of line end and then
    // just "5;a". The whole second line needs 8 bytes, which fit only once those 3 have moved to
    // the front.
    BufferedDuplexStream stream(inner, 16, 16, true);
    chunkedOn(stream);
    std::string body;
    EXPECT_EQ(0u, drain(stream, &body));
    EXPECT_EQ("12345678hello", body);
}

TEST(BufferedDuplexStreamChunked, MissingLastChunkAfterCompleteChunk) {
    for (bool ignore : {false, true}) {
        // Made anew in each round, so the first round's value is undone before the second is set.
        IgnoreMissingLastChunk setting(ignore);
        auto* inner = new ScriptedStream({"5\r\nhello\r\n"});
        BufferedDuplexStream stream(inner, true);
        chunkedOn(stream);
        std::string body;
        // The setting changes only how the end is reported: the complete chunk is delivered in
        // both rounds.
        EXPECT_EQ(ignore ? 0u : QNFYT1055E, drain(stream, &body)) << "ignore=" << ignore;
        EXPECT_EQ("hello", body);
    }
}

TEST(BufferedDuplexStreamChunked, InnerReadErrorIsPassedUp) {
    auto* inner = new ScriptedStream({"5\r\nhello\r\n"});
    // The input stops at the same chunk boundary as in the test above, but with an error of the
    // inner stream. That code must come up unchanged, neither taken for a missing last chunk nor
    // replaced by the framing error.
    inner->failAtEnd = 0x4711;
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    std::string body;
    EXPECT_EQ(0x4711u, drain(stream, &body));
}

TEST(BufferedDuplexStream, PlainReadsUntilEndOfInput) {
    auto* inner = new ScriptedStream({"abc", "defgh"});
    // The second piece has 5 bytes and the read buffer 4, so that piece cannot be taken in one
    // fill.
    BufferedDuplexStream stream(inner, 4, 4, true);
    std::string all;
    EXPECT_EQ(0u, drain(stream, &all, 3));
    EXPECT_EQ("abcdefgh", all);
    EXPECT_TRUE(stream.readFinished());
}

TEST(BufferedDuplexStream, RewindToStartAfterOneFillStaysInTheBuffer) {
    auto* inner = new ScriptedStream({"3\r\nabc\r\n0\r\n\r\n"});
    BufferedDuplexStream stream(inner, true);
    chunkedOn(stream);
    char buf[2];
    ASSERT_EQ(0u, stream.InByteStream::doRead(buf, 2));
    // A count of 0 means back to the very start, not a step of no bytes; other counts step back by
    // that many.
    EXPECT_TRUE(stream.rewindInput(0));
    // One fill took in the whole input, so the start is still buffered and the inner stream need
    // not be asked.
    EXPECT_EQ(0, inner->rewinds);
    // Chunked decoding is now off: the raw bytes come back.
    std::string raw;
    EXPECT_EQ(0u, drain(stream, &raw));
    EXPECT_EQ("3\r\nabc\r\n0\r\n\r\n", raw);
}

TEST(BufferedDuplexStream, RewindToStartAfterSeveralFillsRewindsTheInner) {
    auto* inner = new ScriptedStream({"abcd", "efgh"});
    BufferedDuplexStream stream(inner, 4, 4, true);
    char buf[6];
    // Six bytes need two fills of the 4-byte buffer. The second replaces "abcd", so the start can
    // then be reached only through the inner stream.
    ASSERT_EQ(0u, stream.InByteStream::doRead(buf, 6));
    EXPECT_TRUE(stream.rewindInput(0));
    EXPECT_EQ(1, inner->rewinds);
    EXPECT_EQ(0u, stream.readCount());
    // Several fills again, and now the inner stream cannot go back.
    auto* stuck = new ScriptedStream({"abcd", "efgh"});
    stuck->rewindable = false;
    BufferedDuplexStream other(stuck, 4, 4, true);
    ASSERT_EQ(0u, other.InByteStream::doRead(buf, 6));
    EXPECT_FALSE(other.rewindInput(0));
}

TEST(BufferedDuplexStream, RewindByCountWithinAndBeyondTheBuffer) {
    auto* inner = new ScriptedStream({"abcdef"});
    BufferedDuplexStream stream(inner, true);
    char buf[4];
    ASSERT_EQ(0u, stream.InByteStream::doRead(buf, 4));
    // Four bytes are consumed, so stepping back 2 leaves the position at 2 and the next two bytes
    // are "cd".
    EXPECT_TRUE(stream.rewindInput(2));
    size_t got = 0;
    ASSERT_EQ(0u, stream.doRead(buf, 2, &got));
    EXPECT_EQ("cd", std::string(buf, got));
    // More than was consumed: clamped to the start of the buffer.
    EXPECT_FALSE(stream.rewindInput(1000));
    ASSERT_EQ(0u, stream.doRead(buf, 3, &got));
    EXPECT_EQ("abc", std::string(buf, got));
}

TEST(BufferedDuplexStream, SmallWritesAreBatchedLargeOnesGoStraightThrough) {
    auto* inner = new ScriptedStream();
    BufferedDuplexStream stream(inner, 4096, 4096, true);
    std::string small(10, 's');
    std::string large(10000, 'L');
    ASSERT_EQ(0u, stream.OutByteStream::doWrite(small.data(), small.size()));
    EXPECT_TRUE(inner->writes.empty());
    // The large write exceeds the 4096-byte buffer. The ten pending bytes must leave first or the
    // output would change order, and the large block then goes out as one write, not cut to the
    // buffer's size.
    ASSERT_EQ(0u, stream.OutByteStream::doWrite(large.data(), large.size()));
    ASSERT_EQ(2u, inner->writes.size());
    EXPECT_EQ(small, inner->writes[0]);
    EXPECT_EQ(large, inner->writes[1]);
    EXPECT_EQ(2u, stream.writeCount());
}

TEST(BufferedDuplexStream, FullBufferIsWrittenWhole) {
    auto* inner = new ScriptedStream();
    BufferedDuplexStream stream(inner, 8, 8, true);
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("12345", 5));
    // Three of these five bytes fill the buffer to 8, which goes out as one write; "90" stays
    // behind until the flush below.
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("67890", 5));
    ASSERT_EQ(1u, inner->writes.size());
    EXPECT_EQ("12345678", inner->writes[0]);
    // A flush marker empties the buffer and reaches the inner stream.
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("", 0));
    ASSERT_EQ(3u, inner->writes.size());
    EXPECT_EQ("90", inner->writes[1]);
    EXPECT_EQ("", inner->writes[2]);
}

TEST(BufferedDuplexStream, RewindOutputDiscardsPendingBytesBeforeAnyWrite) {
    auto* inner = new ScriptedStream();
    BufferedDuplexStream stream(inner, true);
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("discard", 7));
    EXPECT_TRUE(stream.rewindOutput());
    // Flushing shows that the bytes were really dropped. With nothing pending it writes nothing to
    // the inner stream, unlike a write of length zero, which is passed on.
    ASSERT_EQ(0u, stream.flushOutput());
    EXPECT_TRUE(inner->writes.empty());
    // Once bytes went out the inner stream decides; ours refuses.
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("keep", 4));
    ASSERT_EQ(0u, stream.flushOutput());
    EXPECT_FALSE(stream.rewindOutput());
}

TEST(BufferedDuplexStream, CloseStreamFlushesAndClosesAnOwnedInnerOnce) {
    auto* inner = new ScriptedStream();
    auto* watched = new ScriptedStream();
    {
        // False leaves ownership with the test, which deletes the inner stream itself, and only
        // after this block, so that it outlives the stream built on it.
        BufferedDuplexStream stream(inner, false);
        ASSERT_EQ(0u, stream.OutByteStream::doWrite("bye", 3));
        EXPECT_EQ(0u, stream.closeStream());
        // A second close succeeds as well and must not send the bytes again; the single write
        // counted below covers both calls.
        EXPECT_EQ(0u, stream.closeStream());
        // Not owned: flushed, but neither closed nor deleted.
        ASSERT_EQ(1u, inner->writes.size());
        EXPECT_EQ(0, inner->outputCloses);
        size_t got = 0;
        char c;
        // After closing, a read is refused with an error and not reported as end of input.
        EXPECT_EQ(QNFWM0429E, stream.doRead(&c, 1, &got));
    }
    delete inner;
    {
        BufferedDuplexStream stream(watched, false);
        EXPECT_EQ(0u, stream.closeOutput());
        EXPECT_EQ(0u, stream.closeOutput());
    }
    // Checked after the stream is gone, so it covers the destructor as well as the two explicit
    // calls.
    EXPECT_EQ(0, watched->outputCloses);
    delete watched;
}

TEST(BufferedDuplexStream, UnknownIOCtlIsRefused) {
    auto* inner = new ScriptedStream();
    BufferedDuplexStream stream(inner, true);
    unsigned char flag = 1;
    EXPECT_EQ(QNFWM0429E, stream.IOCtlInput(IOCtlPooledConnectionFlag, &flag));
    void* result = nullptr;
    // Chunked input can be switched on through IOCtlInput but not queried here, so the same code
    // that is accepted there is refused.
    EXPECT_EQ(QNFWM0429E, stream.getIOCtlInput(IOCtlChunkedInput, &result));
}

}  // namespace

namespace {

// One way of reading a stream to its end: copying reads of `step` bytes,
// or lent reads of at most `step` bytes. Returns the bytes and the status.
std::string readInSteps(BufferedDuplexStream& stream, size_t step, bool lent, unsigned long* status) {
    std::string out;
    // Lent reads need no buffer of their own, and their step may be SIZE_MAX, which could not be
    // allocated.
    std::vector<char> buffer(lent ? 0 : step);
    // The bound turns a stream that never reports its end into a failure instead of a hang. The
    // longest body here takes 5000 reads of one byte, well below it.
    for (int guard = 0; guard < 100000; ++guard) {
        size_t got = 0;
        if (lent) {
            char* data = nullptr;
            *status = stream.doReadAtMost(&data, step, &got);
            // The step is an upper limit: a lent read may return less, for instance at the end of
            // a chunk. EXPECT is used because ASSERT does not compile in a function that returns a
            // value.
            EXPECT_LE(got, step);
            if (*status != 0 || got == 0) return out;
            out.append(data, got);
        } else {
            *status = stream.doRead(buffer.data(), buffer.size(), &got);
            if (*status != 0 || got == 0) return out;
            out.append(buffer.data(), got);
        }
    }
    ADD_FAILURE() << "the stream never ended";
    return out;
}

struct LentReadCase {
    const char* name;
    std::vector<std::string> pieces;  // how the inner stream hands the bytes out
    uint64_t bufferSize;
    bool chunked;
};

}  // namespace

TEST(BufferedDuplexStream, LentReadsOfAnySizeGiveWhatCopyingReadsGive) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big += static_cast<char>('a' + i % 26);
    // The size 1388 is hexadecimal for the 5000 bytes of big, fifty times the buffer of 100 used
    // there. In the split case the longest size line, "6;x=1" with its line end, is 7 bytes and
    // just fits the buffer of 8.
    const std::vector<LentReadCase> cases = {
        {"plain, one piece", {big}, 4096, false},
        {"plain, odd pieces", {big.substr(0, 1), big.substr(1, 999), big.substr(1000)}, 64, false},
        {"plain, buffer of one", {"hello world"}, 1, false},
        {"chunked, one piece", {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nNEXT"}, 4096, true},
        {"chunked, split everywhere", {"5\r", "\nhel", "lo\r\n", "6;x=1\r\n wo", "rld\r\n0\r\n", "\r\n"}, 8, true},
        {"chunked, big chunk", {"1388\r\n" + big + "\r\n0\r\n\r\n"}, 100, true},
    };
    for (const LentReadCase& c : cases) {
        for (size_t step : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}, SIZE_MAX}) {
            // Reading uses up the scripted input, so each way of reading gets an inner stream of
            // its own, owned by its buffered stream.
            BufferedDuplexStream copied(new ScriptedStream(c.pieces), c.bufferSize, 16, true);
            BufferedDuplexStream lent(new ScriptedStream(c.pieces), c.bufferSize, 16, true);
            if (c.chunked) {
                chunkedOn(copied);
                chunkedOn(lent);
            }
            unsigned long copiedStatus = 1;
            unsigned long lentStatus = 1;
            // SIZE_MAX means no limit for a lent read, but a copying read needs a real buffer;
            // 5000 holds the longest body. The steps may differ because only the joined bytes are
            // compared.
            const size_t copyStep = step == SIZE_MAX ? 5000 : step;
            const std::string expected = readInSteps(copied, copyStep, false, &copiedStatus);
            const std::string got = readInSteps(lent, step, true, &lentStatus);
            EXPECT_EQ(copiedStatus, 0u) << c.name << " step " << step;
            EXPECT_EQ(lentStatus, copiedStatus) << c.name << " step " << step;
            EXPECT_EQ(got, expected) << c.name << " step " << step;
            // Without this, two streams that both returned nothing would count as equal.
            EXPECT_FALSE(expected.empty()) << c.name;
            // What follows the body is left alike for the next message.
            char rest[16];
            size_t copiedRest = 0;
            size_t lentRest = 0;
            copied.getBufferedData(rest, sizeof rest, &copiedRest);
            // Copied out now, because the second call reuses the same array.
            const std::string copiedTail(rest, copiedRest);
            lent.getBufferedData(rest, sizeof rest, &lentRest);
            EXPECT_EQ(std::string(rest, lentRest), copiedTail) << c.name << " step " << step;
        }
    }
}

TEST(BufferedDuplexStream, LentReadStepsBackLikeACopyingRead) {
    // A caller that takes bytes lent and steps back over them (or to the
    // start) reads them again, as after a copying read.
    BufferedDuplexStream stream(new ScriptedStream({"0123456789abcdef"}), 64, 16, true);
    char* data = nullptr;
    size_t got = 0;
    ASSERT_EQ(0u, stream.doReadAtMost(&data, 10, &got));
    ASSERT_EQ(std::string(data, got), "0123456789");
    // Ten bytes are consumed, so the position goes back to 6 and the next five bytes are "6789a".
    ASSERT_TRUE(stream.rewindInput(4));
    ASSERT_EQ(0u, stream.doReadAtMost(&data, 5, &got));
    EXPECT_EQ(std::string(data, got), "6789a");
    ASSERT_TRUE(stream.rewindInput(0));
    unsigned long status = 1;
    EXPECT_EQ(readInSteps(stream, 3, true, &status), "0123456789abcdef");
    EXPECT_EQ(status, 0u);

    // Inside a chunked body a step back returns to the chunk's data.
    BufferedDuplexStream chunked(new ScriptedStream({"6\r\nabcdef\r\n0\r\n\r\n"}), 64, 16, true);
    chunkedOn(chunked);
    ASSERT_EQ(0u, chunked.doReadAtMost(&data, 4, &got));
    ASSERT_EQ(std::string(data, got), "abcd");
    // Stepping back by a count keeps chunked decoding on, unlike a rewind to the start. What is
    // left of the chunk must grow again from 2 to 4 bytes; otherwise the chunk would seem to end
    // after "cd", with "e" where its line end is due.
    ASSERT_TRUE(chunked.rewindInput(2));
    EXPECT_EQ(readInSteps(chunked, 64, true, &status), "cdef");
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(chunked.readFinished());
}
