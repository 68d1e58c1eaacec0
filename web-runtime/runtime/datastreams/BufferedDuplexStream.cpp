/*
 * Buffers both directions in front of an inner stream and can remove chunked framing from the
 * input. Reads go through populateReadBuffer, which has getNextChunk read the next size line when
 * a chunk is used up; readable() then keeps the caller inside the chunk. Small writes collect in
 * writeBuffer_ until it is full, flushed, or overtaken by a large write. readCount_ and
 * writeCount_ decide whether a full rewind stays in the buffer or goes to the inner stream. After
 * closeStream the inner pointer is null and reads and writes are refused.
 */
#include "dvweb/BufferedDuplexStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dvweb/ChunkFraming.h"
#include "dvweb/StreamBufferCache.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

// Shared by all streams. When set, input that ends right after the line closing a chunk's data
// counts as complete.
bool BufferedDuplexStream::ignoreMissingLastChunk_ = false;

namespace {
constexpr uint64_t kDefaultBufferSize = 4096;

// With a size of 0 no byte could pass through the buffer. The corrected size is also the one
// stored, so the destructor gives each buffer back with the size it was taken with.
uint64_t atLeastOne(uint64_t size) {
    return size > 0 ? size : 1;
}
}  // namespace

BufferedDuplexStream::BufferedDuplexStream(DuplexByteStream* inner, uint64_t readSize,
                                           uint64_t writeSize, bool owns)
    : inner_(inner),
      readBuffer_(stream_buffer_cache::take(atLeastOne(readSize))),
      writeBuffer_(stream_buffer_cache::take(atLeastOne(writeSize))),
      readSize_(atLeastOne(readSize)),
      writeSize_(atLeastOne(writeSize)),
      ownsInner_(owns) {}

BufferedDuplexStream::BufferedDuplexStream(DuplexByteStream* inner, bool owns)
    : BufferedDuplexStream(inner, kDefaultBufferSize, kDefaultBufferSize, owns) {}

BufferedDuplexStream::~BufferedDuplexStream() {
    // Must come before the buffers are given back, because closing still flushes writeBuffer_.
    if (inner_ != nullptr) closeStream();
    stream_buffer_cache::give(readBuffer_, readSize_);
    stream_buffer_cache::give(writeBuffer_, writeSize_);
}

// With 500 unread bytes and 120 left in the chunk the answer is 120; the other 380 are framing or
// later chunks.
uint64_t BufferedDuplexStream::readable() const {
    uint64_t n = readFill_ - readPosition_;
    if (chunked_ && chunkRemaining_ < n) n = chunkRemaining_;
    return n;
}

// Makes sure there is something to hand out, if the input has more. It returns 0 at the end of
// input too, so callers recognise the end by readable() being 0.
unsigned long BufferedDuplexStream::populateReadBuffer() {
    if (chunked_ && chunkRemaining_ == 0) {
        unsigned long status = getNextChunk();
        if (status != 0) {
            // Where the next message starts is no longer known.
            setReusable(false);
            return status;
        }
    }
    // The read below overwrites the buffer from its start, so it may only happen when every byte
    // has been consumed.
    if (readPosition_ < readFill_ || endOfInput_) return 0;
    uint64_t want = readSize_;
    // With 100 bytes left in the chunk only 100 are requested, and what follows the chunk stays in
    // the inner stream.
    if (chunked_ && chunkRemaining_ < want) want = chunkRemaining_;
    if (want == 0) return 0;  // after the last chunk nothing more belongs to the body
    size_t got = 0;
    unsigned long status = inner_->doRead(readBuffer_, want, &got);
    readPosition_ = 0;
    if (status != 0) {
        readFill_ = 0;
        // A failed read ends the input for good; later calls do not try the inner stream again.
        endOfInput_ = true;
        setReusable(false);
        return status;
    }
    ++readCount_;
    readFill_ = got;
    if (got == 0) {
        endOfInput_ = true;
        setReusable(false);  // the peer closed its side
    }
    return 0;
}

