// The file object's byte streams.
#include "dvweb/FileInStream.h"
#include "dvweb/FileOutStream.h"
#include "dvweb/KVWFile.h"

// The file streams take the UTF-8 path and convert it themselves.
unsigned int KVWFile::openFile(InByteStream** out) const {
    auto* stream = new FileInStream();
    const unsigned long rc = stream->openStream(path.getChars());
    if (rc != 0) {
        delete stream;
        *out = nullptr;
        return static_cast<unsigned int>(rc);
    }
    *out = stream;
    return 0;
}

unsigned int KVWFile::openFile(OutByteStream** out) {
    auto* stream = new FileOutStream();
    const unsigned long rc = stream->openStream(path.getChars());
    if (rc != 0) {
        delete stream;
        *out = nullptr;
        return static_cast<unsigned int>(rc);
    }
    *out = stream;
    statSelf();
    return 0;
}
