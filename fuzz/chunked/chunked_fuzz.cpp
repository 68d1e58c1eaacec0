// Decodes arbitrary bytes as a chunked body with both decoders of the runtime
// library: the buffered duplex stream and the chunked peek stream. They apply
// one framing rule, so they must agree on whether the body is sound, on its
// data, and on where it ends (the bytes left for the next message). A
// disagreement lets a request past one of them that the other reads
// differently, so it aborts like a crash. The meaning is checked too: the
// data of a sound body, written again with the proxy's own chunk writer,
// decodes to the same data and ends exactly where that writer ended.
//
// Input: three control bytes, then the body.
//   [0] size of the inner stream's pieces (1-256)
//   [1] read-buffer size of a second buffered stream (17-272)
//   [2] bits 0-5: peek maximum / 4 (0 turns peeking off); bit 6: ask for the
//       peeked bytes first; bit 7: zero-copy reads
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dvweb/BufferStream.h"
#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ChunkFraming.h"
#include "dvweb/ChunkedOutStream.h"
#include "dvweb/PeekInChunkedStream.h"
#include "kv/kv_svc.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

// Hands out the body in pieces of a fixed size, then end of data.
class PieceStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    PieceStream(const std::string& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}

    unsigned long doRead(char* buffer, size_t length, size_t* got) override {
        const size_t n = std::min({length, piece_, bytes_.size() - position_});
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *got = n;
        return 0;
    }
    unsigned long doRead(char** data, size_t* got) override {
        const size_t n = std::min(piece_, bytes_.size() - position_);
        *data = bytes_.data() + position_;
        position_ += n;
        *got = n;
        return 0;
    }
    unsigned long doWrite(const char*, size_t length, size_t* taken) override {
        *taken = length;
        return 0;
    }
    std::string unread() const { return bytes_.substr(position_); }

  private:
    std::string bytes_;
    size_t piece_;
    size_t position_ = 0;
};

struct Outcome {
    unsigned long status = 0;
    std::string data;
    std::string rest;  // bytes not taken as part of the body
};

unsigned long drain(InByteStream& in, bool zeroCopy, std::string* out) {
    char buffer[97];
    // Bounded: a decoder that keeps answering without progress would hang.
    for (int reads = 0; reads < 1000000; ++reads) {
        size_t got = 0;
        unsigned long status;
        if (zeroCopy) {
            char* data = nullptr;
            status = in.doRead(&data, &got);
            if (status == 0 && got > 0) out->append(data, got);
        } else {
            status = in.doRead(buffer, sizeof buffer, &got);
            if (status == 0) out->append(buffer, got);
        }
        if (status != 0 || got == 0) return status;
    }
    abort();
}

Outcome buffered(const std::string& body, size_t piece, uint64_t readSize, bool zeroCopy) {
    PieceStream inner(body, piece);
    Outcome outcome;
    {
        BufferedDuplexStream stream(&inner, readSize, readSize, false);
        unsigned char on = 1;
        check(stream.IOCtlInput(IOCtlChunkedInput, &on) == 0);
        outcome.status = drain(stream, zeroCopy, &outcome.data);
        if (outcome.status == 0) {
            check(stream.readFinished());
            std::vector<char> held(readSize);
            size_t got = 0;
            check(stream.getBufferedData(held.data(), held.size(), &got) == 0);
            outcome.rest.assign(held.data(), got);
        }
    }
    outcome.rest += inner.unread();
    return outcome;
}

Outcome peeked(const std::string& body, size_t piece, uint64_t maxPeek, bool peekFirst,
               bool zeroCopy, bool decoding = true) {
    PieceStream inner(body, piece);
    Outcome outcome;
    PeekInChunkedStream stream(&inner, false, maxPeek);
    unsigned char on = decoding ? 1 : 0;
    check(stream.IOCtlInput(IOCtlChunkedInput, &on) == 0);
    std::string first;
    bool peekedOk = false;
    if (peekFirst) {
        const char* data = nullptr;
        size_t length = 0;
        peekedOk = stream.peekFirstBytes(&data, &length) == 0;
        if (peekedOk) first.assign(data, length);
    }
    outcome.status = drain(stream, zeroCopy, &outcome.data);
    // The peeked data is the start of the body.
    if (peekedOk && outcome.status == 0) check(outcome.data.compare(0, first.size(), first) == 0);
    outcome.rest = inner.unread();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Framing errors are logged; keep them off the fuzzer's output.
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const uint64_t readSize = static_cast<uint64_t>(data[1]) + ChunkFraming::kMaxLine + 1;
    const uint64_t maxPeek = static_cast<uint64_t>(data[2] & 0x3f) * 4;
    const bool peekFirst = (data[2] & 0x40) != 0;
    const bool zeroCopy = (data[2] & 0x80) != 0;
    const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);

    // Both bound a line by the shared rule; the buffered stream also by its
    // read buffer. With a buffer of the longest line and its LF the bounds
    // are the same, and the two must agree.
    const Outcome a = buffered(body, piece, ChunkFraming::kMaxLine + 1, zeroCopy);
    const Outcome b = peeked(body, piece, maxPeek, peekFirst, zeroCopy);
    // The one difference the two may have: a connection that closes inside
    // the trailer ends the body normally for the buffered stream, and is an
    // error for the peek stream. The data and the bytes taken agree.
    const bool closedInTrailer = a.status == 0 && b.status != 0 && a.rest.empty() &&
                                 b.rest.empty() && a.data == b.data;
    if (!closedInTrailer) {
        check((a.status == 0) == (b.status == 0));
        if (a.status == 0) {
            check(a.data == b.data);
            check(a.rest == b.rest);
        }
    }

    // Undecoded, the peek stream hands out the body exactly as received, up
    // to the same end (a copy of the body is forwarded this way).
    const Outcome raw = peeked(body, piece, maxPeek, peekFirst, zeroCopy, false);
    check((raw.status == 0) == (b.status == 0));
    if (b.status == 0) {
        check(raw.rest == b.rest);
        check(raw.data == body.substr(0, body.size() - b.rest.size()));
    }

    // The proxy's own chunks carry the same data and end where they end.
    if (a.status == 0) {
        BufferStream coded;
        {
            ChunkedOutStream out(&coded);
            for (size_t i = 0; i < a.data.size(); i += piece)
                check(out.doWrite(a.data.data() + i, std::min(piece, a.data.size() - i)) == 0);
            check(out.finish() == 0);
        }
        std::string again;
        check(drain(coded, false, &again) == 0);
        const Outcome round = peeked(again + "NEXT", piece, maxPeek, peekFirst, zeroCopy);
        check(round.status == 0);
        check(round.data == a.data);
        check(round.rest == "NEXT");
    }

    // A larger buffer admits no other lines: whatever the small one
    // accepted, it accepts alike.
    const Outcome large = buffered(body, piece, readSize, zeroCopy);
    if (a.status == 0) {
        check(large.status == 0);
        check(large.data == a.data);
        check(large.rest == a.rest);
    }
    return 0;
}
