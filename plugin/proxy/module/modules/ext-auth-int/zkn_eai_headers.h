// How the external authentication interface reads the texts an
// application puts into its response headers: the list of attribute
// headers, the authentication level, the session lifetime and the
// server-task command. Pure text work, shared by the response kind, the
// authentication kind and the fuzz target.
#ifndef ZKN_EAI_HEADERS_H
#define ZKN_EAI_HEADERS_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZKNProxyResponse;

/* The header names of an attribute list: each starts after the spaces
 * that follow the previous "," (or the start) and runs to the next "," or
 * the end; spaces before a "," stay in the name, a "," at the end gives one
 * more, empty, name, and a list of spaces only gives none. */
std::vector<std::string> zkn_eai_attribute_names(std::string_view list);

/* The leading decimal integer of a level value (text after the digits is
 * ignored; 0 when the text does not start with a digit). */
long zkn_eai_leading_level(std::string_view value);

/* A session lifetime: the whole text a decimal integer (leading blanks and
 * a sign allowed). False for anything else, "3600s" among them. */
bool zkn_eai_lifetime_seconds(std::string_view value, long* seconds);

/* The session a server-task value names, still percent-encoded: true for
 * "terminate session <id>" (letter case as written), the id being the text
 * after the first "_" when it has one. False for any other command. */
bool zkn_eai_server_task_session(std::string_view value, std::string* sessionId);

/* The first value of each named header of the (captured) response,
 * percent-decoded; "" for an absent header or an empty name. 0, or the
 * decoder's status for a value that does not decode. */
uint32_t zkn_eai_header_values(ZKNProxyResponse* response, const std::string* names, int count,
                               std::string* values);

/* The attribute headers the list names that the response has, as (name,
 * value) taken as the header gives it; the names it lacks go to missing. */
std::vector<std::pair<std::string, std::string>> zkn_eai_attributes(ZKNProxyResponse* response,
                                                                    const std::string& list,
                                                                    std::vector<std::string>* missing);

#endif
