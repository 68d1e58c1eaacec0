// The text of a request-data container that an authorization rule asks
// for: one element per value, "<name>" + the value with the five XML
// special bytes escaped + "</name>", nothing between elements. The name is
// written as given; every other byte of the value is copied unchanged.
#ifndef ZKN_ADI_CONTAINER_H
#define ZKN_ADI_CONTAINER_H

#include <stddef.h>

#include <string>

/* The three containers a rule can ask for, by their name's 8-byte prefix
 * (letter case significant); -1 for any other name. */
enum zkn_adi_kind_e { zkn_adi_query = 0, zkn_adi_header = 1, zkn_adi_body = 2 };
int zkn_adi_kind(const char* name, size_t length);

/* Appends one element. */
void zkn_adi_format(std::string* out, const char* name, size_t nameLength, const char* value, size_t valueLength);

#endif
