// The inspection engine library: see KXIxeLibrary.h.
#include "waf/ixe/KXIxeLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dvweb/runtime_msg.h"
#include "ias_msgs.h"
#include "ixe_trace.h"
#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"
#include "zfc/ZSharedLibrary.h"

namespace {

// The entry-point messages belong to the authentication service's
// catalogue, whose table the service defines only when it starts.
void define_entry_point_messages() {
    // Several loads may fail in one process; the table is defined at the first of them only.
    static std::once_flag once;
    std::call_once(once, [] {
        unsigned long st = 0;
        kv_msg_define_msg_table(ias_msg_table, ias_msg_table_count, &st);
    });
}

std::string directory_of(const std::string& path) {
    // "/a/b.so" gives "/a", "/b.so" gives "/" and a bare "b.so" gives ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

KXIxeLibrary::KXIxeLibrary() = default;

KXIxeLibrary::~KXIxeLibrary() { unload(); }

// Every pointer that load() binds must be listed here too, or it would still point into the
// library after that is closed.
void KXIxeLibrary::clearEntryPoints() {
    qwrtInitialize = nullptr;
    qwrtFinalize = nullptr;
    ixeGetVersion = nullptr;
    ixeCheckVersion = nullptr;
    ixeLogCrashEx = nullptr;
    ixeIssueEnableAll = nullptr;
    ixeIssueDisableAll = nullptr;
    ixeIssueEnable = nullptr;
    ixeIssueDisable = nullptr;
    ixeHttpCreate3 = nullptr;
    ixeHttpDestroy = nullptr;
    ixeHttpSetExceptionHandler = nullptr;
    ixeHttpSetParameter = nullptr;
    ixeHttpCreateConnection2 = nullptr;
    ixeHttpRequestData = nullptr;
    ixeHttpResponseData = nullptr;
    ixeHttpDestroyConnection = nullptr;
    ixeCoalescerInitialize = nullptr;
    ixeCoalescerFinalize = nullptr;
    ixeCoalescerCreate3 = nullptr;
    ixeCoalescerDestroy = nullptr;
    ixeCoalescerSetParameter = nullptr;
    ixeCoalescerProcess3 = nullptr;
    ixeCoalescerAge = nullptr;
    ixeCoalescerFlush = nullptr;
}

// Copies the library, opens the copy and binds all entry points or none. copyPath_ is set before
// the copying starts, so that unload() can remove the file even when a later step fails.
unsigned long KXIxeLibrary::load(const char* sourceDirectory, const char* copyDirectory) {
    const std::string source = std::string(sourceDirectory != nullptr ? sourceDirectory : "") + "/" + kFileName;
    copyPath_ = std::string(copyDirectory != nullptr ? copyDirectory : "") + "/" + kFileName;
    if (const unsigned long st = copyLibrary(source.c_str(), copyPath_.c_str()); st != 0) return st;
    IXE_TRACE(2, "Loading the protocol analysis module %s from its copy %s", source.c_str(), copyPath_.c_str());

    try {
        library_ = std::make_unique<ZSharedLibrary_7_0_0>(copyPath_.c_str());
    } catch (const std::bad_alloc&) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    } catch (const ZSharedLibraryException_7_0_0& e) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA2085E, copyPath_.c_str(), e.what());
        return QNFYT1350E;
    }

    // The code is what the library is asked for, the name serves only the error message, and the
    // target is the address of the member that receives the pointer.
    struct Binding {
        int code;
        const char* name;
        void** target;
    };
    const Binding bindings[] = {
        {IXE_CODE_qwrtInitialize, "qwrtInitialize", reinterpret_cast<void**>(&qwrtInitialize)},
        {IXE_CODE_qwrtFinalize, "qwrtFinalize", reinterpret_cast<void**>(&qwrtFinalize)},
        {IXE_CODE_ixeGetVersion, "ixeGetVersion", reinterpret_cast<void**>(&ixeGetVersion)},
        {IXE_CODE_ixeCheckVersion, "ixeCheckVersion", reinterpret_cast<void**>(&ixeCheckVersion)},
        {IXE_CODE_ixeLogCrashEx, "ixeLogCrashEx", reinterpret_cast<void**>(&ixeLogCrashEx)},
        {IXE_CODE_ixeIssueEnableAll, "ixeIssueEnableAll", reinterpret_cast<void**>(&ixeIssueEnableAll)},
        {IXE_CODE_ixeIssueDisableAll, "ixeIssueDisableAll", reinterpret_cast<void**>(&ixeIssueDisableAll)},
        {IXE_CODE_ixeIssueEnable, "ixeIssueEnable", reinterpret_cast<void**>(&ixeIssueEnable)},
        {IXE_CODE_ixeIssueDisable, "ixeIssueDisable", reinterpret_cast<void**>(&ixeIssueDisable)},
        {IXE_CODE_ixeHttpCreate3, "ixeHttpCreate3", reinterpret_cast<void**>(&ixeHttpCreate3)},
        {IXE_CODE_ixeHttpDestroy, "ixeHttpDestroy", reinterpret_cast<void**>(&ixeHttpDestroy)},
        {IXE_CODE_ixeHttpSetExceptionHandler, "ixeHttpSetExceptionHandler",
         reinterpret_cast<void**>(&ixeHttpSetExceptionHandler)},
        {IXE_CODE_ixeHttpSetParameter, "ixeHttpSetParameter", reinterpret_cast<void**>(&ixeHttpSetParameter)},
        {IXE_CODE_ixeHttpCreateConnection2, "ixeHttpCreateConnection2",
         reinterpret_cast<void**>(&ixeHttpCreateConnection2)},
        {IXE_CODE_ixeHttpRequestData, "ixeHttpRequestData", reinterpret_cast<void**>(&ixeHttpRequestData)},
        {IXE_CODE_ixeHttpResponseData, "ixeHttpResponseData", reinterpret_cast<void**>(&ixeHttpResponseData)},
        {IXE_CODE_ixeHttpDestroyConnection, "ixeHttpDestroyConnection",
         reinterpret_cast<void**>(&ixeHttpDestroyConnection)},
        {IXE_CODE_ixeCoalescerInitialize, "ixeCoalescerInitialize", reinterpret_cast<void**>(&ixeCoalescerInitialize)},
        {IXE_CODE_ixeCoalescerFinalize, "ixeCoalescerFinalize", reinterpret_cast<void**>(&ixeCoalescerFinalize)},
        {IXE_CODE_ixeCoalescerCreate3, "ixeCoalescerCreate3", reinterpret_cast<void**>(&ixeCoalescerCreate3)},
        {IXE_CODE_ixeCoalescerDestroy, "ixeCoalescerDestroy", reinterpret_cast<void**>(&ixeCoalescerDestroy)},
        {IXE_CODE_ixeCoalescerSetParameter, "ixeCoalescerSetParameter",
         reinterpret_cast<void**>(&ixeCoalescerSetParameter)},
        {IXE_CODE_ixeCoalescerProcess3, "ixeCoalescerProcess3", reinterpret_cast<void**>(&ixeCoalescerProcess3)},
        {IXE_CODE_ixeCoalescerAge, "ixeCoalescerAge", reinterpret_cast<void**>(&ixeCoalescerAge)},
        {IXE_CODE_ixeCoalescerFlush, "ixeCoalescerFlush", reinterpret_cast<void**>(&ixeCoalescerFlush)},
    };
    // Undoes a partial binding: entry points found before the missing one are cleared as well,
    // since closing the library makes them invalid. The message table has to be defined before the
    // message is issued.
    auto missing = [&](const char* name) {
        define_entry_point_messages();
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_ivc, svc_c_sev_error, QNFIA0123E, name, source.c_str(), "0x00");
        clearEntryPoints();
        library_.reset();
        return QNFIA0103E;
    };
    // The only symbol looked up by name; the library hands out all the others through it by
    // number.
    auto lookup = reinterpret_cast<ixeSymbol_t>(library_->find("ixeSymbol"));
    if (lookup == nullptr) return missing("ixeSymbol");
    for (const Binding& b : bindings) {
        *b.target = lookup(b.code);
        if (*b.target == nullptr) return missing(b.name);
    }
    return 0;
}

