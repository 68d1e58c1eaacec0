// The adapter's configuration file "activedir_ldap.conf", stanza
// "bexa-registry": read into the registry handle, completed, and upgraded
// in place.
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "adldap/ad_ldap_handle.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_base.h"
#include "kv/kv_trace.h"
#include "zfc/ZStanzaFileProperties.h"

namespace adldap {
namespace {

constexpr const char* kStanza = "bexa-registry";

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
// Accepts just these two words, in any letter case; Reader::flag takes "1" and "on" as well, so
// the two tests are not interchangeable.
bool yes(const std::string& v) { return same(v, "yes") || same(v, "true"); }

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Trace lines of the reading: kept for the caller and written to the
// module's trace at level 6. Never a password.
struct Tracer {
    // Refers to the caller's traceText, which has to outlive the tracer. Lines are joined by a
    // newline with none at the end.
    std::string& out;
    void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[2400];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (!out.empty()) out += "\n";
        out += line;
        kv_trace_component_public* c = nullptr;
        if (kv_trace_get_handle("kv.cas.certmap", &c) == 0 && c != nullptr)
            kv_trace(c, __FILE__, __LINE__, 6, "%s", line);
    }
};

// Reads the stanza and collects edits in memory; nothing reaches the disk before save(). Values
// that were added or replaced are seen at once by the reading methods, so a default can be added
// and then read back like any other setting.
class Reader {
public:
    explicit Reader(const std::string& path) : path_(path) { file_.load(path); }
    bool has(const char* key) const { return file_.keyExists(kStanza, key); }
    // A missing key and an empty value both come back as an empty string; callers that must tell
    // them apart ask has() first.
    std::string text(const char* key) const { return has(key) ? file_.getString(kStanza, key) : std::string(); }
    std::vector<std::string> all(const char* key) const {
        return has(key) ? file_.getValues(kStanza, key) : std::vector<std::string>{};
    }
    // The fallback covers a missing or empty value only. Text that isn't a number goes through
    // strtol: "12x" gives 12 and "abc" gives 0, not the fallback.
    long number(const char* key, long fallback) const {
        const std::string v = text(key);
        if (v.empty()) return fallback;
        return std::strtol(v.c_str(), nullptr, 10);
    }
    // More lenient than the checks of "usessl" and "multi-domain": an unknown word simply counts
    // as off and is not reported.
    int flag(const char* key) const {
        const std::string v = text(key);
        return yes(v) || v == "1" || same(v, "on") ? 1 : 0;
    }
    // A missing key with its default and comment lines.
    void add(const char* key, const std::string& value, const std::vector<const char*>& comments) {
        file_.setValue(kStanza, key, value, false);
        // One leading "#" is dropped, so the comment lists can be written with or without it.
        for (const char* c : comments) file_.addEntryComment(kStanza, key, c[0] == '#' ? c + 1 : c);
        changed_ = true;
    }
    // Writes the first value with setValue and appends the others with addValue, which keeps their
    // order. An empty list leaves the key with an empty value.
    void replace(const char* key, const std::vector<std::string>& values) {
        file_.setValue(kStanza, key, values.empty() ? std::string() : values[0], false);
        for (size_t i = 1; i < values.size(); ++i) file_.addValue(kStanza, key, values[i], false);
        changed_ = true;
    }
    // Does not mark the file as changed, so a note by itself would not be saved; upgradeSeparators
    // calls replace() first for that reason.
    void note(const char* key, const std::vector<const char*>& comments) {
        for (const char* c : comments) file_.addEntryComment(kStanza, key, c[0] == '#' ? c + 1 : c);
    }
    void save() {
        if (changed_) file_.store(path_);
    }

private:
    std::string path_;
    ZStanzaFileProperties_7_0_0 file_;
    // Set by add() and replace(). A complete, current file leaves it false, and save() then writes
    // nothing.
    bool changed_ = false;
};

// Splits "domain|hosts" at the first bar and fills in both spellings of the domain.
// "corp.test|dc1|dc2" gives the dotted name "corp.test", the DN "dc=corp,dc=test" and the hosts
// "dc1|dc2"; without a bar the hosts stay empty.
unsigned long domainEntry(const std::string& value, DomainEntry& out, Tracer& trace) {
    const size_t bar = value.find('|');
    const std::string domain = value.substr(0, bar);
    out.hosts = bar == std::string::npos ? std::string() : value.substr(bar + 1);
    // A dot marks the dotted form. A value that has a dot and also starts with "dc=" mixes the two
    // forms and is refused, since converting "dc=corp.test" would give "dc=dc=corp,dc=test".
    if (domain.find('.') != std::string::npos) {
        if (strncasecmp(domain.c_str(), "dc=", 3) == 0) {
            trace("Invalid AD domain format for %s", value.c_str());
            return kAdBadDomainFormat;
        }
        out.dotted = domain;
        out.dn = ui_dot_to_dc(domain);
    } else {
        out.dn = domain;
        out.dotted = ui_dc_to_dot(domain);
    }
    // An entry without a domain ("|host") names no directory to bind to.
    if (out.dn.empty()) {
        trace("Invalid AD domain format for %s", value.c_str());
        return kAdBadDomainFormat;
    }
    return kAdOk;
}

// The old "domain:hosts" form becomes "domain|hosts", with its note.
std::vector<std::string> upgradeSeparators(Reader& r, const char* key, const char* middle, const char* last) {
    std::vector<std::string> values = r.all(key);
    bool upgraded = false;
    for (std::string& v : values) {
        // An entry that already has a bar is in the new form, and its colons may belong to an IPv6
        // host, so it is left alone. In the old form every colon is turned: "corp.test:dc1:dc2"
        // becomes "corp.test|dc1|dc2".
        if (v.empty() || v.find('|') != std::string::npos || v.find(':') == std::string::npos) continue;
        for (char& c : v)
            if (c == ':') c = '|';
        upgraded = true;
    }
    // The key is rewritten with all its values as soon as one of them was converted, including
    // those that did not change.
    if (upgraded) {
        r.replace(key, values);
        r.note(key, {"# ", "#** IMPORTANT NOTE: ", "#     Starting ZEL version 6.0 the new separator", middle, last});
    }
    // The caller gets the converted values whether or not the file is saved later.
    return values;
}

}  // namespace

