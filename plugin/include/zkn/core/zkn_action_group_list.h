/* The action groups of an action set such as "Tr[app]xy[other]": a run of
 * letters for the group "primary", then bracketed group names each followed
 * by that group's letters. */
#ifndef ZKN_ACTION_GROUP_LIST_H
#define ZKN_ACTION_GROUP_LIST_H

#include "zkn/core/zkn_action_group.h"
#include "zkn/zkn_list.h"

class ZKNActionGroupList : public ZKNSearchableList<ZKNActionGroup, ZKNActionGroupKey> {
public:
    ZKNActionGroupList() : ZKNSearchableList<ZKNActionGroup, ZKNActionGroupKey>(nullptr, true) {}

    /* Parses an action set: 0x35f0200f when done already, 0x35f02481 for a
     * "[" without its "]", 0x35f0200c when out of memory (the list then
     * stays empty). */
    unsigned long initialize(const ZKNStringRef& actionSet);
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    /* Whether what this list grants covers every group and action of
     * required (an empty required list is covered). */
    bool resolveActionGroupList(const ZKNActionGroupList& required) const;

private:
    unsigned long addGroup(const char* name, int nameLength, const char* actions, int actionsLength);

    bool m_initialized = false;
};

#endif
