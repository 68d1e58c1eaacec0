// Crash records of the appliance: see tarnel_crash.h. The crash handler
// only makes calls that are safe in a signal handler (the one backtrace
// call is primed at start so that it loads nothing then).
#include "appliance/tarnel_crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kv/kv_base.h"

namespace {

constexpr int kCrashSignals[] = {SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSEGV};
constexpr int kMaxAddresses = 20;
constexpr unsigned long kRegisters = NGREG;
static_assert(NGREG == 23, "the x86-64 general-register array");

// Fixed buffers: the handler must not allocate.
char g_supportDir[4096];
char g_mapFile[4096];
char g_crashMapFile[4096];
char g_crashFile[4096];
TarnelCrashCallback g_callback = nullptr;
void* g_callbackData = nullptr;

// Removes the map file at a normal end of the process.
struct MapFileRemover {
    ~MapFileRemover() {
        if (g_mapFile[0] != '\0') unlink(g_mapFile);
    }
} g_remover;

void write_all(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        length -= static_cast<size_t>(n);
    }
}

void crash_handler(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (g_callback != nullptr) g_callback(g_callbackData, context);
    if (chdir(g_supportDir) == 0) {
        rename(g_mapFile, g_crashMapFile);
        const int fd = open(g_crashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
        if (fd >= 0) {
            // The whole record is built first and written in one go.
            unsigned char record[40 + 8 * kMaxAddresses + 8 * kRegisters] = {};
            record[0] = sizeof(void*);
            record[1] = 1;
            const uint16_t magic = 0x2009;
            std::memcpy(record + 2, &magic, 2);
            const int32_t number = signal;
            const int32_t code = info != nullptr ? info->si_code : 0;
            void* fault = info != nullptr ? info->si_addr : nullptr;
            std::memcpy(record + 8, &number, 4);
            std::memcpy(record + 12, &code, 4);
            std::memcpy(record + 16, &fault, 8);
            void* frames[kMaxAddresses];
            const int depth = backtrace(frames, kMaxAddresses);
            const uint64_t n = depth > 0 ? static_cast<uint64_t>(depth) : 0;
            std::memcpy(record + 24, &n, 8);
            std::memcpy(record + 32, frames, 8 * n);
            size_t at = 32 + 8 * n;
            const uint64_t registers = kRegisters;
            std::memcpy(record + at, &registers, 8);
            at += 8;
            if (context != nullptr) {
                const auto* uc = static_cast<const ucontext_t*>(context);
                std::memcpy(record + at, uc->uc_mcontext.gregs, 8 * kRegisters);
            }
            at += 8 * kRegisters;
            write_all(fd, record, at);
            close(fd);
        }
    }
    errno = saved;
    // The handler was one-shot: the signal now takes its default action.
    raise(signal);
}

bool build_name(char* out, const char* format, const char* dir, const char* name, int pid) {
    const int n = std::snprintf(out, sizeof g_mapFile, format, dir, name, pid);
    return n > 0 && static_cast<size_t>(n) < sizeof g_mapFile;
}

bool make_directories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool copy_maps(int pid, const char* destination) {
    const std::string source = "/proc/" + std::to_string(pid) + "/maps";
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        write_all(out, buffer, static_cast<size_t>(n));
    }
    close(in);
    if (close(out) != 0) ok = false;
    return ok;
}

const char* reason_of(int signal, int code) {
    static const char* const kIll[] = {"illegal opcode",    "illegal operand",     "illegal addressing mode",
                                       "illegal trap",      "privileged opcode",   "privileged register",
                                       "coprocessor error", "internal stack error"};
    static const char* const kBus[] = {"invalid address alignment", "non-existant physical address",
                                       "object specific hardware error"};
    static const char* const kFpe[] = {"integer divide by zero",       "integer overflow",
                                       "floating point divide by zero", "floating point overflow",
                                       "floating point underflow",      "floating point inexact result",
                                       "floating point invalid operation", "subscript out of range"};
    static const char* const kSegv[] = {"address not mapped to object", "invalid permissions for mapped object"};
    if (signal == SIGILL && code >= 1 && code <= 8) return kIll[code - 1];
    if (signal == SIGABRT) return "abort";
    if (signal == SIGBUS && code >= 1 && code <= 3) return kBus[code - 1];
    if (signal == SIGFPE && code >= 1 && code <= 8) return kFpe[code - 1];
    if (signal == SIGSEGV && code >= 1 && code <= 2) return kSegv[code - 1];
    switch (code) {
        case 0: return "kill, sigsend, raise";
        case 128: return "kernel";
        case -1: return "sigqueue";
        case -2: return "timer expiration";
        case -3: return "real time message queue state change";
        case -4: return "AIO completion";
        case -5: return "queued SIGIO";
        default: return "unknown";
    }
}

