// The token modules' configuration step: the keys of stanza "cdsso" or
// "e-community-sso" (or the stanza named by the caller), the key table, the
// token-attribute patterns and the incoming-attribute rules.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ssotoken/sso_configuration.h"
#include "ssotoken/sso_support.h"
#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr unsigned long kBad = 2;
constexpr unsigned long kNoMemory = 5;

struct Reader {
    const sso_config_input_t& in;
    const char* stanza;

    // The first value of the key; false when it is missing.
    bool string(const char* key, std::string* value) const {
        char** values = nullptr;
        if (in.config->load_entry == nullptr ||
            !in.config->load_entry(in.handle, stanza, nullptr, key, &values, 0) || values == nullptr ||
            values[0] == nullptr) {
            if (values != nullptr && in.config->release_entry_data != nullptr) in.config->release_entry_data(values);
            return false;
        }
        *value = values[0];
        if (in.config->release_entry_data != nullptr) in.config->release_entry_data(values);
        return true;
    }
    void string(const char* key, const char* fallback, std::string* value) const {
        if (!string(key, value)) *value = fallback;
    }
    // strtol with base detection; text without digits is an error.
    unsigned long integer(const char* key, int32_t fallback, int32_t* value) const {
        std::string text;
        if (!string(key, &text)) {
            *value = fallback;
            return 0;
        }
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text.c_str(), &end, 0);
        if (end == text.c_str() || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2058E, text.c_str(), key, stanza);
            return kBad;
        }
        *value = static_cast<int32_t>(n);
        return 0;
    }
    bool flag(const char* key, const char* fallback) const {
        std::string text;
        string(key, fallback, &text);
        return sso_config_true(text.c_str());
    }
};

unsigned long read_keys(const sso_config_input_t& in, const char* stanza, sso_configuration* c) {
    const Reader r{in, stanza};
    if (c->kind == SSO_KIND_CDSSO) {
        if (unsigned long st = r.integer("authtoken-lifetime", 180, &c->authtokenLifetime)) return st;
        r.string("cdsso-argument", "KV-ID", &c->cdssoArgument);
        c->cdssoTokensUseArgument = r.flag("default-tokens-use-argument", "true");
    } else {
        c->ecssoTokensUseArgument = r.flag("default-tokens-use-argument", "true");
        if (unsigned long st = r.integer("vf-token-lifetime", 180, &c->vfTokenLifetime)) return st;
        std::string privacy, integrity;
        r.string("vf-token-privacy", "true", &privacy);
        r.string("vf-token-integrity", "false", &integrity);
        c->vfProtection = (sso_config_true(privacy.c_str()) ? CDSSO_FLAG_ENCRYPT : 0) |
                          (sso_config_true(integrity.c_str()) ? CDSSO_FLAG_SIGN : 0);
        // A vouch-for token that is neither encrypted nor signed could be
        // written by anybody: a login for any user.
        if (c->vfProtection == 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2023E, stanza, "vf-token-privacy",
                       privacy.c_str());
            return kBad;
        }
        r.string("e-community-name", stanza, &c->ecommunityName);
        r.string("vf-argument", "KV-VF", &c->vfArgument);
    }
    std::string utf8;
    c->noUtf8 = r.string("use-utf8", &utf8) && !sso_config_true(utf8.c_str());
    return 0;
}

unsigned long read_patterns(const sso_config_input_t& in, const std::string& stanza, sso_configuration* c) {
    kvw_stanza_pair_t* pairs = nullptr;
    if (in.config->load_stanza == nullptr || !in.config->load_stanza(in.handle, stanza.c_str(), nullptr, &pairs) ||
        pairs == nullptr)
        return 0;
    unsigned long status = 0;
    for (const kvw_stanza_pair_t* p = pairs; p->name != nullptr && p->value != nullptr; ++p) {
        SSOAttributePattern pattern;
        if ((status = static_cast<unsigned long>(pattern.set(p->value))) != 0) break;
        if (std::strcmp(p->name, "<default>") == 0) {
            c->defaultPatterns.push_back(pattern);
        } else {
            std::string host = p->name;
            for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            c->patterns[host].push_back(pattern);
        }
    }
    if (in.config->release_stanza_data != nullptr) in.config->release_stanza_data(pairs);
    return status;
}

