/* Message, locale and code-page set-up: once per process, before the
 * plug-in reports messages or converts text. The daemon's build also names
 * the program to the base runtime's message service and adds UTF-8 texts of
 * a chosen locale's catalog. */
#ifndef ZKN_MSG_INIT_H
#define ZKN_MSG_INIT_H

#include "kv/kv_svc.h"
#include "kv/msg_table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the process locale, the catalog search path (NLSPATH, and in the web
 * server's build the text-services directory "DVNQEDIR"), names the program
 * by the last component of its path, registers the plug-in's two
 * serviceability handles and makes the process's code sets; with
 * make_utf8_default UTF-8 becomes the text services' default code set.
 * 1 when messaging is (or already was) initialised, 0 after writing why to
 * the system log and standard error. Called by the start-up thread. */
int zknmsg_init(const char* program, int make_utf8_default);
/* Defines the message table and registers the component's handle; 0 or the
 * status (also in *status). Needs zknmsg_init to have named the program. */
unsigned long zknmsg_init_catalog(const char* component, kv_svc_subcomp_t* table,
                                  const kv_msg_table_row_t* messages, unsigned int count,
                                  kv_svc_handle_t* handle, unsigned long* status);
void zknmsg_free(void* text);

#if ZKN_BUILD_DAEMON || KV_BUILD_DVS
/* The message in UTF-8 from the catalog of locale (*must_free 1: free it
 * with zknmsg_free), or, for "C" and when that catalog has none, the
 * built-in text (*must_free 0). NULL when the message is unknown. */
char* zknmsg_get_utf8_locale_msg(unsigned long id, const char* locale, int* must_free, unsigned long* status);
/* The locale's message formatted with the arguments into a new UTF-8 text
 * (free with zknmsg_free); NULL when the message, memory or the format
 * fails. */
char* zknmsg_utf8_locale_sprintf(unsigned long id, const char* locale, ...);
#endif

#ifdef __cplusplus
}
#endif
#endif
