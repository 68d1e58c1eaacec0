/* One row of a compiled-in message table: the low 32 bits of id are the
 * status code, text begins with the printable message identifier. */
#ifndef KV_MSG_TABLE_H
#define KV_MSG_TABLE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_msg_table_row {
    unsigned long long id;
    const char* text;
} kv_msg_table_row_t;

/* A message whose inserts include a system error number (errno): the
 * conversion (from 1, in the order of the text) that formats it. The
 * formatted message shows the error's text in parentheses right after the
 * number. Generated beside each table from its message source. */
typedef struct kv_msg_errno_arg {
    unsigned long code;
    unsigned int conversion;
} kv_msg_errno_arg_t;

/* Adds the list to the process's register (the list itself is not kept). */
void kv_msg_define_errno_args(const kv_msg_errno_arg_t* list, unsigned int count);

#ifdef __cplusplus
}
#endif
#endif
