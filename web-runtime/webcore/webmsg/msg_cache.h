// The per-thread message cache: texts by (message number, locale), each
// fetched from a catalog at most once per thread and locale.
#ifndef WEBCORE_MSG_CACHE_H
#define WEBCORE_MSG_CACHE_H

#include <cstdint>
#include <string>

#include "hashTable.h"

namespace webmsg_detail {

struct MsgCacheKey {
    std::uint32_t number;
    char locale[6];  // at most 5 characters; "C" when no locale was given

    MsgCacheKey(std::uint32_t number, const char* locale);
    // Times-33 hash over the number's bytes in memory order, then the locale.
    std::uint32_t hash() const;
    bool operator==(const MsgCacheKey& other) const;
};

class MsgCache {
public:
    MsgCache();
    // The text for the locale, or NULL when the locale has none. The text
    // stays valid until the thread ends.
    const char* get(const char* locale, std::uint32_t number);
    int members() { return texts_.members(); }

private:
    static std::string fetch(const char* locale, std::uint32_t number);

    hashTable<MsgCacheKey, std::string> texts_;
};

}  // namespace webmsg_detail

#endif
