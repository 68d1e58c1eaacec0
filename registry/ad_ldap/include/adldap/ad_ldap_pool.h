// Connection pools of the directory registry adapter: for every domain a
// fixed number of bound connections to one of its controllers (fail-over
// along the domain's host list, "down" when none answers, reset and
// reconnect), and one pool for the global catalog whose connections are
// made when first lent. Every operation borrows one connection through a
// per-call copy (Lent) and gives it back.
#ifndef ADLDAP_AD_LDAP_POOL_H
#define ADLDAP_AD_LDAP_POOL_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "adldap/ad_ldap_handle.h"

typedef struct ldap LDAP;

namespace adldap {

constexpr int kMaxSlots = 16;

struct PoolSlot {
    LDAP* ld = nullptr;
    bool inUse = false;
    bool needsConnect = false;
    int generation = 0;
};

class Pool {
public:
    std::mutex mutex;
    std::condition_variable cond;
    std::string currentServer;  // empty: walk the whole host list
    std::string domain;         // DN of the domain (domain pools)
    std::string bindDN;
    std::string bindPwd;  // encoded (see encodeSecret)
    int generation = 1;
    bool down = false;
    int inUse = 0;
    int waiters = 0;
    PoolSlot slots[kMaxSlots];
};

// What an operation works with: the handle, and the connection it borrowed
// with the server and domain it belongs to. Owns nothing of the handle.
struct Lent {
    RegistryHandle* handle = nullptr;
    Pool* pool = nullptr;
    LDAP* ldapHandle = nullptr;
    int poolIndex = -1;
    std::string currentServer, currentDomain, currentHosts;
    Pool* gcPool = nullptr;
    LDAP* gcHandle = nullptr;
    int gcPoolIndex = -1;
    std::string gcCurrentServer;
};

// The password as pools keep it in memory, and back.
std::string encodeSecret(const std::string& clear);
std::string decodeSecret(const std::string& encoded);

// Creates and connects the pool of the domain whose DN is the handle's
// currentDomain (22 empty password, 50 no host answered, ...).
unsigned long ad_ldap_handle_set_pool(RegistryHandle& h, const std::string& bindDN, const std::string& bindPwd);
// Borrows a connection of the pool of the user's domain (the part after
// "@", dotted or as a DN; else the primary domain): 19 no such domain, 50
// no server answered. A third borrower of a pool of two waits.
unsigned long ad_ldap_handle_get(const char* userId, RegistryHandle& h, std::unique_ptr<Lent>& out);
// Gives it back; reset 1 resets the pool (after a server-down status). The
// copy is freed.
unsigned long ad_ldap_handle_release(std::unique_ptr<Lent>& copy, int reset);
// Runs op on a borrowed connection of the user's (routing's) domain, at
// most twice: after a server-down status (50) the connection goes back
// with a reset and op runs once more on the next server's.
unsigned long ad_ldap_with_connection(RegistryHandle& h, const std::string& routing,
                                      const std::function<unsigned long(const Lent&)>& op);
// Unbinds every connection of every domain pool and of the global catalog.
void ad_ldap_handle_free_pools(RegistryHandle& h);

unsigned long ad_ldap_gc_handle_set_pool(RegistryHandle& h, const std::string& bindDN, const std::string& bindPwd);
unsigned long ad_ldap_gc_handle_get(RegistryHandle& h, std::unique_ptr<Lent>& out);
unsigned long ad_ldap_gc_handle_release(std::unique_ptr<Lent>& copy, int reset);

// The connection counts of a domain's pool, for watching it.
struct PoolState {
    int inUse = 0, waiters = 0, generation = 0, connected = 0;
    bool down = false;
    std::string currentServer;
};
PoolState ad_ldap_pool_state(Pool* pool);

}  // namespace adldap

#endif