unsigned long BufferedDuplexStream::getNextChunk() {
    if (lastChunkSeen_) return 0;
    // Every chunk but the first is preceded by the line end that closes the data before it.
    bool expectDataEnd = !firstChunk_;
    firstChunk_ = false;
    bool lastLineWasDataEnd = false;
    while (chunkRemaining_ == 0 && !(readPosition_ == readFill_ && endOfInput_)) {
        char* start = readBuffer_ + readPosition_;
        const size_t unread = readFill_ - readPosition_;
        auto* lf = static_cast<char*>(memchr(start, '\n', unread));
        if (lf != nullptr) {
            const size_t length = static_cast<size_t>(lf - start);
            // Steps over the line including its line feed.
            readPosition_ += length + 1;
            if (expectDataEnd) {
                if (!ChunkFraming::isDataEndLine(start, length)) return QNFYT1055E;
                expectDataEnd = false;
                lastLineWasDataEnd = true;
                continue;
            }
            uint64_t size = 0;
            if (!ChunkFraming::parseSizeLine(start, length, &size)) return QNFYT1055E;
            lastLineWasDataEnd = false;
            if (size == 0) {
                // Set before the trailer is read, so that a further call returns at once and does
                // not take the next message for a chunk.
                lastChunkSeen_ = true;
                endOfInput_ = true;
                const unsigned long trailer = drainTrailer();
                if (trailer != 0) setReusable(false);
                return trailer;
            }
            chunkRemaining_ = size;
            continue;
        }
        // Refuse a line that is already wrong instead of waiting for its end.
        if (unread > 0) {
            // Where a data end is due, only a lone carriage return may wait for more input; any
            // other unfinished start is refused.
            if (expectDataEnd ? (start[0] != '\r' || unread > 1)
                              : !ChunkFraming::sizeLinePrefixValid(start, unread))
                return QNFYT1055E;
        }
        if (endOfInput_) return QNFYT1055E;
        // No room is left behind the unfinished line, so it is moved to the front to let the rest
        // be read after it.
        if (readFill_ == readSize_) {
            if (readPosition_ == 0) return QNFYT1055E;  // the line does not fit the buffer
            memmove(readBuffer_, start, unread);
            readFill_ = unread;
            readPosition_ = 0;
            // The move gives up the bytes before the line, so the count is pushed above 1 and
            // rewindInput no longer relies on the buffer alone.
            readCount_ += 2;
        }
        size_t got = 0;
        // Appends behind the unread bytes, so a line split over several reads comes together in
        // the buffer.
        unsigned long status = inner_->doRead(readBuffer_ + readFill_, readSize_ - readFill_, &got);
        if (status != 0) {
            endOfInput_ = true;
            return status;
        }
        if (got == 0) {
            endOfInput_ = true;
            // Tolerated only with nothing unread and the data end just seen; a partial size line
            // is still an error.
            if (ignoreMissingLastChunk_ && readPosition_ == readFill_ && lastLineWasDataEnd)
                return 0;
            return QNFYT1055E;
        }
        readFill_ += got;
    }
    return 0;
}

unsigned long BufferedDuplexStream::drainTrailer() {
    // Trailer lines are checked and thrown away up to the empty line that
    // ends the message, by the same rule as the peek stream's, so the two
    // never disagree about where the next message starts.
    ChunkFraming::TrailerReader trailer;
    for (;;) {
        while (readPosition_ < readFill_) {
            // The position advances one byte at a time, so bytes after the final empty line stay
            // unread for the next message.
            const ChunkFraming::Step step = trailer.feed(readBuffer_[readPosition_++]);
            if (step == ChunkFraming::Step::bad) return QNFYT1055E;
            if (step == ChunkFraming::Step::done) return 0;
        }
        size_t got = 0;
        unsigned long status = inner_->doRead(readBuffer_, readSize_, &got);
        readPosition_ = 0;
        readFill_ = 0;
        ++readCount_;
        if (status != 0) return status;
        if (got == 0) {
            endOfInput_ = true;  // a missing final empty line is tolerated
            setReusable(false);  // ... but the connection is over
            return 0;
        }
        readFill_ = got;
    }
}

// Status 0 with *got at 0 means the end of the body. One call hands out no more than what is
// buffered, so a short count is normal.
unsigned long BufferedDuplexStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if (inner_ == nullptr) return QNFWM0429E;
    unsigned long status = populateReadBuffer();
    if (status != 0) return status;
    // A connection that ends inside a chunk's data cut the body short.
    if (chunked_ && chunkRemaining_ > 0 && readPosition_ == readFill_ && endOfInput_)
        return QNFYT1055E;
    uint64_t n = readable();
    if (n > length) n = length;
    memcpy(buffer, readBuffer_ + readPosition_, n);
    readPosition_ += n;
    // Kept in step with the position, since reaching 0 is what makes the next read look for a size
    // line.
    if (chunked_) chunkRemaining_ -= n;
    *got = static_cast<size_t>(n);
    return 0;
}

