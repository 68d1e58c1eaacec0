/*
 * Reads a chunked body through the peek buffer of its base class, limiting each request so that
 * bytes after the body stay in the inner stream. Two parsers follow the same framing
 * independently: readParser_ advances with doRead, and peekParser_ advances over peekBuffer_ while
 * the base class fills it. decoding_ decides whether callers get the data alone or the raw bytes
 * with their framing.
 */
#include "dvweb/PeekInChunkedStream.h"

#include <cstdlib>
#include <cstring>

#include "dvweb/BufferInStream.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

PeekInChunkedStream::PeekInChunkedStream(InByteStream* inner, bool ownsInner, uint64_t maxPeek)
    : PeekInStream(inner, ownsInner, maxPeek) {}

PeekInChunkedStream::~PeekInChunkedStream() {
    free(decoded_);
}

unsigned long PeekInChunkedStream::framingError() {
    // The sender's mistake, not the proxy's: kept out of the error log.
    KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_notice_verbose, QNFWA1120E);
    return QNFWA1120E;
}

bool PeekInChunkedStream::readStreamFinished() const {
    return readParser_.complete();
}

uint64_t PeekInChunkedStream::nextReadMaxLen() const {
    return readParser_.safeReadLength();
}

uint64_t PeekInChunkedStream::nextPeekMaxLen() {
    return peekParser_.safeReadLength();
}

unsigned long PeekInChunkedStream::doRead(char* buffer, size_t length, size_t* got) {
    *got = 0;
    for (;;) {
        // The parser stays failed until it is reset, so further reads repeat the status without
        // logging again.
        if (readParser_.failed()) return QNFWA1120E;
        if (readStreamFinished()) return 0;
        // With 5 bytes of chunk data left and a 4096-byte buffer, 5 bytes are requested; the next
        // request, for the framing, is for at most 4.
        uint64_t want = nextReadMaxLen();
        if (want > length) want = length;
        // An empty request must return before the read, where 0 raw bytes would be taken for a
        // truncated body.
        if (want == 0) return 0;
        size_t raw = 0;
        unsigned long status = PeekInStream::doRead(buffer, static_cast<size_t>(want), &raw);
        if (status != 0) return status;
        if (raw == 0) return framingError();  // the body ended before its end
        rawRead_ += raw;
        size_t data = 0;
        // Decoding works in place: data never outgrows the raw bytes it came from, and process()
        // uses memmove because the ranges can overlap. With a null destination it only checks the
        // framing.
        if (!readParser_.process(buffer, raw, decoding_ ? buffer : nullptr, &data))
            return framingError();
        if (!decoding_) {
            *got = raw;
            handedOut_ += raw;
            return 0;
        }
        // A read may hold nothing but framing; returning 0 bytes for it would look like the end of
        // the body.
        if (data > 0) {
            *got = data;
            handedOut_ += data;
            return 0;
        }
        // Framing only: read on.
    }
}

unsigned long PeekInChunkedStream::doRead(char** data, size_t* got) {
    *data = scratch_;
    return doRead(scratch_, kScratchSize, got);
}

unsigned long PeekInChunkedStream::doReadAtMost(char** data, size_t, size_t* got) {
    *data = nullptr;
    *got = 0;
    return QNFWM0429E;
}

bool PeekInChunkedStream::rewindInput(int count) {
    // Only a return to the very start is possible: after 300 bytes handed out, a count of 300 or 0
    // may succeed and 100 is refused.
    if (count != 0 && static_cast<uint64_t>(count) != handedOut_) return false;
    if (rawRead_ == 0) return true;  // nothing taken yet
    if (!peeking() || peekConsumed_ || peekReader_ == nullptr) return false;
    // The reader is rewound before the parser and counters are reset, so a refusal leaves position
    // and framing state in step.
    if (!peekReader_->rewindInput(0)) return false;
    readParser_.reset();
    handedOut_ = 0;
    rawRead_ = 0;
    return true;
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

void PeekInChunkedStream::scanPeek() {
    if (scanPosition_ < 0) {
        peekParser_.reset();
        scanPosition_ = 0;
    }
    // Only bytes added since the last scan are parsed: with 100 scanned and 160 held, the parser
    // gets 60. Feeding a byte twice would corrupt its state.
    const uint64_t scanned = static_cast<uint64_t>(scanPosition_);
    if (scanned == peekFill_) return;
    peekParser_.process(peekBuffer_ + scanned, peekFill_ - scanned, nullptr, nullptr);
    scanPosition_ = static_cast<int64_t>(peekFill_);
}

bool PeekInChunkedStream::completeStreamInBuffer() {
    scanPeek();
    return !peekParser_.failed() && peekParser_.complete();
}

bool PeekInChunkedStream::peekBroken() {
    scanPeek();
    return peekParser_.failed();
}

unsigned long PeekInChunkedStream::peekFirstBytes(const char** data, size_t* length) {
    // The peeked bytes are decoded once; later calls return the same copy.
    if (decoding_ && decoded_ != nullptr) {
        *data = decoded_;
        *length = decodedLength_;
        return 0;
    }
    const char* raw = nullptr;
    size_t rawLength = 0;
    unsigned long status = PeekInStream::peekFirstBytes(&raw, &rawLength);
    if (status != 0) return status;
    if (!decoding_) {
        *data = raw;
        *length = rawLength;
        return 0;
    }
    // A parser of its own starts at the first peeked byte and leaves readParser_, and with it the
    // read position, alone.
    ChunkedBodyParser parser;
    // Decoding only removes bytes, so rawLength is enough room. An empty buffer still asks for 1,
    // since malloc(0) may return null and look like a lack of memory.
    decoded_ = static_cast<char*>(malloc(rawLength > 0 ? rawLength : 1));
    if (decoded_ == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    size_t n = 0;
    if (!parser.process(raw, rawLength, decoded_, &n)) {
        free(decoded_);
        decoded_ = nullptr;
        return framingError();
    }
    decodedLength_ = n;
    *data = decoded_;
    *length = n;
    return 0;
}
