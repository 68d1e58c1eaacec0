// The file object: path split, attributes and the single-file operations.
#include "dvweb/KVWFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_safe_path.h"
#include "webcore/dvw_utf8.h"
#include "webcore/kvw_fd.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Bits of the file type that mark regular files, links, character and
// block devices and sockets, but neither directories nor FIFOs.
constexpr mode_t kNonDirBits = 0x8000 | 0x2000;

// The local code-page form of a UTF-8 path; empty and false when it has
// none.
bool toLocal(const char* utf8, std::string& local) {
    char* converted = dvw_utf8_to_local_check_valid(utf8, std::strlen(utf8));
    if (converted == nullptr) return false;
    local.assign(converted);
    free(converted);
    return true;
}

// Holds the descriptor-limit lock for the life of a scope. Copying is deleted because a second
// object would unlock the same mutex again.
class FdLimitLock {
public:
    FdLimitLock() : mutex_(kvw_fd_limit_lock()) {}
    ~FdLimitLock() { kvw_fd_limit_unlock(mutex_); }
    FdLimitLock(const FdLimitLock&) = delete;
    FdLimitLock& operator=(const FdLimitLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

}  // namespace

// Splits path into parent, name and extension after collapsing repeated slashes and dropping a
// trailing one. "a//b/c.txt/" becomes path "a/b/c.txt", parent "a/b", name "c.txt" and extension
// "txt"; "/etc" gets parent "/", and a bare "x" gets parent ".".
void KVWFile::parsePath() {
    const std::string& raw = path.str();
    if (raw.find('/') == std::string::npos) {
        parent = ".";
        name = raw.c_str();
        getExt();
        return;
    }
    std::string norm;
    norm.reserve(raw.size());
    for (char c : raw) {
        if (c == '/' && !norm.empty() && norm.back() == '/') continue;
        norm.push_back(c);
    }
    if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
    // raw may refer to the string held in path, so nothing after this assignment may read it.
    path = norm.c_str();

    if (norm.size() <= 3) {
        if (norm == "/" || norm == "/." || norm == "/..") {
            parent = "";
            name = "/";
            extension = "";
            return;
        }
        // Reached from "../", since a bare ".." has no slash and leaves through the first branch.
        if (norm == "..") {
            parent = "";
            name = "..";
            extension = "";
            return;
        }
    }
    std::string rest = norm;
    if (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
    const std::string::size_type slash = rest.rfind('/');
    if (slash == std::string::npos) {
        parent = ".";
        name = rest.c_str();
    } else if (slash == 0) {
        parent = "/";
        name = rest.substr(1).c_str();
    } else {
        parent = rest.substr(0, slash).c_str();
        name = rest.substr(slash + 1).c_str();
    }
    getExt();
}

// Takes the text after the last dot: "a.tar.gz" gives "gz". A dot in first or last place does not
// count, so ".profile" and "x." have an empty extension.
void KVWFile::getExt() {
    const std::string& n = name.str();
    const std::string::size_type dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == n.size()) {
        extension = "";
    } else {
        extension = n.substr(dot + 1).c_str();
    }
}

// Re-reads the object's state from the file system. If the path has no local form,
// conversionFailed is set and localPath is emptied. An absent file is not an error: exists and
// statError are both false then, while other failures set statError.
void KVWFile::statSelf() {
    parsePath();
    std::string local;
    if (!toLocal(path.getChars(), local)) {
        localPath.clear();
        exists = false;
        statError = false;
        executable = false;
        nonDirMark = false;
        conversionFailed = true;
        return;
    }
    localPath = local;
    conversionFailed = false;

    for (;;) {
        int rc;
        int savedErrno;
        {
            errno = 0;
            FdLimitLock lock;
            rc = lstat(local.c_str(), &attributes);
            // lstat describes the entry itself; stat is needed to learn what a link points to. For
            // a link whose target is gone, nonDirMark stays true while exists becomes false, and
            // deleteFile relies on that pair.
            if (rc == 0 && (attributes.st_mode & kNonDirBits) != 0) {
                nonDirMark = true;
                rc = stat(local.c_str(), &attributes);
            }
            // Saved before the lock is released, as unlocking may change errno.
            savedErrno = errno;
        }
        if (rc != 0) {
            if (savedErrno == EINTR) continue;
            exists = false;
            executable = false;
            statError = savedErrno != ENOENT;
            return;
        }
        exists = true;
        statError = false;
        // A mode bit alone is not enough: access also asks whether this process, by its real user
        // and group, may execute the file.
        if ((attributes.st_mode & 0111) != 0 && access(local.c_str(), X_OK) == 0) executable = true;
        if (errno == EINTR) continue;
        return;
    }
}

// Creates one directory level. An entry that is already there counts as success, EACCES is
// returned as QNFYT0178E without a message, and other failures are logged, with EILSEQ as the
// error when the path has no local form.
unsigned int KVWFile::doMakeDir(const char* utf8Path) const {
    std::string local;
    int err = EILSEQ;
    if (toLocal(utf8Path != nullptr ? utf8Path : "", local)) {
        if (mkdir(local.c_str(), 0750) == 0) return 0;
        err = errno;
        if (err == EEXIST) return 0;
        if (err == EACCES) return QNFYT0178E;
    }
    KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0759W,
                    utf8Path != nullptr ? utf8Path : "", err);
    return QNFYT0759W;
}

