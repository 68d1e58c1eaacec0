// System error numbers as statuses and as UTF-8 texts in per-thread buffers.
#include "zkn/zkn_sys_error.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "kv/zkn_svc_support.h"
#include "pic_msgs.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_strings.h"

namespace {

constexpr size_t kBufferSize = 1000;
pthread_key_t g_key;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
bool g_key_exists = false;
int g_key_result = 0;

// Runs at most once per process through g_once; the key's destructor frees a thread's buffer when
// that thread ends.
void create_key() {
    g_key_result = pthread_key_create(&g_key, error_string_free);
    g_key_exists = g_key_result == 0;
}

}  // namespace

extern "C" {

unsigned long zkn_sys_status(int error) { return zkn_sys_status_of("<unknown>", error); }

// The listed errors are mapped silently. Any other is logged with the routine's name and answered
// with DVZIC0054E: EPERM, for instance, falls to the default case and, having a text, is logged as
// DVZIC0055E.
unsigned long zkn_sys_status_of(const char* routine, int error) {
    if (routine == nullptr) routine = "<unknown>";
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
            return DVZIC0051E;
        case ENOMEM:
        case ENOSPC:
            return DVZIC0012E;
        case EACCES:
            return DVZIC0052E;
        case ENOTDIR:
        case EINVAL:
            return DVZIC0053E;
        default:
            break;
    }
    const char* text = zkn_sys_error_utf8_string(error);
    if (text != nullptr && *text != '\0')
        kv_svc_printf_cs_withfile(kv_zkn_svc_handle, "UTF8", __FILE__, __LINE__, "%s%s%d", ZKN_SVC_COMMON,
                                  svc_c_sev_error, DVZIC0055E, routine, text, error);
    else
        kv_svc_printf_cs_withfile(kv_zkn_svc_handle, "UTF8", __FILE__, __LINE__, "%s%d", ZKN_SVC_COMMON,
                                  svc_c_sev_error, DVZIC0056E, routine, error);
    return DVZIC0054E;
}

int zkn_sys_error_string_init_once(void) {
    // Later calls skip create_key and return the result it stored, including a failure.
    pthread_once(&g_once, create_key);
    return g_key_result;
}

void error_string_free(void* buffer) { free(buffer); }

int zkn_sys_error_shutdown(void) {
    if (!g_key_exists) return 0;
    // Cleared first, so later text requests fall back to strerror; the key is not made again,
    // because g_once has already run.
    g_key_exists = false;
    return pthread_key_delete(g_key);
}

const char* zkn_sys_error_lcp_string(int error) { return strerror(error); }

// Gives the text in this thread's buffer, valid until the thread's next call here or its end.
// Without a key or a buffer it returns the unconverted strerror text. In neither case may the
// caller free the result.
const char* zkn_sys_error_utf8_string(int error) {
    zkn_sys_error_string_init_once();
    const char* local = strerror(error);
    if (!g_key_exists) return local;
    auto* buffer = static_cast<char*>(pthread_getspecific(g_key));
    if (buffer == nullptr) {
        buffer = static_cast<char*>(malloc(kBufferSize));
        if (buffer == nullptr) return local;
        buffer[0] = '\0';
        pthread_setspecific(g_key, buffer);
    }
    nqe_cs_t* utf8 = zknsvc_get_utf8_code_page();
    // Must outlive the copy below, since text may point into it.
    ZKNString converted;
    ZKNCPToUTF8Converter to_utf8(zknsvc_get_local_code_page());
    const char* text = to_utf8.doAppend(converted, local, -1) == 0 ? converted.getData() : local;
    memset(buffer, 0, kBufferSize);
    if (utf8 != nullptr)
        nqe_strncpy(utf8, buffer, text, kBufferSize - 1);
    else
        strncpy(buffer, text, kBufferSize - 1);
    // At most 999 bytes are copied and the last byte is the terminator, so longer texts are cut.
    buffer[kBufferSize - 1] = '\0';
    return buffer;
}

}  // extern "C"
