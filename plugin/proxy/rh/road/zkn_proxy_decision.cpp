#include "zkn/rh/zkn_proxy_decision.h"

#include "azn.h"
#include "zkn/zkn_status_maps.h"

namespace {
constexpr uint32_t kNoMemory = 0x35f0200cu;
constexpr uint32_t kInvalidInput = 0x35f02035u;
}  // namespace

ZKNProxyDecision::ZKNProxyDecision(ZKNAllocator* allocator)
    : m_branch(allocator), m_objectName(allocator), m_fullObjectName(allocator), m_action(allocator) {
    init();
}

ZKNProxyDecision::ZKNProxyDecision(const ZKNStringRef& branch, const ZKNStringRef& objectName,
                                   const ZKNStringRef& action, unsigned long credential,
                                   unsigned long inputAttributes, ZKNAllocator* allocator, int* status)
    : ZKNProxyDecision(allocator) {
    *status = 0;
    if (m_branch.set(branch) == 0 || m_objectName.set(objectName) == 0 || m_action.set(action) == 0) {
        *status = static_cast<int>(kNoMemory);
        return;
    }
    if (inputAttributes != 0) setInputAttributes(inputAttributes);
    m_credential = credential;
}

ZKNProxyDecision::~ZKNProxyDecision() {
    if (m_inputAttributes != 0) azn_attrlist_delete(&m_inputAttributes);
    if (m_outputAttributes != 0) azn_attrlist_delete(&m_outputAttributes);
}

void ZKNProxyDecision::init() {
    m_bypassed = false;
    m_fullNameValid = false;
    m_fullNameFailed = false;
    m_credential = 0;
    m_inputAttributes = 0;
    m_decision = 1;
    m_outputAttributes = 0;
    m_reason = 0;
    m_decided = false;
    m_warning = false;
    m_reauthByPolicy = false;
    m_needsReauth = false;
    m_multiFactor = false;
    m_requiredQoP = ZKN_QOP_VALUE_NONE;
    m_requiredLevel = 0;
}

uint32_t ZKNProxyDecision::setPath(ZKNString& target, const ZKNStringRef& value) {
    if (value.getLen() > 0 && value.getData()[0] != '/') return kInvalidInput;
    if (target.set(value) == 0) return kNoMemory;
    m_fullNameValid = false;
    return 0;
}

uint32_t ZKNProxyDecision::setBranch(const ZKNStringRef& branch) { return setPath(m_branch, branch); }

uint32_t ZKNProxyDecision::setObjectName(const ZKNStringRef& objectName) {
    return setPath(m_objectName, objectName);
}

uint32_t ZKNProxyDecision::setAction(const ZKNStringRef& action) {
    return m_action.set(action) == 0 ? kNoMemory : 0;
}

const ZKNString& ZKNProxyDecision::getFullObjectName() {
    if (m_fullNameValid) return m_fullObjectName;
    m_fullNameValid = true;
    m_fullNameFailed = false;
    bool ok = m_fullObjectName.set(m_branch) != 0;
    if (ok && (m_objectName.isEmpty() || m_objectName.getData()[0] != '/')) ok = m_fullObjectName.append('/') != 0;
    if (ok) ok = m_fullObjectName.append(m_objectName) != 0;
    if (ok) {
        int length = m_fullObjectName.getLen();
        if (length > 0 && m_fullObjectName.getData()[length - 1] == '/') m_fullObjectName.truncate(length - 1);
        if (m_fullObjectName.isEmpty()) ok = m_fullObjectName.set("/", 1) != 0;
    }
    if (!ok) {
        // Whatever part was joined is no name of this request: keep none.
        m_fullObjectName.clear();
        m_fullNameFailed = true;
    }
    return m_fullObjectName;
}

uint32_t ZKNProxyDecision::getFullObjectNameStatus() {
    getFullObjectName();
    return m_fullNameFailed ? kNoMemory : 0;
}

uint32_t ZKNProxyDecision::createInputAttributeList() {
    if (m_inputAttributes != 0) return 0;
    return zkn_map_azn_status(azn_attrlist_create(&m_inputAttributes));
}

void ZKNProxyDecision::setInputAttributes(unsigned long list) {
    if (list == m_inputAttributes) return;
    if (m_inputAttributes != 0) azn_attrlist_delete(&m_inputAttributes);
    m_inputAttributes = 0;
    if (list != 0 && azn_attrlist_copy(list, &m_inputAttributes) != 0) m_inputAttributes = 0;
}

void ZKNProxyDecision::setOutputAttributes(unsigned long list) {
    if (list == m_outputAttributes) return;
    if (m_outputAttributes != 0) azn_attrlist_delete(&m_outputAttributes);
    m_outputAttributes = 0;
    if (list != 0 && azn_attrlist_copy(list, &m_outputAttributes) != 0) m_outputAttributes = 0;
}

unsigned long* ZKNProxyDecision::outputAttributesSlot() {
    if (m_outputAttributes != 0) azn_attrlist_delete(&m_outputAttributes);
    m_outputAttributes = 0;
    return &m_outputAttributes;
}

void ZKNProxyDecision::setDecision(int decision, uint32_t reason, bool decided) {
    m_decision = decision;
    m_reason = reason;
    m_decided = decided;
}

void ZKNProxyDecision::bypassDecision(bool permit) {
    m_bypassed = true;
    m_decided = true;
    m_decision = permit ? 0 : 1;
    m_reason = permit ? 0 : ZKN_AZN_ACCESS_DENIED;
    m_warning = false;
    m_reauthByPolicy = false;
    m_multiFactor = false;
    m_requiredLevel = 0;
    m_requiredQoP = ZKN_QOP_VALUE_NONE;
}

void ZKNProxyDecision::resetDecision() {
    if (m_outputAttributes != 0) azn_attrlist_delete(&m_outputAttributes);
    m_outputAttributes = 0;
    m_bypassed = false;
    m_warning = false;
    m_reauthByPolicy = false;
    m_multiFactor = false;
    m_requiredLevel = 0;
    m_requiredQoP = ZKN_QOP_VALUE_NONE;
}
