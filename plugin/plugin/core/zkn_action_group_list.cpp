#include "zkn/core/zkn_action_group_list.h"

#include <string.h>

#include <new>

#include "pic_msgs.h"

namespace {
const char kPrimaryGroup[] = "primary";
}  // namespace

unsigned long ZKNActionGroupList::addGroup(const char* name, int nameLength, const char* actions,
                                           int actionsLength) {
    ZKNString groupName(name, nameLength);
    ZKNString letters(actions, actionsLength);
    if (groupName.getLen() != nameLength || letters.getLen() != actionsLength) return DVZIC0012E;
    if (ZKNActionGroup* existing = find(ZKNActionGroupKey(groupName))) return existing->addActions(&letters);
    auto* ownName = new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(groupName);
    auto* ownActions = new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(letters);
    auto* group = (ownName != nullptr && ownActions != nullptr &&
                   ownName->getLen() == nameLength && ownActions->getLen() == actionsLength)
                      ? new (std::nothrow) ZKNActionGroup(ownName, ownActions)
                      : nullptr;
    if (group == nullptr) {
        delete ownName;
        delete ownActions;
        return DVZIC0012E;
    }
    if (!append(group)) {
        delete group;
        return DVZIC0012E;
    }
    return 0;
}

unsigned long ZKNActionGroupList::initialize(const ZKNStringRef& actionSet) {
    if (m_initialized) return DVZIC0015E;
    const char* text = actionSet.getData();
    const int length = actionSet.getLen();
    const char* end = text + length;
    const char* open = static_cast<const char*>(memchr(text, '[', static_cast<size_t>(length)));
    unsigned long st = 0;
    if (open == nullptr) {
        st = addGroup(kPrimaryGroup, sizeof kPrimaryGroup - 1, text, length);
    } else {
        if (open != text) st = addGroup(kPrimaryGroup, sizeof kPrimaryGroup - 1, text, static_cast<int>(open - text));
        while (st == 0 && open != nullptr) {
            const char* name = open + 1;
            const char* close = static_cast<const char*>(memchr(name, ']', static_cast<size_t>(end - name)));
            if (close == nullptr) {
                st = DVZIC1153E;
                break;
            }
            const char* actions = close + 1;
            open = static_cast<const char*>(memchr(actions, '[', static_cast<size_t>(end - actions)));
            const char* actionsEnd = open != nullptr ? open : end;
            st = addGroup(name, static_cast<int>(close - name), actions, static_cast<int>(actionsEnd - actions));
        }
    }
    if (st != 0) {
        clear();
        return st;
    }
    m_initialized = true;
    return 0;
}

void ZKNActionGroupList::shutdown() {
    clear();
    m_initialized = false;
}

bool ZKNActionGroupList::resolveActionGroupList(const ZKNActionGroupList& required) const {
    for (auto* n = required.getHead(); n != nullptr; n = n->next) {
        const ZKNActionGroup* granted = find(ZKNActionGroupKey(*n->element->getName()));
        if (granted == nullptr || !granted->checkActions(n->element->getActions())) return false;
    }
    return true;
}
