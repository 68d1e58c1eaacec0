#include "dvweb/PeekInChunkedStream.h"

#include <cstdlib>
#include <cstring>

#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {
constexpr char kEndOfBody[4] = {'\r', '\n', '\r', '\n'};
}  // namespace

PeekInChunkedStream::PeekInChunkedStream(InByteStream* inner, bool ownsInner, uint64_t maxPeek)
    : PeekInStream(inner, ownsInner, maxPeek) {}

PeekInChunkedStream::~PeekInChunkedStream() {
    free(decoded_);
}

unsigned long PeekInChunkedStream::framingError() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA1120E);
    return QNFWA1120E;
}

bool PeekInChunkedStream::readStreamFinished() const {
    return readParser_.lastChunkSeen() && tailLength_ == 4 && memcmp(tail_, kEndOfBody, 4) == 0;
}

uint64_t PeekInChunkedStream::nextReadMaxLen() const {
    return readParser_.safeReadLength();
}

uint64_t PeekInChunkedStream::nextPeekMaxLen() {
    return peekParser_.safeReadLength();
}

void PeekInChunkedStream::rememberTail(const char* bytes, size_t length) {
    for (size_t i = length > 4 ? length - 4 : 0; i < length; ++i) {
        if (tailLength_ == 4) {
            memmove(tail_, tail_ + 1, 3);
            tailLength_ = 3;
        }
        tail_[tailLength_++] = bytes[i];
    }
}

unsigned long PeekInChunkedStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    for (;;) {
        if (readStreamFinished()) return 0;
        uint64_t want = nextReadMaxLen();
        if (want > length) want = length;
        if (want == 0) return 0;
        size_t raw = 0;
        unsigned long status = PeekInStream::doRead(buffer, static_cast<size_t>(want), &raw);
        if (status != 0) return status;
        if (raw == 0) return framingError();  // the body ended before its end
        rememberTail(buffer, raw);
        size_t data = 0;
        if (!readParser_.process(buffer, raw, decoding_ ? buffer : nullptr, &data))
            return framingError();
        if (!decoding_) {
            *got = raw;
            return 0;
        }
        if (data > 0) {
            *got = data;
            return 0;
        }
        // Framing only: read on.
    }
}

unsigned long PeekInChunkedStream::doRead(char** data, size_t* got) {
    *data = scratch_;
    return doRead(scratch_, kScratchSize, got);
}

unsigned long PeekInChunkedStream::IOCtlInput(IOCtlActions action, void* argument) {
    if (action != IOCtlChunkedInput) return PeekInStream::IOCtlInput(action, argument);
    if (argument == nullptr) return QNFWM0429E;
    decoding_ = *static_cast<const unsigned char*>(argument) != 0;
    return 0;
}

unsigned long PeekInChunkedStream::getIOCtlInput(IOCtlActions action, void** result) {
    if (action != IOCtlChunkedInput) return PeekInStream::getIOCtlInput(action, result);
    *result = &decoding_;
    return 0;
}

bool PeekInChunkedStream::completeStreamInBuffer() {
    if (scanPosition_ < 0) {
        peekParser_.reset();
        scanPosition_ = 0;
        complete_ = false;
    }
    const uint64_t scanned = static_cast<uint64_t>(scanPosition_);
    if (scanned == peekFill_) return complete_;
    const bool ok =
        peekParser_.process(peekBuffer_ + scanned, peekFill_ - scanned, nullptr, nullptr);
    scanPosition_ = static_cast<int64_t>(peekFill_);
    complete_ = ok && peekParser_.lastChunkSeen() && peekFill_ > 4 &&
                memcmp(peekBuffer_ + peekFill_ - 4, kEndOfBody, 4) == 0;
    return complete_;
}

unsigned long PeekInChunkedStream::peekFirstBytes(const char** data, size_t* length) {
    if (decoding_ && decoded_ != nullptr) {
        *data = decoded_;
        *length = decodedLength_;
        return 0;
    }
    peekParser_.reset();
    const char* raw = nullptr;
    size_t rawLength = 0;
    unsigned long status = PeekInStream::peekFirstBytes(&raw, &rawLength);
    peekParser_.reset();
    if (status != 0) return status;
    if (!decoding_) {
        *data = raw;
        *length = rawLength;
        return 0;
    }
    decoded_ = static_cast<char*>(malloc(rawLength > 0 ? rawLength : 1));
    if (decoded_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    size_t n = 0;
    if (!peekParser_.process(raw, rawLength, decoded_, &n)) {
        free(decoded_);
        decoded_ = nullptr;
        return framingError();
    }
    decodedLength_ = n;
    *data = decoded_;
    *length = n;
    return 0;
}
