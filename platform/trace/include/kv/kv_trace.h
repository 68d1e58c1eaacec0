/* The trace framework: named trace components with levels (0 = off, 1-9 =
 * ever more detail) that can be changed while the process runs, by call or
 * through the environment variable KV_TRACE_LEVELS. A line written at a
 * level reaches the trace output only when the component's level is at
 * least that level.
 *
 * KV_TRACE_LEVELS, read when a component registers: comma-separated
 * "name=level" entries; a name ending in "*" matches every component whose
 * name starts with the rest ("kvweb.*=9"). The last matching entry wins.
 * KV_TRACE_FILE names a file that trace lines are appended to (created
 * 0600); without it they go to standard error. */
#ifndef KV_TRACE_H
#define KV_TRACE_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KV_TRACE_S_OK 0x0ul
/* The service is shut down: nothing is registered or written. */
#define KV_TRACE_S_NOT_ACTIVE 0x308fa001ul
/* A NULL or empty name or a NULL handle. */
#define KV_TRACE_S_BAD_ARGUMENT 0x308fa002ul
/* No component of that name. */
#define KV_TRACE_S_NOT_FOUND 0x308fa003ul
/* The name is already registered (kv_trace_get_handle gives its handle). */
#define KV_TRACE_S_ALREADY_REGISTERED 0x308fa004ul
/* A level outside 0-9, or no memory. */
#define KV_TRACE_S_BAD_LEVEL 0x308fa005ul
#define KV_TRACE_S_NO_MEMORY 0x308fa006ul

#define KV_TRACE_MAX_LEVEL 9

/* A registered component. The current level is the first field, so that
 * callers can test it without a call; components live until the process
 * ends (an unregistered component only falls silent), so a handle never
 * dangles. */
typedef struct kv_trace_component_public {
    volatile int level;
    const char* name;
} kv_trace_component_public;

/* Receives every line written (component, file, line, level, the text
 * as formatted); replaces the file or standard-error output. */
typedef void (*kv_trace_writer_t)(const char* component, const char* file, int line, int level,
                                  const char* text, void* context);

/* Starts (or restarts after shutdown) the service for a product name that
 * heads each output line. Never needed before registering: an un-started
 * service works with the product name "kv". */
unsigned long kv_trace_init(const char* product);
/* Silences every component and refuses new registrations until the next
 * kv_trace_init. */
unsigned long kv_trace_shutdown(void);

unsigned long kv_trace_register_component(const char* name, kv_trace_component_public** handle);
unsigned long kv_trace_get_handle(const char* name, kv_trace_component_public** handle);
unsigned long kv_trace_unregister_component(kv_trace_component_public* handle);
unsigned long kv_trace_set_level(kv_trace_component_public* handle, int level);
/* Sets the level of a component by name, registering it when needed. */
unsigned long kv_trace_set_level_by_name(const char* name, int level);

void kv_trace(kv_trace_component_public* handle, const char* file, int line, int level,
              const char* format, ...) __attribute__((format(printf, 5, 6)));
void kv_vtrace(kv_trace_component_public* handle, const char* file, int line, int level,
               const char* format, va_list args);

/* NULL restores the default output. */
void kv_trace_set_writer(kv_trace_writer_t writer, void* context);

#ifdef __cplusplus
}
#endif
#endif