unsigned long read_incoming(const sso_config_input_t& in, const std::string& stanza, sso_configuration* c) {
    kvw_stanza_pair_t* pairs = nullptr;
    if (in.config->load_stanza == nullptr || !in.config->load_stanza(in.handle, stanza.c_str(), nullptr, &pairs) ||
        pairs == nullptr)
        return 0;
    c->incoming = kvwcr_config_new(2);
    unsigned long status = 0;
    for (const kvw_stanza_pair_t* p = pairs; p->name != nullptr && p->value != nullptr; ++p) {
        unsigned long added = 0;
        kvwcr_config_add_rule_string(c->incoming, p->name, p->value, &added);
        if (added != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2075E, stanza.c_str(), p->name, p->value);
            status = kBad;
        }
    }
    if (in.config->release_stanza_data != nullptr) in.config->release_stanza_data(pairs);
    return status;
}

unsigned long build(const sso_config_input_t& in, sso_configuration* c) {
    c->kind = in.kind->kind;
    if (in.kind->domain != nullptr) {
        c->hasDomain = true;
        c->domain = in.kind->domain;
    }
    if (char* machine = cdsso_get_machine_name()) {
        c->machineName = machine;
        std::free(machine);
    }
    const char* stanza = in.stanza != nullptr ? in.stanza : (c->kind == SSO_KIND_CDSSO ? "cdsso" : "e-community-sso");
    if (unsigned long st = read_keys(in, stanza, c)) return st;
    // The qualifier only counts together with a stanza name; the key
    // stanza of a community domain is qualified by the domain.
    if (cdsso_keytab_configure(in.config, in.handle, in.stanza, in.qualifier, c->domainOrNull(),
                               c->kind == SSO_KIND_ECSSO ? 1 : 0) != CDSSO_OK)
        return kBad;
    const std::string prefix = in.stanza != nullptr ? in.stanza : (c->kind == SSO_KIND_CDSSO ? "cdsso" : "ecsso");
    if (unsigned long st = read_patterns(in, prefix + "-token-attributes", c)) return st;
    if (unsigned long st = read_incoming(in, prefix + "-incoming-attributes", c)) return st;
    std::string propagate;
    c->propagatePloxErrors = Reader{in, stanza}.string("propagate-plox-errors", &propagate) &&
                             sso_config_true(propagate.c_str());
    return 0;
}

}  // namespace

const std::vector<SSOAttributePattern>& sso_configuration::patternsFor(const std::string& server) const {
    std::string name = server;
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!name.empty()) {
        auto found = patterns.find(name);
        if (found != patterns.end()) return found->second;
        const size_t dot = name.find('.');
        if (dot == std::string::npos) break;
        name.erase(0, dot + 1);
    }
    return defaultPatterns;
}

unsigned long sso_configure(void* input, void** handle) {
    if (handle != nullptr) *handle = nullptr;
    const auto* in = static_cast<const sso_config_input_t*>(input);
    if (in == nullptr || in->config == nullptr || in->kind == nullptr || in->kind->kind >= 2 || handle == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2057E);
        return kBad;
    }
    auto* c = new (std::nothrow) sso_configuration();
    if (c == nullptr) return kNoMemory;
    unsigned long status;
    try {
        status = build(*in, c);
    } catch (const std::bad_alloc&) {
        status = kNoMemory;
    }
    if (status != 0) {
        sso_free_configuration(c);
        return status;
    }
    *handle = c;
    return 0;
}

void sso_free_configuration(sso_configuration* configuration) {
    if (configuration == nullptr) return;
    if (configuration->incoming != nullptr) kvwcr_config_delete(&configuration->incoming);
    delete configuration;
}
