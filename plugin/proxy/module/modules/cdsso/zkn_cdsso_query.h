// Taking a cross-domain token's arguments out of a query before the request
// goes on to the protected application, which must never see the token.
#ifndef ZKN_CDSSO_QUERY_H
#define ZKN_CDSSO_QUERY_H

#include <string>
#include <vector>

/* The query without the arguments of those names (the text before the
 * first "=", or the whole argument without one; compared exactly); the
 * other arguments keep their order and text, empty ones are dropped.
 * *removed: whether any argument was taken out. */
std::string zkn_cdsso_strip_arguments(const std::string& query, const std::vector<std::string>& names,
                                      bool* removed);

#endif
