// The administration calls on the suite's users and groups in the
// directory registry of the store: the suite's entries below its domain
// container, passwords of the directory objects, group members.
#include "ytadmin_user.h"

#include <ldap.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kv/kv_ldap_directory.h"
#include "kv/kv_registry.h"
#include "policy_store.h"
#include "ytadmin_internal.h"
#include "ytadmin_policy.h"

namespace {

using kvreg::LdapChange;
using kvreg::LdapDirectory;
using kvreg::LdapEntry;

constexpr const char* kKvDomains = "Bexolin KV Domains";
// Compared with the registry's type in openDirectory(). A match makes setPassword() write
// "unicodePwd" and makes a new user's entry carry an "objectCategory".
constexpr const char* kAdType = "active_directory_ldap";

std::string text(const char* value) { return value != nullptr ? value : ""; }
// Compares without regard to case, as directory names are. Spaces after commas are not evened out,
// so two spellings of one DN can still differ.
bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The suffix must begin at a component: "dc=a,dc=corp,dc=test" ends with "dc=corp,dc=test" because
// a comma stands right before it, but "xdc=corp,dc=test" does not. An empty suffix matches
// nothing.
bool endsWithDn(const std::string& dn, const std::string& suffix) {
    if (suffix.empty() || dn.size() < suffix.size()) return false;
    if (!same(dn.substr(dn.size() - suffix.size()), suffix)) return false;
    return dn.size() == suffix.size() || dn[dn.size() - suffix.size() - 1] == ',';
}

// "corp.test" -> "dc=corp,dc=test"; "" for a text that is no dotted name.
std::string dottedToDn(const std::string& dotted) {
    std::string out, label;
    // Runs one step past the end so that the last label is closed like the others. An empty label
    // fails the whole text, so "", "corp." and "a..b" all give "".
    for (size_t i = 0; i <= dotted.size(); ++i) {
        if (i == dotted.size() || dotted[i] == '.') {
            if (label.empty()) return "";
            out += (out.empty() ? "dc=" : ",dc=") + label;
            label.clear();
        } else {
            const char c = dotted[i];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return "";
            label += c;
        }
    }
    return out;
}

// The domain components of a DN ("cn=x,DC=corp,dc=test" -> "DC=corp,dc=test").
std::string domainPart(const std::string& dn) {
    // Takes everything from the first component that starts with "dc=", in any case. It must stand
    // at the very start or directly after a comma; "cn=x, dc=corp" with a space gives "".
    for (size_t i = 0; i + 3 <= dn.size(); ++i) {
        if ((i == 0 || dn[i - 1] == ',') && strncasecmp(dn.c_str() + i, "dc=", 3) == 0) return dn.substr(i);
    }
    return "";
}

// The way back from dottedToDn(): "cn=x,DC=Corp,dc=test" gives "Corp.test". Other components are
// left out, letter case is kept, and a "dc=" without a value is skipped.
std::string dnToDotted(const std::string& dn) {
    std::string out;
    size_t start = 0;
    while (start < dn.size()) {
        const size_t comma = dn.find(',', start);
        const std::string rdn = dn.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (rdn.size() > 3 && strncasecmp(rdn.c_str(), "dc=", 3) == 0) out += (out.empty() ? "" : ".") + rdn.substr(3);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// A directory object's DN that names an object the directory deleted:
// "del" (any case) right before a first colon at the fourth character or
// later.
bool markedDeleted(const std::string& dn) {
    // Only the first colon counts. In "CN=x\0ADEL:1234" it stands at index 10 and the three
    // characters from index 7 are "DEL", so the object is a deleted one. The limit of 3 keeps the
    // look back inside the text.
    const size_t colon = dn.find(':');
    return colon != std::string::npos && colon >= 3 && strncasecmp(dn.c_str() + colon - 3, "del", 3) == 0;
}

// A random UUID, or "" when OpenSSL has no random bytes; the caller must check for that.
std::string newUuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) return {};
    // Sets the marks of a random (version 4) UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10. With both bytes 0xff they turn into 0x4f and 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

// The password as the directory's "unicodePwd" takes it: in double quotes,
// UTF-8 turned into UTF-16 little-endian units.
std::string unicodePwd(const std::string& password) {
    const std::string quoted = "\"" + password + "\"";
    std::string out;
    auto unit = [&](uint32_t u) {
        out.push_back(static_cast<char>(u & 0xff));
        out.push_back(static_cast<char>((u >> 8) & 0xff));
    };
    // Decodes one UTF-8 character per round; the lead byte tells its length. For C3 A9 the result
    // is (0x03 << 6) | 0x29 = 0xE9, written as the bytes E9 00. The length checks keep cont() from
    // reading past the end.
    for (size_t i = 0; i < quoted.size();) {
        const unsigned char c = static_cast<unsigned char>(quoted[i]);
        uint32_t cp = c;
        size_t n = 1;
        auto cont = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(quoted[i + k]) & 0x3f); };
        if (c >= 0xf0 && i + 3 < quoted.size()) {
            cp = ((c & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
            n = 4;
        } else if (c >= 0xe0 && i + 2 < quoted.size()) {
            cp = ((c & 0x0fu) << 12) | (cont(1) << 6) | cont(2);
            n = 3;
        } else if (c >= 0xc0 && i + 1 < quoted.size()) {
            cp = ((c & 0x1fu) << 6) | cont(1);
            n = 2;
        }
        i += n;
        // Beyond 0xFFFF a character needs two units. U+1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00, written as 3D D8 00 DE.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A refusal of the directory as a response code and message.
bool refused(unsigned long ldap, const std::string& what, unsigned long& code, std::string& why) {
    switch (ldap) {
        case LDAP_NO_SUCH_OBJECT: code = ENOENT; break;
        case LDAP_ALREADY_EXISTS:
        case LDAP_TYPE_OR_VALUE_EXISTS: code = YTADMIN_REASON_EXISTS; break;
        case LDAP_INSUFFICIENT_ACCESS:
        case LDAP_INVALID_CREDENTIALS: code = EACCES; break;
        // Classic codes: busy, unavailable, server down, time-out, connect
        // error (libldap's own client codes come back as these).
        case 51:
        case 52:
        case 81:
        case 85:
        case 91: code = EHOSTUNREACH; break;
        default: code = EIO; break;
    }
    // ldap_err2string() knows the client's own errors by libldap's constants, so the classic
    // numbers 81, 85 and 91 are turned back for the text. The message still shows the classic
    // number.
    const int client = ldap == 81 ? LDAP_SERVER_DOWN : ldap == 85 ? LDAP_TIMEOUT : ldap == 91 ? LDAP_CONNECT_ERROR
                                                                                          : static_cast<int>(ldap);
    why = what + " (LDAP result " + std::to_string(ldap) + ": " + ldap_err2string(client) + ")";
    return false;
}

// What one call works with: the store's directory, the suite's domain and
// whether the directory is the simulated or real Active Directory.
struct Directory {
    // Empty until openDirectory() has seen that a directory is configured; the other helpers use
    // it without a check and so must run after that call succeeded.
    std::optional<LdapDirectory> ldap;
    std::string suffix;
    std::string domain;
    bool ad = false;
};

// The suite's domain of the context.
std::string suiteDomain(const ytadmin_context* context) {
    // "/DomainLocal/Sales" gives "Sales"; no domain, "/DomainManagement/" and a bare
    // "/DomainLocal/" give "Default". Other text is kept as it is, and openDirectory() refuses it
    // if it holds a slash.
    const std::string d = text(context->domain);
    static const std::string local = "/DomainLocal/";
    if (d.empty() || same(d, "/DomainManagement/") || same(d, local)) return "Default";
    if (d.size() > local.size() && same(d.substr(0, local.size()), local)) return d.substr(local.size());
    return d;
}

bool openDirectory(kvazn::PolicyStore& store, ytadmin_context* context, Directory& dir, unsigned long& code,
                   std::string& why) {
    const kvreg::RegistrySettings& settings = store.registry.settings();
    if (!settings.ldap.configured()) {
        code = ENOTSUP;
        why = "The registry of the policy store in " + text(context->store) +
              " is no directory: the suite's directory users and groups cannot be administered.";
        return false;
    }
    dir.ldap.emplace(settings.ldap, text(context->store));
    dir.suffix = settings.ldap.suffix;
    dir.domain = suiteDomain(context);
    dir.ad = settings.type == kAdType;
    // The name becomes one component of the container's DN, so characters with a meaning in a DN
    // are refused, as is the slash of a domain form that suiteDomain() did not recognise.
    if (dir.domain.empty() || dir.domain.find_first_of(",=+<>#;\\\"/") != std::string::npos) {
        code = EINVAL;
        why = "The domain '" + dir.domain + "' is not valid.";
        return false;
    }
    return true;
}

// Where an identifier's entry lives: the directory domain and the entry's
// name (the identifier without an "@" part that names that domain).
struct Placement {
    std::string base;
    std::string name;
};

Placement place(const Directory& dir, const std::string& id, const std::string& registryDn) {
    Placement p;
    const size_t at = id.find('@');
    if (!registryDn.empty()) {
        p.base = domainPart(registryDn);
    } else if (at != std::string::npos) {
        const std::string named = dottedToDn(id.substr(at + 1));
        if (!named.empty() && endsWithDn(named, dir.suffix)) p.base = named;
    }
    if (p.base.empty()) p.base = dir.suffix;
    p.name = id;
    // Compared with the base finally chosen, not with the text that led to it, so the "@" part is
    // cut off only if the container's place already says the same.
    if (at != std::string::npos && same(id.substr(at + 1), dnToDotted(p.base))) p.name = id.substr(0, at);
    return p;
}

// The container "cn=<kind>,cn=<domain>,cn=Bexolin KV Domains,..." of the
// directory domain: the nearest suite container below it.
bool container(Directory& dir, const std::string& base, const char* kind, std::string& out, unsigned long& code,
               std::string& why) {
    std::vector<LdapEntry> found;
    // Scope 2 is the whole subtree, and asking for "1.1" returns no attributes: only the DNs
    // matter. A missing base is not reported as a read error but ends below as a missing
    // container.
    const unsigned long st = dir.ldap->search(base, 2, std::string("(cn=") + kKvDomains + ")", {"1.1"}, found);
    if (st != 0 && st != LDAP_NO_SUCH_OBJECT) return refused(st, "The directory domain " + base + " cannot be read", code, why);
    const LdapEntry* nearest = nullptr;
    for (const LdapEntry& e : found) {
        // The filter looks at the attribute cn, which may have several values; this makes sure
        // that the entry is really named so.
        const size_t comma = e.dn.find(',');
        if (comma == std::string::npos || !same(e.dn.substr(0, comma), std::string("cn=") + kKvDomains)) continue;
        // Among containers below one base, the shortest DN is taken as the nearest; at equal
        // length the first one found stays.
        if (nearest == nullptr || e.dn.size() < nearest->dn.size()) nearest = &e;
    }
    if (nearest == nullptr) {
        code = ENOENT;
        why = std::string("The directory domain ") + base + " holds no container \"cn=" + kKvDomains + "\".";
        return false;
    }
    // The kind "users" in the domain "Default" gives "cn=users,cn=Default," followed by the DN of
    // the container found.
    out = std::string("cn=") + kind + ",cn=" + kvreg::escapeDnValue(dir.domain) + "," + nearest->dn;
    return true;
}

// The suite's entry of a user or group and the DN of its directory object
// (attribute), or false with ENOENT when it has none.
bool suiteEntry(Directory& dir, const std::string& id, const char* kind, const char* objectClass,
                const char* attribute, std::string& entryDn, std::string& objectDn, unsigned long& code,
                std::string& why) {
    // Placed by the identifier alone, because the object's DN is what this look-up has yet to
    // find.
    const Placement p = place(dir, id, "");
    std::string parent;
    if (!container(dir, p.base, kind, parent, code, why)) return false;
    entryDn = "cn=" + kvreg::escapeDnValue(p.name) + "," + parent;
    std::vector<LdapEntry> found;
    // Scope 0 reads just the entry itself. An entry of another class is not returned, and the
    // empty result counts as "does not exist".
    const unsigned long st =
        dir.ldap->search(entryDn, 0, std::string("(objectClass=") + objectClass + ")", {attribute}, found);
    const std::string what = std::string(kind[0] == 'u' ? "user" : "group");
    if (st == LDAP_NO_SUCH_OBJECT || (st == 0 && found.empty())) {
        code = ENOENT;
        why = "The " + what + " '" + id + "' does not exist in the directory (" + entryDn + ").";
        return false;
    }
    if (st != 0) return refused(st, "The " + what + " '" + id + "' cannot be read", code, why);
    const std::vector<std::string>* v = found.front().values(attribute);
    // An entry without the attribute still counts as found and leaves objectDn empty, so callers
    // that need the object must test for that.
    objectDn = v != nullptr && !v->empty() ? v->front() : "";
    return true;
}

// The directory object's new password (an administrator's reset).
bool setPassword(Directory& dir, const std::string& objectDn, const std::string& password, unsigned long& code,
                 std::string& why) {
    unsigned long st = 0;
    // Active Directory takes a reset as a replaced "unicodePwd"; other directories get the LDAP
    // password modify operation, which leaves the form of storage to the server.
    if (dir.ad) {
        st = dir.ldap->modify(objectDn, {{LdapChange::Replace, "unicodePwd", {unicodePwd(password)}}});
    } else {
        LdapDirectory::Lease lease = dir.ldap->lease(st);
        if (!lease) return refused(st, "No directory server answers", code, why);
        // A berval has no const pointer, hence the casts. Both point into the caller's strings,
        // which live until the call is over.
        berval user{static_cast<ber_len_t>(objectDn.size()), const_cast<char*>(objectDn.data())};
        berval next{static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data())};
        berval generated{0, nullptr};
        // No old password is passed: this is an administrator's reset, so the right to do it comes
        // from the identity the connection is bound with. A password the server returns is
        // allocated by the library and freed next.
        const int rc = ldap_passwd_s(lease.get(), &user, nullptr, &next, &generated, nullptr, nullptr);
        if (generated.bv_val != nullptr) ber_memfree(generated.bv_val);
        // Turned into the classic numbers first, because connectionLost() and refused() work with
        // those. After a lost connection the lease is marked broken.
        st = kvreg::classicLdapCode(rc);
        if (LdapDirectory::connectionLost(st)) lease.broken();
    }
    // Checked before the general refusal so that a caller can tell a password that breaks the
    // policy from a failure of the directory.
    if (st == LDAP_CONSTRAINT_VIOLATION) {
        code = YTADMIN_REASON_PASSWORD_POLICY;
        why = "The directory's password policy refuses the new password of " + objectDn + ".";
        return false;
    }
    if (st != 0) return refused(st, "The password of " + objectDn + " cannot be set", code, why);
    return true;
}

bool addMembers(Directory& dir, const std::string& group, const std::vector<std::string>& users, unsigned long& code,
                std::string& why) {
    std::string groupEntry, groupObject;
    if (!suiteEntry(dir, group, "groups", "BEXA-Group", "bexaRegistryGID", groupEntry, groupObject, code, why))
        return false;
    // Membership is kept on the directory object, not on the suite's entry, so a group whose
    // object is missing or deleted cannot take members.
    if (groupObject.empty() || markedDeleted(groupObject)) {
        code = ENOENT;
        why = "The group '" + group + "' has no directory object.";
        return false;
    }
    std::vector<std::string> members;
    // All users are looked up before anything is written: one that is unknown or has no object
    // ends the call with the group unchanged.
    for (const std::string& u : users) {
        std::string entry, object;
        if (!suiteEntry(dir, u, "users", "BEXA-User", "bexaRegistryUID", entry, object, code, why)) return false;
        if (object.empty() || markedDeleted(object)) {
            code = ENOENT;
            why = "The user '" + u + "' has no directory object.";
            return false;
        }
        members.push_back(object);
    }
    // One modify for all members, and a directory carries out a modify wholly or not at all. If
    // one of three users is a member already, the other two are not added either.
    const unsigned long st = dir.ldap->modify(groupObject, {{LdapChange::Add, "member", members}});
    if (st == LDAP_TYPE_OR_VALUE_EXISTS) {
        code = YTADMIN_REASON_EXISTS;
        why = "A user is a member of the group '" + group + "' already; no member was added.";
        return false;
    }
    if (st != 0) return refused(st, "The members of the group '" + group + "' cannot be added", code, why);
    return true;
}

bool validId(const std::string& id) { return !id.empty() && kvreg::validPrincipalName(id); }

}  // namespace

extern "C" {

int ytadmin_user_create3(ytadmin_context* context, const char* userText, const char* dnText, const char*,
                         const char*, const char* passwordText, unsigned long groupCount, const char* const* groups,
                         int, int, ytadmin_response** response) {
    const std::string id = text(userText), dn = text(dnText), password = text(passwordText);
    std::vector<std::string> groupIds;
    // The names are copied into strings, a null entry as ""; a null array counts as no groups,
    // whatever groupCount says.
    for (unsigned long i = 0; groups != nullptr && i < groupCount; ++i) groupIds.push_back(text(groups[i]));
    return ytadmin_detail::withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code,
                                                                  std::string& why) {
        if (!validId(id)) {
            code = EINVAL;
            why = "The user name '" + id + "' is not valid.";
            return false;
        }
        // The object's domain decides which container the entry goes into, so a DN without a "dc="
        // component cannot be placed.
        if (domainPart(dn).empty()) {
            code = EINVAL;
            why = "The directory DN '" + dn + "' names no directory domain.";
            return false;
        }
        const kvreg::User* known = store.registry.findUser(id);
        // A user already known under the same DN is let through: the store can know somebody who
        // has no suite entry yet. The last step then leaves the store's user as it is.
        if (known != nullptr && !kvreg::sameDistinguishedName(known->registryId, dn)) {
            code = YTADMIN_REASON_EXISTS;
            why = "The user '" + id + "' exists already.";
            return false;
        }
        Directory dir;
        if (!openDirectory(store, context, dir, code, why)) return false;
        std::vector<LdapEntry> object;
        // The object must exist already: this call makes the suite's entry for it, not the object
        // itself.
        unsigned long st = dir.ldap->search(dn, 0, "(objectClass=*)", {"1.1"}, object);
        if (st == LDAP_NO_SUCH_OBJECT || (st == 0 && object.empty())) {
            code = ENOENT;
            why = "The directory object " + dn + " does not exist.";
            return false;
        }
        if (st != 0) return refused(st, "The directory object " + dn + " cannot be read", code, why);
        const Placement p = place(dir, id, dn);
        std::string parent;
        if (!container(dir, p.base, "users", parent, code, why)) return false;
        const std::string entryDn = "cn=" + kvreg::escapeDnValue(p.name) + "," + parent;
        std::vector<LdapEntry> existing;
        // Here "no such object" is the answer hoped for. The filter takes any class, so an entry
        // of another kind under this name also stops the creation.
        st = dir.ldap->search(entryDn, 0, "(objectClass=*)", {"1.1"}, existing);
        if (st == 0 && !existing.empty()) {
            code = YTADMIN_REASON_EXISTS;
            why = "The user '" + id + "' exists already in the directory.";
            return false;
        }
        if (st != 0 && st != LDAP_NO_SUCH_OBJECT) return refused(st, "The directory cannot be read", code, why);
        // Made once and used twice: the directory's entry and the store's user must carry the same
        // UUID.
        const std::string uuid = newUuid();
        if (uuid.empty()) {
            code = EIO;
            why = "no random numbers for the user's UUID";
            return false;
        }
        // The groups must exist before anything is written.
        for (const std::string& g : groupIds) {
            std::string groupEntry, groupObject;
            if (!suiteEntry(dir, g, "groups", "BEXA-Group", "bexaRegistryGID", groupEntry, groupObject, code, why))
                return false;
        }
        // The password next: a refusal leaves no entry behind.
        if (!password.empty() && !setPassword(dir, dn, password, code, why)) return false;
        std::vector<LdapChange> attributes = {
            {LdapChange::Add, "objectClass", {"BEXA-User"}},
            {LdapChange::Add, "cn", {p.name}},
            {LdapChange::Add, "bexaUserID", {id}},
            {LdapChange::Add, "bexaDomain", {dir.domain}},
            {LdapChange::Add, "bexaRegistryUID", {dn}},
            {LdapChange::Add, "bexaUuidString", {uuid}},
            {LdapChange::Add, "bexaAccountValid", {"TRUE"}},
            {LdapChange::Add, "bexaAuthnDataValid", {"TRUE"}},
            {LdapChange::Add, "bexaFailedLogins", {"0"}},
        };
        // Without a password the time is left out instead of being set to now;
        // ytadmin_user_setpassword() writes it later.
        if (!password.empty())
            attributes.push_back({LdapChange::Add, "bexaPwdLastChanged", {std::to_string(std::time(nullptr))}});
        if (dir.ad) attributes.push_back({LdapChange::Add, "objectCategory", {"BEXA-User"}});
        st = dir.ldap->add(entryDn, attributes);
        if (st != 0) return refused(st, "The user '" + id + "' cannot be created in the directory", code, why);
        // Only after the entry exists, because addMembers() looks the user up through it. If a
        // group fails, code and why stay those of that group, and the result of the removal is not
        // looked at.
        for (const std::string& g : groupIds) {
            if (!addMembers(dir, g, {id}, code, why)) {
                // The user is not made half: the entry goes again.
                dir.ldap->remove(entryDn);
                return false;
            }
        }
        // The store comes last, so a refusal by the directory leaves it without the new user.
        if (known == nullptr) {
            kvreg::User user;
            user.name = id;
            user.registryId = dn;
            user.uuid = uuid;
            if (!store.registry.addUser(std::move(user), why)) {
                code = EIO;
                return false;
            }
        }
        return true;
    });
}

// The user may be in the directory, in the store or in both; one of them is enough. With registry
// not 0 the directory object is deleted too, otherwise only the suite's entry goes.
int ytadmin_user_delete2(ytadmin_context* context, const char* userText, int registry, ytadmin_response** response) {
    const std::string id = text(userText);
    return ytadmin_detail::withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code,
                                                                  std::string& why) {
        if (!validId(id)) {
            code = EINVAL;
            why = "The user name '" + id + "' is not valid.";
            return false;
        }
        Directory dir;
        if (!openDirectory(store, context, dir, code, why)) return false;
        std::string entryDn, objectDn;
        const bool inDirectory =
            suiteEntry(dir, id, "users", "BEXA-User", "bexaRegistryUID", entryDn, objectDn, code, why);
        // ENOENT only means that there is no suite entry, so the store is still asked. Any other
        // failure says nothing about the user and ends the call before something is removed.
        if (!inDirectory && code != ENOENT) return false;
        const bool inStore = store.registry.findUser(id) != nullptr;
        if (!inDirectory && !inStore) return false;  // ENOENT from the look-up
        if (inDirectory) {
            unsigned long st = dir.ldap->remove(entryDn);
            // An entry that is gone by now is as good as removed, for example when somebody else
            // deleted it after the look-up.
            if (st != 0 && st != LDAP_NO_SUCH_OBJECT)
                return refused(st, "The user '" + id + "' cannot be removed from the directory", code, why);
            // An object marked as deleted was removed by the directory already, so no second
            // removal is tried.
            if (registry != 0 && !objectDn.empty() && !markedDeleted(objectDn)) {
                st = dir.ldap->remove(objectDn);
                if (st != 0 && st != LDAP_NO_SUCH_OBJECT)
                    return refused(st, "The directory object " + objectDn + " cannot be removed", code, why);
            }
        }
        if (inStore && !store.registry.removeUser(id, why)) {
            code = EIO;
            return false;
        }
        return true;
    });
}

