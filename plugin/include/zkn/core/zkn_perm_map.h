/* Per HTTP method, the action groups a request needs; methods without an
 * entry of their own take the default list. */
#ifndef ZKN_PERM_MAP_H
#define ZKN_PERM_MAP_H

#include "zkn/core/zkn_action_group_list.h"
#include "zkn/zkn_hash_table.h"

class ZKNPermMap {
public:
    ZKNPermMap() : m_perms(nullptr, 0, true) {}
    ZKNPermMap(const ZKNPermMap&) = delete;
    ZKNPermMap& operator=(const ZKNPermMap&) = delete;
    ~ZKNPermMap() { shutdown(); }

    /* Empty, with its buckets; 0x35f0200c when they cannot be had. */
    unsigned long initialize();
    void shutdown();
    /* Takes ownership; replaces (and deletes) the previous default. */
    void setDefaultPerms(ZKNActionGroupList* perms);
    const ZKNActionGroupList* getDefaultPerms() const { return m_default; }
    /* Takes ownership of both; a method given twice is answered by the
     * later entry. */
    unsigned long setPerms(ZKNStringRef* method, ZKNActionGroupList* required);
    /* The method's list, else the default one, else null. */
    const ZKNActionGroupList* getPerms(const ZKNStringRef& method) const;

private:
    ZKNActionGroupList* m_default = nullptr;
    ZKNHashTable<ZKNStringRef, ZKNActionGroupList> m_perms;
};

#endif
