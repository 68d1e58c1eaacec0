// Files that administration commands read, write or remove by a name that
// came with the task. A task may reach only the directories the commands
// are meant for: the junction-database and configuration-database base
// directories, the instance's own directory and /tmp. A name that leaves
// them (a ".." component, a relative path, a symbolic link as its last
// component, a directory on the way that leads elsewhere) is refused.
//
// Files that hold this server's secrets are refused wherever they lie, by
// every command: the policy store's directory and everything in it (the
// registry's password hashes, the key of exported credentials, ...), the
// credential key file, the key files and stash files the configuration
// names, the protected values (".secrets"), and files named as key,
// key-database, stash or password files (".key", ".kdb", ".sth", ".p12",
// ".pfx", ".keytab", ".pw"). Server synchronisation copies only the
// database exports, whose protected values travel sealed under the pass
// phrase.
//
// Checking a name and then using it leaves a gap in which somebody who can
// write in one of the directories (anybody, in /tmp) could put a link in
// the way. So a file is never used by its name: the allowed directory is
// opened and the path walked down one directory at a time without
// following a link (`AdminPlace`), and the file is then read, created,
// renamed or removed relative to the last directory reached.
//
// Files a command creates (exports, fetched copies, archives) are written
// under a new temporary name (mode 0600, created exclusively) and renamed
// into place when complete, so that nobody can plant a link at the name or
// read the file while it is written.
#ifndef KX_ADMIN_ADMIN_FILES_H
#define KX_ADMIN_ADMIN_FILES_H

#include <cstdio>
#include <string>
#include <vector>

// 0 when the command may use the path; 0x3898341a (QNFAD1050E) for a name
// outside the allowed directories, through a link or with ".."; QNFAD1220E
// for a file that holds secrets.
unsigned long admin_check_path(const std::string& path);
// The directories the check allows, resolved (for tests and messages).
std::vector<std::string> admin_allowed_directories();

// The directory a path lies in, reached from an allowed directory without
// following a link, and the path's last name in it. Every operation
// answers 0, a refusal (QNFAD1050E, QNFAD1220E), or kAdminSystemError
// with the system's error number in error().
class AdminPlace {
public:
    static constexpr unsigned long kAdminSystemError = 1;

    AdminPlace() = default;
    ~AdminPlace();
    AdminPlace(const AdminPlace&) = delete;
    AdminPlace& operator=(const AdminPlace&) = delete;

    unsigned long open(const std::string& path);
    // Opens the file for reading: a regular file that is neither a link nor
    // a secret. The descriptor belongs to the caller.
    unsigned long openForReading(int* fd);
    // Removes the file: neither a link, a directory nor a secret.
    unsigned long remove();
    // Whether the name may be replaced: absent, or a regular file that is
    // no secret.
    unsigned long mayReplace();

    int directory() const { return dir_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    int error() const { return error_; }

    // The file the name stands for, not followed: 0, a refusal (a link, a
    // secret), or kAdminSystemError (ENOENT when absent; EISDIR or EINVAL
    // for what is no regular file, with regularOnly).
    unsigned long checkName(bool regularOnly);

private:
    unsigned long fail(int err);

    int dir_ = -1;
    std::string name_;
    std::string path_;
    int error_ = 0;
};

// A file made whole before it appears under its name.
class AdminOutputFile {
public:
    AdminOutputFile() = default;
    ~AdminOutputFile();
    AdminOutputFile(const AdminOutputFile&) = delete;
    AdminOutputFile& operator=(const AdminOutputFile&) = delete;

    // Creates the temporary file beside the path; 0 or the errno value (EPERM
    // for a place the commands may not use).
    int open(const std::string& path);
    // The stream on the temporary file (binary writes).
    FILE* stream() const { return stream_; }
    // A name of the temporary file for writers that open by name: it goes
    // through the directory already opened, not through the path again.
    const std::string& temporaryPath() const { return temporaryPath_; }
    // Flushes and puts the file in place: replacing what is there, or with
    // exclusive only when nothing is (EEXIST otherwise). 0 or the errno
    // value; on failure the temporary file is gone.
    int commit(bool exclusive = false);
    // Removes the temporary file (also done by the destructor).
    void discard();

private:
    AdminPlace place_;
    std::string temporary_;      // the name in the directory
    std::string temporaryPath_;  // through /proc/self/fd
    FILE* stream_ = nullptr;
};

#endif