// Turns each dot-separated label into a "dc=" part: "corp.test" gives "dc=corp,dc=test". The loop
// also runs when at equals the size, so an empty string gives "dc=" and not an empty DN;
// domainEntry calls this only for text that contains a dot.
std::string ui_dot_to_dc(const std::string& dotted) {
    std::string out;
    size_t at = 0;
    while (at <= dotted.size()) {
        const size_t dot = std::min(dotted.find('.', at), dotted.size());
        if (!out.empty()) out += ",";
        out += "dc=" + dotted.substr(at, dot - at);
        at = dot + 1;
    }
    return out;
}

// The reverse of ui_dot_to_dc, tolerant of spaces after commas and of any case in "dc=": "DC=Corp,
// dc=Test" gives "Corp.Test". The labels keep their letter case, so callers that compare or build
// names must fold it themselves. A part without "dc=" is kept whole, and an empty DN gives an
// empty string.
std::string ui_dc_to_dot(const std::string& dn) {
    std::string out;
    size_t at = 0;
    while (at < dn.size()) {
        const size_t comma = std::min(dn.find(',', at), dn.size());
        std::string part = dn.substr(at, comma - at);
        while (!part.empty() && part[0] == ' ') part.erase(0, 1);
        if (strncasecmp(part.c_str(), "dc=", 3) == 0) part.erase(0, 3);
        if (!out.empty()) out += ".";
        out += part;
        at = comma + 1;
    }
    return out;
}

// Joins the names of the flags that are set with commas, always in the table's order: with only
// the last two set the result is "TLS11,TLS12". With none set it is empty.
std::string AD_LDAP_build_protocol_string(int sslv3, int tls10, int tls11, int tls12) {
    std::string out;
    const std::pair<int, const char*> flags[] = {{sslv3, "SSLV3"}, {tls10, "TLS10"}, {tls11, "TLS11"}, {tls12, "TLS12"}};
    for (const auto& [on, name] : flags) {
        if (on == 0) continue;
        if (!out.empty()) out += ",";
        out += name;
    }
    return out;
}

