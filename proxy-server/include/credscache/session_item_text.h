// The base64 texts of the session items that carry bytes (the cached
// request's head and body): a lack of memory, or a text that decodes to
// nothing, is logged as QNFWA0150E and given as that status.
#ifndef KX_CREDSCACHE_SESSION_ITEM_TEXT_H
#define KX_CREDSCACHE_SESSION_ITEM_TEXT_H

#include <cstddef>

// A new text (free with free()), or null with the status.
char* session_item_encode(const void* data, std::size_t length, unsigned long* status);
// New bytes (free with free()) and their count, or null with the status.
unsigned char* session_item_decode(const char* text, std::size_t* length, unsigned long* status);

#endif
