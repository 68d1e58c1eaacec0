// Case-insensitive word table built as a trie whose letter links exist in
// both cases, so that header-name look-ups cost one link per byte.
#include "dvweb/token_table.h"

#include <cctype>

#include "webcore/dvw_memory.h"

namespace {

token_node_t* newNode() { return static_cast<token_node_t*>(xcalloc(1, sizeof(token_node_t))); }

}  // namespace

extern "C" {

token_table_t* token_table_create(int /*unused*/) { return token_table_create2(0); }

token_table_t* token_table_create2(int dash_underscore) {
    auto* table = static_cast<token_table_t*>(xcalloc(1, sizeof(token_table_t)));
    table->dash_underscore = dash_underscore;
    return table;
}

void token_table_add_entry(token_table_t* table, const char* word, void* value) {
    if (table == nullptr || word == nullptr) return;
    token_node_t* node = &table->root;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p != 0; ++p) {
        token_node_t* next = node->child[*p];
        if (next == nullptr) {
            next = newNode();
            if (table->dash_underscore && (*p == '-' || *p == '_')) {
                node->child['-'] = next;
                node->child['_'] = next;
            } else {
                node->child[static_cast<unsigned char>(std::toupper(*p))] = next;
                node->child[static_cast<unsigned char>(std::tolower(*p))] = next;
            }
        }
        node = next;
    }
    node->value = value;
}

void* token_table_locate2(const token_table_t* table, const char* bytes, size_t length) {
    if (table == nullptr || (bytes == nullptr && length != 0)) return nullptr;
    const token_node_t* node = &table->root;
    for (size_t i = 0; i < length; ++i) {
        node = node->child[static_cast<unsigned char>(bytes[i])];
        if (node == nullptr) return nullptr;
    }
    return node->value;
}

}  // extern "C"
