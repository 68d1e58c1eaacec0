// Splitting lines into words and finding headers in raw header text.
// Blanks are space and tab, except for argifyWithDup (any white space).
#ifndef HTTP_HTTP_HEADER_ARGS_H
#define HTTP_HTTP_HEADER_ARGS_H

#include <cstddef>

#include "dvweb/expbuf.h"

// Splits a request line (without its line end) in place into method, URI
// and version. The method is upper-cased; the URI may contain blanks (the
// version is the word after the last blank, when it is at least 8
// characters and begins with "HTTP/" in any case; its letters are then
// upper-cased). Returns 3, or 2 with parts[2] null when there is no
// version, or 0 when the line has no URI.
int argifyRequestHeader(char* line, char* parts[3]);
// Splits at blanks in place into at most `maximum` words; the last word
// then takes the whole remainder. Returns the number of words stored.
int argify(char* text, char** words, int maximum);
// New null-terminated array of new copies of the words; the caller frees
// each word and the array with free(). Returns the number of words.
int argifyWithDup(const char* text, char*** words);
// The value of the first "name: value" in raw header text (the name may be
// the tail of a longer name), or null.
const char* find_header(const char* text, const char* name, size_t nameLength);
// Copies the whole line "name: value" (without its line feed) into the
// buffer; 1 when found.
int copy_header(const char* text, const char* name, size_t nameLength, expbuf_s_t* buffer);

#endif
