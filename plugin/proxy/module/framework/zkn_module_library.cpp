// The pieces every module library shares: the kinds' "initialized" flag,
// reading a module instance's configuration, and the class allocators of
// session-data classes.
#include "zkn/module/zkn_module_library.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_caching_allocator.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_schema.h"

namespace {

enum { kSvcConfigMgr = 3, kSvcModule = 6 };

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

}  // namespace

uint32_t ZKNModuleInitFlag::begin() {
    if (m_initialized) return DVZIC0015E;
    m_initialized = true;
    return 0;
}

struct ZKNModuleConfig::Impl {
    struct Key {
        std::string stanza;
        std::string key;
        value_kind_e kind;
        std::string fallback;
        bool hasDefault;
        bool required;
        bool warnDefault;
        bool global;
        std::unique_ptr<ZKNConfigData> value;
    };
    std::vector<Key> keys;
};

ZKNModuleConfig::ZKNModuleConfig(const ZKNModuleIF& kind, report_e report)
    : m_configMgr(kind.configMgr()), m_report(report), m_impl(new (std::nothrow) Impl) {
    m_instance.set(kind.name());
    m_vhost.set(kind.virtualHostName());
}

ZKNModuleConfig::ZKNModuleConfig(const ZKNModule& module, report_e report)
    : m_configMgr(module.configMgr()), m_report(report), m_impl(new (std::nothrow) Impl) {
    m_instance.set(module.name());
    m_vhost.set(module.virtualHostName());
}

ZKNModuleConfig::~ZKNModuleConfig() { delete m_impl; }

int ZKNModuleConfig::add(const char* key, value_kind_e kind, const char* defaultText, bool required,
                         bool warnDefault, const char** words) {
    if (m_impl == nullptr || key == nullptr) return -1;
    try {
        std::unique_ptr<ZKNConfigData> value;
        switch (kind) {
        case kBoolean:
            value.reset(new ZKNConfigBoolean);
            break;
        case kInteger:
            value.reset(new ZKNConfigInt);
            break;
        case kEnum:
            if (words == nullptr) return -1;
            value.reset(new ZKNConfigEnum(words));
            break;
        case kString:
            value.reset(new ZKNConfigString);
            break;
        case kMultiString: {
            auto* multi = new ZKNConfigMVString;
            multi->ignoreCommas = true;
            value.reset(multi);
            break;
        }
        }
        m_impl->keys.push_back(Impl::Key{m_instance.getData(), key, kind, defaultText != nullptr ? defaultText : "",
                                         defaultText != nullptr, required, warnDefault, false, std::move(value)});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<int>(m_impl->keys.size()) - 1;
}

int ZKNModuleConfig::addQualified(const char* stanza, const char* key, value_kind_e kind, const char* defaultText) {
    const int index = stanza != nullptr ? add(key, kind, defaultText) : -1;
    if (index >= 0) m_impl->keys[static_cast<size_t>(index)].stanza = stanza;
    return index;
}

int ZKNModuleConfig::addGlobal(const char* stanza, const char* key, value_kind_e kind, const char* defaultText,
                               bool warnDefault) {
    const int index = add(key, kind, defaultText, false, warnDefault);
    if (index >= 0) {
        m_impl->keys[static_cast<size_t>(index)].stanza = stanza;
        m_impl->keys[static_cast<size_t>(index)].global = true;
    }
    return index;
}

uint32_t ZKNModuleConfig::load(bool validate) {
    if (m_impl == nullptr) return DVZIC0012E;
    if (m_configMgr == nullptr) return DVZIC0016E;
    if (m_impl->keys.empty()) return 0;
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema(m_instance.getData());
    if (schema == nullptr) return DVZIC0012E;
    uint32_t status = 0;
    for (const Impl::Key& k : m_impl->keys) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) {
            status = DVZIC0012E;
            break;
        }
        status = entry->set(k.stanza.c_str(), k.key.c_str(), !k.global, k.hasDefault ? k.fallback.c_str() : nullptr);
        if (status == 0) status = schema->addEntry(entry);
        if (status != 0) {
            delete entry;
            break;
        }
    }
    if (status == 0) status = schema->setQualifier(m_vhost.getData());
    if (status == 0) status = m_configMgr->registerSchema(schema, nullptr, validate);
    if (status != 0) {
        delete schema;
        return status;
    }
    // The schema belongs to the manager now.
    std::vector<ZKNConfigData*> table;
    try {
        for (const Impl::Key& k : m_impl->keys) table.push_back(k.value.get());
    } catch (const std::bad_alloc&) {
        return DVZIC0012E;
    }
    status = schema->loadData(table.data(), -1);
    if (status != 0) return status;

    uint32_t missing = 0;
    for (const Impl::Key& k : m_impl->keys) {
        if (!k.value->hasValue() && k.required) {
            if (m_report == kInstanceMessages) {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, m_vhost.getData(),
                           m_instance.getData(), k.stanza.c_str(), configPath(m_configMgr), k.key.c_str());
                missing = DVZIC0220E;
            } else {
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, k.stanza.c_str(),
                           configPath(m_configMgr), k.key.c_str());
                missing = DVZIC0214E;
            }
        } else if (k.value->isFromDefault() && k.warnDefault) {
            if (m_report == kInstanceMessages)
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0223W, m_vhost.getData(),
                           m_instance.getData(), k.key.c_str(), k.stanza.c_str(), configPath(m_configMgr),
                           k.fallback.c_str());
            else
                KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_warning, DVZIC0221W, k.key.c_str(),
                           k.stanza.c_str(), configPath(m_configMgr), k.fallback.c_str());
        }
    }
    return missing;
}

