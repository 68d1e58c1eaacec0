// The external authentication library's module object, its trigger
// patterns and its factories.
#include "zkn_eai_module.h"

#include <string.h>

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "webcore/wildmat.h"
#include "zkn/module/zkn_session.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_config_mgr.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNExtAuthIntModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNExtAuthIntAuthModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNExtAuthIntPreAuthznModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNExtAuthIntPostAuthznModule)
ZKN_MODULE_FACTORY(zkn_response_module_create, ZKNResponseModule, ZKNExtAuthIntResponseModule)

namespace {

enum { kSvcModule = 6, kSvcConfigMgr = 3 };
constexpr uint32_t kDataMemoryType = 0x35f02fa3u;

/* UTF-8 to 16-bit text; false for bytes that are not UTF-8. */
bool toWide(const std::string& text, std::u16string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t more = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07;
            more = 3;
        } else {
            return false;
        }
        for (size_t k = 1; k <= more; ++k) {
            if (i + k >= text.size()) return false;
            const auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            code = (code << 6) | (n & 0x3F);
        }
        i += more + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

}  // namespace

void zkn_eai_missing_key(const ZKNModuleIF& kind, const char* key) {
    const ZKNConfigMgr* mgr = kind.configMgr();
    const char* path = mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, kind.name().getData(), path, key);
}

ZKNExtAuthIntModule::~ZKNExtAuthIntModule() { shutdown(); }

uint32_t ZKNExtAuthIntModule::initialize() {
    const ZKNVirtualHostConfig* host = virtualHostConfig();
    m_maxBody = host != nullptr ? host->maxCachedHTTPBody() : 0;
    // The allocator of the instance's data objects stays for the life of
    // the process: sessions outlive a reload of the library, and their
    // data go back to it.
    if (m_allocator == nullptr) {
        auto* allocator = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator;
        if (allocator == nullptr) return DVZIC0012E;
        const char* kept = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
        const unsigned long status =
            allocator->initialize(kDataMemoryType, 0, kept != nullptr ? kept : "", 100, sizeof(ZKNExtAuthIntData));
        if (status != 0) {
            delete allocator;
            return static_cast<uint32_t>(status);
        }
        m_allocator = allocator;
    }
    const ZKNStringRef instance(name().getData(), name().getLen());
    m_creator = new (std::nothrow) ZKNExtAuthIntData::Creator(instance, m_maxBody, m_allocator);
    if (m_creator == nullptr) return DVZIC0012E;
    const uint32_t status = createSessionDataKey(ZKNExtAuthIntData::m_type, instance, &m_key, m_creator);
    if (status != 0) {
        delete m_creator;
        m_creator = nullptr;
    }
    return status;
}

uint32_t ZKNExtAuthIntModule::shutdown() {
    delete m_creator;
    m_creator = nullptr;
    m_key = -1;
    return ZKNModule::shutdown();
}

ZKNExtAuthIntData* ZKNExtAuthIntModule::createData() const {
    return m_creator != nullptr ? static_cast<ZKNExtAuthIntData*>(m_creator->createData()) : nullptr;
}

ZKNExtAuthIntData* ZKNExtAuthIntModule::dataOf(ZKNSession* session) const {
    if (session == nullptr || m_key < 0) return nullptr;
    return static_cast<ZKNExtAuthIntData*>(session->getSessionData(m_key));
}

uint32_t ZKNExtAuthIntTriggers::load(ZKNModuleIF& kind) {
    ZKNModuleConfig config(kind, ZKNModuleConfig::kStanzaMessages);
    const int key = config.add("trigger-url", ZKNModuleConfig::kMultiString, nullptr);
    const uint32_t status = config.load();
    if (status != 0) return status;
    m_patterns = config.strings(key);
    if (m_patterns.empty()) {
        zkn_eai_missing_key(kind, "trigger-url");
        return DVZIC0214E;
    }
    m_wide.clear();
    for (const std::string& pattern : m_patterns) {
        std::u16string wide;
        if (!toWide(pattern, &wide)) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0012E);
            return DVZIC0012E;
        }
        m_wide.push_back(std::move(wide));
    }
    return 0;
}

const std::string* ZKNExtAuthIntTriggers::match(const std::string& url) const {
    std::u16string wide;
    if (!toWide(url, &wide)) return nullptr;
    for (size_t i = 0; i < m_wide.size(); ++i)
        if (wildmat_u(wide.c_str(), m_wide[i].c_str())) return &m_patterns[i];
    return nullptr;
}

std::string ZKNExtAuthIntTriggers::joined() const {
    std::string all;
    for (const std::string& pattern : m_patterns) {
        if (!all.empty()) all += ",";
        all += pattern;
    }
    return all;
}
