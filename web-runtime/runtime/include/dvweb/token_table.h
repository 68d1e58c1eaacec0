/* A byte trie from known words to caller values. Look-ups ignore the case of
 * letters and, when the table is made with the dash-underscore option, the
 * difference between "-" and "_"; both are folded when a word is added, so
 * a look-up only follows links. Tables live for the whole process. */
#ifndef DVWEB_TOKEN_TABLE_H
#define DVWEB_TOKEN_TABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct token_node_s {
    struct token_node_s* child[256];
    void* value;
} token_node_t;

typedef struct token_table_s {
    token_node_t root;
    int dash_underscore;
} token_table_t;

/* The argument is ignored; the option is off. */
token_table_t* token_table_create(int unused);
token_table_t* token_table_create2(int dash_underscore);
void token_table_add_entry(token_table_t* table, const char* word, void* value);
void* token_table_locate2(const token_table_t* table, const char* bytes, size_t length);

#ifdef __cplusplus
}
#endif
#endif