bool ZKNModuleConfig::hasValue(int index) const {
    return m_impl != nullptr && index >= 0 && static_cast<size_t>(index) < m_impl->keys.size() &&
           m_impl->keys[static_cast<size_t>(index)].value->hasValue();
}

bool ZKNModuleConfig::isFromDefault(int index) const {
    return hasValue(index) && m_impl->keys[static_cast<size_t>(index)].value->isFromDefault();
}

const char* ZKNModuleConfig::string(int index) const {
    if (!hasValue(index)) return nullptr;
    const Impl::Key& k = m_impl->keys[static_cast<size_t>(index)];
    switch (k.kind) {
    case kString:
        return static_cast<const ZKNConfigString*>(k.value.get())->getValue();
    case kEnum:
    case kBoolean:
        return static_cast<const ZKNConfigEnum*>(k.value.get())->getValue();
    case kInteger:
    case kMultiString:
        break;
    }
    return nullptr;
}

bool ZKNModuleConfig::boolean(int index) const {
    return hasValue(index) && m_impl->keys[static_cast<size_t>(index)].kind == kBoolean &&
           static_cast<const ZKNConfigBoolean*>(m_impl->keys[static_cast<size_t>(index)].value.get())->getValue();
}

int32_t ZKNModuleConfig::integer(int index) const {
    if (!hasValue(index) || m_impl->keys[static_cast<size_t>(index)].kind != kInteger) return 0;
    return static_cast<const ZKNConfigInt*>(m_impl->keys[static_cast<size_t>(index)].value.get())->getValue();
}

int ZKNModuleConfig::enumIndex(int index) const {
    if (!hasValue(index) || m_impl->keys[static_cast<size_t>(index)].kind != kEnum) return -1;
    return static_cast<const ZKNConfigEnum*>(m_impl->keys[static_cast<size_t>(index)].value.get())->getIndex();
}

std::vector<std::string> ZKNModuleConfig::strings(int index) const {
    std::vector<std::string> out;
    if (!hasValue(index)) return out;
    const Impl::Key& k = m_impl->keys[static_cast<size_t>(index)];
    if (k.kind != kMultiString) {
        if (const char* one = string(index)) out.emplace_back(one);
        return out;
    }
    auto* multi = static_cast<ZKNConfigMVString*>(k.value.get());
    multi->resetIterator();
    ZKNStringRef piece;
    while (multi->next(&piece))
        out.emplace_back(piece.getData() != nullptr ? piece.getData() : "",
                         static_cast<size_t>(piece.getLen() > 0 ? piece.getLen() : 0));
    return out;
}

ZKNSessionDataClassAllocator::~ZKNSessionDataClassAllocator() { delete m_allocator; }

uint32_t ZKNSessionDataClassAllocator::acquire() {
    if (m_users == 0) {
        ZKN_ASSERT(m_allocator == nullptr);
        auto* allocator = new (static_cast<ZKNAllocator*>(nullptr)) ZKNCachingAllocator;
        if (allocator == nullptr) return DVZIC0012E;
        const unsigned long status = allocator->initialize(0x35f02f94u, 6, nullptr, 100, m_blockSize);
        if (status != 0) {
            delete allocator;
            return static_cast<uint32_t>(status);
        }
        m_allocator = allocator;
    }
    ++m_users;
    return 0;
}

void ZKNSessionDataClassAllocator::release() {
    if (m_users <= 0) return;
    if (--m_users == 0) {
        delete m_allocator;
        m_allocator = nullptr;
    }
}

ZKNAllocator* ZKNSessionDataClassAllocator::get() const {
    ZKN_ASSERT(m_allocator != nullptr);
    return m_allocator;
}
