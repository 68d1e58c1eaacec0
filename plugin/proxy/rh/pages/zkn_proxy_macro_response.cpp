/* Configured responses and the error-page map of a virtual host. */
#include "pages/zkn_proxy_macro_response.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "nqe/nqe.h"
#include "pages/zkn_pages_common.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_config_schema.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_number.h"
#include "zkn/zkn_stanza_file.h"

using namespace zkn_pages;

namespace {

// Turns configuration entries into responses and chooses among them by error code. A configured
// resource becomes either a page file or a redirect, depending on whether it contains a slash, and
// constructResponse passes each request to the one that was set up. The error-page map loads a
// stanza of code and resource pairs, builds one such response per code plus a required default,
// and looks the code up when a page is wanted. Both classes refuse a second initialize until
// shutdown, and set their initialized flag only after everything has succeeded.
const char* const kErrorPages = "error-pages";
const char* const kGlobalStanza = "kvweb-plugins";

// Used for log lines only; the empty string stands in when the file or its path is null, so the
// message never gets a null argument.
const char* configFileName(const ZKNConfigMgr& config) {
    return config.m_file != nullptr && config.m_file->path != nullptr ? config.m_file->path : "";
}

std::string toLocal(const char* utf8) {
    const size_t length = strlen(utf8);
    // Leaves room for four output bytes per input byte and a terminator, 45 bytes for the 11 of
    // "error-pages"; the string is cut to the converted length afterwards.
    std::string out(length * 4 + 1, '\0');
    const int n = nqe_from_utf8(zknsvc_get_local_code_page(), utf8, length, out.data(), out.size());
    // When the conversion fails, the text is used unconverted.
    if (n < 0) return utf8;
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

unsigned long ZKNProxyMacroResponse::initialize(ZKNConfigMgr& config, const char* vhostName, const char* resource,
                                                bool allowFile, bool allowURL) {
    if (resource == nullptr || vhostName == nullptr) zkn_assert_fail(__FILE__, __LINE__, "resource && vhostName");
    if (m_initialized) return DVZIC0015E;
    const bool hasSlash = strchr(resource, '/') != nullptr;
    unsigned long status;
    if (!hasSlash && allowFile) {
        status = m_page.initialize(config, ZKNStringRef(vhostName, -1), resource, ZKNMacro::zkn_macro_all, false);
        if (status == 0) m_isFile = true;
    } else if (hasSlash && allowURL) {
        status = m_redirect.initialize(config, ZKNStringRef(vhostName, -1), resource, ZKNMacro::zkn_macro_all);
        m_isFile = false;
    } else {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcRequest, svc_c_sev_error, DVZIC0795E, resource);
        return DVZIC0053E;
    }
    // Set only on success; m_isFile must be right by then, since shutdown and constructResponse
    // use it to pick the member.
    if (status == 0) m_initialized = true;
    return status;
}

// Finds the resource in the configuration, then leaves the rest to the overload that takes it
// directly.
unsigned long ZKNProxyMacroResponse::initialize(ZKNConfigMgr& config, const char* vhostName, const char* stanzaName,
                                                const char* entryName, bool allowFile, bool allowURL) {
    if (stanzaName == nullptr || entryName == nullptr || vhostName == nullptr)
        zkn_assert_fail(__FILE__, __LINE__, "stanzaName && entryName && vhostName");
    if (m_initialized) return DVZIC0015E;
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNProxyMacroResponse");
    if (schema == nullptr) return DVZIC0012E;
    std::vector<const char*> stanzas;
    const bool global = strcmp(stanzaName, kGlobalStanza) == 0;
    // For the global stanza two places are read, the host's own stanza first; any other stanza is
    // read alone, with the host name as the schema's qualifier.
    if (global) {
        stanzas = {vhostName, kGlobalStanza};
    } else {
        stanzas = {stanzaName};
        if (schema->setQualifier(vhostName) != 0) {
            delete schema;
            return DVZIC0012E;
        }
    }
    for (const char* stanza : stanzas) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        // Allocation, filling and adding share one failure branch; deleting a null entry does no
        // harm there.
        if (entry == nullptr || entry->set(stanza, entryName, !global, nullptr) != 0 || schema->addEntry(entry) != 0) {
            delete entry;
            delete schema;
            return DVZIC0012E;
        }
    }
    // From registration on the manager owns the schema.
    if (uint32_t st = config.registerSchema(schema, nullptr, false)) return st;
    ZKNConfigString first, second;
    // The slots follow the order of stanzas. With a single stanza the second slot is unused, and
    // the loop below stops at stanzas.size().
    ZKNConfigData* values[2] = {&first, &second};
    if (uint32_t st = schema->loadData(values, -1)) return st;
    const char* resource = nullptr;
    // The first value that is present and not empty wins, so an empty entry in the host's stanza
    // lets the global one through.
    for (size_t i = 0; i < stanzas.size() && resource == nullptr; ++i) {
        auto* value = static_cast<ZKNConfigString*>(values[i]);
        if (value->hasValue() && value->getValue() != nullptr && value->getValue()[0] != 0) resource = value->getValue();
    }
    if (resource == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, stanzaName, configFileName(config),
                   entryName);
        return DVZIC0224E;
    }
    // resource points into first or second, so it has to be used before these locals go away.
    return initialize(config, vhostName, resource, allowFile, allowURL);
}

