/* A small ARM 4.0 measurement library for the tests: it implements the ten
 * entry points the proxy looks up, records every call as one line in the
 * file named by ARM_TEST_LOG, and fails the calls named in ARM_TEST_FAIL
 * (comma-separated "function" or "function:transaction name", e.g.
 * "arm_register_transaction:JunctionRequest,arm_get_arrival_time") with
 * error code -42. Built without arm_get_correlator_length when
 * ARM_TEST_INCOMPLETE is defined, to stand for a library lacking a function.
 *
 * Correlators it hands out: two length bytes (network order, 12), "KV", and
 * the transaction handle as eight bytes. */
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "http/server/arm4.h"

/* Answers the ARM calls with predictable results and leaves a text log that a test can compare.
   Most entry points write their line through record and ask should_fail whether to return FAILED.
   Registering a transaction stores its name and returns its position as the id, which
   arm_start_transaction turns back into the name for the log and the failure check. The name
   table, its count and the handle counter are shared and are changed under lock. An application
   has to be registered before its transactions, because that call empties the table. */
#define EXPORT __attribute__((visibility("default")))
#define FAILED (-42)
#define MAX_TRANS 16

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char tran_names[MAX_TRANS][64];
static int tran_count;
static int64_t next_handle = 1000;

/* Takes lock itself, so it must not be called with lock held. Opening and closing the file for
   each line lets a test read the log right after a call, and appending keeps earlier lines.
   Without ARM_TEST_LOG nothing is written. */
static void record(const char* format, ...) {
    const char* path = getenv("ARM_TEST_LOG");
    if (path == NULL || *path == '\0') return;
    pthread_mutex_lock(&lock);
    FILE* f = fopen(path, "a");
    if (f != NULL) {
        va_list args;
        va_start(args, format);
        vfprintf(f, format, args);
        va_end(args);
        fputc('\n', f);
        fclose(f);
    }
    pthread_mutex_unlock(&lock);
}

/* Whether the call (for that transaction name, when given) is to fail. */
static int should_fail(const char* function, const char* name) {
    const char* list = getenv("ARM_TEST_FAIL");
    if (list == NULL) return 0;
    const size_t flen = strlen(function);
    for (const char* p = list; *p != '\0';) {
        const char* end = strchr(p, ',');
        const size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
        /* The prefix test alone would let a longer function name match, so what follows must be
           the end of the item or a colon. For "arm_register_transaction:JunctionRequest" len is 40
           and flen 24, which leaves 40 - 24 - 1 = 15 characters to compare with the transaction
           name. An item without a name fails the function for all transactions. */
        if (len >= flen && strncmp(p, function, flen) == 0) {
            if (len == flen) return 1;
            if (p[flen] == ':' && name != NULL && strlen(name) == len - flen - 1 &&
                strncmp(p + flen + 1, name, len - flen - 1) == 0) {
                return 1;
            }
        }
        p += len;
        if (*p == ',') ++p;
    }
    return 0;
}

static const char* tran_name(const arm_id_t* id) {
    /* Ids count from 1, so a zeroed id names nothing. Ids above the current count, such as those
       left from before a new application registration, also give "?". */
    if (id == NULL || id->bytes[0] == 0 || id->bytes[0] > tran_count) return "?";
    return tran_names[id->bytes[0] - 1];
}

static void hex(const arm_correlator_t* c, char* out) {
    /* The casts keep a length byte above 127 from being sign-extended. */
    const unsigned length = ((unsigned char)c->opaque[0] << 8) | (unsigned char)c->opaque[1];
    /* At least the four leading bytes are shown, even for a shorter stated length. The cap of 64
       bytes makes 128 digits and a null, which fits the callers' 160-byte buffers. */
    unsigned n = length < 4 ? 4 : length;
    if (n > 64) n = 64;
    for (unsigned i = 0; i < n; ++i) sprintf(out + 2 * i, "%02x", (unsigned char)c->opaque[i]);
}

