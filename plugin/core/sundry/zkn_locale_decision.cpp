#include "zkn/zkn_locale_decision.h"

#include <string.h>

#include <new>

#include "kv/kv_svc.h"
#include "nqe/nqe.h"
#include "pic_msgs.h"
#include "webcore/wildmat.h"
#include "zkn/zkn_accept_header.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One comma-separated field: blanks at its start skipped, nothing else
// trimmed; the position moves past its comma.
std::string field(const std::string& value, size_t& at, bool& hadComma) {
    while (at < value.size() && isBlank(value[at])) ++at;
    const size_t comma = value.find(',', at);
    hadComma = comma != std::string::npos;
    const std::string out = value.substr(at, hadComma ? comma - at : std::string::npos);
    at = hadComma ? comma + 1 : value.size();
    return out;
}

bool blank(const std::string& text) {
    for (char c : text)
        if (!isBlank(c)) return false;
    return true;
}

std::string toLocal(const std::string& utf8) {
    std::string out(utf8.size() * 4 + 1, '\0');
    const int n = nqe_from_utf8(zknsvc_get_local_code_page(), utf8.data(), utf8.size(), out.data(), out.size());
    if (n < 0) return utf8;
    out.resize(static_cast<size_t>(n));
    return out;
}

const char* localCodePageName() {
    const char* name = nqe_get_cs_name(zknsvc_get_local_code_page());
    return name != nullptr ? name : "";
}

const char* const kSchemaName = "ZKNLocaleDecisionMaker";
const char* const kGlobalStanza = "kvweb-plugins";
const char* const kFlagKeys[2] = {"use-accept-charset-header", "use-accept-language-header"};

// The four flag entries: the owner's two (no default) then the global two.
ZKNConfigEntriesSchema* flagSchema(const std::string& owner) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema(kSchemaName);
    if (schema == nullptr) return nullptr;
    for (const char* stanza : {owner.c_str(), kGlobalStanza}) {
        for (const char* key : kFlagKeys) {
            auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
            if (entry == nullptr || entry->set(stanza, key, false, stanza == owner.c_str() ? nullptr : "true") != 0 ||
                schema->addEntry(entry) != 0) {
                delete entry;
                delete schema;
                return nullptr;
            }
        }
    }
    return schema;
}

}  // namespace

unsigned long ZKNLocaleDecisionMaker::initialize(ZKNConfigMgr& config, const ZKNStringRef& stanza) {
    if (m_initialized) return DVZIC0015E;
    const std::string owner(stanza.getData() != nullptr ? stanza.getData() : "", static_cast<size_t>(stanza.getLen()));

    ZKNConfigEntriesSchema* entries = flagSchema(owner);
    if (entries == nullptr) return DVZIC0012E;
    // From registration on the manager owns the schema.
    if (uint32_t st = config.registerSchema(entries, nullptr, false)) return st;
    ZKNConfigBoolean ownCharset, ownLanguage, globalCharset, globalLanguage;
    ZKNConfigData* values[4] = {&ownCharset, &ownLanguage, &globalCharset, &globalLanguage};
    if (uint32_t st = entries->loadData(values, -1)) return st;
    const bool useCharset = ownCharset.hasValue() ? ownCharset.getValue() : globalCharset.getValue();
    const bool useLanguage = ownLanguage.hasValue() ? ownLanguage.getValue() : globalLanguage.getValue();

    auto* agents = new (std::nothrow) ZKNConfigStanzaSchema(kSchemaName);
    if (agents == nullptr) return DVZIC0012E;
    const std::string stanzaLocal = toLocal("user-agent");
    if (!agents->stanzaName.set(stanzaLocal.data(), static_cast<int>(stanzaLocal.size())) ||
        agents->setQualifier(owner.c_str()) != 0) {
        delete agents;
        return DVZIC0012E;
    }
    agents->merge = true;
    if (uint32_t st = config.registerSchema(agents, nullptr, false)) return st;
    ZKNHashTable<ZKNString, ZKNString> table(nullptr, 50, true);
    if (uint32_t st = agents->loadData(table)) return st;
    std::vector<Rule> rules;
    rules.reserve(static_cast<size_t>(table.getCount()));
    table.forEach([&rules](const ZKNString& key, ZKNString* value) {
        rules.emplace_back(std::string(key.getData(), static_cast<size_t>(key.getLen())),
                           std::string(value->getData(), static_cast<size_t>(value->getLen())));
    });
    const char* file = config.m_file != nullptr && config.m_file->path != nullptr ? config.m_file->path : "";
    return applyRules(useCharset, useLanguage, rules, file);
}

