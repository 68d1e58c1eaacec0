#include "authn/KXAuthChallengeRules.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "wcf_msgs.h"
#include "webcore/wildmat.h"
#include "wns_msgs.h"

namespace {

bool enabled_for_a_protocol(const char* setting) {
    if (setting == nullptr) return false;
    return strcasecmp(setting, "http") == 0 || strcasecmp(setting, "https") == 0 || strcasecmp(setting, "both") == 0;
}

bool pattern_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '.' || c == '_' || c == '?' ||
           c == '*';
}

unsigned bit_of(const std::vector<KXAuthChallengeRules::auth_map_t>& map, const std::string& name, bool* known) {
    for (const auto& entry : map) {
        if (entry.name == name) {
            *known = true;
            return entry.bit;
        }
    }
    *known = false;
    return 0;
}

unsigned long syntax_error(const std::string& text, size_t at) {
    const std::string insert = text + "\n" + std::string(at, ' ') + "^";
    KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0460E, insert.c_str());
    return QNFCF0528W;
}

}  // namespace

void KXAuthChallengeRules::setupMap(std::vector<auth_map_t>* map) {
    const char* certs = kxcfg.certificate_accept_client_certs;
    map->clear();
    map->push_back({"ba", enabled_for_a_protocol(kxcfg.ba_ba_auth) ? 0x20u : 0u});
    map->push_back({"forms", enabled_for_a_protocol(kxcfg.forms_forms_auth) ? 0x10u : 0u});
    map->push_back({"spnego", enabled_for_a_protocol(kxcfg.spnego_spnego_auth) ? 0x200u : 0u});
    map->push_back({"token", enabled_for_a_protocol(kxcfg.token_token_auth) ? 0x8u : 0u});
    map->push_back({"cert", certs != nullptr && *certs != '\0' && strcasecmp(certs, "never") != 0 ? 0x4u : 0u});
    map->push_back({"eai", enabled_for_a_protocol(kxcfg.eai_eai_auth) ? 0x400u : 0u});
}

unsigned KXAuthChallengeRules::authNameToValue(const std::string& name) const {
    bool known = false;
    return bit_of(map_, name, &known);
}

unsigned long KXAuthChallengeRules::validateAuthChallengeRule(const char* ruleText) {
    const std::string text = ruleText != nullptr ? ruleText : "";
    if (text.empty()) return 0;
    std::vector<auth_map_t> map;
    setupMap(&map);
    unsigned seen = 0;
    size_t at = 0;
    bool first = true;
    while (true) {
        if (!first) {
            if (at >= text.size() || text[at] != ',') return syntax_error(text, at);
            ++at;
            if (at < text.size() && text[at] == ' ') ++at;
        }
        first = false;
        if (at < text.size() && text[at] == '[') {
            ++at;
            while (true) {
                if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return syntax_error(text, at);
                ++at;
                const size_t start = at;
                while (at < text.size() && pattern_char(text[at])) ++at;
                if (at == start) return syntax_error(text, at);
                if (at < text.size() && text[at] == ';') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    break;
                }
                return syntax_error(text, at);
            }
        }
        const size_t start = at;
        while (at < text.size() && text[at] != ',') ++at;
        if (at == start) return syntax_error(text, at);
        const std::string name = text.substr(start, at - start);
        bool known = false;
        const unsigned bit = bit_of(map, name, &known);
        if (!known) {
            KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0457E, name.c_str());
            return QNFCF0528W;
        }
        if (bit == 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0458E, name.c_str());
            return QNFCF0528W;
        }
        if ((seen & bit) != 0) {
            KV_SVC_MSG(adm_svc_handle, wad_s_config, svc_c_sev_error, QNFAD0459E, name.c_str());
            return QNFCF0528W;
        }
        seen |= bit;
        if (at >= text.size()) return 0;
    }
}

unsigned long KXAuthChallengeRules::initialize(const char* ruleText) {
    setupMap(&map_);
    rules_.clear();
    if (ruleText != nullptr && validateAuthChallengeRule(ruleText) == 0) parseRule(ruleText);
    return 0;
}

void KXAuthChallengeRules::parseRule(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        parseMechanism(text.substr(start, end - start));
        if (end == text.size()) break;
        start = end + 1;
        if (start < text.size() && text[start] == ' ') ++start;
    }
}

void KXAuthChallengeRules::parseMechanism(const std::string& entry) {
    const size_t close = entry.find(']');
    if (close == std::string::npos) {
        rules_.push_back({"*", true, authNameToValue(entry)});
        return;
    }
    const unsigned bit = authNameToValue(entry.substr(close + 1));
    size_t start = 1;  // after "["
    while (start < close) {
        size_t end = entry.find(';', start);
        if (end == std::string::npos || end > close) end = close;
        const std::string pattern = entry.substr(start, end - start);
        rules_.push_back({pattern.substr(1), pattern[0] == '+', bit});
        start = end + 1;
    }
}

unsigned KXAuthChallengeRules::findChallengeTypes(const char* userAgent) const {
    if (rules_.empty()) return 0;
    if (userAgent == nullptr) {
        KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_warning, QNFNS1212W);
        return 0;
    }
    unsigned decided = 0;
    unsigned offered = 0;
    for (const KXAuthChallengeRule& rule : rules_) {
        if ((decided & rule.bit) != 0) continue;
        if (wildmat(userAgent, rule.pattern.c_str()) == 1) {
            decided |= rule.bit;
            if (rule.include) offered |= rule.bit;
        }
    }
    return offered;
}
