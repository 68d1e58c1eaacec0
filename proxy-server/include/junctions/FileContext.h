// A file-system path seen by the junctions (a file below a local junction's
// directory, a junction database file): its status is read when the object
// is made.
#ifndef JUNCTIONS_FILECONTEXT_H
#define JUNCTIONS_FILECONTEXT_H

#include "dvweb/KVWFile.h"

class FileContext : public KVWFile {
  public:
    explicit FileContext(const char* path) : KVWFile(path) {}
    // path = parent's path + "/" + name.
    FileContext(const FileContext& parent, const char* name);
    // Copies the path and the status without reading the status again.
    FileContext(const FileContext& other) = default;
    FileContext& operator=(const FileContext&) = default;
    virtual ~FileContext() = default;

    void statSelf() override { KVWFile::statSelf(); }
    // {path, NULL} with a count of 1, for running the file as a program;
    // the caller frees the vector (not the path, which stays this object's).
    void getArgList(char*** argv, int* argc) const;
    void updateSelf() {}
};

#endif
