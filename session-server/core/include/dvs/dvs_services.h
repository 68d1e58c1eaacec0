/* The session base library's services: its build of the serviceability layer
 * (dvs_svc_, dvs_msg_, dvs_utc_, dvs_sprintf ...), of the printf engine,
 * base64, stanza files (dvsStz...), message set-up (dvsmsg_) and threads
 * (dvsthread_), under the names dvs_names.h gives the shared declarations,
 * and the library's own additions below. Include this header, not the
 * shared ones, in code that uses the session library. */
#ifndef DVS_SERVICES_H
#define DVS_SERVICES_H

#include <stddef.h>

#include "dvs/dvs_names.h"
#include "dvs/dvs_handles.h"
#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_printf.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_thread_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Indexes of dvs_get_path. */
#define DVS_ROOT_DIR 0
#define DVS_BIN_DIR 1
#define DVS_ETC_DIR 2
#define DVS_SBIN_DIR 4
#define DVS_LIB_DIR 5
#define DVS_NLS_MSG_DIR 6
#define DVS_NQE_DIR 7
#define DVS_LOG_DIR 8
#define DVS_KV_DIR 9

/* The directory of the index, with a trailing slash, below the installation
 * root when one is set; NULL for index 3 and outside 0 to 9. */
const char* dvs_get_path(int index);
/* In place: leading blanks and tabs removed, runs of "/" made one, trailing
 * blanks and tabs cut, and a final "/" removed. */
void dvs_canonicalize_path(char* path);

/* 1 when the message system is ready. */
int dvsmsg_init(const char* program, int make_utf8_default);
void dvsmsg_shutdown(void);

/* Stanza additions: a stanza appended after a comment line unless it exists
 * (it becomes current either way); a stanza's text removed (1 also when it
 * was not there, 0 on error); a stanza removed only when nothing but blank
 * lines follows its header (1 also when it was kept or not there). */
int dvsStzAddStanzaWithComment(zknStanzaFile* f, const char* name, const char* comment);
int dvsStzDeleteStanza(zknStanzaFile* f, const char* name);
int dvsStzDeleteEmptyStanza(zknStanzaFile* f, const char* name);

/* Strict conversion: 0, 0x38c520b0 (characters after the number) or
 * 0x38c520b1 (out of range). An empty text is 0. */
unsigned long dvs_strtol(const char* text, int base, long* value);
/* Cryptographically strong bytes: 0, 0x38c5209b for a count of 0,
 * 0x38c52097 without a generator, 0x38c520b2 when it fails. */
unsigned long dvs_get_random_bytes(unsigned char* buffer, size_t count);
/* Logs the assertion as a fatal message and aborts. */
void dvs___assert(kv_svc_handle_t handle, const char* expression, const char* file, int line)
    __attribute__((noreturn));

/* The route of the routing file ("KV_SVC_ROUTING_FILE") for a severity or a
 * trace component, as a new C-heap text, or NULL. */
char* dvs_svc__linefor(const char* name);

#ifdef __cplusplus
}
#endif
#endif