unsigned long ZKNLocaleDecisionMaker::applyRules(bool useAcceptCharset, bool useAcceptLanguage,
                                                 const std::vector<Rule>& rules, const char* configFile) {
    std::vector<UserAgentPattern> parsed;
    for (const Rule& rule : rules) {
        const std::string& value = rule.second;
        size_t at = 0;
        bool comma = false;
        const std::string language = field(value, at, comma);
        bool valid = !value.empty() && !blank(value) && comma;
        std::string charset, converter;
        if (valid) {
            bool more = false;
            charset = field(value, at, more);
            if (more) converter = field(value, at, more);  // anything after a third comma is ignored
            valid = !blank(charset);
        }
        if (!valid) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0219E, "user-agent",
                       configFile != nullptr ? configFile : "", rule.first.c_str(), value.c_str());
            return DVZIC0220E;
        }
        if (blank(converter)) converter = charset;
        UserAgentPattern p;
        if (p.pattern.set(rule.first.data(), static_cast<int>(rule.first.size())) == 0 ||
            p.language.set(language.data(), static_cast<int>(language.size())) == 0 ||
            p.charset.set(charset.data(), static_cast<int>(charset.size())) == 0)
            return DVZIC0012E;
        const std::string local = toLocal(converter);
        if (p.converterName.set(local.data(), static_cast<int>(local.size())) == 0) return DVZIC0012E;
        parsed.push_back(std::move(p));
    }
    m_useAcceptCharset = useAcceptCharset;
    m_useAcceptLanguage = useAcceptLanguage;
    m_rules = std::move(parsed);
    m_initialized = true;
    return 0;
}

void ZKNLocaleDecisionMaker::shutdown() {
    m_rules.clear();
    m_initialized = false;
}

void ZKNLocaleDecisionMaker::generateLanguageList(const ZKNStringRef& acceptLanguage, const ZKNNCPStringRef& userAgent,
                                                  ZKNString* languages) const {
    languages->clear();
    if (m_useAcceptLanguage) zkn_parse_accept_language(acceptLanguage, languages);
    const char* agent = userAgent.getNullTermData();
    for (const UserAgentPattern& rule : m_rules) {
        if (!wildmat(agent, rule.pattern.getNullTermData())) continue;
        if (!languages->isEmpty()) languages->append(',');
        languages->append(rule.language);
    }
}

void ZKNLocaleDecisionMaker::generateCharsetList(const ZKNStringRef& acceptCharset, const ZKNNCPStringRef& userAgent,
                                                 ZKNString* charsets, ZKNLCPString* converterCharsets) const {
    charsets->clear();
    if (converterCharsets != nullptr) converterCharsets->clear();
    if (m_useAcceptCharset) {
        zkn_parse_accept_charset(acceptCharset, charsets);
        if (converterCharsets != nullptr) {
            const std::string local = toLocal(std::string(charsets->getData(), static_cast<size_t>(charsets->getLen())));
            converterCharsets->set(local.data(), static_cast<int>(local.size()));
        }
    }
    const char* agent = userAgent.getNullTermData();
    for (const UserAgentPattern& rule : m_rules) {
        if (!wildmat(agent, rule.pattern.getNullTermData())) continue;
        if (!charsets->isEmpty()) charsets->append(',');
        charsets->append(rule.charset);
        if (converterCharsets != nullptr) {
            if (!converterCharsets->isEmpty()) converterCharsets->append(',');
            converterCharsets->append(rule.converterName);
        }
    }
    // The local code page is always the last candidate.
    if (!charsets->isEmpty()) charsets->append(',');
    charsets->append(localCodePageName(), -1);
    if (converterCharsets != nullptr) {
        if (!converterCharsets->isEmpty()) converterCharsets->append(',');
        converterCharsets->append(localCodePageName(), -1);
    }
}
