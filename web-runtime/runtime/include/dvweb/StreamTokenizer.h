// Reads an input stream line by line (back-end directory listings).
#ifndef DVWEB_STREAMTOKENIZER_H
#define DVWEB_STREAMTOKENIZER_H

#include "dvweb/ByteStream.h"
#include "zfc/ZUTF8String.h"

class StreamTokenizer {
  public:
    explicit StreamTokenizer(InByteStream* input) : input_(input) {}

    // The next non-empty line without its CR and LF bytes. A last line
    // without LF still counts; false at the end of data or on a read error
    // when nothing was collected.
    bool nextToken();
    const ZUTF8String_7_0_0& token() const { return token_; }

  private:
    InByteStream* input_;  // not owned
    ZUTF8String_7_0_0 token_;
};

#endif
