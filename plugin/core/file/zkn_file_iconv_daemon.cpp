// File code-set conversion of the daemon (page templates and response files
// kept in one code set, served in another).
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_file_iconv.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_sys_error.h"

namespace {

constexpr size_t kChunk = 256;
constexpr size_t kConverted = 1024;

void ensure_handle() {
    unsigned long st = 0;
    if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &st);
}

unsigned long open_failed(const char* path, int error) {
    ensure_handle();
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0005E, path,
                    zkn_sys_error_utf8_string(error), error);
    return DVZIC0004E;
}

unsigned long routine_failed(const char* routine, int error) {
    ensure_handle();
    KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0055E, routine,
                    zkn_sys_error_utf8_string(error), error);
    return DVZIC0054E;
}

// Closes what a conversion holds, however it ends.
struct Resources {
    int source = -1;
    int target = -1;
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
    ~Resources() {
        if (source >= 0) close(source);
        if (target >= 0) close(target);
        if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
    }
};

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Converts what the input holds into out pieces written to the target; the
// bytes of a character cut by the chunk's end stay in the input.
unsigned long convert(Resources& r, char*& in, size_t& in_left, bool at_end) {
    char out[kConverted];
    const size_t before = in_left;
    for (;;) {
        char* out_next = out;
        size_t out_left = sizeof out;
        size_t rc = iconv(r.converter, &in, &in_left, &out_next, &out_left);
        const int error = rc == static_cast<size_t>(-1) ? errno : 0;
        const size_t produced = sizeof out - out_left;
        if (produced > 0 && !write_all(r.target, out, produced)) return routine_failed("write", errno);
        if (error == 0) return 0;
        if (error == E2BIG) continue;
        // A character cut by the chunk's end is finished by the next chunk;
        // one the source ends inside, or a chunk of which nothing could be
        // converted, is an error.
        if (error == EINVAL && !at_end && in_left < before) return 0;
        return routine_failed("iconv", error);
    }
}

}  // namespace

extern "C" {

unsigned long zkn_file_iconv_convert(const char* source_path, const char* from_code_set, const char* target_path,
                                     const char* to_code_set) {
    Resources r;
    r.source = open(source_path, O_RDONLY | O_CLOEXEC);
    if (r.source < 0) return open_failed(source_path, errno);
    struct stat st;
    if (fstat(r.source, &st) != 0) return open_failed(source_path, errno);
    // The converted file is readable by whoever could read the original, no
    // one more.
    const mode_t mode = st.st_mode & 0777;
    r.target = open(target_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (r.target < 0) return open_failed(target_path, errno);
    if (fchmod(r.target, mode) != 0) return open_failed(target_path, errno);

    r.converter = iconv_open(to_code_set, from_code_set);
    if (r.converter == reinterpret_cast<iconv_t>(-1)) {
        const int error = errno;
        char routine[160];
        snprintf(routine, sizeof routine, "iconv_open(%s,%s)", to_code_set, from_code_set);
        return routine_failed(routine, error);
    }

    char chunk[kChunk];
    size_t held = 0;  // bytes of a cut character carried into the next chunk
    for (;;) {
        ssize_t n = read(r.source, chunk + held, sizeof chunk - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return routine_failed("read", errno);
        const bool at_end = n == 0;
        if (at_end && held == 0) break;
        char* in = chunk;
        size_t in_left = held + static_cast<size_t>(n);
        if (unsigned long status = convert(r, in, in_left, at_end)) return status;
        if (at_end) break;
        memmove(chunk, in, in_left);
        held = in_left;
    }
    // The shift sequence back to the initial state, for stateful code sets.
    char out[kConverted];
    char* out_next = out;
    size_t out_left = sizeof out;
    if (iconv(r.converter, nullptr, nullptr, &out_next, &out_left) == static_cast<size_t>(-1))
        return routine_failed("iconv", errno);
    if (out_left < sizeof out && !write_all(r.target, out, sizeof out - out_left)) return routine_failed("write", errno);
    return 0;
}

const char* zkn_file_charset(void) { return nullptr; }

unsigned long zkn_file_set_charset(const char*) { return DVZIC0001E; }

}  // extern "C"
