/*
 * Replaces a file in one step: output goes to a hidden temporary file beside the target, and
 * commit syncs it, closes it and renames it over the target. Until that rename succeeds, the
 * target keeps its old contents. A non-empty temporary_ marks an unfinished replacement:
 * openStream sets it, commit clears it, and discard, which the destructor also runs, unlinks the
 * file it names.
 */
#include "dvweb/FileReplaceStream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FileOpen.h"
#include "webcore/dvw_utf8.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

// ".<name>.put-<16 hex digits>" in the target's directory: hidden, and on
// the same file system, so that the rename is atomic.
std::string temporaryBeside(const std::string& target) {
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long fallback = static_cast<unsigned long>(std::rand()) ^ static_cast<unsigned long>(getpid());
        std::memcpy(random, &fallback, sizeof random < sizeof fallback ? sizeof random : sizeof fallback);
    }
    char suffix[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    const size_t slash = target.rfind('/');
    // The slash stays with the directory: "/srv/a.txt" splits into "/srv/" and "a.txt", while a
    // bare "a.txt" has an empty directory and stays relative.
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory + "." + name + ".put-" + suffix;
}

// "a.txt" gives ".", "/a.txt" gives "/", and "/srv/a.txt" gives "/srv".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

FileReplaceStream::~FileReplaceStream() { discard(); }

void FileReplaceStream::discard() {
    closeOutput();
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

unsigned long FileReplaceStream::openStream(const char* path) {
    discard();
    char* local = path != nullptr ? dvw_utf8_to_local_check_valid(path, std::strlen(path)) : nullptr;
    if (local == nullptr) return QNFYT0752E;
    target_ = local;
    std::free(local);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = temporaryBeside(target_);
        // openPath expects UTF-8 and converts back, so the local name is converted first;
        // temporary_ keeps the local form, which unlink and rename take directly.
        char* utf8 = dvw_local_to_utf8(candidate.c_str(), candidate.size());
        int err = 0;
        const unsigned long status = dvweb_file::openPath(utf8 != nullptr ? utf8 : candidate.c_str(),
                                                          O_WRONLY | O_CREAT | O_EXCL, 0666, &fd_, &err);
        std::free(utf8);
        if (status == 0) {
            temporary_ = candidate;
            return 0;
        }
        // Only a name already taken leads to another try with new random digits; other errors end
        // the loop at once.
        if (err != EEXIST) {
            KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, path, err);
            return QNFYT0752E;
        }
    }
    KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, path, EEXIST);
    return QNFYT0752E;
}

unsigned long FileReplaceStream::commit() {
    if (temporary_.empty() || fd_ == kNoDescriptor) return QNFYT0752E;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an empty or partial file.
    if (fsync(fd_) != 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_warning, QNFYT0766W, temporary_.c_str(), err);
        discard();
        return QNFYT0766W;
    }
    unsigned long status = closeOutput();
    if (status != 0) {
        discard();
        return status;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0764E, temporary_.c_str(),
                   target_.c_str(), err);
        discard();
        return QNFYT0764E;
    }
    // The temporary name is gone after the rename; clearing it keeps a later discard() from
    // unlinking that path.
    temporary_.clear();
    // The new name itself must survive a crash too.
    const int directory = open(directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The replacement is already in place, so a directory that cannot be opened or synced does not
    // make the commit fail.
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return 0;
}