// Works in two phases: inside the try block the stanza is read into the handle and the file
// upgraded, then the values are checked against each other and the derived names built. Domains
// are appended to dcList without clearing it, so the handle has to be a fresh one. On a failure
// the handle stays partly filled and must not be used. The reason for a refusal is left in
// traceText.
unsigned long AD_LDAP_read_cfgfile(const std::string& path, RegistryHandle& h, const std::string& bindId,
                                   const std::string& bindPwd, bool haveBindUser, const std::string& domain,
                                   std::string& traceText) {
    // The tracer is created outside the try block so that the catch handler can still report
    // through it.
    Tracer trace{traceText};
    try {
        Reader r(path);
        if (r.has("enabled")) {
            const std::string v = r.text("enabled");
            // A missing or empty "enabled" counts as enabled. Any value other than "yes" or "true"
            // stops the adapter, even "1" or "on".
            if (!v.empty() && !yes(v)) {
                trace("Not enabled (enabled=%s)!", v.c_str());
                return kAdInvalidConfig;
            }
        }
        {
            // The mode is stored as 0 or 2. An unknown word is refused and not taken as off,
            // because the mode decides how the domain list and the user identities are treated.
            const std::string v = r.text("multi-domain");
            if (v.empty() || same(v, "false") || same(v, "no")) h.multiDomain = 0;
            else if (yes(v) || same(v, "admd")) h.multiDomain = 2;
            else {
                trace("Multi-domain (%s) invalid!", v.c_str());
                return kAdInvalidConfig;
            }
        }
        {
            // Checked strictly for the same reason: a typing error here must not quietly turn TLS
            // off. This has to be read before the password-change check and the global catalog
            // port, which both depend on useSSL.
            const std::string v = r.text("usessl");
            if (yes(v)) h.useSSL = 1;
            else if (v.empty() || same(v, "false") || same(v, "no")) h.useSSL = 0;
            else {
                trace("usessl (%s) invalid!", v.c_str());
                return kAdInvalidConfig;
            }
        }
        const int sslv3 = r.flag("ssl-v3-enable");
        const int tls10 = r.flag("tls-v10-enable");
        const int tls11 = r.flag("tls-v11-enable");
        const int tls12 = r.flag("tls-v12-enable");
        h.cipherSpecs = r.text("ssl-tls-cipher-specs");
        h.hasCipherSpecs = !h.cipherSpecs.empty();
        h.tls12CipherSpecs = r.text("tls-v12-cipher-specs");
        h.hasTls12CipherSpecs = !h.tls12CipherSpecs.empty();
        h.sslKeyFile = r.text("ssl-keyfile");
        h.sslKeyFilePwd = r.text("ssl-keyfile-pwd");
        h.sslKeyFileLabel = r.text("ssl-keyfile-label");
        // The caller's identity replaces the file's as a whole. An empty id or password from the
        // caller is not filled in from the file; the completion checks refuse it.
        if (haveBindUser) {
            h.bindId = bindId;
            h.bindPwd = bindPwd;
        } else {
            h.bindId = r.text("bind-id");
            h.bindPwd = r.text("bind-pwd");
        }
        // Read in single-domain mode only; in multi-domain mode a "dnforkv" entry in the file has
        // no effect.
        if (h.multiDomain == 0) h.DNforKV = r.text("dnforkv");

        // The domain list: the primary domain first, then the others.
        const auto primary = upgradeSeparators(r, "primary-domain",
                                               "#     \"|\" is used as separator for the syntax of the primary-domain ",
                                               "#     entry instead of \":\" because of the IPv6 support. ");
        const auto others = upgradeSeparators(r, "domain",
                                              "#     \"|\" is used as separator for the syntax of the domain entry ",
                                              "#     instead of \":\" because of the IPv6 support. ");
        // Pushed before any other domain, so the primary domain has index 0. h.primary is set only
        // here when the key has a value, which is how the multi-domain check below notices that it
        // is missing.
        if (!primary.empty() && !primary[0].empty()) {
            DomainEntry e;
            if (unsigned long st = domainEntry(primary[0], e, trace); st != 0) return st;
            h.dcList.push_back(e);
            h.primary = 0;
        }
        for (const std::string& v : others) {
            // Empty values are skipped and not refused, so a blank "domain" line does no harm.
            if (v.empty()) continue;
            DomainEntry e;
            if (unsigned long st = domainEntry(v, e, trace); st != 0) return st;
            h.dcList.push_back(e);
        }

        // Protocols and ciphers by the installation's compliance mode.
        const std::string mode = getCompliance() != nullptr ? getCompliance() : "none";
        if (mode == "none" || mode == "fips" || mode == "sp800-131-transition") {
            // SSLv3 is broken: never offered, whatever the file says.
            if (sslv3 != 0) {
                h.warnings.push_back("ssl-v3-enable is ignored: SSLv3 is never enabled");
                trace("ssl-v3-enable = yes is ignored: SSLv3 is never enabled");
                std::fprintf(stderr, "registry adapter: %s: ssl-v3-enable is ignored, SSLv3 is never enabled\n",
                             path.c_str());
            }
            // The SSLv3 argument is a fixed 0, so the file's flag leads to the warning above and
            // nothing else.
            h.protocols = AD_LDAP_build_protocol_string(0, tls10, tls11, tls12);
            h.hasProtocols = true;
        } else if (mode == "sp800-131-strict") {
            // The strict mode ignores the file's protocol flags, so TLS 1.2 is used even when
            // "tls-v12-enable" is off. The general cipher list is dropped and only the TLS 1.2
            // list from the file is kept.
            h.protocols = "TLS12";
            h.hasProtocols = true;
            h.hasCipherSpecs = false;
            h.cipherSpecs.clear();
        } else {
            // In any other compliance mode neither protocols nor ciphers are taken from the file,
            // and the has flags are cleared along with the strings so that the two agree.
            h.hasProtocols = false;
            h.protocols.clear();
            h.hasCipherSpecs = h.hasTls12CipherSpecs = false;
            h.cipherSpecs.clear();
            h.tls12CipherSpecs.clear();
        }

        // A missing timeout is stored as 0.
        h.ldapClientTimeout = static_cast<int>(r.number("ldap-client-timeout", 0));
        if (!r.has("dynamic-groups-enabled"))
            r.add("dynamic-groups-enabled", "no",
                  {"# Dynamic Group support.  Default is \"no\" for not enabled",
                   "# Change the value to \"yes\" to enable dynamic group support in ZEL.",
                   "# NOTE: Before changing this value to \"yes\". It's necessary to make",
                   "# sure that ZEL Policy server also has the dynamic group support enabled.",
                   "# On the other hand, it's optional for the blade server to disable this",
                   "# option while it's enabled in ZEL Policy server.  The blade will not",
                   "# benefit from the dynamic group support. "});
        // Reads the key again after the default may have been added, so the file's value and the
        // default take the same path.
        h.dynamicGroupsEnabled = yes(r.text("dynamic-groups-enabled")) ? 1 : 0;
        if (!r.has("change-pwd-using-ldap-api"))
            r.add("change-pwd-using-ldap-api", "no",
                  {"Change password using LDAP APIs.  This allows a user change password",
                   "request to be done using LDAP APIs directly instead of using the Policy Server",
                   "administration option  to set the password.  Using the LDAP change password",
                   "API allows the Active Directory server to enforce its password policy.",
                   "yes - change password request using LDAP APIs",
                   "no - change password request using the Policy Server", "default value = no"});
        h.changePwdUsingLdapApi = yes(r.text("change-pwd-using-ldap-api")) ? 1 : 0;
        // Needs useSSL and the key file settings, so it has to come after both were read. This
        // return comes before save(), so defaults added so far are not written to the file.
        if (h.changePwdUsingLdapApi != 0 && (h.useSSL == 0 || h.sslKeyFile.empty() || h.sslKeyFilePwd.empty())) {
            trace("SSL is required when the change user password using LDAP API option is enabled.  Error returned "
                  "0x%X",
                  static_cast<unsigned>(kAdPasswordChangeNeedsTls));
            return kAdPasswordChangeNeedsTls;
        }
        if (!r.has("max-connections-per-ad-domain"))
            r.add("max-connections-per-ad-domain", "16",
                  {"# The following parameter specifies the number of concurrent",
                   "# connections with each Microsoft Active Directory domain.",
                   "# The valid range is 2 - 16.  The default is 16."});
        const long max = r.number("max-connections-per-ad-domain", 16);
        // Clamped to 2 through 16: 1 becomes 2, 40 becomes 16, and a word such as "abc" is read as
        // 0 and becomes 2. The upper limit has to stay within kMaxSlots, the size of the slot
        // array in each Pool.
        h.maxConnections = static_cast<int>(max < 2 ? 2 : max > 16 ? 16 : max);

        // Follows "usessl": 3269 is the global catalog's TLS port and 3268 its plain one.
        const int gcPort = h.useSSL != 0 ? 3269 : 3268;
        if (!r.has("use-email-as-user-id")) {
            r.add("use-email-as-user-id", "no",
                  {"# E-mail/alternate format UPN support for user ID.  This support ensures that",
                   "# Corvane Bexolin Davrel works with Microsoft Active Directory registry when",
                   "# the userPrincipalName attribute of Active Directory user object is required",
                   "# to have non-default value. E-mail address is an example of non-default value.",
                   "# Default value is \"no\" for not enabled.    To enable this support, change",
                   "# the default value to \"yes\".",
                   "# WARNING: In order to fully enable this support, it must be enabled in all",
                   "# Corvane Bexolin Davrel run time configured environment.",
                   "# If this property is enabled manually using Bexolin kvadmin utility, the property",
                   "# for ad-gc-server and ad-gc-port also need to be modified accordingly."});
            // The two catalog keys are added only together with a missing "use-email-as-user-id".
            // If that key is there already, a missing server key is not filled in, and it is an
            // error once the support is on.
            if (!r.has("ad-gc-server"))
                r.add("ad-gc-server", "",
                      {"# Active Directory (AD) hostname for the Global Catalog Server.  This value is",
                       "# in affective when the e-mail format UPN support is enabled. ",
                       "# Of all other things, this server also contains partial user object cache which",
                       "# hold Global Catalog searchable user attributes for quick search.  It is used",
                       "# along with the GC port when search is performed via LDAP APIs.", "# Syntax",
                       "# ad-gc-server = gc1.corp.test", "# ad-gc-server = gc2.corp.test"});
            if (!r.has("ad-gc-port"))
                r.add("ad-gc-port", std::to_string(gcPort),
                      {"# AD Global Catalog port use when e-mail format UPN support is enabled.",
                       "# This port is used along with the global catalog server hostname to search",
                       "# for user object in Active Directory to find the actual AD domain of a user.",
                       "# Defauft value is set to Microsoft defined port for global catalog which is",
                       "# either 3268 or 3269 for non-SSL/SSL respectively."});
        }
        h.useEmailAsUserId = yes(r.text("use-email-as-user-id")) ? 1 : 0;
        if (h.useEmailAsUserId != 0) {
            if (!r.has("ad-gc-server")) {
                trace("gc server property is missing from the conf file.  GC server is required if email support is "
                      "enabled");
                return kAdInvalidConfig;
            }
            std::string servers;
            for (const std::string& v : r.all("ad-gc-server")) {
                if (v.empty()) continue;
                // Several "ad-gc-server" lines are joined with bars, the separator also used in a
                // domain's host list: "gc1.corp.test" and "gc2.corp.test" give
                // "gc1.corp.test|gc2.corp.test". Empty values are left out, so no empty host can
                // appear between two bars.
                servers += (servers.empty() ? "" : "|") + v;
            }
            if (servers.empty()) {
                trace("gc server property's value is empty.  GC server is required if email support is enabled");
                return kAdInvalidConfig;
            }
            trace("GC list %s", servers.c_str());
            const std::string port = r.text("ad-gc-port");
            // A port that doesn't fit the TLS setting is corrected in the file: with "usessl" on,
            // 3268 is replaced by 3269. The handle always gets gcPort, so a port of one's own
            // choice has no effect.
            if (port.empty() || std::strtol(port.c_str(), nullptr, 10) != gcPort)
                r.replace("ad-gc-port", {std::to_string(gcPort)});
            h.hasGc = true;
            h.gcInfo.servers = servers;
            h.gcInfo.port = gcPort;
            // Looked at only while e-mail user ids are on; either of the two keys is enough.
            if (yes(r.text("use-alt-upn-for-user-import")) || yes(r.text("authenticate-with-alt-upn-and-sam")))
                h.useAltUpn = 1;
        }
        if (!r.has("bexa-return-registry-id"))
            r.add("bexa-return-registry-id", "no",
                  {"# Indicate whether the BEXA registry to return the Davrel user",
                   "# identity as it is stored in the registry or the value entered by the user.", "# Value:",
                   "#   yes - return the user identity as it is stored in the registry",
                   "#   no  - return the entered value", "# Default value: no "});
        {
            const std::string v = r.text("bexa-return-registry-id");
            h.returnRegistryId = !v.empty() && v[0] != '<' && yes(v) ? 1 : 0;
        }
        // The only place where the file is written. Every earlier return leaves it untouched,
        // while the checks below run after the save, so a file refused there may already have been
        // upgraded. An exception from the store lands in the handler below and fails the start.
        r.save();
    } catch (const std::exception& e) {
        trace("the configuration file %s cannot be used: %s", path.c_str(), e.what());
        return kAdInvalidConfig;
    }

    // Completion: the domain list, the bind identity, the container of the
    // suite's entries and the bind DN of the pools.
    for (size_t i = 0; i < h.dcList.size(); ++i)
        for (size_t k = i + 1; k < h.dcList.size(); ++k)
            if (same(h.dcList[i].dotted, h.dcList[k].dotted.c_str())) {
                // The dotted names are compared without regard to case, so "dc=corp,dc=test" and
                // "CORP.TEST" count as the same domain although they are written differently.
                trace("There are more that one entry of %s in the domain list.  The registry config file contains "
                      "duplicate Active Directory domain information.",
                      h.dcList[i].dotted.c_str());
                return kAdInvalidConfig;
            }
    if (h.dcList.empty()) {
        trace("DC list missing from config file");
        return kAdInvalidConfig;
    }
    // Single-domain mode takes its one entry from either key, so index 0 is right even when it
    // came from "domain". Multi-domain mode insists on "primary-domain".
    if (h.multiDomain == 0) {
        if (h.dcList.size() > 1) {
            trace("Single Domain does not support multiple DC list entries!");
            return kAdInvalidConfig;
        }
        h.primary = 0;
    } else if (h.primary < 0) {
        trace("Root domain controller data is required!");
        return kAdInvalidConfig;
    }
    if (h.bindId.empty()) {
        trace("Bind ID is required!");
        return kAdInvalidConfig;
    }
    if (h.bindPwd.empty()) {
        trace("Bind password is required!");
        return kAdInvalidConfig;
    }
    // The index is valid here because the list is not empty and a negative primary was refused
    // above. currentDomain starts as the primary domain; ad_ldap_handle_set_pool creates its pool
    // for whatever this field names.
    h.primaryDC = h.dcList[static_cast<size_t>(h.primary)].dn;
    h.currentDomain = h.primaryDC;
    if (!h.DNforKV.empty()) {
        // An entry equal to the primary domain adds no level to the tree, so it is cleared and the
        // suite's container sits directly below the domain.
        if (same(h.DNforKV, h.primaryDC.c_str())) {
            h.DNforKV.clear();
        } else {
            std::string v = h.DNforKV;
            // Every "dc=" is brought to lower case first, because the find() that follows is case
            // sensitive. The bound i + 3 keeps the comparison inside short strings.
            for (size_t i = 0; i + 3 <= v.size(); ++i)
                if (strncasecmp(v.c_str() + i, "dc=", 3) == 0) v.replace(i, 3, "dc=");
            const size_t dc = v.find("dc=");
            if (dc == std::string::npos) {
                trace("DC= is required in for DNforKV %s!", h.DNforKV.c_str());
                return kAdInvalidConfig;
            }
            // An entry that has nothing before its domain part, or that ends in another domain, is
            // dropped without an error. The domain part is compared as text apart from case, so
            // extra spaces between its parts make it differ.
            if (dc == 0 || lower(v.substr(dc)) != lower(h.primaryDC)) {
                h.DNforKV.clear();
            } else {
                // Keeps only what stands before the domain, without the separators: in "ou=kv,
                // DC=corp,DC=test" the domain starts at 7, end moves back to 5, and "ou=kv"
                // remains. The primary domain is appended again when bindDn is built.
                size_t end = dc;
                while (end > 0 && (v[end - 1] == ' ' || v[end - 1] == ',')) --end;
                h.DNforKV = v.substr(0, end);
            }
        }
    }
    // The domain name and the bind identity each stay one RDN value, so a
    // comma or an equals sign in them never reaches another part of the
    // tree.
    h.domainName = domain.empty() ? std::string("default") : domain;
    h.domainRDN = "cn=" + kvreg::escapeDnValue(h.domainName);
    h.bindDn = "cn=" + kvreg::escapeDnValue(h.bindId.substr(0, h.bindId.find('@'))) + ",cn=users,cn=system," + h.domainRDN +
               ",cn=Bexolin KV Domains," + (h.DNforKV.empty() ? std::string() : h.DNforKV + ",") + h.primaryDC;
    return kAdOk;
}

}  // namespace adldap
