// In-memory streams, the whole-buffer helpers and the line tokenizer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/BufferInStream.h"
#include "dvweb/BufferStream.h"
#include "dvweb/EmptyStream.h"
#include "dvweb/StreamTokenizer.h"
#include "streams_test_support.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// Drives the in-memory streams and the helpers built on them with fixed texts and checks bytes,
// positions and statuses. The capacity cases feed a list of writes to a BufferStream and read
// everything back through drain; the other tests build their stream directly. ScriptedStream
// stands in where a test needs a failing read or a source that refuses zero-copy reads, and as a
// sink it records each write separately.
struct CapacityCase {
    std::vector<size_t> writes;
    uint64_t capacity;
};

class BufferStreamCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(BufferStreamCapacity, GrowsByOneStepOrByTheWrite) {
    BufferStream stream;
    std::string all;
    for (size_t n : GetParam().writes) {
        // The letter depends on the offset, so a piece copied to the wrong place shows up: after
        // 4000 bytes the next piece is made of 'w' (4000 % 26 = 22).
        std::string piece(n, static_cast<char>('a' + all.size() % 26));
        size_t taken = 0;
        ASSERT_EQ(0u, stream.doWrite(piece.data(), piece.size(), &taken));
        EXPECT_EQ(n, taken);
        all += piece;
    }
    EXPECT_EQ(GetParam().capacity, stream.capacity());
    std::string read;
    EXPECT_EQ(0u, drain(stream, &read, 1000));
    EXPECT_EQ(all, read);
    EXPECT_TRUE(stream.readFinished());
}

// Capacity goes up by one step of 4096 if the write then fits, otherwise by the length of the
// write: 5000 fits in 8192, but 10000 does not, giving 4096 + 10000 = 14096. Likewise 9000 after
// 4000 gives 4096 + 9000 = 13096.
INSTANTIATE_TEST_SUITE_P(Writes, BufferStreamCapacity,
                         ::testing::Values(CapacityCase{{100}, 4096}, CapacityCase{{4096}, 4096},
                                           CapacityCase{{5000}, 8192}, CapacityCase{{10000}, 14096},
                                           CapacityCase{{4000, 200}, 8192},
                                           CapacityCase{{4000, 9000}, 13096}));

TEST(BufferStream, ZeroLengthWriteLeavesTakenAlone) {
    BufferStream stream;
    size_t taken = 77;
    // An empty write succeeds without storing a count, so a caller that reads taken afterwards
    // must have set it beforehand.
    EXPECT_EQ(0u, stream.doWrite("x", 0, &taken));
    EXPECT_EQ(77u, taken);
    EXPECT_EQ(0u, stream.dataLength());
}

TEST(BufferStream, RewindOutputOnlyBeforeReading) {
    BufferStream stream;
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("hello", 5));
    EXPECT_TRUE(stream.rewindOutput());
    EXPECT_EQ(0u, stream.dataLength());
    ASSERT_EQ(0u, stream.OutByteStream::doWrite("world", 5));
    char c;
    ASSERT_EQ(0u, stream.InByteStream::doRead(&c, 1));
    EXPECT_FALSE(stream.rewindOutput());
    // The refused rewind drops nothing, and dataLength still counts the byte already read.
    EXPECT_EQ(5u, stream.dataLength());
}

TEST(BufferInStream, ReadsRewindsAndPeeks) {
    char text[] = "0123456789";
    BufferInStream in(text, 10, false);
    char buf[4];
    size_t got = 0;
    ASSERT_EQ(0u, in.doRead(buf, 4, &got));
    EXPECT_EQ("0123", std::string(buf, got));
    // A non-zero count steps back from the current position: 4 - 2 = 2, so the peek starts at "2".
    // A count of 0, used below, goes back to the very start.
    EXPECT_TRUE(in.rewindInput(2));
    char peek[3];
    ASSERT_EQ(0u, in.getBufferedData(peek, 3, &got));
    EXPECT_EQ("234", std::string(peek, got));
    char* data = nullptr;
    // The zero-copy read hands out all that is left in one go. It starts at "2" again because
    // getBufferedData did not consume what it returned.
    ASSERT_EQ(0u, in.doRead(&data, &got));
    EXPECT_EQ("23456789", std::string(data, got));
    EXPECT_TRUE(in.readFinished());
    EXPECT_TRUE(in.rewindInput(0));
    ASSERT_EQ(0u, in.doRead(buf, 4, &got));
    EXPECT_EQ("0123", std::string(buf, got));
}

// Stepping back further than was read must not move before the data.
TEST(BufferInStream, RewindBeyondConsumedStopsAtTheStart) {
    char text[] = "abcdef";
    BufferInStream in(text, 6, false);
    char buf[2];
    ASSERT_EQ(0u, in.InByteStream::doRead(buf, 2));
    // Only 2 bytes were read, so 5 is refused; the position still moves to the start, which is why
    // "ab" comes next. False therefore does not mean that nothing moved.
    EXPECT_FALSE(in.rewindInput(5));
    size_t got = 0;
    ASSERT_EQ(0u, in.doRead(buf, 2, &got));
    EXPECT_EQ("ab", std::string(buf, got));

    BufferStream pipe;
    ASSERT_EQ(0u, pipe.OutByteStream::doWrite("xyz", 3));
    ASSERT_EQ(0u, pipe.InByteStream::doRead(buf, 1));
    EXPECT_FALSE(pipe.rewindInput(1000));
    ASSERT_EQ(0u, pipe.doRead(buf, 2, &got));
    EXPECT_EQ("xy", std::string(buf, got));
}

