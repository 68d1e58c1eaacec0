// Debug trace lines tagged with the client address of the thread's request.
#include "webcore/dvwtrace.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"
#include "webcore/dvw_utf8.h"
#include "webcore/kvw_trace_mask.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

dvwtrace_component_t* g_dvwrte_trace_components[3] = {nullptr, nullptr, nullptr};

namespace {

pthread_key_t g_ip_key;
pthread_once_t g_ip_once = PTHREAD_ONCE_INIT;
bool g_ip_key_ok = false;
// The running request's buffer, read and exchanged at each switch between
// coroutines through a per-thread pointer (two moves, where the key's
// set-up is a library call); the key holds only a thread's own buffer, for
// its destructor.
constinit thread_local char* t_ip = nullptr;

extern "C" void dvwtrace_free_thread_ip(void* buffer) { free(buffer); }

void dvwtrace_once_setup() {
    int rc = pthread_key_create(&g_ip_key, dvwtrace_free_thread_ip);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0467E, rc);
        return;
    }
    g_ip_key_ok = true;
}

bool dvwtrace_check_init() {
    pthread_once(&g_ip_once, dvwtrace_once_setup);
    return g_ip_key_ok;
}

// The client address traces show is the request's: each coroutine keeps
// its own buffer, freed when it ends.
void swap_thread_ip(void** slot) {
    char* mine = t_ip;
    t_ip = static_cast<char*>(*slot);
    *slot = mine;
}
kv::fiber::TravelsWith g_ip_travel{swap_thread_ip, dvwtrace_free_thread_ip};

}  // namespace

extern "C" {

dvwtrace_component_t* dvwtrace_init(kv_svc_handle_t handle, unsigned int subcomp) {
    return new dvwtrace_component_t{handle, subcomp};
}

void dvwtrace_setup(void) {
    g_dvwrte_trace_components[DVWTRACE_AZN] = dvwtrace_init(trv_svc_handle, wwa_s_azn);
    g_dvwrte_trace_components[DVWTRACE_RUVO] = dvwtrace_init(trv_svc_handle, wwa_s_ruvo);
    g_dvwrte_trace_components[DVWTRACE_SPNEGO] = dvwtrace_init(trv_svc_handle, wwa_s_spnego);
}

void dvwtrace_set_thread_ip(const char* ip) {
    if (ip == nullptr || !dvwtrace_check_init()) return;
    char* buffer = t_ip;
    if (buffer == nullptr) {
        buffer = static_cast<char*>(calloc(1, DVWTRACE_IP_SIZE));
        if (buffer == nullptr) return;
        // A coroutine's buffer goes when the coroutine ends; a thread's
        // own, when the thread does.
        if (!kv::fiber::on_fiber()) {
            int rc = pthread_setspecific(g_ip_key, buffer);
            if (rc != 0) {
                free(buffer);
                KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0467E, rc);
                return;
            }
        }
        t_ip = buffer;
    }
    strncpy(buffer, ip, DVWTRACE_IP_SIZE - 1);
    buffer[DVWTRACE_IP_SIZE - 1] = '\0';
}

const char* dvwtrace_get_thread_ipstr(void) {
    return t_ip;
}

void dvwrealtrace(const dvwtrace_component_t* component, const char* file, int line, int level,
                  const char* format, ...) {
    if (component == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    char* message = nullptr;
    int n = dvw_utf8_vsprintf(&message, format, args);
    va_end(args);
    if (n < 0 || message == nullptr) return;
    // No credential reaches a debug line in clear, whatever a caller traces.
    kvw_trace_mask_secrets(message, std::strlen(message));
    const char* ip = dvwtrace_get_thread_ipstr();
    if (ip != nullptr) {
        kv_svc__debug_utf8_withfile(component->handle, file, line, component->subcomp,
                                    static_cast<unsigned int>(level), "[%s] %s", ip, message);
    } else {
        kv_svc__debug_utf8_withfile(component->handle, file, line, component->subcomp,
                                    static_cast<unsigned int>(level), "[] %s", message);
    }
    free(message);
}

}  // extern "C"