/* The sub-buffers of a start, written as " name=value" items. */
static void describe(const arm_buffer4_t* buffer, char* out, size_t size) {
    out[0] = '\0';
    if (buffer == NULL) return;
    for (int i = 0; i < buffer->count; ++i) {
        const arm_subbuffer_t* sb = buffer->subbuffer_array[i];
        /* snprintf returns the length it would have needed, so used can run past size when the
           text is cut. Measuring again for each sub-buffer brings it back inside the buffer. */
        size_t used = strlen(out);
        if (sb->format == ARM_SUBBUFFER_TRAN_CONTEXT) {
            const arm_subbuffer_tran_context_t* c = (const arm_subbuffer_tran_context_t*)sb;
            used += snprintf(out + used, size - used, " uri=%s", c->uri != NULL ? c->uri : "");
            /* The check on used keeps size - used from wrapping around to a huge value after a
               cut. */
            for (int v = 0; v < c->context_value_count && used < size; ++v) {
                used += snprintf(out + used, size - used, " value%d=%s", v, c->context_value_array[v]);
            }
        } else if (sb->format == ARM_SUBBUFFER_ARRIVAL_TIME) {
            const arm_subbuffer_arrival_time_t* a = (const arm_subbuffer_arrival_time_t*)sb;
            snprintf(out + used, size - used, " arrival=%lld", (long long)a->opaque_time);
        } else if (sb->format == ARM_SUBBUFFER_USER) {
            const arm_subbuffer_user_t* u = (const arm_subbuffer_user_t*)sb;
            snprintf(out + used, size - used, " user=%s", u->name != NULL ? u->name : "");
        } else if (sb->format == ARM_SUBBUFFER_TRAN_IDENTITY) {
            const arm_subbuffer_tran_identity_t* t = (const arm_subbuffer_tran_identity_t*)sb;
            for (int v = 0; v < t->context_name_count && used < size; ++v) {
                used += snprintf(out + used, size - used, " context%d=%s", v, t->context_name_array[v]);
            }
        }
    }
}

EXPORT arm_error_t arm_register_application(const arm_char_t* app_name, const arm_id_t* input_app_id,
                                            arm_int32_t flags, const arm_buffer4_t* buffer4,
                                            arm_id_t* output_app_id) {
    (void)input_app_id;
    (void)flags;
    (void)buffer4;
    /* Logged before the failure check, so a call that is made to fail still shows up in the log. */
    record("register_application name=%s", app_name);
    /* A failed registration returns before the table is emptied, so the transactions known so far
       stay valid. */
    if (should_fail("arm_register_application", NULL)) return FAILED;
    pthread_mutex_lock(&lock);
    tran_count = 0;  /* a new registration starts a new set of transactions */
    pthread_mutex_unlock(&lock);
    memset(output_app_id, 0, sizeof *output_app_id);
    output_app_id->bytes[15] = 7;
    return 0;
}

EXPORT arm_error_t arm_destroy_application(const arm_id_t* app_id, arm_int32_t flags, const arm_buffer4_t* buffer4) {
    (void)app_id;
    (void)flags;
    (void)buffer4;
    record("destroy_application");
    return should_fail("arm_destroy_application", NULL) ? FAILED : 0;
}

EXPORT arm_error_t arm_register_transaction(const arm_id_t* app_id, const arm_char_t* tran_name,
                                            const arm_id_t* input_tran_id, arm_int32_t flags,
                                            const arm_buffer4_t* buffer4, arm_id_t* output_tran_id) {
    (void)app_id;
    (void)input_tran_id;
    (void)flags;
    char items[512];
    describe(buffer4, items, sizeof items);
    record("register_transaction name=%s%s", tran_name, items);
    if (should_fail("arm_register_transaction", tran_name)) return FAILED;
    pthread_mutex_lock(&lock);
    if (tran_count < MAX_TRANS) {
        /* Names longer than 63 characters are cut to fit the table. */
        snprintf(tran_names[tran_count], sizeof tran_names[0], "%s", tran_name);
        ++tran_count;
    }
    memset(output_tran_id, 0, sizeof *output_tran_id);
    /* The count after the increment is the 1-based position: the first transaction gets 1, and
       tran_name subtracts 1 to find it. */
    output_tran_id->bytes[0] = (uint8_t)tran_count;
    pthread_mutex_unlock(&lock);
    return 0;
}

EXPORT arm_error_t arm_start_application(const arm_id_t* app_id, const arm_char_t* app_group,
                                         const arm_char_t* app_instance, arm_int32_t flags,
                                         const arm_buffer4_t* buffer4, arm_app_start_handle_t* app_handle) {
    (void)app_id;
    (void)flags;
    (void)buffer4;
    record("start_application group=%s instance=%s", app_group != NULL ? app_group : "-",
           app_instance != NULL ? app_instance : "-");
    if (should_fail("arm_start_application", NULL)) return FAILED;
    *app_handle = 77;
    return 0;
}

