// Internals of the message start-up and the per-thread message cache.
#ifndef WEBCORE_WEBMSG_INTERNAL_H
#define WEBCORE_WEBMSG_INTERNAL_H

#include <cstdint>

namespace webmsg_detail {

// Creates the per-thread cache key once per process; ends the process when
// that fails.
void msg_cache_once();

// The calling thread's text of a message for a locale: "NULL" is the process
// locale, "C" and "en" the built-in texts, anything else that locale's
// catalog. NULL when the locale has no text.
const char* msg_cache_get(const char* locale, std::uint32_t number);

// For tests: number of texts in the calling thread's
// cache (0 when it has none yet).
int msg_cache_members();

}  // namespace webmsg_detail

#endif
