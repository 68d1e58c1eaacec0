// The forms library's module object, its session data and its factories.
#include "zkn_forms_module.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNFormsModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNFormsAuthModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNFormsPreAuthznModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNFormsPostAuthznModule)

const ZKNStringRef ZKNFormsData::m_type("forms");
const ZKNStringRef ZKNFormsData::m_authHdrDataName("com.bexolin.dv.sarnik.forms.auth-hdr");

namespace {

ZKNSessionDataClassAllocator g_formsDataAllocator(sizeof(ZKNFormsData));

}  // namespace

/* ---- session data ---- */

ZKNFormsData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance) {
    const char* kept = zkn_module_intern_name(instance);
    m_keptInstance.set(kept != nullptr ? kept : "", -1);
}

ZKNSessionData* ZKNFormsData::Creator::createData() const { return ZKNFormsData::make(m_keptInstance); }

ZKNFormsData::ZKNFormsData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

ZKNFormsData::~ZKNFormsData() {
    // The header holds a password.
    if (m_header.getLen() > 0) memset(m_header.getWritableData(), 0, static_cast<size_t>(m_header.getLen()));
}

ZKNFormsData* ZKNFormsData::make(const ZKNStringRef& instance) {
    ZKNAllocator* allocator = g_formsDataAllocator.users() > 0 ? g_formsDataAllocator.get() : nullptr;
    return new (allocator) ZKNFormsData(instance);
}

uint32_t ZKNFormsData::acquireAllocator() { return g_formsDataAllocator.acquire(); }

uint32_t ZKNFormsData::getData(ZKNSessionDataStrings& table) const {
    return table.addString(m_authHdrDataName, ZKNStringRef(m_header.getData(), m_header.getLen()), nullptr,
                           kNotReplicated);
}

uint32_t ZKNFormsData::setData(const ZKNSessionDataStrings& table) {
    const uint32_t status = table.getString(m_authHdrDataName, &m_header);
    return status == DVZIC0002E ? 0 : status;
}

void ZKNFormsData::authHdrData(const ZKNStringRef& value) {
    m_header.set(value.getData(), value.getLen());
    changed();
}

/* ---- module object ---- */

uint32_t ZKNFormsModule::initialize() { return m_formsData.registerFor(*this, "forms"); }

uint32_t ZKNFormsModule::shutdown() {
    m_formsData.release();
    return ZKNModule::shutdown();
}

void zkn_forms_absolute_uri(const char* value, ZKNString* out) {
    out->clear();
    if (value == nullptr || value[0] != '/') out->append('/');
    if (value != nullptr) out->append(value, -1);
}