// The log tells what went wrong, while the caller gets the same code for every failure. After a
// failed write the partial copy stays on disk until unload() or the next copy removes it.
unsigned long KXIxeLibrary::copyLibrary(const char* source, const char* destination) {
    // Opened before the destination is touched, so a missing source leaves an existing copy in
    // place.
    FILE* in = std::fopen(source, "rb");
    if (in == nullptr) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, source, err);
        return QNFYT1350E;
    }
    const std::string directory = directory_of(destination);
    struct stat dir {};
    // If group or others can write to the directory, they could replace the copy between its
    // writing and its loading. Mode 0755 passes; 0775 is refused.
    if (stat(directory.c_str(), &dir) == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fclose(in);
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1212E, directory.c_str());
        return QNFYT1350E;
    }
    // A copy left behind (or anything else put there) is never written
    // through: it goes, and the new copy is created exclusively.
    if (unlink(destination) != 0 && errno != ENOENT) {
        // Saved first, because closing the file or logging may change errno.
        const int err = errno;
        std::fclose(in);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, destination, err);
        return QNFYT1350E;
    }
    // O_EXCL makes this fail if something has appeared at the path since the unlink, and
    // O_NOFOLLOW refuses a symbolic link. Mode 0700 gives access to the owner alone.
    const int fd = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (out == nullptr) {
        const int err = errno;
        // If fdopen() fails, the descriptor is still ours to close; once it succeeds, closing the
        // stream closes both.
        if (fd >= 0) close(fd);
        std::fclose(in);
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0752E, destination, err);
        return QNFYT1350E;
    }
    std::fseek(in, 0, SEEK_END);
    // Measured beforehand because a short read below can mean the end or an error; comparing this
    // with the bytes copied tells them apart.
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);

    unsigned long status = 0;
    long copied = 0;
    char block[512];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        copied += static_cast<long>(got);
        if (got > 0 && std::fwrite(block, 1, got, out) != got) {
            const int err = errno;
            KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0766W, destination, err);
            status = QNFYT1350E;
            break;
        }
        // A short block ends the loop: 1300 bytes are read as 512, 512 and 276, while 1024 bytes
        // need a third read that returns 0.
        if (got < sizeof block) break;
    }
    // Closing writes out what is still buffered, so a full disk may show only here. An earlier
    // write error has already been reported and is not reported twice.
    if (std::fclose(out) != 0 && status == 0) {
        const int err = errno;
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0766W, destination, err);
        status = QNFYT1350E;
    }
    std::fclose(in);
    if (status == 0 && copied != size) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0769W, source, 52);
        status = QNFYT1350E;
    }
    return status;
}

// Engine handles must be shut down before this, because destroying them goes through the entry
// points cleared here.
unsigned long KXIxeLibrary::unload() {
    // The file can go while the library is still open: its contents last until the mapping is
    // released. If load() was never called, the path is empty and nothing is removed.
    if (!copyPath_.empty()) unlink(copyPath_.c_str());
    library_.reset();
    clearEntryPoints();
    return 0;
}
