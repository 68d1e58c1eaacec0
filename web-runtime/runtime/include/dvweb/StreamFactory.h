// A source of duplex streams, such as a listener yielding one stream per
// accepted connection.
#ifndef DVWEB_STREAMFACTORY_H
#define DVWEB_STREAMFACTORY_H

#include "dvweb/ByteStream.h"

class StreamFactory {
  public:
    virtual ~StreamFactory() = default;
    virtual unsigned long nextStream(DuplexByteStream** stream) = 0;
    virtual unsigned long startFactory() = 0;
    virtual unsigned long stopFactory() = 0;
};

#endif
