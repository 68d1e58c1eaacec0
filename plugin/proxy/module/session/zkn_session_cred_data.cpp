#include "zkn/module/zkn_session_cred_data.h"

#include <string.h>

#include "azn.h"
#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_session_data_names.h"

const ZKNStringRef ZKNSessionCredData::m_type = ZKN_SESSION_DATA_NAME("qx");
const ZKNStringRef ZKNSessionCredData::m_instance = ZKN_SESSION_DATA_NAME("qlv");
const ZKNStringRef ZKNSessionCredData::m_zknAuthTypeInstance = ZKN_SESSION_DATA_NAME("session");
const ZKNStringRef ZKNSessionCredData::m_credentialName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.qx.credential");
const ZKNStringRef ZKNSessionCredData::m_lifetimeExpirationTimeName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.qx.expiry");
const ZKNStringRef ZKNSessionCredData::m_authTypeName = ZKN_SESSION_DATA_NAME("com.bexolin.dv.qx.auth-type");
const ZKNStringRef ZKNSessionCredData::m_zknAuthTypeName =
    ZKN_SESSION_DATA_NAME("com.bexolin.dv.sarnik.session.auth-type");

namespace {
constexpr uint32_t kSvcModule = 6;  // "kvsarnik.module"

const int primed = zkn_prime_session_data_names(
    {&ZKNSessionCredData::m_type, &ZKNSessionCredData::m_instance, &ZKNSessionCredData::m_zknAuthTypeInstance,
     &ZKNSessionCredData::m_credentialName, &ZKNSessionCredData::m_lifetimeExpirationTimeName,
     &ZKNSessionCredData::m_authTypeName, &ZKNSessionCredData::m_zknAuthTypeName});
}  // namespace

ZKNSessionCredData::Creator::Creator(ZKNAllocator* allocator)
    : ZKNSessionDataCreator(ZKNSessionCredData::m_type, ZKNSessionCredData::m_instance, allocator) {}

ZKNSessionData* ZKNSessionCredData::Creator::createData() const { return new (m_allocator) ZKNSessionCredData(); }

ZKNSessionCredData::ZKNSessionCredData()
    : ZKNSessionData(m_type, m_instance),
      m_credential(0),
      m_lifetimeExpiration(0),
      m_unauthenticated(true),
      m_owned(false),
      m_credentialUpdated(false),
      m_authType(0) {}

ZKNSessionCredData::~ZKNSessionCredData() { releaseCredential(); }

void ZKNSessionCredData::releaseCredential() {
    if (m_credential != 0 && (!m_unauthenticated || m_owned)) {
        azn_creds_h_t handle = m_credential;
        azn_creds_delete(&handle);
    }
    m_credential = 0;
}

void ZKNSessionCredData::commitChange() {
    m_credentialUpdated = false;
    ZKNSessionData::commitChange();
}

uint32_t ZKNSessionCredData::getData(ZKNSessionDataStrings& table) const {
    azn_buffer_t pac = nullptr;
    azn_status_t rc = azn_creds_get_pac(m_credential, nullptr, &pac);
    if (rc != 0) return zkn_map_azn_status(rc);
    // The exported credential is one printable line: its bytes go as they are.
    uint32_t status = table.addString(
        m_credentialName, ZKNStringRef(static_cast<const char*>(pac->value), static_cast<int>(pac->length)));
    azn_release_buffer(&pac);
    if (status != 0) return status;
    const int64_t expiry = m_lifetimeExpiration.load(std::memory_order_relaxed);
    status = table.addNumber(m_lifetimeExpirationTimeName, static_cast<unsigned long>(expiry));
    if (status != 0) return status;
    const char* name = zkn_authn_map_authn_type(m_authType, false);
    status = table.addString(m_authTypeName, ZKNStringRef(name != nullptr ? name : ""));
    if (status != 0) return status;
    return table.addNumber(m_zknAuthTypeName, static_cast<long>(m_authType), &m_zknAuthTypeInstance);
}

uint32_t ZKNSessionCredData::setData(const ZKNSessionDataStrings& table) {
    uint32_t status = 0;
    do {
        ZKNStringRef text;
        status = table.getString(m_credentialName, &text);
        if (status == 0) {
            azn_buffer_desc buffer{static_cast<size_t>(text.getLen()),
                                   const_cast<void*>(static_cast<const void*>(text.getData()))};
            azn_creds_h_t fresh = 0;
            azn_status_t rc = azn_pac_get_creds(&buffer, nullptr, &fresh);
            if (rc != 0) {
                status = zkn_map_azn_status(rc);
                break;
            }
            releaseCredential();
            m_credential = fresh;
        } else if (status != DVZIC0002E) {
            break;
        }

        unsigned long expiry = 0;
        status = table.getNumber(m_lifetimeExpirationTimeName, &expiry);
        if (status == 0) {
            m_lifetimeExpiration.store(static_cast<int64_t>(expiry), std::memory_order_relaxed);
        } else if (status != DVZIC0002E) {
            break;
        }

        unsigned long code = 0;
        status = table.getNumber(m_zknAuthTypeName, &code, &m_zknAuthTypeInstance);
        if (status == 0) {
            m_authType = static_cast<ZKNAuthnType>(code);
            break;
        }
        if (status != DVZIC0002E) break;

        ZKNStringRef name;
        status = table.getString(m_authTypeName, &name);
        if (status == DVZIC0002E) {
            m_authType = 0;
            status = 0;
        } else if (status == 0) {
            m_authType = zkn_authn_map_authn_type(name);
            if (m_authType == 0) {
                const char* value = name.getNullTermData();
                const char* marshalled = m_authTypeName.getNullTermData();
                const char* instance = m_instanceName.getNullTermData();
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1151E, value != nullptr ? value : "",
                           marshalled, instance != nullptr ? instance : "");
                status = DVZIC0053E;
            }
        }
    } while (false);

    // Whatever was read, the flags follow the credential now held.
    azn_string_t mech = nullptr;
    if (m_credential != 0 && azn_creds_get_attr_value_string(m_credential, 0, azn_cred_mech_id, &mech) == 0 &&
        mech != nullptr) {
        m_unauthenticated = strcmp(mech, YT_UNAUTH) == 0;
        azn_release_string(&mech);
    }
    if (m_unauthenticated) m_owned = true;
    return status;
}

uint32_t ZKNSessionCredData::clone(ZKNSessionData* target) const {
    auto* other = static_cast<ZKNSessionCredData*>(target);
    other->releaseCredential();
    azn_creds_h_t copy = 0;
    if (m_credential != 0 && azn_creds_copy(m_credential, &copy) != 0) copy = 0;
    other->m_credential = copy;
    other->m_lifetimeExpiration.store(m_lifetimeExpiration.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
    other->m_unauthenticated = m_unauthenticated;
    // A copy is a handle of its own: the target releases it, also when the
    // original was a shared unauthenticated credential.
    other->m_owned = m_owned || (copy != 0 && m_unauthenticated);
    other->m_authType = m_authType;
    return 0;
}

uint32_t ZKNSessionCredData::import(const ZKNSessionData* other) {
    if (other == this) return 0;
    uint32_t status = other->clone(this);
    if (status == 0) changed();
    return status;
}
