// Files that administration commands read, write or remove by a name that
// came with the task. A task may reach only the directories the commands
// are meant for: the junction-database and configuration-database base
// directories, the instance's own directory and /tmp. A name that leaves
// them (a ".." component, a relative path, a symbolic link as its last
// component, a directory on the way that leads elsewhere) is refused, and
// so is a protected-values (".secrets") file wherever it lies.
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

// 0 when the command may use the path, else 0x3898341a (QNFAD1050E).
unsigned long admin_check_path(const std::string& path);
// The directories the check allows, resolved (for tests and messages).
std::vector<std::string> admin_allowed_directories();

// A file made whole before it appears under its name.
class AdminOutputFile {
public:
    AdminOutputFile() = default;
    ~AdminOutputFile();
    AdminOutputFile(const AdminOutputFile&) = delete;
    AdminOutputFile& operator=(const AdminOutputFile&) = delete;

    // Creates the temporary file beside the path; 0 or the errno value.
    int open(const std::string& path);
    // The stream on the temporary file (binary writes).
    FILE* stream() const { return stream_; }
    // The temporary file's name (for writers that open by name).
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes and puts the file in place: replacing what is there, or with
    // exclusive only when nothing is (EEXIST otherwise). 0 or the errno
    // value; on failure the temporary file is gone.
    int commit(bool exclusive = false);
    // Removes the temporary file (also done by the destructor).
    void discard();

private:
    std::string path_;
    std::string temporary_;
    FILE* stream_ = nullptr;
};

#endif
