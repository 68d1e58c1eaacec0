// A scripted stream below the streams under test: each read hands out the
// next piece of a script (then end of data), each write is recorded.
#ifndef DVWEB_TESTS_STREAMS_TEST_SUPPORT_H
#define DVWEB_TESTS_STREAMS_TEST_SUPPORT_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dvweb/ByteStream.h"
#include "wwm_msgs.h"

class ScriptedStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    explicit ScriptedStream(std::vector<std::string> pieces = {}) : pieces_(std::move(pieces)) {}

    unsigned long doRead(char* buffer, size_t length, size_t* got) override {
        *got = 0;
        ++reads;
        if (next_ >= pieces_.size()) return failAtEnd;
        std::string& piece = pieces_[next_];
        size_t n = std::min(length, piece.size());
        memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) ++next_;
        *got = n;
        return 0;
    }
    unsigned long doRead(char** data, size_t* got) override {
        *data = nullptr;
        *got = 0;
        return QNFWM0429E;
    }
    bool rewindInput(int count) override {
        ++rewinds;
        return count == 0 && rewindable;
    }
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override {
        writes.emplace_back(data, length);
        *taken = length;
        return 0;
    }
    unsigned long closeInput() override {
        ++inputCloses;
        return 0;
    }
    unsigned long closeOutput() override {
        ++outputCloses;
        return 0;
    }

    // Everything not yet handed out.
    std::string unread() const {
        std::string rest;
        for (size_t i = next_; i < pieces_.size(); ++i) rest += pieces_[i];
        return rest;
    }

    std::vector<std::string> writes;
    int reads = 0;
    int rewinds = 0;
    int inputCloses = 0;
    int outputCloses = 0;
    bool rewindable = true;
    unsigned long failAtEnd = 0;  // status of reads after the script (0: end of data)

  private:
    std::vector<std::string> pieces_;
    size_t next_ = 0;
};

// Reads a stream to its end: the bytes and the final status.
inline unsigned long drain(InByteStream& in, std::string* out, size_t step = 7) {
    std::vector<char> buffer(step);
    for (;;) {
        size_t got = 0;
        unsigned long status = in.doRead(buffer.data(), buffer.size(), &got);
        if (status != 0) return status;
        if (got == 0) return 0;
        out->append(buffer.data(), got);
    }
}

#endif