// Creates a directory and its missing ancestors and returns an errno value, not a message code;
// makeParent translates it. "/a/b/c" is made as "/a", "/a/b" and then "/a/b/c". Levels that exist
// are passed over, and mode applies to each new one, less the umask.
int KVWFile::mkDirHier(const ZUTF8String_7_0_0* dirPath, unsigned mode) const {
    if (dirPath == nullptr) return EINVAL;
    const std::string& utf8 = dirPath->str();
    if (utf8 == "/") return 0;
    std::string local;
    if (!toLocal(utf8.c_str(), local)) return EILSEQ;
    auto makeOne = [mode](const std::string& prefix) -> int {
        if (mkdir(prefix.c_str(), mode) == 0 || errno == EEXIST) return 0;
        return errno;
    };
    for (std::string::size_type i = 1; i < local.size(); ++i) {
        if (local[i] != '/') continue;
        if (int err = makeOne(local.substr(0, i))) return err;
    }
    return makeOne(local);
}

// Creates the directory that parsePath put in parent. If the file exists, its parent does too, and
// ".", "/", ".." or an empty parent needs no creation.
unsigned int KVWFile::makeParent() const {
    if (exists) return 0;
    const std::string& p = parent.str();
    if (p == "." || p == "/" || p == ".." || p.empty()) return 0;
    const int err = mkDirHier(&parent, 0750);
    if (err == 0 || err == EEXIST) return 0;
    if (err == EACCES) return QNFYT0178E;
    KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0759W, p.c_str(), err);
    return QNFYT0759W;
}

// remove takes a link itself, not its target, and also an empty directory, which is how
// removeDirectory gets rid of a directory it has emptied. An entry that has vanished meanwhile
// counts as deleted.
unsigned int KVWFile::deleteFile() {
    // A dangling link has lstat attributes (the mark) but no target: it must
    // still be removed, or no directory holding one could ever be deleted.
    if (!exists && !(nonDirMark && !conversionFailed)) return 0;
    if (remove(localPath.c_str()) == 0) {
        exists = false;
        return 0;
    }
    const int err = errno;
    if (err == ENOENT) {
        exists = false;
        return 0;
    }
    KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0763W,
                    path.getChars(), err);
    if (err == EACCES) return QNFYT0178E;
    if (err == EEXIST) return QNFYT0762W;
    return QNFYT0763W;
}

// Renames the file after clearing the target name; directories are refused. There is no fallback
// to copying, so a target on another file system fails with QNFYT0764E.
unsigned int KVWFile::moveFile(const char* target) {
    const char* utf8Target = target != nullptr ? target : "";
    if (!exists || isDirectory()) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0760W,
                        path.getChars());
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0764E,
                        path.getChars(), utf8Target, exists ? EISDIR : ENOENT);
        return QNFYT0764E;
    }
    std::string localTarget;
    if (!toLocal(utf8Target, localTarget)) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0764E,
                        path.getChars(), utf8Target, EILSEQ);
        return QNFYT0764E;
    }
    struct stat st {};
    // stat follows links, so a dangling link at the target is not removed here; rename then
    // replaces the link itself.
    if (stat(localTarget.c_str(), &st) == 0 && remove(localTarget.c_str()) != 0) {
        const int err = errno;
        if (err == EACCES) return QNFYT0178E;
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0763W,
                        utf8Target, err);
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0764E,
                        path.getChars(), utf8Target, err);
        return QNFYT0764E;
    }
    if (rename(localPath.c_str(), localTarget.c_str()) != 0) {
        const int err = errno;
        if (err == EACCES) return QNFYT0178E;
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0764E,
                        path.getChars(), utf8Target, err);
        return QNFYT0764E;
    }
    return 0;
}

