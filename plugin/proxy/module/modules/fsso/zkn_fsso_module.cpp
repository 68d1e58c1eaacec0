// The forms single-sign-on library's module object, its login-page filters
// and field rules, and its factories.
#include "zkn_fsso_module.h"

#include <string.h>
#include <strings.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_stanza_file.h"
#include "webcore/wildmat.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_vault.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNFSSOModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNFSSOPostAuthznModule)
ZKN_MODULE_FACTORY(zkn_response_module_create, ZKNResponseModule, ZKNFSSOResponseModule)

const char* const ZKNFSSOModule::m_redirectQueryPrefix = "KVZKN-FSSO=";

namespace {

enum { kSvcModule = 6 };

struct RuleName {
    const char* name;
    ZKNFSSOFormInput::AnswerRule rule;
};
const RuleName ruleList[] = {{"VYN", ZKNFSSOFormInput::kVyn},
                             {"CRED", ZKNFSSOFormInput::kCred},
                             {"STRING", ZKNFSSOFormInput::kString},
                             {"BA", ZKNFSSOFormInput::kBa}};

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

/* One pair of matching quotation marks removed. */
std::string unquoted(const std::string& text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

/* UTF-8 as 16-bit characters; a byte that starts no valid sequence
 * becomes U+FFFD, so that it matches only "?" or "*". */
std::u16string utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            bool valid = i + need <= text.size();
            uint32_t value = need == 2 ? (c & 0x1Fu) : need == 3 ? (c & 0x0Fu) : (c & 0x07u);
            for (size_t k = 1; valid && k < need; ++k) {
                const auto n = static_cast<unsigned char>(text[i + k]);
                valid = (n & 0xC0) == 0x80;
                value = (value << 6) | (n & 0x3Fu);
            }
            if (valid) {
                code = value;
                length = need;
            }
        }
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code > 0xFFFF ? 0xFFFD : code));
        }
        i += length;
    }
    return out;
}

bool matches(const std::u16string& pattern, const std::string& text) {
    if (pattern.empty()) return true;
    const std::u16string wide = utf16(text);
    return wildmat_u(wide.c_str(), pattern.c_str()) == 1;
}

}  // namespace

/* ---- form field rules ---- */

ZKNFSSOFormInput::ZKNFSSOFormInput(const std::string& name, const std::string& value, AnswerRule rule, bool unquote)
    : m_name(unquote ? unquoted(name) : name), m_value(unquote ? unquoted(value) : value), m_rule(rule) {}

ZKNFSSOFormInput::AnswerRule ZKNFSSOFormInput::type(const std::string& method) {
    for (const RuleName& r : ruleList)
        if (strlen(r.name) == method.size() && strncasecmp(r.name, method.c_str(), method.size()) == 0) return r.rule;
    return kNone;
}

const char* ZKNFSSOFormInput::typeName() const {
    for (const RuleName& r : ruleList)
        if (r.rule == m_rule) return r.name;
    return "";
}

int ZKNFSSOFormInput::compare(const std::string& other) const {
    if (m_name.size() != other.size()) return m_name.size() < other.size() ? -1 : 1;
    return memcmp(m_name.data(), other.data(), m_name.size());
}

/* ---- login-page filters ---- */

ZKNFSSOFormFilter::ZKNFSSOFormFilter(const std::string& vhost, const std::string& instance, const std::string& stanza)
    : m_vhost(vhost), m_instance(instance), m_stanza(stanza) {}

uint32_t ZKNFSSOFormFilter::initialize() {
    m_pagePattern = utf16(m_loginPage);
    m_actionPattern = utf16(m_formAction);
    for (const auto& [name, text] : m_rawRules) {
        const size_t colon = text.find(':');
        const std::string method = text.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
        const ZKNFSSOFormInput::AnswerRule rule = ZKNFSSOFormInput::type(method);
        if (rule == ZKNFSSOFormInput::kNone) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1028W, m_vhost.c_str(),
                       m_instance.c_str(), method.c_str(), m_argumentStanza.c_str());
            return DVZIC0220E;
        }
        ZKNFSSOFormInput input(name, value, rule);
        if (findInput(input.name()) != nullptr) {
            // The first rule for a field stays in force.
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1038W, m_vhost.c_str(),
                       m_instance.c_str(), name.c_str(), text.c_str(), m_argumentStanza.c_str());
            continue;
        }
        m_inputs.push_back(std::move(input));
        if (rule == ZKNFSSOFormInput::kVyn) m_needsVyn = true;
    }
    return 0;
}

