// Writes a file named by a UTF-8 path, created or truncated.
#ifndef DVWEB_FILEOUTSTREAM_H
#define DVWEB_FILEOUTSTREAM_H

#include "dvweb/FileDescOutStream.h"

class FileOutStream : public FileDescOutStream {
  public:
    // Mode 0666 less the process umask. 0, or the could-not-open status (not
    // logged), also for a NULL path or one the local code page cannot
    // express.
    unsigned long openStream(const char* path);
    bool rewindOutput() override;
    // A file being written has nothing to read.
    virtual unsigned long doRead(char** data, size_t* got);
};

#endif