EXPORT arm_error_t arm_stop_application(arm_app_start_handle_t app_handle, arm_int32_t flags,
                                        const arm_buffer4_t* buffer4) {
    (void)flags;
    (void)buffer4;
    /* The handle is logged as given and not compared with the one handed out, so a mismatch shows
       only in the log. */
    record("stop_application handle=%lld", (long long)app_handle);
    return should_fail("arm_stop_application", NULL) ? FAILED : 0;
}

EXPORT arm_error_t arm_start_transaction(arm_app_start_handle_t app_handle, const arm_id_t* tran_id,
                                         const arm_correlator_t* parent_correlator, arm_int32_t flags,
                                         const arm_buffer4_t* buffer4, arm_tran_start_handle_t* tran_handle,
                                         arm_correlator_t* current_correlator) {
    (void)app_handle;
    (void)flags;
    /* Resolved first because should_fail needs the name to match items of the form
       "function:transaction name". */
    const char* name = tran_name(tran_id);
    char parent[160] = "-";
    if (parent_correlator != NULL) hex(parent_correlator, parent);
    char items[1024];
    describe(buffer4, items, sizeof items);
    /* Checked before a handle is drawn, so a failed start leaves no gap in the numbering and does
       not touch the output arguments. */
    if (should_fail("arm_start_transaction", name)) {
        record("start_transaction tran=%s failed", name);
        return FAILED;
    }
    pthread_mutex_lock(&lock);
    /* Copied while locked, so that parallel starts get different handles. The first one is 1001. */
    const int64_t handle = ++next_handle;
    pthread_mutex_unlock(&lock);
    *tran_handle = handle;
    char mine[160] = "-";
    if (current_correlator != NULL) {
        memset(current_correlator, 0, sizeof *current_correlator);
        current_correlator->opaque[1] = 12;
        current_correlator->opaque[2] = 'K';
        current_correlator->opaque[3] = 'V';
        /* Writes the handle with its highest byte first. For 1001, i = 6 shifts by 8 and gives 03,
           i = 7 gives e9, so the logged correlator reads 000c4b5600000000000003e9. */
        for (int i = 0; i < 8; ++i) current_correlator->opaque[4 + i] = (char)(handle >> (56 - 8 * i));
        hex(current_correlator, mine);
    }
    /* Unlike most calls, this one is logged at the end, because the line contains the new handle
       and correlator. */
    record("start_transaction tran=%s handle=%lld parent=%s correlator=%s%s", name, (long long)handle, parent,
           mine, items);
    return 0;
}

EXPORT arm_error_t arm_stop_transaction(arm_tran_start_handle_t tran_handle, arm_tran_status_t tran_status,
                                        arm_int32_t flags, const arm_buffer4_t* buffer4) {
    (void)flags;
    (void)buffer4;
    record("stop_transaction handle=%lld status=%d", (long long)tran_handle, tran_status);
    return should_fail("arm_stop_transaction", NULL) ? FAILED : 0;
}

EXPORT arm_error_t arm_get_arrival_time(arm_arrival_time_t* opaque_time) {
    if (should_fail("arm_get_arrival_time", NULL)) {
        record("get_arrival_time failed");
        return FAILED;
    }
    struct timespec now;
    /* The monotonic clock is not moved by changes of the wall time. Its value is returned in
       nanoseconds, so 2 s and 5 ns become 2000000005; it is useful for differences, not as a date. */
    clock_gettime(CLOCK_MONOTONIC, &now);
    *opaque_time = (arm_arrival_time_t)now.tv_sec * 1000000000 + now.tv_nsec;
    record("get_arrival_time");
    return 0;
}

/* Accepts only UTF-8 and answers for whatever code it is given, so FAILED yields "test library
   error -42". It writes no log line and does not consult ARM_TEST_FAIL. */
EXPORT arm_error_t arm_get_error_message(arm_charset_t charset, arm_error_t code, arm_message_buffer_t msg) {
    if (charset != ARM_CHARSET_UTF8) return FAILED;
    snprintf(msg, ARM_MSG_BUFFER_LENGTH, "test library error %d", code);
    return 0;
}

#ifndef ARM_TEST_INCOMPLETE
/* Reads the length from the first two bytes, high byte first: 00 0c gives 12, as
   arm_start_transaction writes it. The call can be made to fail but is not logged. */
EXPORT arm_error_t arm_get_correlator_length(const arm_correlator_t* correlator, arm_correlator_length_t* length) {
    if (should_fail("arm_get_correlator_length", NULL)) return FAILED;
    *length = (arm_correlator_length_t)(((unsigned char)correlator->opaque[0] << 8) |
                                        (unsigned char)correlator->opaque[1]);
    return 0;
}
#endif