TEST(BufferInStream, CopyOwnsItsDataAndKeepsThePosition) {
    char* text = strdup("copy me");
    auto* original = new BufferInStream(text, 7, true);
    char buf[5];
    ASSERT_EQ(0u, original->InByteStream::doRead(buf, 5));
    // Five of the seven bytes are consumed here, so the copy must begin at "me", from storage that
    // outlives the original.
    BufferInStream copy(original);
    delete original;  // frees the original's bytes
    std::string rest;
    EXPECT_EQ(0u, drain(copy, &rest));
    EXPECT_EQ("me", rest);
}

TEST(ReadExactly, EndOfDataBeforeTheLengthIsAnError) {
    char text[] = "short";
    BufferInStream in(text, 5, false);
    char buf[10];
    // The two-argument read wants the exact length and treats an early end as an error, unlike the
    // three-argument form, which reports a short count.
    EXPECT_EQ(QNFYT0172E, in.InByteStream::doRead(buf, 10));
    EXPECT_EQ(0u, in.InByteStream::doRead(buf, 0));
}

TEST(ReadExactly, ReadErrorsPassThrough) {
    ScriptedStream in({"ab"});
    in.failAtEnd = 0x1234;
    char buf[4];
    // "ab" fills half the request and the second read fails; that status must come back, not the
    // one for an early end.
    EXPECT_EQ(0x1234u, in.InByteStream::doRead(buf, 4));
}

TEST(EmptyStream, ReadsNothingAndSwallowsWrites) {
    EmptyStream empty;
    char buf[4];
    size_t got = 9;
    EXPECT_EQ(0u, empty.doRead(buf, 4, &got));
    EXPECT_EQ(0u, got);
    char* data = nullptr;
    EXPECT_EQ(QNFWM0429E, empty.doRead(&data, &got));
    EXPECT_EQ(0u, empty.OutByteStream::doWrite("12345", 5));
    // Discarded bytes are still counted.
    EXPECT_EQ(5u, empty.totalWritten());
    EXPECT_TRUE(empty.rewindInput(3));
    EXPECT_TRUE(empty.rewindOutput());
}

TEST(StreamCopy, EmptyInputWritesNothing) {
    EmptyStream empty;
    ScriptedStream out;
    // The first read already reports the end, so not even a flush marker is written.
    EXPECT_EQ(0u, out.OutByteStream::doWrite(&empty, true));
    EXPECT_TRUE(out.writes.empty());
}

// A source without zero-copy reads goes through the scratch buffer in
// 4096-byte pieces; flushEach adds a flush marker after each.
TEST(StreamCopy, CopiesThroughScratchWithFlushMarkers) {
    std::string big(5000, 'q');
    ScriptedStream in({big});
    ScriptedStream out;
    ASSERT_EQ(0u, out.OutByteStream::doWrite(&in, true));
    ASSERT_EQ(4u, out.writes.size());
    EXPECT_EQ(4096u, out.writes[0].size());
    EXPECT_EQ(0u, out.writes[1].size());
    EXPECT_EQ(904u, out.writes[2].size());
    EXPECT_EQ(0u, out.writes[3].size());
}

TEST(StreamCopy, UsesZeroCopyReadsWhenOffered) {
    char text[] = "zero-copy";
    BufferInStream in(text, 9, false);
    BufferStream out;
    ASSERT_EQ(0u, out.OutByteStream::doWrite(&in, false));
    std::string copied;
    drain(out, &copied);
    EXPECT_EQ("zero-copy", copied);
}

TEST(StreamTokenizer, SplitsLinesDroppingCRAndEmptyLines) {
    char text[] = "first\r\n\r\n\nsecond line\nlast";
    BufferInStream in(text, strlen(text), false);
    StreamTokenizer tokens(&in);
    std::vector<std::string> seen;
    while (tokens.nextToken()) seen.push_back(tokens.token().str());
    // "last" has no line end and still counts as a token.
    EXPECT_EQ((std::vector<std::string>{"first", "second line", "last"}), seen);
    EXPECT_FALSE(tokens.nextToken());
}

TEST(StreamTokenizer, ReadErrorEndsWithWhatWasCollected) {
    ScriptedStream in({"abc"});
    in.failAtEnd = 0x99;
    StreamTokenizer tokens(&in);
    // The failed read acts like the end of the data: the unfinished line is delivered first, and
    // the next call returns false.
    EXPECT_TRUE(tokens.nextToken());
    EXPECT_EQ("abc", tokens.token().str());
    EXPECT_FALSE(tokens.nextToken());
}

}  // namespace
