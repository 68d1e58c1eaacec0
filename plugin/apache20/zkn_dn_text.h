/* Distinguished-name text from single attribute values, each value escaped
 * as RFC 4514 says, so that a value holding "," or "+" cannot pose as
 * further attributes. */
#ifndef ZKN_DN_TEXT_H
#define ZKN_DN_TEXT_H

#include <string>

/* Appends the escaped value to out. */
void zkn_dn_escape_value(const char* value, std::string& out);
/* "CN=cn[,OU=ou],O=o,C=c"; an empty or null ou is left out. */
std::string zkn_dn_build(const char* cn, const char* ou, const char* o, const char* c);

#endif
