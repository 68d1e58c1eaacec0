/* The Accept-Language and Accept-Charset parsers of the locale decision:
 * names by descending quality (header order among equals), quality-0 and
 * wildcard charsets left out. Both append to the output. */
#ifndef ZKN_ACCEPT_HEADER_H
#define ZKN_ACCEPT_HEADER_H

#include "zkn/zkn_strings.h"

/* At most this many elements of each header are considered. */
enum { zkn_accept_charset_max = 15, zkn_accept_language_max = 10, zkn_accept_name_max = 17 };

/* Canonical locale names, then the bare languages of those that had a
 * territory; a list that is not empty ends with ",". "en" adds "C". */
void zkn_parse_accept_language(const ZKNStringRef& header, ZKNString* out);
void zkn_parse_accept_charset(const ZKNStringRef& header, ZKNString* out);

#endif
