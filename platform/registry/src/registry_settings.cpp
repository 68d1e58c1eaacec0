// "registry.conf": the registry adapter's settings and the store-wide
// password rules.
//
//   [registry]
//   type = local
//   adapter-enabled = yes
//
//   [password-policy]
//   min-length = 8
//   min-alpha = 2
//   min-other = 1
//   max-repeated = 2
//   spaces = no
//   max-age = 90d
#include "kv/kv_registry.h"
#include "kv/kv_stanza_doc.h"

namespace kvreg {
namespace {

bool fail(LoadError& error, const std::string& file, unsigned line, std::string message) {
    error.file = file;
    error.line = line;
    error.message = std::move(message);
    return false;
}

bool count(const StanzaEntry& entry, unsigned& out) {
    if (entry.value.empty() || entry.value.size() > 4) return false;
    unsigned value = 0;
    for (char c : entry.value) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    out = value;
    return true;
}

bool boolean(const std::string& value, bool& out) {
    if (value == "yes" || value == "true") out = true;
    else if (value == "no" || value == "false") out = false;
    else return false;
    return true;
}

}  // namespace

bool loadSettings(const std::string& path, RegistrySettings& settings, LoadError& error) {
    settings = RegistrySettings{};
    StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    if (!readStanzaDoc(path, true, doc, message, line)) return fail(error, path, line, message);
    for (const auto& stanza : doc.stanzas) {
        if (stanza.name == "registry") {
            for (const auto& entry : stanza.entries) {
                if (entry.key == "type") {
                    if (entry.value.empty()) return fail(error, path, entry.line, "an empty registry type");
                    settings.type = entry.value;
                } else if (entry.key == "adapter-enabled") {
                    if (!boolean(entry.value, settings.adapterEnabled))
                        return fail(error, path, entry.line, "adapter-enabled must be yes or no");
                } else {
                    return fail(error, path, entry.line, "unknown key '" + entry.key + "' in [registry]");
                }
            }
        } else if (stanza.name == "password-policy") {
            PasswordRules& rules = settings.rules;
            for (const auto& entry : stanza.entries) {
                unsigned* number = entry.key == "min-length"     ? &rules.minLength
                                   : entry.key == "min-alpha"    ? &rules.minAlpha
                                   : entry.key == "min-other"    ? &rules.minOther
                                   : entry.key == "max-repeated" ? &rules.maxRepeated
                                                                 : nullptr;
                if (number != nullptr) {
                    if (!count(entry, *number))
                        return fail(error, path, entry.line,
                                    entry.key + " must be a number from 0 to 9999, not '" + entry.value + "'");
                } else if (entry.key == "spaces") {
                    if (!boolean(entry.value, rules.spaces))
                        return fail(error, path, entry.line, "spaces must be yes or no");
                } else if (entry.key == "max-age") {
                    if (!parseDuration(entry.value, rules.maxAge))
                        return fail(error, path, entry.line, "max-age must be a duration, not '" + entry.value + "'");
                } else {
                    return fail(error, path, entry.line, "unknown key '" + entry.key + "' in [password-policy]");
                }
            }
        } else {
            return fail(error, path, stanza.line, "unexpected stanza [" + stanza.name + "]");
        }
    }
    return true;
}

std::string formatSettings(const RegistrySettings& settings) {
    Stanza registry{"registry", 0, {}};
    registry.entries.push_back({"type", settings.type, 0});
    registry.entries.push_back({"adapter-enabled", settings.adapterEnabled ? "yes" : "no", 0});
    const PasswordRules& rules = settings.rules;
    Stanza policy{"password-policy", 0, {}};
    policy.entries.push_back({"min-length", std::to_string(rules.minLength), 0});
    policy.entries.push_back({"min-alpha", std::to_string(rules.minAlpha), 0});
    policy.entries.push_back({"min-other", std::to_string(rules.minOther), 0});
    policy.entries.push_back({"max-repeated", std::to_string(rules.maxRepeated), 0});
    policy.entries.push_back({"spaces", rules.spaces ? "yes" : "no", 0});
    policy.entries.push_back({"max-age", std::to_string(rules.maxAge), 0});
    return formatStanzas({registry, policy});
}

}  // namespace kvreg
