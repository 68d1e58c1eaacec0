/*
 * Lets a caller look at the first bytes of a stream, up to maxPeek_, and still read them
 * afterwards. fillPeekBuf pulls them from inner_ into peekBuffer_ on first need, and peekReader_
 * serves reads from that buffer until it is finished. The read that finds it finished sets
 * peekConsumed_ and goes on to inner_. Subclasses steer the filling through
 * completeStreamInBuffer, nextPeekMaxLen and peekBroken.
 */
#include "dvweb/PeekInStream.h"

#include <cstdlib>

#include "dvweb/BufferInStream.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

PeekInStream::PeekInStream(InByteStream* inner, bool ownsInner, uint64_t maxPeek)
    : inner_(inner), ownsInner_(ownsInner), peekCount_(maxPeek), maxPeek_(maxPeek) {}

PeekInStream::~PeekInStream() {
    if (ownsInner_) delete inner_;
    // The reader was built over peekBuffer_, so it goes before the buffer is freed.
    delete peekReader_;
    free(peekBuffer_);
}

PeekInStream* PeekInStream::moveToHeap() {
    auto* moved = new PeekInStream(inner_, ownsInner_, maxPeek_);
    moved->peekCount_ = peekCount_;
    moved->peekConsumed_ = peekConsumed_;
    // The buffer stays at its address and only changes owner, so the reader built over it can move
    // along as it is.
    moved->peekReader_ = peekReader_;
    moved->peekBuffer_ = peekBuffer_;
    moved->peekFill_ = peekFill_;
    moved->oneRead_ = oneRead_;
    moved->peekMetEnd_ = peekMetEnd_;
    // Ownership has passed to the new object, which the caller must delete; without these resets
    // both destructors would free the same memory.
    ownsInner_ = false;
    peekReader_ = nullptr;
    peekBuffer_ = nullptr;
    return moved;
}

bool PeekInStream::completeStreamInBuffer() {
    return false;
}

uint64_t PeekInStream::nextPeekMaxLen() {
    return maxPeek_;
}

bool PeekInStream::peekBroken() {
    return false;
}

unsigned long PeekInStream::fillPeekBuf() {
    // An existing reader means the buffer has been filled, which happens once; later calls return
    // at once.
    if (!peeking() || peekReader_ != nullptr) return 0;
    peekBuffer_ = static_cast<char*>(malloc(maxPeek_));
    if (peekBuffer_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    peekFill_ = 0;
    while (peekFill_ < maxPeek_ && !completeStreamInBuffer() && !peekBroken()) {
        uint64_t want = nextPeekMaxLen();
        // With a maximum of 8192 and 8000 bytes held, a limit of 8192 is cut to 192, the room left
        // in the buffer.
        if (want > maxPeek_ - peekFill_) want = maxPeek_ - peekFill_;
        size_t got = 0;
        unsigned long status = inner_->doRead(peekBuffer_ + peekFill_, want, &got);
        if (status != 0) {
            // A failed read drops what was gathered so far. peekReader_ is still null, so the next
            // call starts filling again.
            free(peekBuffer_);
            peekBuffer_ = nullptr;
            peekFill_ = 0;
            return status;
        }
        if (got == 0) {
            peekMetEnd_ = true;
            break;
        }
        peekFill_ += got;
        // One successful read is enough in this mode, so the caller does not wait for bytes that
        // have yet to arrive.
        if (oneRead_) break;
    }
    // From here on peekCount_ is the number of bytes really held, no longer the maximum set by the
    // constructor.
    peekCount_ = peekFill_;
    peekReader_ = new BufferInStream(peekBuffer_, peekFill_, false);
    return 0;
}

unsigned long PeekInStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    if (peeking()) {
        unsigned long status = fillPeekBuf();
        if (status != 0) return status;
        // One call takes from the buffer or from inner_, never from both, so a read at the
        // boundary can come back short.
        if (!peekReader_->readFinished()) return peekReader_->doRead(buffer, length, got);
        peekConsumed_ = true;
    }
    if (inner_ == nullptr) return QNFWM0429E;
    return inner_->doRead(buffer, length, got);
}

unsigned long PeekInStream::doRead(char** data, size_t* got) {
    *got = 0;
    *data = nullptr;
    if (peeking()) {
        unsigned long status = fillPeekBuf();
        if (status != 0) return status;
        if (!peekReader_->readFinished()) return peekReader_->doRead(data, got);
        peekConsumed_ = true;
    }
    if (inner_ == nullptr) return QNFWM0429E;
    return inner_->doRead(data, got);
}

unsigned long PeekInStream::doReadAtMost(char** data, size_t most, size_t* got) {
    *got = 0;
    *data = nullptr;
    if (peeking()) {
        unsigned long status = fillPeekBuf();
        if (status != 0) return status;
        // Bytes still in the peek buffer are handed out by copying reads.
        if (!peekReader_->readFinished()) return QNFWM0429E;
        peekConsumed_ = true;
    }
    if (inner_ == nullptr) return QNFWM0429E;
    return inner_->doReadAtMost(data, most, got);
}

// Leaves the read position alone. The bytes still belong to the stream, so the caller must not
// free them or use them after it is destroyed; outside peeking the result is empty with status 0.
unsigned long PeekInStream::peekFirstBytes(const char** data, size_t* length) {
    if (!peeking()) {
        *data = "";
        *length = 0;
        return 0;
    }
    unsigned long status = fillPeekBuf();
    if (status != 0) {
        *data = "";
        *length = 0;
        return status;
    }
    *data = peekBuffer_ != nullptr ? peekBuffer_ : "";
    *length = static_cast<size_t>(peekCount_);
    return 0;
}

bool PeekInStream::rewindInput(int count) {
    if (!peeking()) return inner_ != nullptr && inner_->rewindInput(count);
    // Reading has moved on to inner_, so replaying the buffer could no longer restore the original
    // order of bytes.
    if (peekConsumed_) return false;
    if (peekReader_ == nullptr) return true;  // nothing read yet: already at the start
    return peekReader_->rewindInput(count);
}

unsigned long PeekInStream::IOCtlInput(IOCtlActions action, void* argument) {
    if (inner_ == nullptr) return QNFWM0429E;
    return inner_->IOCtlInput(action, argument);
}

unsigned long PeekInStream::getIOCtlInput(IOCtlActions action, void** result) {
    if (inner_ == nullptr) return QNFWM0429E;
    return inner_->getIOCtlInput(action, result);
}

unsigned long PeekInStream::getBufferedData(char* buffer, size_t length, size_t* got) {
    size_t n = 0;
    // The peek buffer comes first because its bytes precede those in inner_. If it gives 30 of
    // 100, inner_ may fill the other 70 from buffer + 30; the statuses of both calls are ignored.
    if (peekReader_ != nullptr) peekReader_->getBufferedData(buffer, length, &n);
    size_t more = 0;
    if (n < length && inner_ != nullptr) inner_->getBufferedData(buffer + n, length - n, &more);
    *got = n + more;
    return 0;
}
