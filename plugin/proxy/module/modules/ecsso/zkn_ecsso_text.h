// The texts an e-community exchanges through the browser, taken apart and
// put together without any state: the e-community cookie's value, the query
// of a vouch-for request, URLs and query arguments. Pure functions, so that
// the parsers of outside input can be fuzzed on their own.
#ifndef ZKN_ECSSO_TEXT_H
#define ZKN_ECSSO_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace zkn_ecsso {

/* The e-community cookie "<token>!<domain>": leading blanks skipped, the
 * token is the text before the first "!", the domain the text after it up to
 * a further "!" or the end. False when there is no "!" or either part is
 * empty. */
bool splitCookie(std::string_view value, std::string* token, std::string* domain);

/* The query of a vouch-for request "<community>&<return URL>": leading
 * blanks skipped; the community is the text before the first "&", the
 * return URL all of the rest (further "&" included, empty without "&").
 * False for an empty or all-blank query. */
bool splitVouchForQuery(std::string_view query, std::string* community, std::string* returnURL);

/* The parts of an absolute http(s) URL. */
struct URLParts {
    std::string scheme, host, port, path, query;
};

/* A return URL checked strictly: scheme "http" or "https" (any case), "://",
 * a host of letters, digits, "-" and "." (no userinfo, no percent signs,
 * blanks, "\" or "#"), an optional decimal port of 1-65535, a path that
 * begins with "/" and an optional query after "?" (a fragment is refused).
 * False for anything else. */
bool parseReturnURL(std::string_view url, URLParts* parts);

/* scheme "://" host [":" port] path ["?" query]; the port is left out when
 * it is empty or the scheme's default ("80" for http, "443" for https). */
std::string joinURL(const URLParts& parts);

/* The query's arguments without those named `name` (compared whole, up to
 * the first "="), the others joined by "&" in their order; removed tells
 * whether any went. */
std::string withoutArgument(std::string_view query, std::string_view name, bool* removed);

/* The value of the first argument named `name` of a query (false when
 * there is none). */
bool argument(std::string_view query, std::string_view name, std::string* value);

/* The candidates for a host's domain key, longest first: the whole name,
 * then each name after dropping the first label; the last label alone is
 * the last candidate. */
std::vector<std::string> domainCandidates(std::string_view host);

}  // namespace zkn_ecsso

#endif
