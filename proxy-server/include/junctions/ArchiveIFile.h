// Reads one junction block of an archive at a time: the read that reaches the
// block's closing line "</JUNCTION>" ends the parser's document, and later
// reads give nothing until the next block is started (resetBlock). Carriage
// returns are dropped, so archives with CR LF line ends read the same.
#ifndef JUNCTIONS_ARCHIVEIFILE_H
#define JUNCTIONS_ARCHIVEIFILE_H

#include <cstdio>

#include "junctions/ifile.h"

class ArchiveIFile : public ifile {
  public:
    // Reads the stream without owning it.
    explicit ArchiveIFile(FILE* stream);
    // Opens the path for reading.
    explicit ArchiveIFile(const char* path);

    size_t readFromFile(char* buffer, size_t length) override;

    // Starts the next block: empties the window and the printable-seen flag.
    void resetBlock();
    // A printable byte was read since the block started.
    bool sawPrintable() const { return printableSeen_; }

  private:
    bool blockEnded() const;

    static constexpr int kWindow = 13;  // "\n</JUNCTION>\n"
    char window_[kWindow] = {};
    int windowCount_ = 0;
    bool printableSeen_ = false;
};

#endif
