// A client of the directory's content synchronisation (RFC 4533) in its
// refreshAndPersist mode: one search that first sends every entry below a
// base and then stays open and sends each change as it happens, so that a
// server learns of an edit without polling. libldap carries the control's
// constants but not the client's declarations, so the request control is
// sent with ldap_search_ext and the answers' controls are read here.
#ifndef KV_AZN_CONTENT_SYNC_H
#define KV_AZN_CONTENT_SYNC_H

#include <atomic>
#include <functional>
#include <string>

#include "kv/kv_ldap_directory.h"

namespace kvazn {

struct SyncChange {
    enum Kind { kPresent, kAdd, kModify, kDelete } kind = kAdd;
    std::string uuid;        // entryUUID: stays with an entry that is renamed
    kvreg::LdapEntry entry;  // the whole entry for add and modify, the DN alone otherwise
};

class ContentSync {
public:
    using OnChange = std::function<void(const SyncChange&)>;
    using OnRefreshDone = std::function<void()>;
    using OnIdle = std::function<void()>;

    // Runs the search on a bound connection until the connection fails,
    // the server ends the search, or `stop` is set (looked at every
    // 200 ms, when onIdle is called too). Every entry of the refresh and
    // every later change goes to onChange; onRefreshDone is called once
    // the refresh is complete. Returns the classic LDAP code that ended it
    // (0 when stopped).
    static unsigned long run(LDAP* ld, const std::string& base, const std::atomic<bool>& stop,
                             const OnChange& onChange, const OnRefreshDone& onRefreshDone, const OnIdle& onIdle);
};

}  // namespace kvazn

#endif
