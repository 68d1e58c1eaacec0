// HTTP method names mapped to the permission strings an authorization
// decision asks for, with a default for methods not listed; read from one
// stanza ("<default>", "<validation>", then method = permissions). Method
// names compare exactly (case-sensitive). Look-ups take no lock: the map
// does not change after loading; the one iteration cursor is serialised by
// the iteration lock.
#ifndef WEBCORE_KVSMETHODPERMMAP_H
#define WEBCORE_KVSMETHODPERMMAP_H

#include <pthread.h>

#include "webcore/kvw_config.h"

#ifdef __cplusplus
#include <cstdint>
#include <string>

#include "hashTable.h"

class KVSMethodPermMap {
public:
    KVSMethodPermMap();
    ~KVSMethodPermMap();
    KVSMethodPermMap(const KVSMethodPermMap&) = delete;
    KVSMethodPermMap& operator=(const KVSMethodPermMap&) = delete;

    // 0, or the status of the first failure (reported).
    unsigned long initialize(const char* path, const kvw_config_interface_s* cfg, const char* stanza,
                             const char* qualifier);
    const char* getPermBits(const char* method) const;
    const char* getDefaultPermission() const { return default_.c_str(); }
    const char* getValidationObject() const { return validation_.c_str(); }
    // Asks the authorization service, for an unauthenticated user, about
    // every permission string on the validation object; each string the
    // service refuses to evaluate is reported. 0 or the last failing status.
    unsigned long validatePerms(const char* stanza) const;

    void iterLock() { pthread_rwlock_wrlock(&iterationLock_); }
    void iterUnlock() { pthread_rwlock_unlock(&iterationLock_); }
    void iterReset();
    // 1 and the next pair (owned by the map), or 0 at the end.
    int iterNext(const char** method, const char** permission);

private:
    hashTable<std::string, std::string> table_;
    std::string default_;
    std::string validation_ = "/Permission-Configuration";
    pthread_rwlock_t iterationLock_;
    bool lockMade_ = false;
    std::uint32_t bucket_ = 0;
    hashTable<std::string, std::string>::Node* node_ = nullptr;
    bool restart_ = true;
};

extern "C" {
#else
typedef struct KVSMethodPermMap KVSMethodPermMap;
#endif

unsigned long kvsMethodPermMap_initialize(const char* path, const kvw_config_interface_s* cfg,
                                          const char* stanza, const char* qualifier, KVSMethodPermMap** map);
unsigned long kvsMethodPermMap_shutdown(KVSMethodPermMap* map);
const char* kvsMethodPermMap_getPermBits(const KVSMethodPermMap* map, const char* method);
const char* kvsMethodPermMap_getDefaultPermission(const KVSMethodPermMap* map);
unsigned long kvsMethodPermMap_validatePerms(const KVSMethodPermMap* map, const char* stanza);
void kvsMethodPermMap_iterLock(KVSMethodPermMap* map);
void kvsMethodPermMap_iterUnlock(KVSMethodPermMap* map);
void kvsMethodPermMap_iterReset(KVSMethodPermMap* map);
int kvsMethodPermMap_iterNext(KVSMethodPermMap* map, const char** method, const char** permission);

#ifdef __cplusplus
}
#endif
#endif
