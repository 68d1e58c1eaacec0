// A file written anew and put in place of the old one in a single rename,
// in a directory another account may write to (see kv/kv_safe_path.h):
// the directory is reached without following that account's links, the
// new content goes to a temporary name created there (never an existing
// file or a link), and the rename replaces whatever the name held, a
// planted link included, without writing through it. The old file's owner
// and mode are read from the name itself, never from where a link leads.
#ifndef KV_SAFE_REPLACEMENT_H
#define KV_SAFE_REPLACEMENT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "kv/kv_safe_path.h"

class KvSafeReplacement {
public:
    KvSafeReplacement() = default;
    // The temporary file goes unless committed.
    ~KvSafeReplacement();
    KvSafeReplacement(const KvSafeReplacement&) = delete;
    KvSafeReplacement& operator=(const KvSafeReplacement&) = delete;

    // Creates the temporary file beside `path`, with `mode` (less the
    // umask): 0, or the error number.
    int open(const std::string& path, mode_t mode);
    // The temporary file, to write and to give its owner and mode.
    int fd() const { return file_.get(); }
    // The directory both names are in (to give a new file its owner).
    int directory() const { return directory_.get(); }
    // The regular file the name holds now (lstat's view of it); null when
    // it holds none, or something else (a link, a directory).
    const struct stat* previous() const { return hadPrevious_ ? &previous_ : nullptr; }
    // Writes all of `data` to the temporary file: 0, or the error number.
    int write(const std::string& data);
    // Flushes the temporary file to the disk and renames it over the name:
    // 0, or the error number (the temporary file is then gone).
    int commit();

private:
    KvSafeFd directory_;
    KvSafeFd file_;
    std::string name_;
    std::string temporary_;
    struct stat previous_ {};
    bool hadPrevious_ = false;
};

#endif
