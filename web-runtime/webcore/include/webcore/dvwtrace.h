/* Debug trace lines tagged with the client address of the request a thread
 * serves, and the network snoop trace that dumps the bytes sent and
 * received on a socket. */
#ifndef WEBCORE_DVWTRACE_H
#define WEBCORE_DVWTRACE_H

#include <stddef.h>
#include <sys/socket.h>

#include "kv/kv_svc.h"
#include "kv/kv_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A trace target: a serviceability handle and one of its sub-components. */
typedef struct dvwtrace_component {
    kv_svc_handle_t handle;
    unsigned int subcomp;
} dvwtrace_component_t;

/* A new component object (never NULL, never freed). */
dvwtrace_component_t* dvwtrace_init(kv_svc_handle_t handle, unsigned int subcomp);

/* The standing components, made by dvwtrace_setup on trv_svc_handle: the
 * authorization calls ("kvweb.wan.azn"), "kvweb.wan.ruvo" and
 * "kvweb.wan.spnego". */
#define DVWTRACE_AZN 0
#define DVWTRACE_RUVO 1
#define DVWTRACE_SPNEGO 2
extern dvwtrace_component_t* g_dvwrte_trace_components[3];
void dvwtrace_setup(void);

/* The calling thread's client address (at most 46 characters are kept; NULL
 * changes nothing). */
#define DVWTRACE_IP_SIZE 47
void dvwtrace_set_thread_ip(const char* ip);
const char* dvwtrace_get_thread_ipstr(void);

/* The component's current debug level: asked before every trace line, so
 * answered here with one call into the serviceability layer. */
static inline int dvwtrace_level(const dvwtrace_component_t* component) {
    if (component == NULL || component->handle == NULL) return 0;
    return kv_svc__debug_fillin2(component->handle, component->subcomp);
}

/* Writes "[<ip>] <message>" ("[] <message>" without an address) as a UTF-8
 * debug line; callers test the level first (DVWTRACE does). */
void dvwrealtrace(const dvwtrace_component_t* component, const char* file, int line, int level,
                  const char* format, ...);

#define DVWTRACE(component, level, ...)                                           \
    do {                                                                          \
        if (dvwtrace_level(component) >= (level))                                 \
            dvwrealtrace((component), __FILE__, __LINE__, (level), __VA_ARGS__);  \
    } while (0)

/* Snoop trace, written at level 1 of the target when its level is above 0. */
void dvw_snoop_real_send(kv_trace_component_public* target, int socket, const void* data,
                         long length);
void dvw_snoop_real_recv(kv_trace_component_public* target, int socket, const void* data,
                         long length);
void dvw_snoop_real_connect(kv_trace_component_public* target, int socket,
                            const struct sockaddr* address, int error);
void dvw_snoop_real_note(kv_trace_component_public* target, int socket, const char* format, ...);
/* The dump alone as a new text the caller frees; NULL data counts as empty,
 * a length of -1 means up to the terminating NUL. */
char* dvw_snoop_build_trace_buf(const void* data, long length);

#ifdef __cplusplus
}
#endif
#endif
