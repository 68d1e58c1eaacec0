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

#ifdef __cplusplus
}
#endif
#endif