unsigned long BufferedDuplexStream::doRead(char** data, size_t* got) {
    // Only readable() limits the amount here.
    return doReadAtMost(data, SIZE_MAX, got);
}

// Gives a pointer into readBuffer_ instead of copying, valid only until a later read refills or
// shifts the buffer.
unsigned long BufferedDuplexStream::doReadAtMost(char** data, size_t most, size_t* got) {
    *got = 0;
    *data = nullptr;
    if (inner_ == nullptr) return QNFWM0429E;
    unsigned long status = populateReadBuffer();
    if (status != 0) return status;
    if (chunked_ && chunkRemaining_ > 0 && readPosition_ == readFill_ && endOfInput_)
        return QNFYT1055E;
    // The buffer is consumed exactly as a copying read of `most` bytes
    // consumes it, so stepping back and chunk accounting stay the same.
    uint64_t n = readable();
    if (n > most) n = most;
    *data = readBuffer_ + readPosition_;
    readPosition_ += n;
    if (chunked_) chunkRemaining_ -= n;
    *got = static_cast<size_t>(n);
    return 0;
}

// A positive count steps back inside the buffer, while 0 rewinds the whole stream. From position
// 10 a count of 4 leads to 6 and returns true; a count of 20 goes back to 0 but returns false.
bool BufferedDuplexStream::rewindInput(int count) {
    if (count != 0) {
        if (count < 0) return false;
        uint64_t step = static_cast<uint64_t>(count);
        // Only the bytes still in the buffer can be stepped over again.
        const bool inRange = step <= readPosition_;
        if (!inRange) step = readPosition_;
        readPosition_ -= step;
        // The bytes stepped over count as part of the chunk again.
        if (chunked_) chunkRemaining_ += step;
        return inRange;
    }
    // A full rewind also ends chunked mode; a caller that needs it has to switch it on again
    // through IOCtlInput.
    chunked_ = false;
    chunkRemaining_ = 0;
    lastChunkSeen_ = false;
    firstChunk_ = true;
    readPosition_ = 0;
    // After at most one counted fill, moving the position back is enough.
    if (readCount_ <= 1) return true;
    if (inner_ == nullptr || !inner_->rewindInput(0)) return false;
    readCount_ = 0;
    endOfInput_ = false;
    readFill_ = 0;  // what the buffer held is not the start of the stream
    return true;
}

unsigned long BufferedDuplexStream::closeInput() {
    // The flag makes a second close do nothing. An inner stream that is not owned stays open.
    if (!inputOpen_) return 0;
    inputOpen_ = false;
    if (ownsInner_ && inner_ != nullptr) return inner_->closeInput();
    return 0;
}

unsigned long BufferedDuplexStream::IOCtlInput(IOCtlActions action, void* argument) {
    if (action != IOCtlChunkedInput || argument == nullptr) return QNFWM0429E;
    // The argument points to one byte, where nonzero turns chunked reading on. Bytes already
    // buffered are kept and are then read as framing, beginning with a size line.
    chunked_ = *static_cast<const unsigned char*>(argument) != 0;
    firstChunk_ = true;
    chunkRemaining_ = 0;
    lastChunkSeen_ = false;
    return 0;
}

// After the last chunk the body is finished even if the buffer still holds bytes of a following
// message.
bool BufferedDuplexStream::readFinished() {
    return (readPosition_ == readFill_ && endOfInput_) || (chunked_ && lastChunkSeen_);
}

// Looks ahead without consuming. It ignores the chunk limit, so in chunked mode the bytes include
// framing. When the buffer has too few, the inner stream's own buffered bytes follow.
unsigned long BufferedDuplexStream::getBufferedData(char* buffer, size_t length, size_t* got) {
    uint64_t n = readFill_ - readPosition_;
    if (n > length) n = length;
    memcpy(buffer, readBuffer_ + readPosition_, n);
    size_t more = 0;
    if (n < length && inner_ != nullptr) inner_->getBufferedData(buffer + n, length - n, &more);
    *got = static_cast<size_t>(n) + more;
    return 0;
}

// Forgets unread input and unsent output alike, without touching the inner stream or the open
// flags.
unsigned long BufferedDuplexStream::reset() {
    readPosition_ = 0;
    writeFill_ = 0;
    readFill_ = 0;
    readCount_ = 0;
    writeCount_ = 0;
    chunkRemaining_ = 0;
    chunked_ = false;
    endOfInput_ = false;
    lastChunkSeen_ = false;
    firstChunk_ = true;
    return 0;
}

