// The session server's own entries of a session.
#include "zkn_qlv_session_data.h"

#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_assert.h"

const ZKNStringRef ZKNQLVSessionData::m_type("qlv");
const ZKNStringRef ZKNQLVSessionData::m_instance("qlv");
const ZKNStringRef ZKNQLVSessionData::m_userDataName("com.bexolin.dv.qx.user-name");
const ZKNStringRef ZKNQLVSessionData::m_versionName("com.bexolin.dv.qx.version");
const ZKNStringRef ZKNQLVSessionData::m_className("com.bexolin.dv.qlv.class");
const ZKNStringRef ZKNQLVSessionData::m_userUUIDName("com.bexolin.dv.qlv.user-uuid");
const ZKNStringRef ZKNQLVSessionData::m_classValue("com.bexolin.dv.qx");
const long ZKNQLVSessionData::m_version = 1;
const ZKNQLVSessionData::Creator ZKNQLVSessionData::m_creator;

namespace {

struct Keys {
    ZKNString keyClass, keyInstanceClass, keyInstance;
};

Keys& keys() {
    static Keys* k = new Keys;  // read by items until the process ends
    return *k;
}

bool copyKey(ZKNString& key, const char* text) {
    if (text == nullptr || *text == '\0') {
        key.clear();
        return true;
    }
    return key.set(text, -1) != 0;
}

}  // namespace

ZKNQLVSessionData::Creator::Creator()
    : ZKNSessionDataCreator(ZKNQLVSessionData::m_type, ZKNQLVSessionData::m_instance) {}

ZKNSessionData* ZKNQLVSessionData::Creator::createData() const {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNQLVSessionData(nullptr);
}

ZKNQLVSessionData::ZKNQLVSessionData(ZKNAllocator*) : ZKNSessionData(m_type, m_instance) {
    ZKN_ASSERT(keys().keyClass.getLen() > 0 && keys().keyInstanceClass.getLen() > 0 &&
               keys().keyInstance.getLen() > 0);
}

uint32_t ZKNQLVSessionData::setKeys(const char* keyClassID, const char* keyInstanceClassID,
                                    const char* keyInstanceID) {
    Keys& k = keys();
    if (!copyKey(k.keyClass, keyClassID) || !copyKey(k.keyInstanceClass, keyInstanceClassID) ||
        !copyKey(k.keyInstance, keyInstanceID))
        return DVZIC0012E;
    return 0;
}

const ZKNString& ZKNQLVSessionData::keyClassID() { return keys().keyClass; }
const ZKNString& ZKNQLVSessionData::keyInstanceClassID() { return keys().keyInstanceClass; }
const ZKNString& ZKNQLVSessionData::keyInstanceID() { return keys().keyInstance; }

bool ZKNQLVSessionData::hasChanged() const {
    ZKN_ASSERT(m_session != nullptr);
    return m_session->getHasUpdatedCredential();
}

uint32_t ZKNQLVSessionData::getData(ZKNSessionDataStrings& table) const {
    ZKN_ASSERT(m_session != nullptr);
    const Keys& k = keys();
    const ZKNStringRef keyInstance(k.keyInstance.getData(), k.keyInstance.getLen());
    uint32_t status = 0;
    if (m_session->useConcurrentSessPolicy()) {
        ZKNStringRef lcName;
        status = table.addString(ZKNStringRef(k.keyClass.getData(), k.keyClass.getLen()), m_userDataName,
                                 &keyInstance);
        if (status == 0)
            status = table.addString(ZKNStringRef(k.keyInstanceClass.getData(), k.keyInstanceClass.getLen()),
                                     m_instance, &keyInstance);
        if (status == 0) status = m_session->lcUserName(&lcName);
        if (status == 0) status = table.addString(m_userDataName, lcName);
        if (status != 0) return status;
    }
    if (m_writtenFor != m_session) {
        status = table.addNumber(m_versionName, m_version);
        if (status == 0) status = table.addString(m_className, m_classValue);
        if (status != 0) return status;
        m_writtenFor = m_session;
    }
    const ZKNStringRef* uuid = m_session->userUUID();
    return table.addString(m_userUUIDName, uuid != nullptr ? *uuid : ZKNStringRef(""), &m_instance);
}

uint32_t ZKNQLVSessionData::setData(const ZKNSessionDataStrings& table) {
    long version = 0;
    if (table.getNumber(m_versionName, &version) != 0) return 0;
    return version == m_version ? 0 : DVZIC0053E;
}
