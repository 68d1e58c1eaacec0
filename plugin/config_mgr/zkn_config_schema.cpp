// The schema base: name, qualifier, updater, and what every schema kind
// logs and shows the same way.
#include <ctype.h>
#include <string.h>

#include "kv/kv_svc.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_schema.h"
#include "zkn/zkn_memory_types.h"

namespace {

bool same_text(const ZKNLCPString& a, const ZKNLCPString& b) {
    return a.getLen() == b.getLen() && memcmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0;
}

bool contains_ignoring_case(const char* text, const char* word) {
    const size_t n = strlen(word);
    for (const char* p = text; *p != '\0'; ++p)
        if (strncasecmp(p, word, n) == 0) return true;
    return false;
}

}  // namespace

ZKNConfigSchema::ZKNConfigSchema(const char* name) : m_name(name, -1) {}

bool ZKNConfigSchema::matches(const ZKNConfigSchema* other) const {
    return other != nullptr && same_text(m_qualifier, other->m_qualifier);
}

uint32_t ZKNConfigSchema::setQualifier(const char* qualifier) {
    m_qualifier.set("", 0);
    zkn_config_to_lcp(qualifier, -1, m_qualifier);
    return 0;
}

uint32_t ZKNConfigSchema::addUpdater(ZKNConfigUpdater* updater) {
    m_updater = updater;
    return 0;
}

uint32_t ZKNConfigSchema::update(int what) {
    if (m_updater != nullptr) m_updater->update(what);
    return 0;
}

ZKNLCPString ZKNConfigSchema::qualifiedName(const char* stanza) const {
    ZKNLCPString name(stanza, -1);
    name.append(":", 1);
    name.append(m_qualifier.getData(), m_qualifier.getLen());
    return name;
}

uint32_t ZKNConfigSchema::stanzaNotAccessible(const char* stanza) const {
    KV_SVC_MSG(kv_zkn_config_svc_handle, 0, svc_c_sev_error, DVZCO0234E, stanza, m_file->path);
    return m_file->status;
}

void ZKNConfigSchema::logUnrecognized(const char* key, const char* value, const char* stanza) const {
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_warning, DVZIC0230W, key,
               value != nullptr ? value : "", stanza, m_file->path);
}

// The dump goes to the daemon's configuration log: values of keys that name
// a secret are masked whatever the schema kind.
const char* ZKNConfigSchema::dumpText(const char* key, const char* text) {
    for (const char* word : {"pwd", "password", "passphrase", "secret", "stash"})
        if (contains_ignoring_case(key, word)) return "********";
    return text;
}

uint32_t ZKNConfigSchemaEntry::set(const char* stanza, const char* key, bool shouldQualify, const char* defaultText) {
    m_stanza.set("", 0);
    m_key.set("", 0);
    m_default.set("", 0);
    zkn_config_to_lcp(stanza, -1, m_stanza);
    zkn_config_to_lcp(key, -1, m_key);
    if (defaultText != nullptr) zkn_config_to_lcp(defaultText, -1, m_default);
    m_qualify = shouldQualify;
    return 0;
}

bool ZKNConfigSchemaEntry::matches(const ZKNConfigSchemaEntry& other) const {
    return m_qualify == other.m_qualify && same_text(m_stanza, other.m_stanza) && same_text(m_key, other.m_key) &&
           same_text(m_default, other.m_default);
}

bool ZKNConfigSchemaEntry::matches(const char* stanza, const char* key, bool qualifiedPass) const {
    if (qualifiedPass && !m_qualify) return false;
    return strcmp(m_stanza.getData(), stanza) == 0 && strcmp(m_key.getData(), key) == 0;
}
