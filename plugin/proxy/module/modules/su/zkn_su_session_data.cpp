// The switch-user session data and their serialised form.
#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_su_module.h"

const ZKNStringRef ZKNSUSessionData::m_type("su");
const ZKNStringRef ZKNSUSessionData::m_redirectURLName("com.bexolin.dv.sarnik.su.url");
const ZKNStringRef ZKNSUSessionData::m_isSUSessionName("com.bexolin.dv.sarnik.su.is-su");

namespace {

// Sessions outlive a reload of the library: the allocator stays while a
// kind uses it, its blocks go back to it from any session.
ZKNSessionDataClassAllocator g_allocator(sizeof(ZKNSUSessionData));

}  // namespace

ZKNSUSessionData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(zkn_module_intern_name(instance)) {}

ZKNSessionData* ZKNSUSessionData::Creator::createData() const {
    return m_keptInstance != nullptr ? make(ZKNStringRef(m_keptInstance)) : nullptr;
}

ZKNSUSessionData::ZKNSUSessionData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

ZKNSUSessionData::~ZKNSUSessionData() = default;

ZKNSUSessionData* ZKNSUSessionData::make(const ZKNStringRef& instance) {
    ZKNAllocator* allocator = g_allocator.users() > 0 ? g_allocator.get() : nullptr;
    return new (allocator) ZKNSUSessionData(instance);
}

uint32_t ZKNSUSessionData::acquireAllocator() { return g_allocator.acquire(); }

void ZKNSUSessionData::releaseAllocator() {
    // Kept: switched sessions may still hold objects of it.
}

uint32_t ZKNSUSessionData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addString(
        m_redirectURLName, ZKNStringRef(m_redirectURL.c_str(), static_cast<int>(m_redirectURL.size())));
    if (status == 0) status = table.addBool(m_isSUSessionName, m_switched);
    return status;
}

uint32_t ZKNSUSessionData::setData(const ZKNSessionDataStrings& table) {
    ZKNString url;
    uint32_t status = table.getString(m_redirectURLName, &url);
    if (status == 0)
        m_redirectURL.assign(url.getData() != nullptr ? url.getData() : "",
                             static_cast<size_t>(url.getLen() > 0 ? url.getLen() : 0));
    else if (status != DVZIC0002E)
        return status;
    bool switched = false;
    status = table.getBool(m_isSUSessionName, &switched);
    if (status == 0) m_switched = switched;
    return status;
}