bool ZKNFSSOFormFilter::isPageMatch(const std::string& url) const { return matches(m_pagePattern, url); }

bool ZKNFSSOFormFilter::isActionMatch(const std::string& action) const { return matches(m_actionPattern, action); }

const ZKNFSSOFormInput* ZKNFSSOFormFilter::findInput(const std::string& name) const {
    for (const ZKNFSSOFormInput& input : m_inputs)
        if (input.compare(name) == 0) return &input;
    return nullptr;
}

/* ---- module object ---- */

ZKNFSSOModule::~ZKNFSSOModule() { shutdown(); }

const ZKNFSSOFormFilter* ZKNFSSOModule::findFilter(const std::string& stanza) const {
    for (const ZKNFSSOFormFilter& f : m_filters)
        if (f.stanza() == stanza) return &f;
    return nullptr;
}

uint32_t ZKNFSSOModule::initialize() {
    if (m_initialized) return DVZIC0015E;
    const std::string vhost(virtualHostName().getData(), static_cast<size_t>(virtualHostName().getLen()));
    const std::string instance(name().getData(), static_cast<size_t>(name().getLen()));

    m_creator = new (std::nothrow) ZKNFSSOSessionData::Creator(ZKNFSSOSessionData::m_type,
                                                               ZKNStringRef(name().getData(), name().getLen()));
    if (m_creator == nullptr) return DVZIC0012E;
    uint32_t status = createSessionDataKey(ZKNFSSOSessionData::m_type, ZKNStringRef(name().getData(), name().getLen()),
                                           &m_dataKey, m_creator);
    if (status != 0) return status;

    ZKNModuleConfig config(*this);
    const int stanzas = config.add("login-page-stanza", ZKNModuleConfig::kMultiString, nullptr);
    status = config.load(true);
    if (status != 0) return status;

    std::vector<ZKNFSSOFormFilter> built;
    for (const std::string& stanza : config.strings(stanzas)) {
        ZKNFSSOFormFilter filter(vhost, instance, stanza);
        ZKNModuleConfig page(*this);
        const int loginPage = page.addQualified(stanza.c_str(), "login-page", ZKNModuleConfig::kString, nullptr);
        const int action = page.addQualified(stanza.c_str(), "login-form-action", ZKNModuleConfig::kString, nullptr);
        const int resource = page.addQualified(stanza.c_str(), "vyn-resource", ZKNModuleConfig::kString, vhost.c_str());
        const int argument = page.addQualified(stanza.c_str(), "argument-stanza", ZKNModuleConfig::kString, nullptr);
        status = page.load(true);
        if (status != 0) return status;
        bool missing = false;
        for (const auto& [index, key] : {std::pair{loginPage, "login-page"}, std::pair{action, "login-form-action"},
                                         std::pair{argument, "argument-stanza"}}) {
            if (page.hasValue(index)) continue;
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, vhost.c_str(), instance.c_str(),
                       stanza.c_str(), configPath(configMgr()), key);
            missing = true;
        }
        if (missing) return DVZIC0002E;
        filter.m_loginPage = page.string(loginPage);
        filter.m_formAction = page.string(action);
        filter.m_vynResource = page.string(resource) != nullptr ? page.string(resource) : vhost;
        filter.m_argumentStanza = page.string(argument);

        // The argument stanza is read whole, in file order with repeated
        // names kept, under its own name only.
        zknStanzaFile* file = configMgr() != nullptr ? configMgr()->m_file : nullptr;
        if (file == nullptr || zknStzMoveStanza(file, filter.m_argumentStanza.c_str()) != 1) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC4004E, vhost.c_str(), instance.c_str(),
                       filter.m_argumentStanza.c_str(), configPath(configMgr()));
            return DVZIC0002E;
        }
        for (int more = zknStzMoveFirstEntry(file); more == 1 && file->key != nullptr;
             more = zknStzMoveNextEntry(file))
            filter.m_rawRules.emplace_back(file->key, file->value != nullptr ? file->value : "");
        status = filter.initialize();
        if (status != 0) return status;
        if (filter.needsVyn() && !m_vynStarted) {
            zkn_vyn_init();
            m_vynStarted = true;
        }
        built.push_back(std::move(filter));
    }
    m_filters = std::move(built);
    m_initialized = true;
    return 0;
}

uint32_t ZKNFSSOModule::shutdown() {
    if (m_vynStarted) zkn_vyn_term();
    m_vynStarted = false;
    m_initialized = false;
    delete m_creator;
    m_creator = nullptr;
    m_dataKey = -1;
    return ZKNModule::shutdown();
}
