// A request body that can be read once and never stepped back, as a body
// streamed from a client that was not kept: a second attempt can't send it.
#ifndef JCTREMOTE_ONESHOT_BODY_H
#define JCTREMOTE_ONESHOT_BODY_H

#include <algorithm>
#include <cstring>
#include <string>

#include "dvweb/ByteStream.h"

namespace jctremote_test {

class OneShotBody : public InByteStream {
  public:
    explicit OneShotBody(std::string data) : data_(std::move(data)) {}
    unsigned long doRead(char* buffer, size_t length, size_t* got) override {
        *got = std::min(length, data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, *got);
        position_ += *got;
        return 0;
    }
    unsigned long doRead(char** data, size_t* got) override {
        *data = data_.data() + position_;
        *got = data_.size() - position_;
        position_ = data_.size();
        return 0;
    }
    bool rewindInput(int) override { return false; }

  private:
    std::string data_;
    size_t position_ = 0;
};

}  // namespace jctremote_test

#endif
