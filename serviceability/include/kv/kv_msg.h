/* Status codes and message texts: compiled-in tables, XPG catalogs, the
 * catalog cache and the error-text inquiry. Status out-parameters are 64-bit
 * words whose upper half is zero; 0 is success. */
#ifndef KV_MSG_H
#define KV_MSG_H

#include <stddef.h>

#include "kv/msg_table.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_MSG_ERROR_TEXT_SIZE 1024 /* buffer every caller of kv_error_inq_text passes */

typedef struct kv_msg_cat_entry* kv_msg_cat_handle_t;

void kv_msg_define_msg_table(const kv_msg_table_row_t* table, unsigned int count,
                             unsigned long* status);
const char* kv_msg_get_default_msg(unsigned long code, unsigned long* status);
char* kv_msg_get_msg(unsigned long code, unsigned long* status);
char* kv_msg_get_msg_utf8(unsigned long code, unsigned long* status);
char* kv_msg_get_locale_cat_msg(unsigned long code, const char* locale, const char* codeset,
                                int mode, unsigned long* status);
const char* kv_msg_get_cat_msg(unsigned long code, unsigned long* status);

kv_msg_cat_handle_t kv_msg_cat_open(unsigned long code, unsigned long* status);
const char* kv_msg_cat_get_msg(kv_msg_cat_handle_t catalog, unsigned long code,
                               unsigned long* status);
void kv_msg_cat_close(kv_msg_cat_handle_t catalog, unsigned long* status);

/* The buffer is taken as KV_MSG_ERROR_TEXT_SIZE bytes; longer texts are cut. */
void kv_error_inq_text(unsigned long code, unsigned char* buffer, int* result);
void kv_error_inq_text_utf8(unsigned long code, unsigned char* buffer, int* result);
/* The same with an explicit buffer size. */
void kv_error_inq_text_sized(unsigned long code, char* buffer, size_t size, int* result);
void kv_error_inq_text_utf8_sized(unsigned long code, char* buffer, size_t size, int* result);

/* Decode the component ("pic") and technology ("kv", "dce", "dfs", "???")
 * names of a code; out holds 4 bytes. */
void kv_msg__inq_comp(unsigned long code, char* out);
void kv_msg__inq_tech(unsigned long code, char* out);
/* Catalog file name of a code ("kvpic.cat"); at most size-1 bytes. */
void kv_msg__cat_name(unsigned long code, char* out, size_t size);

void kv_svc_nls_init(void);

#ifdef __cplusplus
}
#endif
#endif
