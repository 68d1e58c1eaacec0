// The dynamic-URL table: maps request URLs (and, for POST, the start of the
// form body) to protected objects named in the map file of [server]
// "dynurl-map", so that generated URLs are authorized against a few objects.
#ifndef KX_AZN_DYNURL_H
#define KX_AZN_DYNURL_H

#include <cstddef>

struct tarv_dirlist_s_t;

// Empties the table and loads the map file. A missing file gives an empty
// table; any other failure prints the status's message and ends the process
// with exit code 1. Returns 1.
int dynurl_init();
// Reads the map file again and installs it; 0x38cfc5d2 when there is no
// file, 0x38983137 for a line that is neither a comment nor a rule,
// 0x38cfc5e6 for a rule without a pattern. On failure the running table stays.
unsigned long dynurl_update();
// Non-zero when the table holds at least one rule.
int dynurl_enabled();
// 1 and a new copy of the object name of the first rule matching the URL (for
// "POST" with a body: the URL, "?" and up to request-body-max-read bytes of
// the body), compared without regard to case; else 0. Free *object with free().
int dynurl_object_resolve(const char* method, const char* url, const char* body, size_t bodyLength,
                          char** object, unsigned long* status);
// Merges every rule's object name into the listing of the path (kind 1).
void dynurl_query_contents(const char* path, tarv_dirlist_s_t* listing, unsigned long* status);

#endif
