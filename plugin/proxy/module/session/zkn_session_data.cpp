#include "zkn/module/zkn_session_data.h"

#include "pic_msgs.h"

ZKNSessionData::ZKNSessionData(const ZKNStringRef& type, const ZKNStringRef& instance)
    : m_typeName(type), m_instanceName(instance), m_session(nullptr), m_changed(false) {}

ZKNSessionData::~ZKNSessionData() = default;

void ZKNSessionData::changed() { m_changed = true; }

bool ZKNSessionData::hasChanged() const { return m_changed; }

void ZKNSessionData::commitChange() { m_changed = false; }

ZKNSessionData::ReplicationPriority ZKNSessionData::getReplicationPriority() const { return kNotReplicated; }

uint32_t ZKNSessionData::getData(ZKNSessionDataStrings&) const { return 0; }

uint32_t ZKNSessionData::setData(const ZKNSessionDataStrings&) { return 0; }

void ZKNSessionData::deleteMe() { delete this; }

uint32_t ZKNSessionData::clearData() { return 0; }

uint32_t ZKNSessionData::import(const ZKNSessionData*) { return DVZIC0001E; }

uint32_t ZKNSessionData::clone(ZKNSessionData*) const { return DVZIC0001E; }

bool ZKNSessionData::matchType(const ZKNStringRef& type, const ZKNStringRef& instance) const {
    return m_typeName.equals(type) && m_instanceName.equals(instance);
}
