// One file-system path given in UTF-8: its split into parent, name and
// extension, its attributes (links followed, read through the local code
// page) and the file operations the proxy needs. A path that cannot be
// converted to the local code page behaves as a missing path.
//
// Status results are 32-bit codes (0 = success). The object is not shared
// between threads.
#ifndef DVWEB_KVWFILE_H
#define DVWEB_KVWFILE_H

#include <sys/stat.h>

#include <string>

#include "dvweb/DVWList.h"
#include "zfc/ZUTF8String.h"

class InByteStream;
class OutByteStream;

class KVWFile {
public:
    explicit KVWFile(const char* utf8Path) : path(utf8Path) { statSelf(); }
    explicit KVWFile(const ZUTF8String_7_0_0& utf8Path) : path(utf8Path) { statSelf(); }
    KVWFile(const KVWFile&) = default;
    KVWFile& operator=(const KVWFile&) = default;
    ~KVWFile() = default;

    // Splits the path and reads its attributes again. A successful read sets
    // the executable flag and the non-directory mark where they apply but
    // never clears them; a failed read clears the executable flag.
    virtual void statSelf();
    void parsePath();
    void getExt();

    // A new file stream on this path that the caller deletes; on failure
    // *out is NULL and the stream's status is returned. Opening for output
    // refreshes the attributes (the file now exists).
    unsigned int openFile(InByteStream** out) const;
    unsigned int openFile(OutByteStream** out);

    unsigned int doMakeDir(const char* utf8Path) const;
    // 0 or the errno value of the failing mkdir (not a status code).
    int mkDirHier(const ZUTF8String_7_0_0* dirPath, unsigned mode) const;
    unsigned int makeParent() const;

    unsigned int deleteFile();
    unsigned int moveFile(const char* target);
    unsigned int copyFile(const char* target);
    unsigned int listChildren(DVWList<ZUTF8String_7_0_0>* list) const;
    unsigned int removeDirectory();
    unsigned int copyDirectory(const char* target);

    bool isDirectory() const { return exists && S_ISDIR(attributes.st_mode); }

    ZUTF8String_7_0_0 path;
    // The path in the local code page (empty when it has none). A plain
    // string: the foundation's local-code-page class is not exported by the
    // utility library this one links against.
    std::string localPath;
    ZUTF8String_7_0_0 parent;
    ZUTF8String_7_0_0 name;
    ZUTF8String_7_0_0 extension;
    bool exists = false;
    bool statError = false;
    bool executable = false;
    // lstat found a regular file, link, device or socket (the attributes
    // were then read again following the link).
    bool nonDirMark = false;
    bool conversionFailed = false;
    struct stat attributes {};
};

#endif
