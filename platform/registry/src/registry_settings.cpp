// "registry.conf": the registry adapter's settings and the store-wide
// password rules.
//
//   [registry]
//   type = local
//   adapter-enabled = yes
//   adapter-library = /opt/kvweb/lib/libcertmapper.so
//   adapter-config = /opt/kvweb/etc/activedir_ldap.conf
//
//   [password-policy]
//   min-length = 8
//   min-alpha = 2
//   min-other = 1
//   max-repeated = 2
//   spaces = no
//   max-age = 90d
//
//   [ldap]
//   uri = ldaps://dc1.corp.test ldaps://dc2.corp.test
//   bind-dn = cn=kvweb,ou=services,dc=corp,dc=test
//   bind-pwd-file = ldap-bind.pw
//   suffix = dc=corp,dc=test
//   user-attribute = uid
//   ca-file = /etc/ssl/certs/corp-ca.pem
//   start-tls = no
//   timeout = 30
//   max-connections = 6
#include "kv/kv_registry.h"
#include "kv/kv_stanza_doc.h"

#include <algorithm>

namespace kvreg {
namespace {

// Fills in every field of error and returns false, so a parser here can report a problem and give
// up in one return statement. The line is the number of the entry or stanza header at fault.
bool fail(LoadError& error, const std::string& file, unsigned line, std::string message) {
    error.file = file;
    error.line = line;
    error.message = std::move(message);
    return false;
}

// Takes one to four decimal digits and nothing else: no sign, no blanks, no unit. The length limit
// keeps the result at 9999 or below, so the sum can't overflow. "0042" gives 42, while "-1", "12a"
// and "10000" are refused. out is written only on success, so a refused entry leaves the earlier
// value in place.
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

// The match is exact and in lower case: "Yes", "1" and an empty value are refused, with out left
// as it was.
bool boolean(const std::string& value, bool& out) {
    if (value == "yes" || value == "true") out = true;
    else if (value == "no" || value == "false") out = false;
    else return false;
    return true;
}

}  // namespace

// Reads the file into a StanzaDoc and hands it to parseSettings. With leftOut given, lines that
// can't be read as stanza syntax are listed there and the rest is still loaded; with null, the
// first such line fails the load. An unknown key or a bad value fails it either way, as
// parseSettings never sees leftOut.
bool loadSettings(const std::string& path, RegistrySettings& settings, LoadError& error,
                  std::vector<LeftOutLine>* leftOut) {
    settings = RegistrySettings{};
    StanzaDoc doc;
    std::string message;
    unsigned line = 0;
    // The true means that a missing file reads as an empty one, so the load succeeds with the
    // default settings.
    if (!readStanzaDoc(path, true, doc, message, line, leftOut)) return fail(error, path, line, message);
    doc.path = path;
    return parseSettings(doc, settings, error);
}

// Adds the entries of one stanza to ldap without resetting it: keys that are absent keep what the
// caller had there. A repeated key overrides the earlier one, except uri, whose addresses are
// appended. On failure ldap may already be partly changed.
bool parseLdapSettings(const Stanza& stanza, LdapSettings& ldap, const std::string& path, LoadError& error) {
    for (const auto& entry : stanza.entries) {
        if (entry.key == "uri") {
            size_t at = 0;
            while (at < entry.value.size()) {
                // find gives npos for the last address, and min turns that into the end of the
                // value; at then becomes size + 1 and the loop ends.
                const size_t end = std::min(entry.value.find(' ', at), entry.value.size());
                const std::string uri = entry.value.substr(at, end - at);
                // Two spaces in a row, or one at either end, give an empty piece, which is skipped
                // and not refused.
                if (!uri.empty()) {
                    if (uri.rfind("ldap://", 0) != 0 && uri.rfind("ldaps://", 0) != 0)
                        return fail(error, path, entry.line, "uri must start with ldap:// or ldaps://");
                    ldap.uris.push_back(uri);
                }
                at = end + 1;
            }
        } else if (entry.key == "bind-dn") {
            ldap.bindDn = entry.value;
        } else if (entry.key == "bind-pwd-file") {
            ldap.bindPasswordFile = entry.value;
        } else if (entry.key == "suffix") {
            ldap.suffix = entry.value;
        } else if (entry.key == "user-attribute") {
            // Only ASCII letters, digits and hyphens pass. The empty value needs its own test,
            // because find_first_not_of finds nothing wrong in an empty string.
            if (entry.value.empty() ||
                entry.value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                    std::string::npos)
                return fail(error, path, entry.line, "user-attribute must be an attribute name");
            ldap.userAttribute = entry.value;
        } else if (entry.key == "ca-file") {
            ldap.caFile = entry.value;
        } else if (entry.key == "start-tls") {
            if (!boolean(entry.value, ldap.startTls)) return fail(error, path, entry.line, "start-tls must be yes or no");
        } else if (entry.key == "timeout" || entry.key == "max-connections") {
            unsigned value = 0;
            // count already caps both numbers at 9999, so timeout ends up within 1 to 9999 and
            // max-connections within 1 to 64.
            if (!count(entry, value) || value == 0 || (entry.key == "max-connections" && value > 64))
                return fail(error, path, entry.line, entry.key + " must be a positive number, not '" + entry.value + "'");
            (entry.key == "timeout" ? ldap.timeout : ldap.maxConnections) = static_cast<int>(value);
        } else {
            return fail(error, path, entry.line, "unknown key '" + entry.key + "' in [" + stanza.name + "]");
        }
    }
    // Checked after the loop because the keys may come in any order. No single entry is at fault,
    // so the error points at the stanza's header.
    if (ldap.configured() && ldap.suffix.empty())
        return fail(error, path, stanza.line, "[" + stanza.name + "] needs a suffix");
    return true;
}

// Goes through the stanzas in file order. A stanza that appears twice is merged with the first,
// the later value winning. On false, settings holds whatever was read before the error and must
// not be used as a whole.
bool parseSettings(const StanzaDoc& doc, RegistrySettings& settings, LoadError& error) {
    // Callers may come here without loadSettings, and uris left from an earlier parse would
    // otherwise be added to.
    settings = RegistrySettings{};
    const std::string& path = doc.path;
    for (const auto& stanza : doc.stanzas) {
        if (stanza.name == "registry") {
            for (const auto& entry : stanza.entries) {
                if (entry.key == "type") {
                    if (entry.value.empty()) return fail(error, path, entry.line, "an empty registry type");
                    settings.type = entry.value;
                } else if (entry.key == "adapter-enabled") {
                    if (!boolean(entry.value, settings.adapterEnabled))
                        return fail(error, path, entry.line, "adapter-enabled must be yes or no");
                } else if (entry.key == "adapter-library" || entry.key == "adapter-config") {
                    // An empty value passes and means that no path is set; without the first test
                    // it would be refused as not absolute.
                    if (!entry.value.empty() && entry.value[0] != '/')
                        return fail(error, path, entry.line, entry.key + " must be an absolute path");
                    (entry.key == "adapter-library" ? settings.adapterLibrary : settings.adapterConfig) = entry.value;
                } else {
                    return fail(error, path, entry.line, "unknown key '" + entry.key + "' in [registry]");
                }
            }
        } else if (stanza.name == "password-policy") {
            PasswordRules& rules = settings.rules;
            for (const auto& entry : stanza.entries) {
                // Picks the field that a numeric key writes to. nullptr means the key isn't one of
                // the four, and the branches below try the others.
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
                    // "90d" is stored as 7776000 seconds.
                    if (!parseDuration(entry.value, rules.maxAge))
                        return fail(error, path, entry.line, "max-age must be a duration, not '" + entry.value + "'");
                } else {
                    return fail(error, path, entry.line, "unknown key '" + entry.key + "' in [password-policy]");
                }
            }
        } else if (stanza.name == "ldap") {
            // parseLdapSettings has filled in error by now, so it is passed on untouched.
            if (!parseLdapSettings(stanza, settings.ldap, path, error)) return false;
        } else {
            // Unknown stanzas, like unknown keys, fail the load, so a misspelt name can't silently
            // leave a default in force.
            return fail(error, path, stanza.line, "unexpected stanza [" + stanza.name + "]");
        }
    }
    return true;
}

