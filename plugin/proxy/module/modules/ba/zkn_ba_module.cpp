// The basic-authentication library's module object, its session data and
// its factories.
#include "zkn_ba_module.h"

#include <string.h>

#include "nbr/nbr.h"
#include "pic_msgs.h"
#include "webcore/dvwnbr.h"
#include "zkn/module/zkn_session_data_strings.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNBAModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNBAAuthModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNBASessionModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNBAPostAuthznModule)

const char* const zkn_ba_session_id_header = "DVSarnik-BA-Session-ID";

const ZKNStringRef ZKNBAData::m_type("ba-authenticated");
const ZKNStringRef ZKNBAData::m_saltName("com.bexolin.dv.sarnik.ba-authenticated.salt");
const ZKNStringRef ZKNBAData::m_digestName("com.bexolin.dv.sarnik.ba-authenticated.digest");
const ZKNStringRef ZKNVYNData::m_type("ba-vyn-data");
const ZKNStringRef ZKNVYNData::m_hasDataName("com.bexolin.dv.sarnik.ba-vyn-data.hasData");
const ZKNStringRef ZKNVYNData::m_dataName("com.bexolin.dv.sarnik.ba-vyn-data.data");
const ZKNStringRef ZKNVYNData::m_levelName("com.bexolin.dv.sarnik.ba-vyn-data.level");

namespace {

// Sessions outlive a reload of the library: both allocators stay.
ZKNSessionDataClassAllocator g_baDataAllocator(sizeof(ZKNBAData));
ZKNSessionDataClassAllocator g_vynDataAllocator(sizeof(ZKNVYNData));

uint32_t absentIsFine(uint32_t status) { return status == DVZIC0002E ? 0 : status; }

const char* kept(const ZKNStringRef& instance) {
    const char* name = zkn_module_intern_name(instance);
    return name != nullptr ? name : "";
}

}  // namespace

/* ---- the authenticated value ---- */

ZKNBAData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(kept(instance)) {}

ZKNSessionData* ZKNBAData::Creator::createData() const { return ZKNBAData::make(m_keptInstance); }

ZKNBAData::ZKNBAData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

ZKNBAData::~ZKNBAData() = default;

ZKNBAData* ZKNBAData::make(const ZKNStringRef& instance) {
    ZKNAllocator* allocator = g_baDataAllocator.users() > 0 ? g_baDataAllocator.get() : nullptr;
    return new (allocator) ZKNBAData(instance);
}

uint32_t ZKNBAData::acquireAllocator() { return g_baDataAllocator.acquire(); }

bool ZKNBAData::digest(const ZKNStringRefT<char>& value, unsigned char* out) const {
    NBR_Context* context = DVWNBRGetContext();
    const NBR_EVP_MD* sha256 = context != nullptr ? NBR_EVP_get_digestbyname(context, "SHA256") : nullptr;
    NBR_EVP_MD_CTX* md = sha256 != nullptr ? NBR_EVP_MD_CTX_new(context) : nullptr;
    if (md == nullptr) return false;
    unsigned int length = 0;
    const bool ok = NBR_EVP_DigestInit(md, sha256) == 1 && NBR_EVP_DigestUpdate(md, m_salt, sizeof m_salt) == 1 &&
                    NBR_EVP_DigestUpdate(md, value.getData(), static_cast<size_t>(value.getLen())) == 1 &&
                    NBR_EVP_DigestFinal(md, out, &length) == 1 && length == kDigestBytes;
    NBR_EVP_MD_CTX_free(md);
    return ok;
}

bool ZKNBAData::setBAData(const ZKNStringRefT<char>& value) {
    changed();
    m_set = false;
    if (dvw_get_random_bytes(m_salt, sizeof m_salt) != 0) return false;
    m_set = digest(value, m_digest);
    return m_set;
}

bool ZKNBAData::matchBAData(const ZKNStringRefT<char>& value) const {
    if (!m_set) return false;
    unsigned char computed[kDigestBytes];
    return digest(value, computed) && NBR_CRYPTO_memcmp(computed, m_digest, sizeof computed) == 0;
}

