#include "zkn/core/zkn_action_group.h"

#include <string.h>

#include "pic_msgs.h"

ZKNActionGroup::~ZKNActionGroup() {
    delete m_name;
    delete m_actions;
}

bool ZKNActionGroup::contains(char action) const {
    return m_actions != nullptr && memchr(m_actions->getData(), action, static_cast<size_t>(m_actions->getLen())) != nullptr;
}

bool ZKNActionGroup::checkActions(const ZKNString* actions) const {
    if (actions == nullptr) return true;
    for (int i = 0; i < actions->getLen(); ++i)
        if (!contains(actions->getData()[i])) return false;
    return true;
}

unsigned long ZKNActionGroup::addActions(const ZKNString* actions) {
    if (actions == nullptr || actions->isEmpty()) {
        if (m_actions == nullptr) m_actions = new (static_cast<ZKNAllocator*>(nullptr)) ZKNString();
        return m_actions != nullptr ? 0 : DVZIC0012E;
    }
    if (m_actions == nullptr) {
        m_actions = new (static_cast<ZKNAllocator*>(nullptr)) ZKNString();
        if (m_actions == nullptr) return DVZIC0012E;
    }
    return m_actions->append(*actions) ? 0 : DVZIC0012E;
}
