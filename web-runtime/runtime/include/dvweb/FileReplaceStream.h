// Writes a new content for a file without ever exposing a partial one: the
// bytes go to a temporary file in the target's directory, and commit makes
// them durable (fsync) and renames the temporary over the target. Until the
// commit the old file stays as it was; a stream destroyed without a
// successful commit removes its temporary file. Writers of one target each
// have their own temporary, so concurrent replacements never mix: the last
// commit wins whole.
#ifndef DVWEB_FILEREPLACESTREAM_H
#define DVWEB_FILEREPLACESTREAM_H

#include <string>

#include "dvweb/FileDescOutStream.h"

class FileReplaceStream : public FileDescOutStream {
  public:
    FileReplaceStream() = default;
    ~FileReplaceStream() override;

    // Creates the temporary beside the UTF-8 path (mode 0666 less the
    // umask). 0, or the could-not-open status (logged).
    unsigned long openStream(const char* path);
    // fsync, close and rename over the target (and fsync of its directory).
    // 0, or the failing step's status (logged); the temporary is gone
    // either way.
    unsigned long commit();
    bool rewindOutput() override { return false; }

  private:
    void discard();

    std::string target_;     // local code page
    std::string temporary_;  // local code page; empty when none
};

#endif