int ytadmin_user_setpassword(ytadmin_context* context, const char* userText, const char* passwordText,
                             ytadmin_response** response) {
    const std::string id = text(userText), password = text(passwordText);
    return ytadmin_detail::withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code,
                                                                  std::string& why) {
        if (!validId(id) || password.empty()) {
            code = EINVAL;
            why = password.empty() ? "No password was given." : "The user name '" + id + "' is not valid.";
            return false;
        }
        Directory dir;
        if (!openDirectory(store, context, dir, code, why)) return false;
        std::string entryDn, objectDn;
        if (!suiteEntry(dir, id, "users", "BEXA-User", "bexaRegistryUID", entryDn, objectDn, code, why)) return false;
        // The entry can outlast its object. Without a live object there is nothing that could hold
        // the password.
        if (objectDn.empty() || markedDeleted(objectDn)) {
            code = ENOENT;
            why = "The user '" + id + "' has no directory object.";
            return false;
        }
        if (!setPassword(dir, objectDn, password, code, why)) return false;
        // Written only after the password was accepted, so a refused one leaves the old time.
        // Replace also creates the attribute if the user was made without a password.
        const unsigned long st = dir.ldap->modify(
            entryDn, {{LdapChange::Replace, "bexaPwdLastChanged", {std::to_string(std::time(nullptr))}}});
        if (st != 0) return refused(st, "The password of '" + id + "' was set; its time cannot be recorded", code, why);
        return true;
    });
}

int ytadmin_group_addmembers(ytadmin_context* context, const char* groupText, unsigned long count,
                             const char* const* userIds, ytadmin_response** response) {
    const std::string group = text(groupText);
    std::vector<std::string> users;
    // A null array gives an empty list, which is then refused as "No user was given."; a null
    // entry becomes "" and fails the name check.
    for (unsigned long i = 0; userIds != nullptr && i < count; ++i) users.push_back(text(userIds[i]));
    return ytadmin_detail::withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code,
                                                                  std::string& why) {
        if (!validId(group) || users.empty()) {
            code = EINVAL;
            why = users.empty() ? "No user was given." : "The group name '" + group + "' is not valid.";
            return false;
        }
        // All names are checked before the directory is opened, so one bad name refuses the whole
        // call without any LDAP traffic.
        for (const std::string& u : users) {
            if (!validId(u)) {
                code = EINVAL;
                why = "The user name '" + u + "' is not valid.";
                return false;
            }
        }
        Directory dir;
        if (!openDirectory(store, context, dir, code, why)) return false;
        return addMembers(dir, group, users, code, why);
    });
}

}  // extern "C"