std::vector<Stanza> settingsStanzas(const RegistrySettings& settings) {
    Stanza registry{"registry", 0, {}};
    registry.entries.push_back({"type", settings.type, 0});
    registry.entries.push_back({"adapter-enabled", settings.adapterEnabled ? "yes" : "no", 0});
    if (!settings.adapterLibrary.empty()) registry.entries.push_back({"adapter-library", settings.adapterLibrary, 0});
    if (!settings.adapterConfig.empty()) registry.entries.push_back({"adapter-config", settings.adapterConfig, 0});
    const PasswordRules& rules = settings.rules;
    Stanza policy{"password-policy", 0, {}};
    // Read back through count, so only numbers up to 9999 make the round trip.
    policy.entries.push_back({"min-length", std::to_string(rules.minLength), 0});
    policy.entries.push_back({"min-alpha", std::to_string(rules.minAlpha), 0});
    policy.entries.push_back({"min-other", std::to_string(rules.minOther), 0});
    policy.entries.push_back({"max-repeated", std::to_string(rules.maxRepeated), 0});
    policy.entries.push_back({"spaces", rules.spaces ? "yes" : "no", 0});
    // Written as bare seconds, which parseDuration takes without a unit: 90d comes back out as
    // 7776000.
    policy.entries.push_back({"max-age", std::to_string(rules.maxAge), 0});
    std::vector<Stanza> out{registry, policy};
    // Without a configured directory the whole stanza is left out, along with any other ldap
    // values that were set.
    if (settings.ldap.configured()) {
        const LdapSettings& l = settings.ldap;
        Stanza ldap{"ldap", 0, {}};
        std::string uris;
        // Joined with single spaces, the separator parseLdapSettings splits on.
        for (const auto& u : l.uris) uris += (uris.empty() ? "" : " ") + u;
        ldap.entries.push_back({"uri", uris, 0});
        if (!l.bindDn.empty()) ldap.entries.push_back({"bind-dn", l.bindDn, 0});
        if (!l.bindPasswordFile.empty()) ldap.entries.push_back({"bind-pwd-file", l.bindPasswordFile, 0});
        ldap.entries.push_back({"suffix", l.suffix, 0});
        ldap.entries.push_back({"user-attribute", l.userAttribute, 0});
        if (!l.caFile.empty()) ldap.entries.push_back({"ca-file", l.caFile, 0});
        ldap.entries.push_back({"start-tls", l.startTls ? "yes" : "no", 0});
        ldap.entries.push_back({"timeout", std::to_string(l.timeout), 0});
        ldap.entries.push_back({"max-connections", std::to_string(l.maxConnections), 0});
        out.push_back(std::move(ldap));
    }
    return out;
}

// The text is built from the settings alone, so notes and spelling in a file they were loaded from
// are not carried over.
std::string formatSettings(const RegistrySettings& settings) { return formatStanzas(settingsStanzas(settings)); }

}  // namespace kvreg