uint32_t ZKNBAData::getData(ZKNSessionDataStrings& table) const {
    if (!m_set) return 0;
    uint32_t status = table.addBase64String(m_saltName, ZKNBuffer(m_salt, sizeof m_salt));
    if (status == 0) status = table.addBase64String(m_digestName, ZKNBuffer(m_digest, sizeof m_digest));
    return status;
}

uint32_t ZKNBAData::setData(const ZKNSessionDataStrings& table) {
    ZKNBinaryString salt, value;
    uint32_t status = table.getBase64String(m_saltName, &salt);
    if (status == 0) status = table.getBase64String(m_digestName, &value);
    if (status != 0) return absentIsFine(status);
    if (salt.getLen() != kSaltBytes || value.getLen() != kDigestBytes) return 0;
    memcpy(m_salt, salt.getData(), sizeof m_salt);
    memcpy(m_digest, value.getData(), sizeof m_digest);
    m_set = true;
    return 0;
}

/* ---- the vault's header ---- */

ZKNVYNData::Creator::Creator(const ZKNStringRef& type, const ZKNStringRef& instance)
    : ZKNSessionDataCreator(type, instance), m_keptInstance(kept(instance)) {}

ZKNSessionData* ZKNVYNData::Creator::createData() const { return ZKNVYNData::make(m_keptInstance); }

ZKNVYNData::ZKNVYNData(const ZKNStringRef& instance) : ZKNSessionData(m_type, instance) {}

ZKNVYNData::~ZKNVYNData() {
    if (m_header.getLen() > 0) memset(m_header.getWritableData(), 0, static_cast<size_t>(m_header.getLen()));
}

ZKNVYNData* ZKNVYNData::make(const ZKNStringRef& instance) {
    ZKNAllocator* allocator = g_vynDataAllocator.users() > 0 ? g_vynDataAllocator.get() : nullptr;
    return new (allocator) ZKNVYNData(instance);
}

uint32_t ZKNVYNData::acquireAllocator() { return g_vynDataAllocator.acquire(); }

void ZKNVYNData::releaseAllocator() {}

uint32_t ZKNVYNData::getData(ZKNSessionDataStrings& table) const {
    uint32_t status = table.addBool(m_hasDataName, m_hasHeader);
    if (status == 0 && m_hasHeader && m_valid)
        status = table.addString(m_dataName, ZKNStringRef(m_header.getData(), m_header.getLen()));
    if (status == 0) status = table.addNumber(m_levelName, static_cast<unsigned long>(m_level));
    return status;
}

uint32_t ZKNVYNData::setData(const ZKNSessionDataStrings& table) {
    bool has = false;
    uint32_t status = absentIsFine(table.getBool(m_hasDataName, &has));
    if (status != 0) return status;
    m_hasHeader = has;
    if (has) {
        status = table.getString(m_dataName, &m_header);
        if (status == 0) m_valid = true;
        status = absentIsFine(status);
        if (status != 0) return status;
    }
    unsigned long level = 0;
    status = table.getNumber(m_levelName, &level);
    if (status == 0) m_level = static_cast<unsigned>(level);
    return absentIsFine(status);
}

bool ZKNVYNData::setVynData(const ZKNStringRefT<char>& header) {
    if (!m_header.set(header.getData(), header.getLen()) && header.getLen() > 0) return false;
    m_hasHeader = true;
    changed();
    return true;
}

void ZKNVYNData::setNoVynData() {
    if (!m_hasHeader) return;
    m_hasHeader = false;
    changed();
}

void ZKNVYNData::setLevel(unsigned level) {
    if (level == m_level) return;
    m_level = level;
    changed();
}

/* ---- module object ---- */

uint32_t ZKNBAModule::initialize() {
    uint32_t status = m_baData.registerFor(*this, "ba-authenticated");
    if (status == 0) status = m_vynData.registerFor(*this, "ba-vyn-data");
    if (status == 0) status = m_marker.registerFor(*this, "ba.session");
    return status;
}

uint32_t ZKNBAModule::shutdown() {
    m_baData.release();
    m_vynData.release();
    m_marker.release();
    return ZKNModule::shutdown();
}