// The output is flushed while the inner stream still exists, and only an owned one is closed and
// deleted. Every step runs despite earlier errors, and the last error is returned.
unsigned long BufferedDuplexStream::closeStream() {
    if (inner_ == nullptr) return 0;
    unsigned long status = 0;
    unsigned long step = closeInput();
    if (step != 0) status = step;
    step = closeOutput();
    if (step != 0) status = step;
    if (ownsInner_) {
        step = inner_->closeStream();
        if (step != 0) status = step;
        delete inner_;
    }
    inner_ = nullptr;
    return status;
}

unsigned long BufferedDuplexStream::writePending() {
    if (writeFill_ == 0) return 0;
    unsigned long status = inner_->doWrite(writeBuffer_, writeFill_);
    // Counted even on failure, since part of the data may have left and a rewind must then ask the
    // inner stream.
    ++writeCount_;
    if (status == 0) writeFill_ = 0;
    return status;
}

// May take less than offered. With 4000 of 4096 bytes filled, a write of 200 takes 96 and sends
// the full buffer; the caller has to offer the other 104 again.
unsigned long BufferedDuplexStream::doWrite(const char* data, size_t length, size_t* taken) {
    *taken = 0;
    if (inner_ == nullptr) return QNFWM0429E;
    if (length > 0 && length < writeSize_) {
        const uint64_t room = writeSize_ - writeFill_;
        const size_t n = length < room ? length : static_cast<size_t>(room);
        memcpy(writeBuffer_ + writeFill_, data, n);
        writeFill_ += n;
        *taken = n;
        if (writeFill_ == writeSize_) {
            unsigned long status = inner_->doWrite(writeBuffer_, writeFill_);
            writeFill_ = 0;
            ++writeCount_;
            return status;
        }
        return 0;
    }
    // Large writes skip the buffer, so what is pending has to go first to keep the order. An empty
    // write takes this way too.
    unsigned long status = writePending();
    if (status != 0) return status;
    size_t direct = 0;
    status = inner_->doWrite(data, length, &direct);
    if (status == 0 && length > 0) ++writeCount_;
    *taken = direct;
    return status;
}

// For bytes the caller has already placed in writeBuffer_ behind writeFill_; only the count is
// updated here. The length must fit the room left there.
unsigned long BufferedDuplexStream::commitOutput(size_t length) {
    if (length == 0) return 0;
    if (inner_ == nullptr) return QNFWM0429E;
    writeFill_ += length;
    if (writeFill_ < writeSize_) return 0;
    const unsigned long status = inner_->doWrite(writeBuffer_, writeFill_);
    writeFill_ = 0;
    ++writeCount_;
    return status;
}

bool BufferedDuplexStream::rewindOutput() {
    // Nothing has gone to the inner stream yet, so dropping the buffer undoes all output.
    if (writeCount_ == 0) {
        writeFill_ = 0;
        return true;
    }
    if (inner_ == nullptr || !inner_->rewindOutput()) return false;
    writeFill_ = 0;
    writeCount_ = 0;
    return true;
}

unsigned long BufferedDuplexStream::flushOutput() {
    if (inner_ == nullptr) return 0;
    unsigned long status = writePending();
    if (status != 0) return status;
    return inner_->flushOutput();
}

unsigned long BufferedDuplexStream::IOCtlOutput(IOCtlActions action, void* argument) {
    if (action != IOCtlAnswerBuffering || inner_ == nullptr) return DuplexByteStream::IOCtlOutput(action, argument);
    // Bytes written before the switch must reach the inner stream before its buffering changes.
    // The switch is passed on even if that write failed, and the earlier error is the one
    // returned.
    const unsigned long status = writePending();
    const unsigned long inner = inner_->IOCtlOutput(action, argument);
    return status != 0 ? status : inner;
}

unsigned long BufferedDuplexStream::closeOutput() {
    if (!outputOpen_) return 0;
    outputOpen_ = false;
    // Flushes even when the inner stream is not owned and therefore stays open.
    unsigned long status = flushOutput();
    if (ownsInner_ && inner_ != nullptr) {
        unsigned long inner = inner_->closeOutput();
        if (inner != 0) status = inner;
    }
    return status;
}

bool BufferedDuplexStream::peerHasClosed() {
    // Unread bytes, an ended input or a missing inner stream also give true; the inner stream is
    // asked only when none of these holds.
    if (inner_ == nullptr || endOfInput_ || readPosition_ < readFill_) return true;
    return inner_->peerHasClosed();
}
