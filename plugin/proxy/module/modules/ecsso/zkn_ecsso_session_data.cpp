// The e-community's two session-data types and their marshalled forms.
#include "zkn_ecsso_session_data.h"

#include "pic_msgs.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_data_strings.h"

// Both classes write their fields as named entries into a string table with getData and take them
// back with setData, so another copy of the object can be rebuilt from the table. The status
// DVZIC0002E stands for an entry that is not there and is no failure here. Code that alters a
// field calls changed() on the base class afterwards. The creators hand each new object the
// interned instance name, not the reference they were given.
const ZKNStringRef ZKNeCSSOSessionData::m_type("ecsso");
const ZKNStringRef ZKNeCSSOSessionData::m_triedVouchForName("com.bexolin.dv.sarnik.ecsso.triedVouchFor");
const ZKNStringRef ZKNeCSSOSessionData::m_gotVouchForErrorName("com.bexolin.dv.sarnik.ecsso.gotVouchForError");
const ZKNStringRef ZKNeCSSOMASSessionData::m_type("ecsso-mas");
const ZKNStringRef ZKNeCSSOMASSessionData::m_requestedAuthenticationName(
    "com.bexolin.dv.sarnik.ecsso-mas.requestedAuthentication");
const ZKNStringRef ZKNeCSSOMASSessionData::m_requestedURLName("com.bexolin.dv.sarnik.ecsso-mas.requestedURL");

namespace {

// Sessions may outlive the instance that made their data (a reload): the
// name they refer to lives as long as the process.
ZKNStringRef kept(const ZKNStringRef& instance) {
    // When interning yields null, the empty name is used, so the reference is never built on a
    // null pointer.
    const char* name = zkn_module_intern_name(instance);
    return ZKNStringRef(name != nullptr ? name : "", -1);
}

}  // namespace

/* ---- member ---- */

ZKNeCSSOSessionData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(kept(instance)) {}

ZKNSessionData* ZKNeCSSOSessionData::Creator::createData() const {
    // The cast gives the null its pointer type, so that the form of operator new taking a
    // ZKNAllocator is chosen.
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNeCSSOSessionData(m_keptInstance);
}

ZKNeCSSOSessionData::ZKNeCSSOSessionData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

uint32_t ZKNeCSSOSessionData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addBool(m_triedVouchForName, m_tried);
    if (status == 0) status = table.addBool(m_gotVouchForErrorName, m_error);
    return status;
}

// A table holding only the error entry leaves m_tried as it was, sets m_error and returns 0. Going
// through the setters means that changed() is called only when a value really differs.
uint32_t ZKNeCSSOSessionData::setData(const ZKNSessionDataStrings& table) {
    bool value = false;
    uint32_t status = table.getBool(m_triedVouchForName, &value);
    if (status == 0)
        triedVouchFor(value);
    else if (status != DVZIC0002E)
        return status;
    status = table.getBool(m_gotVouchForErrorName, &value);
    if (status == 0) gotVouchForError(value);
    return status == DVZIC0002E ? 0 : status;
}

void ZKNeCSSOSessionData::triedVouchFor(bool value) {
    if (value == m_tried) return;
    m_tried = value;
    changed();
}

void ZKNeCSSOSessionData::gotVouchForError(bool value) {
    if (value == m_error) return;
    m_error = value;
    changed();
}

/* ---- master ---- */

ZKNeCSSOMASSessionData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(kept(instance)) {}

ZKNSessionData* ZKNeCSSOMASSessionData::Creator::createData() const {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNeCSSOMASSessionData(m_keptInstance);
}

ZKNeCSSOMASSessionData::ZKNeCSSOMASSessionData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

uint32_t ZKNeCSSOMASSessionData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addBool(m_requestedAuthenticationName, m_requested);
    if (status != 0) return status;
    // An empty host means that no URL was recorded. Joining empty parts would give "://", which
    // setData would refuse, so an empty string is written instead. The joined text stays in a
    // local because the reference passed below points into it.
    const std::string url = m_url.host.empty() ? std::string() : zkn_ecsso::joinURL(m_url);
    return table.addString(m_requestedURLName, ZKNStringRef(url.c_str(), static_cast<int>(url.size())));
}

uint32_t ZKNeCSSOMASSessionData::setData(const ZKNSessionDataStrings& table) {
    bool flag = false;
    uint32_t status = table.getBool(m_requestedAuthenticationName, &flag);
    if (status == 0) {
        if (flag != m_requested) {
            m_requested = flag;
            changed();
        }
    } else if (status != DVZIC0002E) {
        return status;
    }
    ZKNString text;
    status = table.getString(m_requestedURLName, &text);
    if (status == DVZIC0002E) return 0;
    if (status != 0) return status;
    const std::string url(text.getData() != nullptr ? text.getData() : "", static_cast<size_t>(text.getLen()));
    if (url.empty()) return 0;
    zkn_ecsso::URLParts parts;
    if (!zkn_ecsso::parseReturnURL(url, &parts)) return DVZIC0053E;
    m_url = parts;
    changed();
    return 0;
}

// Unlike the member's setters, this reports a change even when the same URL is requested again.
void ZKNeCSSOMASSessionData::request(const zkn_ecsso::URLParts& url) {
    m_requested = true;
    m_url = url;
    changed();
}