// Clears the flag first and shuts down only the member that was set up; a further call does
// nothing.
unsigned long ZKNProxyMacroResponse::shutdown() {
    if (m_initialized) {
        m_initialized = false;
        if (m_isFile)
            m_page.shutdown();
        else
            m_redirect.shutdown();
    }
    return 0;
}

// serverError matters only for a page file; a redirect goes out the same way with or without it.
unsigned long ZKNProxyMacroResponse::constructResponse(ZKNProxyTransaction* transaction,
                                                       ZKNMacro::Elements* elements, bool serverError) const {
    if (!m_initialized) zkn_assert_fail(__FILE__, __LINE__, "m_initialized");
    if (!m_isFile) return m_redirect.sendRedirect(transaction, elements);
    return serverError ? m_page.sendFileWithServerError(transaction, elements) : m_page.sendFile(transaction, elements);
}

unsigned long ZKNProxyErrorPageMap::initialize(ZKNConfigMgr& config, const char* vhostName) {
    if (m_initialized) return DVZIC0015E;
    auto* schema = new (std::nothrow) ZKNConfigStanzaSchema("ZKNProxyErrorPageMap");
    if (schema == nullptr) return DVZIC0012E;
    const std::string stanza = toLocal(kErrorPages);
    // The schema is not registered yet at this point, so a failure here still has to delete it.
    if (!schema->stanzaName.set(stanza.data(), static_cast<int>(stanza.size())) ||
        schema->setQualifier(vhostName != nullptr ? vhostName : "") != 0) {
        delete schema;
        return DVZIC0012E;
    }
    // The host's own stanza, or the plain one when the host has none.
    schema->merge = false;
    if (uint32_t st = config.registerSchema(schema, nullptr, false)) return st;
    ZKNHashTable<ZKNString, ZKNString> entries(nullptr, 19, true);
    if (uint32_t st = schema->loadData(entries)) return st;

    const ZKNString* fallback = entries.find(ZKNStringRef("default"));
    // The default entry is mandatory, because generatePage falls back on it for every code without
    // an entry of its own.
    if (fallback == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, kErrorPages, configFileName(config),
                   "default");
        return DVZIC0224E;
    }
    unsigned long status = m_default.initialize(config, vhostName, fallback->getNullTermData(), true, true);
    if (status != 0) return status;

    // Copying the pairs out lets the loop below leave initialize at the first bad entry, which a
    // return inside the callback could not do.
    std::vector<std::pair<std::string, std::string>> pairs;
    entries.forEach([&pairs](const ZKNString& key, ZKNString* value) {
        // The default is already set up above, and its key would fail the number check below.
        if (key.getLen() == 7 && memcmp(key.getData(), "default", 7) == 0) return;
        pairs.emplace_back(std::string(key.getData(), static_cast<size_t>(key.getLen())),
                           std::string(value->getData(), static_cast<size_t>(value->getLen())));
    });
    for (const auto& [key, value] : pairs) {
        int32_t used = 0;
        const uint64_t code = zkn_strtoul(ZKNStringRef(key.data(), static_cast<int>(key.size())), &used, 0);
        unsigned long known = 0;
        // The whole key must be a number, fit in 32 bits and name a code that has a built-in
        // message. For "12x" parsing stops after 2 of 3 characters, so the entry is refused.
        const bool valid = !key.empty() && used == static_cast<int32_t>(key.size()) && code <= 0xffffffffull &&
                           kv_msg_get_default_msg(static_cast<unsigned long>(code), &known) != nullptr && known == 0;
        if (!valid) {
            // Undone by hand, because m_initialized is still false and this class's shutdown would
            // do nothing. One bad entry thus fails the whole map.
            m_responses.clear();
            m_default.shutdown();
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0219E, kErrorPages,
                       configFileName(config), key.c_str(), key.c_str());
            return DVZIC0220E;
        }
        auto response = std::make_unique<ZKNProxyMacroResponse>();
        status = response->initialize(config, vhostName, value.c_str(), true, true);
        if (status != 0) {
            m_responses.clear();
            m_default.shutdown();
            return status;
        }
        // The range check above makes the cast lossless. Keys that spell the same number, such as
        // "7" and "07", share one slot, and the one visited later replaces the earlier.
        m_responses[static_cast<unsigned>(code)] = std::move(response);
    }
    m_initialized = true;
    return 0;
}

unsigned long ZKNProxyErrorPageMap::shutdown() {
    if (m_initialized) {
        m_responses.clear();
        m_default.shutdown();
        m_initialized = false;
    }
    return 0;
}

// Returns null for a code without its own entry. The map keeps ownership, so the pointer is good
// only until shutdown.
const ZKNProxyMacroResponse* ZKNProxyErrorPageMap::find(unsigned code) const {
    auto found = m_responses.find(code);
    return found != m_responses.end() ? found->second.get() : nullptr;
}

unsigned long ZKNProxyErrorPageMap::generatePage(unsigned code, ZKNProxyTransaction* transaction,
                                                 ZKNMacro::Elements* elements, bool serverError) const {
    // Before setup this is an ordinary error status, while constructResponse would assert.
    if (!m_initialized) return DVZIC0016E;
    const ZKNProxyMacroResponse* response = find(code);
    // Both branches are const objects of the same type, so the choice yields a reference and
    // copies nothing.
    return (response != nullptr ? *response : m_default).constructResponse(transaction, elements, serverError);
}