bool read_exact(int fd, void* out, size_t length) {
    char* p = static_cast<char*>(out);
    while (length > 0) {
        const ssize_t n = read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Reads `count` 8-byte values, keeping at most *room of them; *room becomes
// the number kept.
bool read_values(int fd, uint64_t count, void* out, unsigned long* room) {
    const uint64_t keep = out != nullptr && room != nullptr ? std::min<uint64_t>(count, *room) : 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t value = 0;
        if (!read_exact(fd, &value, 8)) return false;
        if (i < keep) std::memcpy(static_cast<char*>(out) + 8 * i, &value, 8);
    }
    if (room != nullptr) *room = static_cast<unsigned long>(keep);
    return true;
}

}  // namespace

extern "C" {

const char* TarnelSupportDirectory(void) {
    const char* mapped = kv_get_path("/var/support");
    return mapped != nullptr ? mapped : "/var/support";
}

int TarnelCrashInit(const char* name) {
    if (name == nullptr || *name == '\0') return 1;
    const int pid = getpid();
    const std::string dir = TarnelSupportDirectory();
    if (dir.size() >= sizeof g_supportDir) return 1;
    // A name from an earlier start is forgotten (its file is this
    // process's own after an exec).
    g_mapFile[0] = '\0';
    if (!build_name(g_crashMapFile, "%s/crashmap_%s.%d", dir.c_str(), name, pid) ||
        !build_name(g_crashFile, "%s/crash_%s.%d", dir.c_str(), name, pid)) {
        return 1;
    }
    char mapFile[sizeof g_mapFile];
    if (!build_name(mapFile, "%s/map_%s.%d", dir.c_str(), name, pid)) return 1;
    if (!make_directories(dir)) return 1;
    // The map is copied directly: the process name never meets a shell.
    if (!copy_maps(pid, mapFile)) return 1;
    std::memcpy(g_supportDir, dir.c_str(), dir.size() + 1);
    std::memcpy(g_mapFile, mapFile, sizeof g_mapFile);

    // Primed here: the first backtrace loads the unwinder, which a signal
    // handler must not.
    void* frames[2];
    (void)backtrace(frames, 2);

    struct sigaction action {};
    action.sa_sigaction = crash_handler;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    struct sigaction previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        if (sigaction(kCrashSignals[i], &action, &previous[i]) != 0) {
            for (size_t j = 0; j < i; ++j) sigaction(kCrashSignals[j], &previous[j], nullptr);
            return 1;
        }
    }
    const std::string marker = std::string(kv_get_path("/etc/debug.enable_core_files")) + "." + name;
    if (access(marker.c_str(), F_OK) == 0) {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
    }
    return 0;
}

int TarnelCrashInit2(const char* name, TarnelCrashCallback callback, void* data) {
    g_callback = callback;
    g_callbackData = data;
    return TarnelCrashInit(name);
}

int TarnelCrashInfo(const char* crashFile, siginfo_t* info, const char** reason, void** addresses,
                    unsigned long* addressCount, unsigned long* registers, unsigned long* registerCount) {
    const int fd = crashFile != nullptr ? open(crashFile, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return 1;
    unsigned char header[4];
    size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof header) {
        close(fd);
        // Nothing read is no record at all, not a success.
        return got == 0 ? -1 : static_cast<int>(got);
    }
    const unsigned pointerSize = header[0];
    int32_t number = 0, code = 0;
    uint64_t fault = 0, count = 0;
    char skip[8];
    bool ok = pointerSize >= 4 && pointerSize <= 8 && read_exact(fd, skip, pointerSize - 4) &&
              read_exact(fd, &number, 4) && read_exact(fd, &code, 4) && read_exact(fd, &fault, 8);
    if (ok && info != nullptr) {
        std::memset(info, 0, sizeof *info);
        info->si_signo = number;
        info->si_code = code;
        info->si_addr = reinterpret_cast<void*>(fault);
    }
    if (ok && reason != nullptr) *reason = reason_of(number, code);
    ok = ok && read_exact(fd, &count, 8) && read_values(fd, count, addresses, addressCount);
    ok = ok && read_exact(fd, &count, 8) && read_values(fd, count, registers, registerCount);
    close(fd);
    return ok ? 0 : -1;
}

}  // extern "C"
