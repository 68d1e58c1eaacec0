// Reads a file named by a UTF-8 path.
#ifndef DVWEB_FILEINSTREAM_H
#define DVWEB_FILEINSTREAM_H

#include "dvweb/FileDescInStream.h"

class FileInStream : public FileDescInStream {
  public:
    // 0, or the could-not-open status (not logged), also for a NULL path or
    // one that the local code page cannot express.
    unsigned long openStream(const char* path);
    // Back to the start of the file whatever the count.
    bool rewindInput(int count) override;
};

#endif
