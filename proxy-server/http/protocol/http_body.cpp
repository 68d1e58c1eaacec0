// Message bodies read through a peek stream.
#include "http/http_body.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "dvweb/PeekInChunkedStream.h"
#include "dvweb/PeekInStream.h"
#include "dvweb/thread_kept_block.h"
#include "http/http_message_options.h"
#include "webcore/dvw_memory.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// Size of the bounce buffer of zero-copy reads of length-bounded bodies.
constexpr size_t kBoundedChunk = 16384;
// Every bounded body of a request takes one; the thread keeps it after.
struct BoundedChunkTag;
using BoundedChunk = ThreadKeptBlock<BoundedChunkTag, kBoundedChunk>;

}  // namespace

static_assert(sizeof(PeekInStream) <= HTTPMsgBody::kPlainWrapperSpace && alignof(PeekInStream) <= 8,
              "a plain peek stream fits the body's own space");

HTTPMsgBody::HTTPMsgBody(uint8_t peekFlag) : peekFlag_(peekFlag) {}

HTTPMsgBody::~HTTPMsgBody() {
    dropWrapped();
    BoundedChunk::give(bounded_);
}

void HTTPMsgBody::dropWrapped() {
    if (ownsWrapper_ && wrapped_ != nullptr) {
        if (static_cast<void*>(wrapped_) == static_cast<void*>(plainWrapper_)) {
            wrapped_->~PeekInStream();
        } else {
            delete wrapped_;
        }
    }
    wrapped_ = nullptr;
    ownsWrapper_ = 0;
}

void HTTPMsgBody::setLength(uint8_t known, uint64_t contentLength) {
    lengthKnown_ = known;
    contentLength_ = known ? contentLength : 0;
}

void HTTPMsgBody::setStream(InByteStream* stream, bool own, uint8_t chunked) {
    dropWrapped();
    peekLimit_ = 0;
    if (peekFlag_) {
        const int32_t option = http_opt_request_body_max_read();
        const uint64_t maxRead = option > 0 ? static_cast<uint64_t>(option) : 0;
        peekLimit_ = lengthKnown_ && contentLength_ < maxRead ? contentLength_ : maxRead;
    }
    if (chunked) {
        wrapped_ = new PeekInChunkedStream(stream, own, peekLimit_);
    } else {
        wrapped_ = ::new (static_cast<void*>(plainWrapper_)) PeekInStream(stream, own, peekLimit_);
    }
    ownsWrapper_ = 1;
    bytesRead_ = 0;
    chunked_ = chunked == 1 ? 1 : 0;
    wrapped_->setOneRead(peekStreaming_ != 0);
}

void HTTPMsgBody::takeStreamFrom(HTTPMsgBody& other) {
    if (&other == this || wrapped_ == nullptr || wrapped_ != other.wrapped_ || !other.ownsWrapper_) return;
    if (static_cast<void*>(other.wrapped_) == static_cast<void*>(other.plainWrapper_)) {
        // Out of the other body's space, which goes with it; the stream
        // left there owns nothing and is never read again.
        PeekInStream* moved = other.wrapped_->moveToHeap();
        other.wrapped_->~PeekInStream();
        other.wrapped_ = moved;
        wrapped_ = moved;
    }
    other.ownsWrapper_ = 0;
    ownsWrapper_ = 1;
}

void HTTPMsgBody::clear() {
    dropWrapped();
    lengthKnown_ = 0;
    bytesRead_ = 0;
    contentLength_ = 0;
    chunked_ = 0;
    peekStreaming_ = 0;
    peekLimit_ = 0;
}

void HTTPMsgBody::copyFrom(const HTTPMsgBody& other) {
    if (&other == this) return;
    dropWrapped();
    wrapped_ = other.wrapped_;
    ownsWrapper_ = 0;
    lengthKnown_ = other.lengthKnown_;
    bytesRead_ = other.bytesRead_;
    contentLength_ = other.contentLength_;
    chunked_ = other.chunked_;
    peekStreaming_ = other.peekStreaming_;
    peekLimit_ = other.peekLimit_;
}

unsigned long HTTPMsgBody::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if (lengthKnown_ && bytesRead_ >= contentLength_) return 0;
    if (wrapped_ == nullptr) return QNFYT1055E;
    if (length == 0) return 0;
    if (lengthKnown_) length = static_cast<size_t>(std::min<uint64_t>(length, contentLength_ - bytesRead_));
    const unsigned long status = wrapped_->doRead(buffer, length, got);
    if (status != 0) return status;
    if (lengthKnown_ && *got == 0) return QNFWA1085E;
    bytesRead_ += *got;
    return 0;
}

unsigned long HTTPMsgBody::doRead(char** data, size_t* got) {
    *data = nullptr;
    *got = 0;
    if (lengthKnown_ && bytesRead_ >= contentLength_) return 0;
    if (wrapped_ == nullptr) return QNFYT1055E;
    if (!lengthKnown_) {
        // Chunked bodies stop at their last chunk and others run to the end
        // of the connection: whatever the stream hands out is body.
        const unsigned long status = wrapped_->doRead(data, got);
        if (status != 0) return status;
        bytesRead_ += *got;
        return 0;
    }
    // A stream's own buffer may already hold the next message of a
    // persistent connection: take at most the bytes that remain, from the
    // stream's buffer where it lends it, else copied into a bounce buffer.
    const uint64_t left = contentLength_ - bytesRead_;
    const size_t most = left < SIZE_MAX ? static_cast<size_t>(left) : SIZE_MAX;
    const unsigned long lent = wrapped_->doReadAtMost(data, most, got);
    if (lent != QNFWM0429E) {
        if (lent != 0) {
            *data = nullptr;
            *got = 0;
            return lent;
        }
        if (*got == 0) {
            *data = nullptr;
            return QNFWA1085E;
        }
        bytesRead_ += *got;
        return 0;
    }
    if (bounded_ == nullptr) bounded_ = static_cast<char*>(BoundedChunk::take());
    const unsigned long status = doRead(bounded_, kBoundedChunk, got);
    if (status != 0) return status;
    *data = bounded_;
    return 0;
}