// Copies the contents through stdio onto a target that is deleted first; owner, mode and times are
// not carried over as they are in copyDirectory. Once copying has begun, the first error decides
// the return code and later ones are just logged.
unsigned int KVWFile::copyFile(const char* target) {
    const char* utf8Target = target != nullptr ? target : "";
    if (!exists || isDirectory()) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0760W,
                        path.getChars());
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0768E,
                        path.getChars(), utf8Target, exists ? EISDIR : ENOENT);
        return QNFYT0768E;
    }
    KVWFile targetFile(utf8Target);
    if (unsigned int rc = targetFile.deleteFile()) return rc;

    // "e": the descriptors must not leak into programs the proxy starts.
    FILE* in = fopen(localPath.c_str(), "rbe");
    if (in == nullptr) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E,
                        path.getChars(), errno);
        return QNFYT0752E;
    }
    // The copies land in the products' directories, which their accounts
    // own, and the configuration programs run as root: a link (or a second
    // name) planted where the copy goes is not written through.
    int openError = EILSEQ;
    FILE* out = targetFile.conversionFailed ? nullptr : kv_safe_fopen(targetFile.localPath, "wbe", &openError);
    if (out == nullptr) {
        const int err = openError;
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, utf8Target,
                        err);
        fclose(in);
        return QNFYT0752E;
    }

    unsigned int result = 0;
    char block[1024];
    for (;;) {
        // fread returns a short count only at end of file or on error, so a short block ends the
        // loop. 2500 bytes arrive as 1024, 1024 and 452; 2048 bytes need a third read that returns
        // 0.
        const size_t got = fread(block, 1, sizeof block, in);
        if (got > 0 && fwrite(block, 1, got, out) != got) {
            KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0766W,
                            utf8Target, errno);
            result = QNFYT0766W;
            break;
        }
        if (got < sizeof block) {
            // Any short read with the error flag set is a failed copy, not
            // only an empty one: the copy would otherwise be cut silently.
            if (ferror(in)) {
                KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0769W,
                                path.getChars(), errno);
                result = QNFYT0769W;
            }
            break;
        }
    }
    // Closing writes out what stdio still buffers, so a full disk may not show up before this
    // point.
    if (fclose(out) != 0) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0770W, utf8Target,
                        errno);
        // A new object is needed because targetFile is recorded as not existing since its deletion
        // above, and its own deleteFile could return without removing the incomplete copy.
        KVWFile written(utf8Target);
        written.deleteFile();
        if (result == 0) result = QNFYT0770W;
    }
    if (fclose(in) != 0) {
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0770W,
                        path.getChars(), errno);
        if (result == 0) result = QNFYT0770W;
    }
    return result;
}

// Puts the bare entry names at the head of the list, so they come out in the reverse of readdir
// order. The stream is closed before return, so removeDirectory holds no directory open while it
// recurses.
unsigned int KVWFile::listChildren(DVWList<ZUTF8String_7_0_0>* list) const {
    DIR* dir = conversionFailed ? nullptr : opendir(localPath.c_str());
    if (dir == nullptr) {
        const int err = conversionFailed ? ENOENT : errno;
        KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0767E,
                        path.getChars(), err);
        return err == EACCES ? QNFYT0178E : QNFWA1071E;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view n(entry->d_name);
        if (n == "." || n == "..") continue;
        char* utf8 = dvw_local_to_utf8(entry->d_name, n.size());
        // A name with no UTF-8 form is kept as it is, so the caller still
        // sees that the directory is not empty.
        list->insertHead(new ZUTF8String_7_0_0(utf8 != nullptr ? utf8 : entry->d_name));
        free(utf8);
    }
    closedir(dir);
    return 0;
}
