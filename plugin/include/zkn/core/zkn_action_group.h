/* One action group of an action set: its name and its action letters (one
 * character per action, order of no meaning). */
#ifndef ZKN_ACTION_GROUP_H
#define ZKN_ACTION_GROUP_H

#include "zkn/zkn_strings.h"

class ZKNActionGroup {
public:
    /* Takes ownership of both texts (actions may be null: no actions). */
    ZKNActionGroup(ZKNString* name, ZKNString* actions) : m_name(name), m_actions(actions) {}
    ZKNActionGroup(const ZKNActionGroup&) = delete;
    ZKNActionGroup& operator=(const ZKNActionGroup&) = delete;
    ~ZKNActionGroup();

    const ZKNString* getName() const { return m_name; }
    const ZKNString* getActions() const { return m_actions; }
    /* Exact, case-sensitive. */
    bool match(const ZKNString& name) const { return m_name != nullptr && m_name->equals(name); }
    bool contains(char action) const;
    /* Every character of actions is one of ours (true for none). */
    bool checkActions(const ZKNString* actions) const;
    /* Appends the letters; 0x35f0200c when out of memory. */
    unsigned long addActions(const ZKNString* actions);

private:
    ZKNString* m_name;
    ZKNString* m_actions;
};

/* The name a group is searched by in its list. */
class ZKNActionGroupKey {
public:
    explicit ZKNActionGroupKey(const ZKNString& name) : m_name(name) {}
    bool matches(const ZKNActionGroup& group) const { return group.match(m_name); }

private:
    const ZKNString& m_name;
};

#endif
