#include "zkn/core/zkn_perm_map.h"

#include "pic_msgs.h"

namespace {
constexpr uint32_t kMethodBuckets = 5;
}  // namespace

unsigned long ZKNPermMap::initialize() {
    m_perms.delEntries();
    setDefaultPerms(nullptr);
    return m_perms.setup(kMethodBuckets) ? 0 : DVZIC0012E;
}

void ZKNPermMap::shutdown() {
    m_perms.delEntries();
    setDefaultPerms(nullptr);
}

void ZKNPermMap::setDefaultPerms(ZKNActionGroupList* perms) {
    if (perms == m_default) return;
    delete m_default;
    m_default = perms;
}

unsigned long ZKNPermMap::setPerms(ZKNStringRef* method, ZKNActionGroupList* required) {
    // The map keeps the method's text for as long as the entry lives.
    unsigned long st = method->ownCopy() ? m_perms.add(method, required) : DVZIC0012E;
    if (st != 0) {
        delete method;
        delete required;
    }
    return st;
}

const ZKNActionGroupList* ZKNPermMap::getPerms(const ZKNStringRef& method) const {
    const ZKNActionGroupList* found = m_perms.find(method);
    return found != nullptr ? found : m_default;
}