bool HTTPMsgBody::rewindInput(int count) {
    if (bytesRead_ == 0) return true;
    if (wrapped_ == nullptr) return false;
    // "Back to the start" means the start of the body. The stream below may
    // hold the message head (or a whole connection) before it, so it is
    // always told how far to step back.
    const uint64_t back = count <= 0 ? bytesRead_ : std::min<uint64_t>(bytesRead_, static_cast<uint64_t>(count));
    if (back > static_cast<uint64_t>(INT32_MAX)) return false;
    if (!wrapped_->rewindInput(static_cast<int>(back))) return false;
    bytesRead_ -= back;
    return true;
}

unsigned long HTTPMsgBody::closeInput() {
    dropWrapped();
    return 0;
}

unsigned long HTTPMsgBody::IOCtlInput(IOCtlActions action, void* argument) {
    if (wrapped_ == nullptr) return QNFWM0429E;
    const unsigned long status = wrapped_->IOCtlInput(action, argument);
    return status == QNFWM0429E ? 0 : status;
}

unsigned long HTTPMsgBody::getIOCtlInput(IOCtlActions action, void** result) {
    *result = nullptr;
    if (wrapped_ == nullptr) return QNFWM0429E;
    const unsigned long status = wrapped_->getIOCtlInput(action, result);
    return status == QNFWM0429E ? 0 : status;
}

unsigned long HTTPMsgBody::getBufferedData(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if (wrapped_ == nullptr) return 0;
    return wrapped_->getBufferedData(buffer, length, got);
}

uint8_t HTTPMsgBody::completeAfterPeek(size_t peeked) {
    if (lengthKnown_) return peeked == contentLength_ ? 1 : 0;
    if (chunked_) return wrapped_->completeStreamInBuffer() ? 1 : 0;
    // Without a known end the buffer holds everything only when the
    // connection ended before the peek limit was reached.
    return peeked != peekLimit_ ? 1 : 0;
}

unsigned long HTTPMsgBody::peekBody(const char** data, size_t* length, uint8_t* complete) {
    *data = "";
    *length = 0;
    *complete = 0;
    if (wrapped_ == nullptr) return QNFYT1055E;
    const unsigned long status = wrapped_->peekFirstBytes(data, length);
    if (status != 0) return status;
    *complete = completeAfterPeek(*length);
    return 0;
}

unsigned long HTTPMsgBody::peekDechunkedBody(const char** data, size_t* length, uint8_t* complete) {
    *data = "";
    *length = 0;
    *complete = 0;
    if (wrapped_ == nullptr) return QNFYT1055E;
    void* result = nullptr;
    unsigned char* decoding = nullptr;
    if (wrapped_->getIOCtlInput(IOCtlChunkedInput, &result) == 0 && result != nullptr)
        decoding = static_cast<unsigned char*>(result);
    const bool toggle = decoding != nullptr && *decoding == 0;
    if (toggle) {
        unsigned char on = 1;
        wrapped_->IOCtlInput(IOCtlChunkedInput, &on);
    }
    unsigned long status = wrapped_->peekFirstBytes(data, length);
    if (status == 0) *complete = completeAfterPeek(*length);
    if (toggle) {
        unsigned char off = 0;
        wrapped_->IOCtlInput(IOCtlChunkedInput, &off);
    }
    return status;
}

unsigned long HTTPMsgBody::prefetch(uint8_t* complete) {
    *complete = 0;
    if (wrapped_ == nullptr) return 0;
    if (lengthKnown_ && contentLength_ == 0) {
        *complete = 1;
        return 0;
    }
    const char* data = nullptr;
    size_t length = 0;
    // A chunked body is peeked decoded (when it is read decoded), so that a
    // framing error anywhere in the peeked bytes shows now.
    const unsigned long status = chunked_ ? peekDechunkedBody(&data, &length, complete)
                                          : peekBody(&data, &length, complete);
    if (status == QNFWA1120E) return status;
    if (status != 0) return QNFWA1972E;
    if (*complete) return 0;
    // The sender's data ended before the body did.
    return wrapped_->peekMetEnd() ? QNFWA1972E : 0;
}

void HTTPMsgBody::setPeekStreaming(uint8_t flag) {
    peekStreaming_ = flag;
    if (wrapped_ != nullptr) wrapped_->setOneRead(flag != 0);
}

void HTTPMsgBody::deleteRealStream(uint8_t flag) {
    if (wrapped_ != nullptr) ownsWrapper_ = flag ? 1 : 0;
}

uint8_t HTTPMsgBody::willDeleteRealStream() const {
    return wrapped_ != nullptr ? ownsWrapper_ : 0;
}

void HTTPMsgBody::deleteStream(uint8_t flag) {
    if (wrapped_ != nullptr) wrapped_->deleteStream(flag != 0);
}

uint8_t HTTPMsgBody::willDeleteStream() const {
    return wrapped_ != nullptr && wrapped_->willDeleteStream() ? 1 : 0;
}
