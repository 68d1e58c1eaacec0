// A directory server as the policy source: one entry per object below the
// store's suffix (etc/ldap/kvweb-policy.schema), so that an edit changes
// the entries of what it changed and the directory's replication carries
// them alone. A server reads the whole suffix at start and then follows the
// directory's changes with a refreshAndPersist search; a change reloads as
// an edit of the stanza files does. The last store read is kept on disk, so
// that a server can start (on a snapshot marked stale) while the directory
// is away.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <ldap.h>

#include "content_sync.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_registry.h"
#include "policy_source.h"
#include "reports.h"

namespace kvazn {
namespace {

using kvreg::LdapChange;
using kvreg::LdapEntry;
using kvreg::Stanza;

// Name of the configuration stanza, shared by open(), which reads its settings from it, and
// selection(), which writes it. Both use this constant so that a written configuration can be read
// back.
constexpr const char* kStanza = "policy-directory";

// How the stanza keys of one kind of object map to the attributes of its
// entries. A "*" key takes every key the others do not (ACL entries, whose
// value is then "<key> <value>").
struct AttributeKey {
    // Matched without case when an entry is read, since a server may return an attribute name in
    // another case than it was asked for.
    const char* attribute;
    // Compared exactly, case included, when a stanza is turned into attributes.
    const char* key;
};
// One table serves both directions: entryStanza() reads an entry through it and stanzaAttributes()
// writes one through it, so a row added here takes effect for loading and saving together. The ou
// must also stand in kContainers, or create() makes no container for the kind.
struct Kind {
    const char* ou;
    const char* objectClass;
    const char* stanzaPrefix;
    std::vector<AttributeKey> keys;
};

// There is no "*" row here, so a key that kvreg::userStanza produces and this table lacks would be
// left out of the entry without a message. A new user key needs its row, and the attribute its
// place in the directory's schema.
const Kind kUsers{"users",
                  "kvPolicyUser",
                  "user ",
                  {{"kvPolicyUuid", "uuid"},
                   {"kvRegistryId", "registry-id"},
                   {"kvPasswordHash", "password"},
                   {"description", "description"},
                   {"kvAccountValid", "account-valid"},
                   {"kvAccountInactivated", "account-inactivated"},
                   {"kvAccountExpires", "account-expires"},
                   {"kvPasswordExpires", "password-expires"},
                   {"kvPasswordWarning", "password-warning"},
                   {"kvTimeOfDay", "tod"},
                   {"kvUserPolicy", "policy"},
                   {"kvUserAttribute", "attribute"},
                   {"kvCertSubject", "cert-subject"}}};
// A member is kept by name in kvMemberName. Groups are parsed with the list of users already read,
// which is why build() and write() both take users first.
const Kind kGroups{"groups",
                   "kvPolicyGroup",
                   "group ",
                   {{"kvPolicyUuid", "uuid"},
                    {"kvRegistryId", "registry-id"},
                    {"description", "description"},
                    {"kvMemberName", "member"}}};
const Kind kActionGroups{"action-groups", "kvActionGroup", "action-group ", {{"kvAction", "action"}}};
// Description and attribute have rows of their own, so only the remaining keys go to kvAclEntry.
// An entry with key "k" and value "a b" is stored as "k a b" and is split again at the first
// blank, so a key must not hold a blank itself.
const Kind kAcls{"acls",
                 "kvAcl",
                 "acl ",
                 {{"description", "description"}, {"kvPolicyAttribute", "attribute"}, {"kvAclEntry", "*"}}};
const Kind kRules{"rules",
                  "kvRule",
                  "rule ",
                  {{"description", "description"},
                   {"kvRequire", "require"},
                   {"kvMatch", "match"},
                   {"kvReason", "reason"}}};
const Kind kPops{"pops",
                 "kvPop",
                 "pop ",
                 {{"description", "description"},
                  {"kvQop", "qop"},
                  {"kvAuthLevel", "auth-level"},
                  {"kvTimeOfDay", "tod"},
                  {"kvWarning", "warning"},
                  {"kvReauthWindow", "reauth-window"},
                  {"kvPolicyAttribute", "attribute"},
                  {"kvAuthznService", "authzn-service"},
                  {"kvRuleName", "rule"}}};
const Kind* const kKinds[] = {&kUsers, &kGroups, &kActionGroups, &kAcls, &kRules, &kPops};
// The first six are the containers of the kinds above; "objects" holds the protected objects and
// "servers" the list of running servers. The names are lower case because containerOf() returns
// them cut from a lower-case DN, and build() looks them up in that form.
const char* const kContainers[] = {"users", "groups", "action-groups", "acls", "rules", "pops", "objects", "servers"};

// The sizes are compared first: a string_view need not end in a null, and equal sizes keep
// strncasecmp within both views.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Every key of an EntryMap is a DN put through this function, so a DN must pass through it before
// it is looked up or compared with one. The cast to unsigned char matters because tolower is
// undefined for negative values, which bytes above 127 can be as plain char.
std::string lowerText(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Null both when the attribute is absent and when it has no values, so callers test one thing. The
// pointer leads into the entry and is valid only while the entry stays unchanged.
const std::string* firstValue(const LdapEntry& entry, const char* attribute) {
    const auto* values = entry.values(attribute);
    return values != nullptr && !values->empty() ? &values->front() : nullptr;
}

bool hasClass(const LdapEntry& entry, const char* objectClass) {
    // An entry usually carries several classes, so one match among them is enough. An entry
    // without the attribute has no class and is passed over by build().
    if (const auto* classes = entry.values("objectClass"))
        for (const auto& c : *classes)
            if (sameText(c, objectClass)) return true;
    return false;
}

// The stanza an entry of the kind stands for.
Stanza entryStanza(const Kind& kind, const LdapEntry& entry, const std::string& name) {
    // The kind's prefix ends in a blank, so the user "bob" becomes the stanza "user bob", as the
    // stanza parsers expect it. The line numbers are a fixed 1, since an entry has no lines to
    // point to; errors name the DN instead.
    Stanza stanza{std::string(kind.stanzaPrefix) + name, 1, {}};
    for (const auto& [attribute, values] : entry.attributes) {
        for (const AttributeKey& k : kind.keys) {
            if (!sameText(attribute, k.attribute)) continue;
            for (const std::string& v : values) {
                if (std::strcmp(k.key, "*") == 0) {
                    // Only the first blank divides: "k a b" gives the key "k" and the value "a b".
                    // Without a blank the whole text is the key and the value is empty.
                    const size_t blank = v.find(' ');
                    stanza.entries.push_back({v.substr(0, blank), blank == std::string::npos ? "" : v.substr(blank + 1), 1});
                } else {
                    stanza.entries.push_back({k.key, v, 1});
                }
            }
        }
    }
    return stanza;
}

// The attributes of the entry that a stanza of the kind stands for: every
// attribute of the kind, empty ones too (a replace without values removes
// an attribute the object no longer has).
std::vector<LdapChange> stanzaAttributes(const Kind& kind, const Stanza& stanza) {
    std::vector<LdapChange> out;
    // One change per row, in the table's order, so out[i] belongs to kind.keys[i] in both loops
    // below.
    for (const AttributeKey& k : kind.keys) out.push_back({LdapChange::Replace, k.attribute, {}});
    for (const auto& e : stanza.entries) {
        bool placed = false;
        // Named rows are tried before the "*" row. Otherwise the description of an ACL could be
        // stored as one of its entries.
        for (size_t i = 0; i < kind.keys.size() && !placed; ++i) {
            if (e.key == kind.keys[i].key) {
                out[i].values.push_back(e.value);
                placed = true;
            }
        }
        for (size_t i = 0; i < kind.keys.size() && !placed; ++i) {
            if (std::strcmp(kind.keys[i].key, "*") == 0) {
                // The reverse of the split in entryStanza(); the two must change together.
                out[i].values.push_back(e.key + " " + e.value);
                placed = true;
            }
        }
    }
    return out;
}

// An object's entry as the store holds it: declared in the object space,
// and what is attached to it.
struct ObjectRecord {
    // The type number as decimal text, in the form the directory stores it.
    std::string type;  // "" when not in the object space
    std::string description;
    std::string acl, pop;
    std::string space;  // "TRUE" for the root of an object space
    // All fields take part, so write() sees a change in any of them and a field added later is
    // compared without further work.
    bool operator==(const ObjectRecord&) const = default;
};

// Merges three tables of the store into one record per object. An object that only has an ACL or
// POP attached gets a record too, with an empty type, so its entry is kept although the object
// space does not declare it.
std::map<std::string, ObjectRecord> objectRecords(const PolicyStore& store) {
    std::map<std::string, ObjectRecord> out;
    for (const auto& o : store.objects) {
        // operator[] makes the record on first use, so each loop adds its own fields whichever of
        // them met the object first.
        out[o.name].type = std::to_string(o.type);
        out[o.name].description = o.description;
        if (o.objectSpace) out[o.name].space = "TRUE";
    }
    for (const auto& [o, n] : store.aclAttach) out[o].acl = n;
    for (const auto& [o, n] : store.popAttach) out[o].pop = n;
    return out;
}

// Why an edit that would change a refused entry is refused.
std::string refusedEntry(const std::string& dn) {
    return dn + " was refused when the store was read, and an edit does not change it: mend or remove the entry in "
                "the directory first; nothing changed";
}

// An object whose entry was refused governs with the closed stand-ins
// made for it.
bool refusedObject(const ObjectRecord& r) {
    return r.acl.rfind("(refused) ", 0) == 0 || r.pop.rfind("(refused) ", 0) == 0;
}

std::vector<LdapChange> objectAttributes(const ObjectRecord& r) {
    // Empty text becomes an empty value list, not a list holding one empty string. The Replace
    // then removes the attribute: an object whose ACL was detached loses its kvAclName this way.
    auto one = [](const std::string& v) { return v.empty() ? std::vector<std::string>{} : std::vector<std::string>{v}; };
    return {{LdapChange::Replace, "kvObjectType", one(r.type)},
            {LdapChange::Replace, "description", one(r.description)},
            {LdapChange::Replace, "kvAclName", one(r.acl)},
            {LdapChange::Replace, "kvPopName", one(r.pop)},
            {LdapChange::Replace, "kvObjectSpace", one(r.space)}};
}

// The stanza texts of every object of a kind, by name, for comparing two
// states of the store.
template <class T, class F>
std::map<std::string, std::string> texts(const std::vector<T>& items, F stanzaOf) {
    // The formatted stanza serves as the measure of equality: two items count as the same when
    // their texts match, so write() needs no comparison for each type.
    std::map<std::string, std::string> out;
    for (const T& item : items) out[item.name] = kvreg::formatStanzas({stanzaOf(item)});
    return out;
}

// Values written to the kept snapshot: one entry per block, each line
// "<attribute>: <value>" with "\" and line ends escaped.
std::string escapeLine(const std::string& text) {
    // One pass over the text, so the backslash an escape brings in is not escaped again. The
    // backslash itself must be escaped, or a value holding a backslash followed by "n" would come
    // back as a line end.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}
// Undoes escapeLine() from left to right, taking two characters for each escape. An escaped
// backslash followed by "n" therefore gives a backslash and an "n", not a line end. A lone
// backslash at the end is kept as it is, and an unknown escape yields its second character.
std::string unescapeLine(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char n = text[++i];
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

// Written in UTC, as the closing Z says. For a four-digit year the text has 20 characters, which
// with its null fits the buffer of 32; gmtime_r fills the local tm and so shares no state between
// threads.
std::string timeText(std::time_t when) {
    char text[32];
    std::tm tm{};
    gmtime_r(&when, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Entries by DN (compared without case) as the follower keeps them.
using EntryMap = std::map<std::string, LdapEntry>;

class DirectorySource;

// The follower: one refreshAndPersist search at a time, on a connection of
// its own, started again (along the URL list, with back-off) when the
// connection fails.
class Follower : public ChangeFollower {
public:
    Follower(DirectorySource& source, std::function<void()> changed);
    ~Follower() override;

private:
    void run();
    // Held by reference: the source must outlive the follower, whose thread and destructor both
    // call into it.
    DirectorySource& source_;
    // Called on the follower's thread, each time after the new entries were handed to the source,
    // so a load() made from it finds them.
    std::function<void()> changed_;
    // Read in three places on the thread: the outer loop, the running search, which is given a
    // reference to it, and the wait between attempts.
    std::atomic<bool> stop_{false};
    // Serves only the wait on wake_. The entries are local to run() and need no lock until they
    // are given to the source, which has its own.
    std::mutex mutex_;
    std::condition_variable wake_;
    // Must stay the last member. Members are constructed in the order they are declared, and run()
    // starts using the others as soon as the thread exists.
    std::thread thread_;
};

class DirectorySource : public PolicySource {
public:
    // The parameters are moved into the members, and directory_ is then built from settings_ and
    // home_ rather than from the emptied parameters. That works because both are declared before
    // directory_; the order of the members decides, not the order of this list.
    DirectorySource(kvreg::LdapSettings settings, std::string snapshotFile, std::string home, std::string configFile)
        : settings_(std::move(settings)),
          snapshotFile_(std::move(snapshotFile)),
          home_(std::move(home)),
          configFile_(std::move(configFile)),
          directory_(settings_, home_) {}

    const char* kind() const override { return "directory"; }
    // Text for messages: the server URLs separated by blanks, then the suffix in brackets.
    std::string where() const override {
        std::string out;
        for (const auto& u : settings_.uris) out += (out.empty() ? "" : " ") + u;
        return out + " (" + settings_.suffix + ")";
    }
    std::string homeDirectory() const override { return home_; }
    const kvreg::LdapSettings& settings() const { return settings_; }

    // Gives the stanzas that select this store in a configuration: the choice of source, and the
    // settings open() would read back. Unset optional settings are left out, and the bind password
    // appears only as the path of its file.
    std::vector<Stanza> selection() const override {
        Stanza azn{"aznapi-configuration", 0, {{"policy-store", "directory", 0}}};
        Stanza dir{kStanza, 0, {}};
        std::string uris;
        for (const auto& u : settings_.uris) uris += (uris.empty() ? "" : " ") + u;
        dir.entries.push_back({"uri", uris, 0});
        dir.entries.push_back({"suffix", settings_.suffix, 0});
        if (!settings_.bindDn.empty()) dir.entries.push_back({"bind-dn", settings_.bindDn, 0});
        if (!settings_.bindPasswordFile.empty())
            dir.entries.push_back({"bind-pwd-file", absolute(settings_.bindPasswordFile), 0});
        // Made absolute, since the stanzas may end up in a configuration in another directory,
        // where a relative path would mean another file.
        if (!settings_.caFile.empty()) dir.entries.push_back({"ca-file", absolute(settings_.caFile), 0});
        dir.entries.push_back({"start-tls", settings_.startTls ? "yes" : "no", 0});
        dir.entries.push_back({"timeout", std::to_string(settings_.timeout), 0});
        return {azn, dir};
    }

    // Looks for the generation entry, which create() adds last, so a store whose creation broke
    // off does not count as existing. Any answer but "no such object" yields true: a directory
    // that cannot be asked is not taken for an empty one.
    bool exists() override {
        std::vector<LdapEntry> found;
        return directory_.search(generationDn(), 0, "(objectClass=*)", {"kvGeneration"}, found) != LDAP_NO_SUCH_OBJECT;
    }

    // Makes the entries from the top down, as a directory takes an entry only below an existing
    // parent. A run that failed part-way can be repeated: containers and the registry entry may
    // exist already, put() modifies the objects it finds, and the generation entry that would stop
    // the new run is not there yet.
    bool create(const PolicyStore& initial, std::string& error) override {
        std::vector<LdapEntry> found;
        unsigned long st = directory_.search(generationDn(), 0, "(objectClass=*)", {"kvGeneration"}, found);
        if (st == 0) {
            error = "a store exists already in " + where();
            return false;
        }
        // Only a definite "no such object" lets creation go on. After any other failure it is
        // unknown whether a store exists, and going on could write over it.
        if (st != LDAP_NO_SUCH_OBJECT) return failed(st, "cannot read " + generationDn(), error);
        // The suffix entry may be there already (a directory made for it).
        st = directory_.search(settings_.suffix, 0, "(objectClass=*)", {"objectClass"}, found);
        if (st == LDAP_NO_SUCH_OBJECT) {
            // The suffix's own RDN tells what kind of entry to make. From "ou=policy,o=example" it
            // takes "ou=policy", which gives the attribute "ou" and the value "policy". A suffix
            // without a comma is one RDN and is taken whole.
            const std::string rdn = settings_.suffix.substr(0, settings_.suffix.find(','));
            const std::string attribute = lowerText(rdn.substr(0, rdn.find('=')));
            const std::string value = rdn.substr(rdn.find('=') + 1);
            std::vector<LdapChange> attrs;
            if (attribute == "ou") attrs = {{LdapChange::Add, "objectClass", {"organizationalUnit"}}, {LdapChange::Add, "ou", {value}}};
            else if (attribute == "dc")
                attrs = {{LdapChange::Add, "objectClass", {"dcObject", "organization"}},
                         {LdapChange::Add, "dc", {value}},
                         {LdapChange::Add, "o", {value}}};
            else if (attribute == "o") attrs = {{LdapChange::Add, "objectClass", {"organization"}}, {LdapChange::Add, "o", {value}}};
            else {
                error = "the suffix " + settings_.suffix + " does not exist (and is no ou=, o= or dc= entry to make)";
                return false;
            }
            st = directory_.add(settings_.suffix, attrs);
            if (st != 0) return failed(st, "cannot add " + settings_.suffix, error);
        } else if (st != 0) {
            return failed(st, "cannot read " + settings_.suffix, error);
        }
        // Before any object is written, since each is added below its container. One that is
        // already there is used as it is.
        for (const char* ou : kContainers) {
            st = directory_.add(container(ou), {{LdapChange::Add, "objectClass", {"organizationalUnit"}},
                                                {LdapChange::Add, "ou", {ou}}});
            if (st != 0 && st != LDAP_ALREADY_EXISTS) return failed(st, "cannot add " + container(ou), error);
        }
        // Added without settings. It must be in place before write(), which changes the settings
        // with a modify and has no add to fall back on.
        st = directory_.add(registryDn(), {{LdapChange::Add, "objectClass", {"kvPolicyRegistry"}},
                                           {LdapChange::Add, "kvName", {"registry"}}});
        if (st != 0 && st != LDAP_ALREADY_EXISTS) return failed(st, "cannot add " + registryDn(), error);
        // Compared with an empty store, everything in the initial one counts as new, so creation
        // and a later edit use the same writing code.
        if (!write(PolicyStore{}, initial, error)) return false;
        // Last: a store exists once its generation does.
        st = directory_.add(generationDn(), {{LdapChange::Add, "objectClass", {"kvPolicyGeneration"}},
                                             {LdapChange::Add, "kvName", {"generation"}},
                                             {LdapChange::Add, "kvGeneration", {"1"}}});
        if (st != 0) return failed(st, "cannot add " + generationDn(), error);
        return true;
    }

    // Entries come from the follower's cache while it is live, else from a search of the
    // directory, else, where allowed, from the kept snapshot. All three give the same map, so
    // build() does not care which it was. Entries that do not parse do not fail the load: they
    // come back in refused, and the result is still true.
    bool load(PolicyStore& store, std::vector<RefusedObject>& refused, std::string& error) override {
        EntryMap entries;
        bool fromCache = false;
        {
            std::lock_guard lock(mutex_);
            if (cacheLive_) {
                // Copied under the lock, so that the slow build below runs without it and the
                // follower can replace the cache meanwhile.
                entries = cache_;
                fromCache = true;
            }
        }
        if (!fromCache) {
            std::vector<LdapEntry> found;
            // "*" asks for the user attributes only. createTimestamp is an operational attribute,
            // which a server returns only when it is named, and build() sorts by it.
            const unsigned long st =
                directory_.search(settings_.suffix, 2, "(objectClass=*)", {"*", "createTimestamp"}, found);
            if (st != 0) {
                std::string why;
                // Called for the text and for the note that the directory is out of reach; its
                // false is ignored here because the kept snapshot may still save the load.
                failed(st, "cannot read the policy store in " + where(), why);
                KeptSnapshot kept;
                // The file is read only when the source may use it and one is configured. If
                // reading fails, its reason is in error and is appended to the directory's own
                // failure, so the message tells both.
                if (!allowKept_ || snapshotFile_.empty() || !readKept(entries, kept, error)) {
                    error = why + (error.empty() ? "" : "; " + error);
                    return false;
                }
                report(kv_azn_report_started_from_snapshot, kept.path, why, timeText(kept.taken), kept.age);
                error.clear();
                // The follower asks for this as it starts and then counts the directory as already
                // away, so its first contact is reported as a return.
                fromKept_ = true;
            } else {
                // Keyed by the lower-case DN, like the follower's map, while the entry keeps its
                // DN as the server wrote it for messages and for the kept file.
                for (auto& e : found) entries[lowerText(e.dn)] = std::move(e);
                fromKept_ = false;
            }
        }
        build(entries, store, refused);
        if (!fromKept_) keep(entries);
        return true;
    }

    // The objects go first and the generation last. A follower takes up the entries at once when
    // it sees the generation move, so by then the whole edit must have been written. When write()
    // fails, the generation stays as it was.
    bool save(const PolicyStore& before, const PolicyStore& after, std::string& error) override {
        if (!write(before, after, error)) return false;
        return bumpGeneration(error);
    }

    std::unique_ptr<EditHold> holdForEdit(std::string&) override {
        // Each entry changes atomically in the directory; an edit that
        // changes several moves the generation on last.
        return std::make_unique<EditHold>();
    }

    // The number passed in is not used, as changes arrive through the search itself. The follower
    // refers to this source and must be destroyed before it.
    std::unique_ptr<ChangeFollower> follow(long, std::function<void()> changed) override {
        return std::make_unique<Follower>(*this, std::move(changed));
    }

    // A missing container means that no server was ever entered, so the list is empty and the call
    // succeeds.
    bool readServers(std::vector<ServerEntry>& servers, std::string& error) override {
        servers.clear();
        std::vector<LdapEntry> found;
        const unsigned long st =
            directory_.search(container("servers"), 1, "(objectClass=kvPolicyServer)", {}, found);
        if (st == LDAP_NO_SUCH_OBJECT) return true;
        if (st != 0) return failed(st, "cannot read the server list in " + where(), error);
        for (const auto& e : found) {
            ServerEntry s;
            auto text = [&](const char* a) {
                const std::string* v = firstValue(e, a);
                return v != nullptr ? *v : std::string();
            };
            s.name = text("kvName");
            s.kind = text("kvServerKind");
            s.socket = text("kvTaskSocket");
            s.host = text("kvServerHost");
            // A missing port is read as 0, and putServer() stores a port of 0 or less as no
            // attribute, so "none" survives the way there and back.
            s.taskPort = std::atoi(text("kvTaskPort").c_str());
            s.certSubject = text("kvCertSubject");
            // Without a name an entry could not be removed or addressed later, so it is left out
            // of the list.
            if (!s.name.empty()) servers.push_back(std::move(s));
        }
        // A search promises no order; sorting by name gives the same list each time.
        std::sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return true;
    }

    // Tries to modify the server's entry and adds it when there is none, so a server entering
    // itself again renews its entry rather than failing on it.
    bool putServer(const ServerEntry& server, std::string& error) override {
        if (server.name.empty()) {
            error = "a server needs a name";
            return false;
        }
        // The texts are checked before anything is sent. The port is a number and needs no check.
        for (const std::string* text : {&server.name, &server.socket, &server.kind, &server.host, &server.certSubject}) {
            if (kvreg::controlCharacterAt(*text) != std::string::npos) {
                error = "a server's name, socket, kind, host or subject may not hold control characters";
                return false;
            }
        }
        auto one = [](const std::string& v) { return v.empty() ? std::vector<std::string>{} : std::vector<std::string>{v}; };
        const std::vector<LdapChange> attrs = {
            {LdapChange::Replace, "kvServerKind", one(server.kind)},
            {LdapChange::Replace, "kvTaskSocket", one(server.socket)},
            {LdapChange::Replace, "kvServerHost", one(server.host)},
            {LdapChange::Replace, "kvTaskPort", one(server.taskPort > 0 ? std::to_string(server.taskPort) : "")},
            {LdapChange::Replace, "kvCertSubject", one(server.certSubject)}};
        // The name is escaped for the DN alone; the kvName attribute below takes it as it is.
        const std::string dn = "kvName=" + kvreg::escapeDnValue(server.name) + "," + container("servers");
        unsigned long st = directory_.modify(dn, attrs);
        if (st == LDAP_NO_SUCH_OBJECT) {
            std::vector<LdapChange> add{{LdapChange::Add, "objectClass", {"kvPolicyServer"}},
                                        {LdapChange::Add, "kvName", {server.name}}};
            // An add may not carry an attribute without values, whereas in a modify the empty list
            // is what removes the attribute. So the empty ones are dropped here only.
            for (const auto& a : attrs)
                if (!a.values.empty()) add.push_back({LdapChange::Add, a.attribute, a.values});
            st = directory_.add(dn, add);
        }
        return st == 0 || failed(st, "cannot enter the server " + server.name + " in " + where(), error);
    }

    // Both name and socket must match: if the name has been entered again with another socket,
    // that newer entry stays. A server that is not listed, or that disappears between the reading
    // and the removal, counts as removed.
    bool removeServer(const std::string& name, const std::string& socket, std::string& error) override {
        std::vector<ServerEntry> servers;
        if (!readServers(servers, error)) return false;
        for (const auto& s : servers) {
            if (s.name != name || s.socket != socket) continue;
            const unsigned long st = directory_.remove("kvName=" + kvreg::escapeDnValue(name) + "," + container("servers"));
            return st == 0 || st == LDAP_NO_SUCH_OBJECT || failed(st, "cannot remove the server " + name, error);
        }
        return true;
    }

    // For the follower.
    std::string generationDn() const { return "kvName=generation," + settings_.suffix; }
    // Takes its own copy and swaps it in under the lock, so load() sees either the old set of
    // entries or the new one, never a mixture. The follower goes on changing its own map.
    void setCache(EntryMap entries) {
        std::lock_guard lock(mutex_);
        cache_ = std::move(entries);
        cacheLive_ = true;
    }
    // After this load() asks the directory again. It is called whenever nothing keeps the cache up
    // to date any more.
    void dropCache() {
        std::lock_guard lock(mutex_);
        cacheLive_ = false;
        cache_.clear();
    }
    // A plain bool, which open() sets before it hands the source out, and so before another thread
    // can read it.
    void allowKeptSnapshot(bool allow) { allowKept_ = allow; }
    bool startedFromKept() const { return fromKept_; }

private:
    bool unreachable() const override { return unreachable_.load(); }

    // Composes the message, notes whether the failure means a lost connection, and returns false
    // so that callers can write "return failed(...)". It is const for use in const methods, hence
    // the mutable flag it sets.
    bool failed(unsigned long st, const std::string& what, std::string& error) const {
        unreachable_ = kvreg::LdapDirectory::connectionLost(st) || st == 91;
        // OpenLDAP's ldap_err2string knows the library's own errors by negative numbers, so 81 to
        // 97 are mapped to -1 to -17: 81 gives 80 - 81 = -1. Other codes, such as 32, pass
        // unchanged. The number in brackets is the status as it came.
        error = what + ": " + ldap_err2string(static_cast<int>(st > 0x50 && st <= 0x61 ? 80 - static_cast<int>(st) : st)) +
                " (" + std::to_string(st) + ")";
        return false;
    }

    // Relative paths are taken from the directory of the configuration file, not from the working
    // directory of the process. An empty path stays empty, so "not set" is preserved.
    std::string absolute(const std::string& path) const {
        return path.empty() || path.front() == '/' ? path : home_ + "/" + path;
    }
    std::string container(const char* ou) const { return std::string("ou=") + ou + "," + settings_.suffix; }
    std::string registryDn() const { return "kvName=registry," + settings_.suffix; }
    // The name is escaped, since a comma or another special character in it would otherwise change
    // the structure of the DN.
    std::string dnOf(const Kind& kind, const std::string& name) const {
        return "kvName=" + kvreg::escapeDnValue(name) + "," + container(kind.ou);
    }
    std::string objectDn(const std::string& object) const {
        return "kvObjectName=" + kvreg::escapeDnValue(object) + "," + container("objects");
    }

    // The container an entry lies in, by its DN's second RDN.
    std::string containerOf(const std::string& lowerDn) const {
        // Expects a DN already in lower case. With the suffix "o=x", "kvname=bob,ou=users,o=x"
        // loses its tail ",o=x", and what follows the first comma of the rest is "ou=users", so
        // the result is "users". The containers, the registry and the generation entry have no
        // such comma left and give an empty string.
        const std::string tail = "," + lowerText(settings_.suffix);
        if (lowerDn.size() <= tail.size() || lowerDn.compare(lowerDn.size() - tail.size(), tail.size(), tail) != 0)
            return {};
        const std::string head = lowerDn.substr(0, lowerDn.size() - tail.size());
        size_t comma = std::string::npos;
        for (size_t i = 0; i < head.size(); ++i) {
            // A backslash escapes the character after it, so both are skipped: the comma in "a\,b"
            // belongs to the name and does not end the RDN.
            if (head[i] == '\\') {
                ++i;
                continue;
            }
            if (head[i] == ',') {
                comma = i;
                break;
            }
        }
        if (comma == std::string::npos) return {};
        const std::string parent = head.substr(comma + 1);
        // Only a direct child of a container qualifies. An entry one level deeper leaves a parent
        // with another comma in it, or one that does not begin with "ou=", and is ignored.
        return parent.rfind("ou=", 0) == 0 && parent.find(',') == std::string::npos ? parent.substr(3) : std::string();
    }

    // The store from the entries, object by object: an entry that does not
    // parse is refused, named by its DN, and what it governs fails closed.
    void build(const EntryMap& entries, PolicyStore& store, std::vector<RefusedObject>& refused) const {
        store = PolicyStore{};
        refused.clear();
        // Holds pointers into entries, which must stay unchanged until the build is done.
        std::map<std::string, std::vector<const LdapEntry*>> byContainer;
        const LdapEntry* registry = nullptr;
        for (const auto& [dn, e] : entries) {
            if (dn == lowerText(registryDn())) registry = &e;
            const std::string c = containerOf(dn);
            if (!c.empty()) byContainer[c].push_back(&e);
        }
        // Users and groups in the order they were made.
        auto byCreation = [](std::vector<const LdapEntry*>& list) {
            static const std::string none;
            auto created = [](const LdapEntry* e) -> const std::string& {
                const std::string* t = firstValue(*e, "createTimestamp");
                return t != nullptr ? *t : none;
            };
            // The timestamps have the form year to second, so comparing them as text compares them
            // in time. Entries without one come first, and equal ones keep the order of their DNs
            // because the sort is stable; the result is thus the same for the same entries.
            std::stable_sort(list.begin(), list.end(),
                             [&](const LdapEntry* a, const LdapEntry* b) { return created(a) < created(b); });
        };
        for (auto& [c, list] : byContainer) byCreation(list);
        // Refused entries are listed by the DN in its original spelling, so an administrator can
        // find them in the directory.
        auto refuse = [&](const LdapEntry& e, const std::string& message) { refused.push_back({e.dn, message}); };

        std::vector<kvreg::User> users;
        std::vector<kvreg::Group> groups;
        kvreg::RegistrySettings settings;
        // Users come before groups, because parsing a group needs them. Each parser also receives
        // the items accepted so far.
        for (const LdapEntry* e : byContainer["users"]) {
            const std::string* name = firstValue(*e, "kvName");
            // An entry without a name or of another class is passed over without a refusal: it is
            // not one of the store's objects.
            if (name == nullptr || !hasClass(*e, kUsers.objectClass)) continue;
            kvreg::User user;
            kvreg::LoadError failure;
            if (!kvreg::parseUserStanza(entryStanza(kUsers, *e, *name), users, e->dn, user, failure))
                refuse(*e, failure.message);
            else users.push_back(std::move(user));
        }
        for (const LdapEntry* e : byContainer["groups"]) {
            const std::string* name = firstValue(*e, "kvName");
            if (name == nullptr || !hasClass(*e, kGroups.objectClass)) continue;
            kvreg::Group group;
            kvreg::LoadError failure;
            if (!kvreg::parseGroupStanza(entryStanza(kGroups, *e, *name), users, groups, e->dn, group, failure))
                refuse(*e, failure.message);
            else groups.push_back(std::move(group));
        }
        if (registry != nullptr) {
            if (const std::string* text = firstValue(*registry, "kvRegistrySettings")) {
                kvreg::StanzaDoc doc;
                // All registry settings sit in one attribute as stanza text, so they are parsed
                // like a settings file, with the DN standing in for the path.
                if (!parseStanzaText(*text, doc)) {
                    refuse(*registry, "the registry settings do not parse");
                } else {
                    doc.path = registry->dn;
                    kvreg::LoadError failure;
                    if (!kvreg::parseSettings(doc, settings, failure)) {
                        refuse(*registry, failure.message);
                        // The failed parse may have filled in some of the settings already;
                        // starting afresh gives plain defaults rather than a mixture.
                        settings = kvreg::RegistrySettings{};
                    }
                }
            }
        }
        store.registry.assign(std::move(users), std::move(groups), std::move(settings));

        using Adder = bool (PolicyStore::*)(const Stanza&, std::string&, unsigned&);
        // Each adder works on the store as built so far. The order puts what can be named before
        // what names it, such as rules before the POPs that refer to them, and follows the order
        // in which write() stores the kinds.
        const std::pair<const Kind*, Adder> kinds[] = {{&kActionGroups, &PolicyStore::addActionGroupStanza},
                                                       {&kAcls, &PolicyStore::addAclStanza},
                                                       {&kRules, &PolicyStore::addRuleStanza},
                                                       {&kPops, &PolicyStore::addPopStanza}};
        for (const auto& [kind, add] : kinds) {
            for (const LdapEntry* e : byContainer[kind->ou]) {
                const std::string* name = firstValue(*e, "kvName");
                if (name == nullptr || !hasClass(*e, kind->objectClass)) continue;
                std::string message;
                unsigned line = 0;
                // On failure the adder leaves its reason in message. The line it reports is
                // dropped, because every line number from entryStanza() is the same.
                if ((store.*add)(entryStanza(*kind, *e, *name), message, line)) continue;
                refuse(*e, message);
                // What names it must not fall back to a looser policy.
                if (kind == &kAcls && store.findAcl(*name) == nullptr) store.acls.push_back({*name, "", {}, {}, true});
                if (kind == &kPops && store.findPop(*name) == nullptr) {
                    Pop pop;
                    pop.name = *name;
                    pop.refused = true;
                    store.pops.push_back(std::move(pop));
                }
            }
        }

        for (const LdapEntry* e : byContainer["objects"]) {
            const std::string* object = firstValue(*e, "kvObjectName");
            if (object == nullptr || !hasClass(*e, "kvProtectedObject")) continue;
            // May be absent: an object outside the object space can still have an ACL or POP
            // attached, and its entry then consists of the attachment alone.
            const std::string* type = firstValue(*e, "kvObjectType");
            const std::string* description = firstValue(*e, "description");
            const std::string* acl = firstValue(*e, "kvAclName");
            const std::string* pop = firstValue(*e, "kvPopName");
            std::string message;
            bool ok = validObjectName(*object);
            if (!ok) message = "invalid object name '" + *object + "'";
            if (ok && type != nullptr)
                ok = store.addObjectEntry(PolicyStore::ObjectPart::kObject, *object,
                                          *type + (description != nullptr ? " " + *description : ""), message);
            const std::string* space = firstValue(*e, "kvObjectSpace");
            if (ok && type != nullptr && space != nullptr && *space == "TRUE")
                ok = store.addObjectEntry(PolicyStore::ObjectPart::kSpace, *object, "yes", message);
            if (ok && acl != nullptr && store.findAcl(*acl) == nullptr) {
                ok = false;
                message = "unknown ACL '" + *acl + "'";
            }
            if (ok && pop != nullptr && store.findPop(*pop) == nullptr) {
                ok = false;
                message = "unknown POP '" + *pop + "'";
            }
            // Attachments are set only once every check has passed, so an object with a known ACL
            // and an unknown POP does not end up governed by the ACL alone.
            if (ok) {
                if (acl != nullptr) store.aclAttach[*object] = *acl;
                if (pop != nullptr) store.popAttach[*object] = *pop;
                continue;
            }
            refuse(*e, message);
            if (!validObjectName(*object)) continue;
            // Decisions on the object are refused: it is governed by an ACL
            // that grants nothing and a POP that refuses.
            const std::string placeholder = "(refused) " + *object;
            store.acls.push_back({placeholder, "", {}, {}, true});
            Pop closed;
            closed.name = placeholder;
            closed.refused = true;
            store.pops.push_back(std::move(closed));
            store.aclAttach[*object] = placeholder;
            store.popAttach[*object] = placeholder;
        }
    }

    // readStanzaDoc() reads from a path, so the text takes a detour through a temporary file,
    // which is removed whether or not it parses.
    static bool parseStanzaText(const std::string& text, kvreg::StanzaDoc& doc) {
        // A writable array and not a literal, as mkstemp puts the chosen name in place of the X
        // characters.
        char path[] = "/tmp/kvpolicy-settings-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return false;
        // A short write counts as failure, since a cut text could still parse and yield other
        // settings.
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        std::string message;
        unsigned line = 0;
        const bool ok = written && kvreg::readStanzaDoc(path, false, doc, message, line);
        ::unlink(path);
        return ok;
    }

    // Writes the objects of `after` that differ from `before`: additions
    // and changes first, in the order objects name one another (groups
    // before the ACLs that name them, ACLs before the objects they are
    // attached to), then removals the other way round.
    bool write(const PolicyStore& before, const PolicyStore& after, std::string& error) {
        // A directory would keep a line end in a value, but the store's
        // texts are those of the stanza files, which a store export
        // writes and a server's snapshot holds: none may hold one.
        if (!after.writableTexts(before, error)) return false;
        // All checks on refused entries stand before the first write, so an edit that is turned
        // down here has changed nothing in the directory.
        if (touchesRefused(kAcls, before.acls, after.acls, PolicyStore::aclStanza, error) ||
            touchesRefused(kPops, before.pops, after.pops, PolicyStore::popStanza, error) ||
            touchesRefusedObject(before, after, error))
            return false;
        // One kind's items before and after the edit, as texts by name for comparing, with the new
        // stanzas for writing. The order of the steps vector carries the order of dependence: it
        // is walked forwards for additions and backwards for removals.
        struct Step {
            const Kind* kind;
            std::map<std::string, std::string> was, now;
            std::map<std::string, Stanza> stanzas;
        };
        std::vector<Step> steps;
        // Takes the lists by value, because the filtered ones are temporaries.
        auto step = [&](const Kind& kind, auto itemsBefore, auto itemsAfter, auto stanzaOf) {
            Step s{&kind, texts(itemsBefore, stanzaOf), texts(itemsAfter, stanzaOf), {}};
            for (const auto& item : itemsAfter) s.stanzas[item.name] = stanzaOf(item);
            steps.push_back(std::move(s));
        };
        auto withoutRefused = [](auto items) {
            std::erase_if(items, [](const auto& i) { return i.refused; });
            return items;
        };
        step(kUsers, before.registry.users(), after.registry.users(), kvreg::userStanza);
        step(kGroups, before.registry.groups(), after.registry.groups(), kvreg::groupStanza);
        step(kActionGroups, before.actionGroups, after.actionGroups, PolicyStore::actionGroupStanza);
        step(kAcls, withoutRefused(before.acls), withoutRefused(after.acls), PolicyStore::aclStanza);
        step(kRules, before.rules, after.rules, PolicyStore::ruleStanza);
        step(kPops, withoutRefused(before.pops), withoutRefused(after.pops), PolicyStore::popStanza);

        for (const Step& s : steps) {
            for (const auto& [name, text] : s.now) {
                const auto was = s.was.find(name);
                // Unchanged items cost no write, so the directory replicates only what the edit
                // touched.
                if (was != s.was.end() && was->second == text) continue;
                const std::vector<LdapChange> attrs = stanzaAttributes(*s.kind, s.stanzas.at(name));
                if (!put(dnOf(*s.kind, name), s.kind->objectClass, "kvName", name, attrs, was != s.was.end(), error))
                    return false;
            }
        }
        // The settings are one attribute and are replaced as a whole. A plain modify is enough
        // because create() has made the registry entry.
        if (kvreg::formatSettings(before.registry.settings()) != kvreg::formatSettings(after.registry.settings())) {
            const unsigned long st = directory_.modify(
                registryDn(), {{LdapChange::Replace, "kvRegistrySettings", {kvreg::formatSettings(after.registry.settings())}}});
            if (st != 0) return failed(st, "cannot write " + registryDn(), error);
        }
        // A refused object stands in the store with a closed ACL and POP
        // of its own, which are no entries: it is never written.
        auto closedObjects = [](const PolicyStore& s) {
            auto records = objectRecords(s);
            std::erase_if(records, [](const auto& r) { return refusedObject(r.second); });
            return records;
        };
        const auto objectsBefore = closedObjects(before), objectsAfter = closedObjects(after);
        // Follows the ACLs and POPs, which now exist in the directory, so an object's entry does
        // not name one that is still to be written.
        for (const auto& [name, record] : objectsAfter) {
            const auto was = objectsBefore.find(name);
            if (was != objectsBefore.end() && was->second == record) continue;
            if (!put(objectDn(name), "kvProtectedObject", "kvObjectName", name, objectAttributes(record),
                     was != objectsBefore.end(), error))
                return false;
        }
        // A record is gone when the object is neither declared nor attached to anything. This runs
        // before the ACLs and POPs are removed, so no entry is left naming one that has just gone.
        // An entry that is missing already is taken as removed.
        for (const auto& [name, record] : objectsBefore) {
            if (objectsAfter.count(name) != 0) continue;
            const unsigned long st = directory_.remove(objectDn(name));
            if (st != 0 && st != LDAP_NO_SUCH_OBJECT) return failed(st, "cannot remove " + objectDn(name), error);
        }
        // From POPs back to users: what refers to others goes before what it refers to.
        for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
            for (const auto& [name, text] : s->was) {
                if (s->now.count(name) != 0) continue;
                const unsigned long st = directory_.remove(dnOf(*s->kind, name));
                if (st != 0 && st != LDAP_NO_SUCH_OBJECT)
                    return failed(st, "cannot remove " + dnOf(*s->kind, name), error);
            }
        }
        return true;
    }

    // An edit never writes an object it could not read. One that would
    // change or remove such an object fails, naming its entry, before
    // anything is written: leaving the entry as it was while the edit
    // reports success would lose the edit unsaid.
    template <typename Item, typename StanzaOf>
    bool touchesRefused(const Kind& kind, const std::vector<Item>& itemsBefore, const std::vector<Item>& itemsAfter,
                        StanzaOf stanzaOf, std::string& error) const {
        for (const Item& was : itemsBefore) {
            // The stand-ins of objects that name a missing ACL are no entries.
            if (!was.refused || was.name.rfind("(refused) ", 0) == 0) continue;
            const auto now = std::find_if(itemsAfter.begin(), itemsAfter.end(),
                                          [&](const Item& i) { return i.name == was.name; });
            // The item is still there and formats to the same text, so the edit left it alone. A
            // changed or missing item falls through to the error.
            if (now != itemsAfter.end() &&
                kvreg::formatStanzas({stanzaOf(*now)}) == kvreg::formatStanzas({stanzaOf(was)}))
                continue;
            error = refusedEntry(dnOf(kind, was.name));
            return true;
        }
        return false;
    }

    // The same for an object entry that was refused: an edit that would
    // attach to it or detach from it (its real ACL and POP are not known)
    // fails, naming it.
    bool touchesRefusedObject(const PolicyStore& before, const PolicyStore& after, std::string& error) const {
        // Whole records are compared, so a change of type or description on a refused object stops
        // the edit just as a new attachment does.
        const auto recordsBefore = objectRecords(before), recordsAfter = objectRecords(after);
        for (const auto& [name, record] : recordsBefore) {
            if (!refusedObject(record)) continue;
            const auto now = recordsAfter.find(name);
            if (now != recordsAfter.end() && now->second == record) continue;
            error = refusedEntry(objectDn(name));
            return true;
        }
        return false;
    }

    // Replaces an entry's attributes, or adds the entry when it is not
    // there (yet: another edit may have removed it meanwhile).
    bool put(const std::string& dn, const char* objectClass, const char* rdnAttribute, const std::string& name,
             const std::vector<LdapChange>& attrs, bool existed, std::string& error) {
        // An object that is new to the edit skips the modify and is added directly.
        unsigned long st = existed ? directory_.modify(dn, attrs) : LDAP_NO_SUCH_OBJECT;
        if (st == LDAP_NO_SUCH_OBJECT) {
            std::vector<LdapChange> add{{LdapChange::Add, "objectClass", {objectClass}},
                                        {LdapChange::Add, rdnAttribute, {name}}};
            for (const auto& a : attrs)
                if (!a.values.empty()) add.push_back({LdapChange::Add, a.attribute, a.values});
            st = directory_.add(dn, add);
            // Another writer made the entry after the edit's starting state was read. Modifying it
            // now gives it the same attributes as the add would have, so the later of the two
            // writers decides.
            if (st == LDAP_ALREADY_EXISTS) st = directory_.modify(dn, attrs);
        }
        return st == 0 || failed(st, "cannot write " + dn, error);
    }

    // Reads the number and writes it back increased by one, "7" becoming "8". A missing value, or
    // one that is no number, counts as 0 and gives 1. The follower reacts to the entry being
    // changed and does not look at the number.
    bool bumpGeneration(std::string& error) {
        std::vector<LdapEntry> found;
        unsigned long st = directory_.search(generationDn(), 0, "(objectClass=*)", {"kvGeneration"}, found);
        if (st != 0) return failed(st, "cannot read " + generationDn(), error);
        const std::string* value = found.empty() ? nullptr : firstValue(found.front(), "kvGeneration");
        const unsigned long long next = (value != nullptr ? std::strtoull(value->c_str(), nullptr, 10) : 0) + 1;
        st = directory_.modify(generationDn(), {{LdapChange::Replace, "kvGeneration", {std::to_string(next)}}});
        return st == 0 || failed(st, "cannot write " + generationDn(), error);
    }

    // The kept snapshot: every entry, written (0600, by rename) when what
    // the directory holds changed since the last one.
    void keep(const EntryMap& entries) {
        // An empty name means that no snapshot is configured.
        if (snapshotFile_.empty()) return;
        // Built without the time, which goes into the file's header only. Otherwise each load
        // would give a different text and rewrite the file for nothing. The map is ordered by DN,
        // so the same entries give the same body.
        std::string body;
        for (const auto& [dn, e] : entries) {
            body += "dn: " + escapeLine(e.dn) + "\n";
            for (const auto& [a, values] : e.attributes)
                for (const auto& v : values) body += escapeLine(a) + ": " + escapeLine(v) + "\n";
            body += "\n";
        }
        // A lock of its own, so the follower can go on replacing the cache while the file is being
        // written.
        std::lock_guard lock(keptMutex_);
        if (body == keptBody_) return;
        const std::string text = "# kept policy snapshot\ntaken: " + std::to_string(std::time(nullptr)) + "\n\n" + body;
        std::string why;
        if (!kvreg::writeFileAtomically(absolute(snapshotFile_), text, 0600, why)) {
            report(kv_azn_report_snapshot_not_kept, "", why);
            return;
        }
        // Remembered only after the file was written; after a failure the next call tries again
        // even if the entries are the same.
        keptBody_ = body;
    }

    // The kept snapshot a start read: its file, when it was taken and how
    // long ago, in seconds.
    struct KeptSnapshot {
        std::string path;
        std::time_t taken = 0;
        long age = 0;
    };

    // Reads what keep() wrote. The header forms a block without a DN, each further block is an
    // entry, and blank lines separate them. It fails when the file is missing or holds no entry,
    // so an empty store is never served from it.
    bool readKept(EntryMap& entries, KeptSnapshot& kept, std::string& message) {
        const std::string path = absolute(snapshotFile_);
        std::ifstream in(path);
        if (!in) {
            message = "no kept snapshot in " + path;
            return false;
        }
        std::string line;
        std::time_t taken = 0;
        LdapEntry current;
        auto flush = [&] {
            // The header block has no DN and is dropped here. The entry is reset afterwards in
            // either case, so nothing runs over into the next block.
            if (!current.dn.empty()) entries[lowerText(current.dn)] = std::move(current);
            current = LdapEntry{};
        };
        while (std::getline(in, line)) {
            if (line.empty()) {
                flush();
                continue;
            }
            if (line[0] == '#') continue;
            // The first ": " divides the line, so a value may contain more of them.
            const size_t colon = line.find(": ");
            if (colon == std::string::npos) continue;
            const std::string key = unescapeLine(line.substr(0, colon)), value = unescapeLine(line.substr(colon + 2));
            // Taken for the time only before a DN was seen; within an entry the same word would be
            // an ordinary attribute.
            if (key == "taken" && current.dn.empty()) taken = static_cast<std::time_t>(std::atoll(value.c_str()));
            else if (key == "dn") current.dn = value;
            else if (!current.attributes.empty() && current.attributes.back().first == key)
                current.attributes.back().second.push_back(value);
            else current.attributes.emplace_back(key, std::vector<std::string>{value});
        }
        // For a last entry that no blank line follows.
        flush();
        if (entries.empty()) {
            message = "the kept snapshot " + path + " holds nothing";
            return false;
        }
        kept.path = path;
        kept.taken = taken;
        kept.age = static_cast<long>(std::time(nullptr) - taken);
        return true;
    }

    kvreg::LdapSettings settings_;
    std::string snapshotFile_;
    std::string home_;
    std::string configFile_;
    kvreg::LdapDirectory directory_;
    // Off unless open() turns it on for a serving process.
    bool allowKept_ = false;
    std::atomic<bool> fromKept_{false};
    // Guards cache_ and cacheLive_, which the follower's thread writes and load() reads.
    std::mutex mutex_;
    EntryMap cache_;
    // Kept apart from the map, so that a followed directory with no entries is not confused with
    // one that nobody follows.
    bool cacheLive_ = false;
    // Guards keptBody_ and lets one writer at a time at the snapshot file.
    std::mutex keptMutex_;
    std::string keptBody_;
    // Mutable because failed(), a const method, sets it; atomic because calls on several threads
    // can fail at once.
    mutable std::atomic<bool> unreachable_{false};
};

Follower::Follower(DirectorySource& source, std::function<void()> changed)
    : source_(source), changed_(std::move(changed)), thread_([this] { run(); }) {}

Follower::~Follower() {
    stop_ = true;
    wake_.notify_all();
    // The thread uses the members of this object, so it must have ended before they are destroyed.
    // Only then is the cache dropped, as a running thread could fill it again.
    thread_.join();
    source_.dropCache();
}

void Follower::run() {
    // A connection of its own: the search holds it for as long as it runs.
    kvreg::LdapSettings settings = source_.settings();
    // The copy of the settings is changed here; the source's own connections keep their limit.
    settings.maxConnections = 1;
    kvreg::LdapDirectory directory(settings, source_.homeDirectory());
    // In lower case, to be compared with the DNs of changes, which are lowered as they come in.
    const std::string generation = lowerText(source_.generationDn());
    // Said once when the directory goes away and once when it is back.
    bool away = source_.startedFromKept();
    // Doubles after each failed round up to the limit: 250, 500, 1000, 2000, 4000, then 8000 ms.
    std::chrono::milliseconds backoff(250);
    while (!stop_.load()) {
        unsigned long status = 0;
        kvreg::LdapDirectory::Lease lease = directory.lease(status);
        unsigned long ended = status;
        if (lease) {
            // Both maps start empty with every connection and are filled by the new search, so an
            // entry deleted while no search ran cannot linger. The UUID map is needed because a
            // change may identify its entry by UUID alone.
            std::map<std::string, std::string> uuidToDn;
            EntryMap entries;
            // False until the first full set of entries has arrived. Publishing before that would
            // show a store with objects missing.
            bool live = false;
            // Edits other than the generation's (another tool's, or the
            // first half of an edit) are taken after a short quiet spell.
            auto pending = std::chrono::steady_clock::time_point::max();
            const auto settle = [&] {
                // The largest time point stands for "nothing pending".
                if (!live || pending == std::chrono::steady_clock::time_point::max()) return;
                if (std::chrono::steady_clock::now() < pending) return;
                // Cleared before the publication, so that one quiet spell leads to one reload.
                pending = std::chrono::steady_clock::time_point::max();
                source_.setCache(entries);
                changed_();
            };
            ended = ContentSync::run(
                lease.get(), settings.suffix, stop_,
                [&](const SyncChange& change) {
                    std::string dn = lowerText(change.entry.dn);
                    if (change.kind == SyncChange::kDelete) {
                        const auto it = uuidToDn.find(change.uuid);
                        // The known DN is preferred, as a deletion need not carry one. The DN from
                        // the change is used only when the UUID is unknown.
                        if (it != uuidToDn.end()) dn = it->second;
                        entries.erase(dn);
                        uuidToDn.erase(change.uuid);
                    } else if (change.kind == SyncChange::kPresent) {
                        // Says only that an entry still stands unchanged; there is nothing to take
                        // over.
                        return;
                    } else {
                        // A renamed entry keeps its UUID: drop its old name.
                        const auto it = uuidToDn.find(change.uuid);
                        if (it != uuidToDn.end() && it->second != dn) entries.erase(it->second);
                        uuidToDn[change.uuid] = dn;
                        entries[dn] = change.entry;
                    }
                    // During the first transfer changes are only collected; the callback for its
                    // end publishes them in one go.
                    if (!live) return;
                    if (dn == generation) {
                        // The generation is written last in an edit, so the edit's other entries
                        // are in by now. They are published at once, and the pending reload is
                        // cancelled because this one covers it.
                        pending = std::chrono::steady_clock::time_point::max();
                        source_.setCache(entries);
                        changed_();
                    } else {
                        // Each change moves the deadline on. Changes at 0 and 500 ms lead to one
                        // reload at 1200 ms at the earliest, so a series of writes is taken
                        // together.
                        pending = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
                    }
                },
                [&] {
                    live = true;
                    // Reset only when a full set of entries has arrived. A server that accepts
                    // connections but breaks off early is therefore still asked at growing
                    // intervals.
                    backoff = std::chrono::milliseconds(250);
                    if (away) {
                        report(kv_azn_report_directory_answers, lease.server(), "");
                        away = false;
                    }
                    // Whatever changed while no search ran.
                    source_.setCache(entries);
                    changed_();
                },
                settle);
            lease.broken();
        }
        // Nothing updates the entries from here on, so load() must not answer from them.
        source_.dropCache();
        // Checked before the report, so that an orderly stop is not announced as a directory out
        // of reach.
        if (stop_.load()) break;
        if (!away) {
            report(kv_azn_report_directory_unreachable, "", "", "", static_cast<long>(ended));
            away = true;
        }
        std::unique_lock lock(mutex_);
        // The condition is checked again on each wake-up, so a spurious one does not shorten the
        // pause.
        wake_.wait_for(lock, backoff, [&] { return stop_.load(); });
        backoff = std::min(backoff * 2, std::chrono::milliseconds(8000));
    }
}

// "ldap://host:port/SUFFIX" (one or more, blank- or comma-separated): the
// servers and the suffix; the other settings come as options.
bool parseLocation(const std::string& location, kvreg::LdapSettings& settings, std::string& error) {
    // A DN holds commas too: split only before a scheme.
    std::vector<std::string> urls;
    // With A and B as URLs, "A/o=x,c=y,B" splits only at the second comma, because the first is
    // not followed by a scheme. The search starts one past the current URL's beginning, and the
    // separator is skipped when moving on.
    size_t at = 0;
    while (at < location.size()) {
        size_t next = std::string::npos;
        for (const char* scheme : {" ldap://", " ldaps://", ",ldap://", ",ldaps://"}) {
            const size_t found = location.find(scheme, at + 1);
            if (found != std::string::npos && found < next) next = found;
        }
        urls.push_back(location.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? location.size() : next + 1;
    }
    for (const std::string& url : urls) {
        const size_t scheme = url.find("://");
        if (scheme == std::string::npos) continue;
        // Starts behind "://", so the slash found is the one that ends the host and port. Without
        // one the whole URL is the server and brings no suffix.
        const size_t slash = url.find('/', scheme + 3);
        settings.uris.push_back(url.substr(0, slash));
        if (slash != std::string::npos && slash + 1 < url.size()) {
            std::string dn;
            const std::string coded = url.substr(slash + 1);
            for (size_t i = 0; i < coded.size(); ++i) {
                // Undoes the URL's percent coding, so "%2C" becomes a comma. A percent sign with
                // fewer than two characters after it is kept as it is.
                if (coded[i] == '%' && i + 2 < coded.size()) {
                    dn += static_cast<char>(std::strtol(coded.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    dn += coded[i];
                }
            }
            // The first URL that has a suffix decides; those of later URLs are ignored, as all
            // servers are taken to hold the same store.
            if (settings.suffix.empty()) settings.suffix = dn;
        }
    }
    if (settings.uris.empty()) {
        error = "no directory server in '" + location + "'";
        return false;
    }
    return true;
}

// A request without a location is claimed too if it brings a configuration. Whether that
// configuration names a server is found out only in open(), which fails with a message if it does
// not.
bool claims(const SourceRequest& request) {
    const std::string& l = request.location;
    return l.rfind("ldap://", 0) == 0 || l.rfind("ldaps://", 0) == 0 ||
           (l.empty() && request.config != nullptr);
}

// Gathers the settings from the location, the configuration's stanza and the options, and checks
// the result as a whole, so the servers can come from one and the suffix from another. Returns
// null with error set on failure. Nothing is sent to the directory here.
std::unique_ptr<PolicySource> open(const SourceRequest& request, std::string& error) {
    kvreg::LdapSettings settings;
    std::string snapshotFile;
    std::string home = ".";
    if (!request.configFile.empty()) {
        const size_t slash = request.configFile.rfind('/');
        // "/a/b.conf" gives "/a", a bare "b.conf" gives ".", and "/b.conf" gives "/", for which
        // the slash itself has to be kept.
        home = slash == std::string::npos ? "." : request.configFile.substr(0, slash == 0 ? 1 : slash);
    }
    // The directory's stanza: the [ldap] keys of the registry's settings,
    // and the kept snapshot's file.
    Stanza stanza{kStanza, 0, {}};
    // Stanzas of the same name are joined, and the options are appended after them.
    if (request.config != nullptr) {
        for (const auto& s : request.config->stanzas)
            if (s.name == kStanza) stanza.entries.insert(stanza.entries.end(), s.entries.begin(), s.entries.end());
    }
    for (const auto& [key, value] : request.options) stanza.entries.push_back({key, value, 0});
    // The snapshot file is this source's own key, so it is taken out before the stanza goes to the
    // parser of the LDAP settings. The last value found wins, which lets an option override the
    // configuration.
    std::erase_if(stanza.entries, [&](const kvreg::StanzaEntry& e) {
        if (e.key != "snapshot-file") return false;
        snapshotFile = e.value;
        return true;
    });
    if (!request.location.empty() && !parseLocation(request.location, settings, error)) return nullptr;
    kvreg::LoadError failure;
    if (!kvreg::parseLdapSettings(stanza, settings, request.configFile.empty() ? "policyctl" : request.configFile,
                                  failure)) {
        error = failure.text();
        return nullptr;
    }
    // Asked only now, since the servers may have come from the location or from the stanza.
    if (settings.uris.empty()) {
        error = (request.configFile.empty() ? std::string("the directory") : request.configFile) + ": [" + kStanza +
                "] names no uri";
        return nullptr;
    }
    if (settings.suffix.empty()) {
        error = "the policy directory needs a suffix (the DN in the URL, or suffix in [" + std::string(kStanza) + "])";
        return nullptr;
    }
    // Resolved against the configuration's directory, so that the files are found whatever the
    // working directory is. The snapshot's path is resolved later, by absolute().
    if (!settings.bindPasswordFile.empty() && settings.bindPasswordFile.front() != '/')
        settings.bindPasswordFile = home + "/" + settings.bindPasswordFile;
    if (!settings.caFile.empty() && settings.caFile.front() != '/') settings.caFile = home + "/" + settings.caFile;
    auto source = std::make_unique<DirectorySource>(std::move(settings), snapshotFile, home, request.configFile);
    // Only a serving process may fall back on the kept snapshot. An edit works by comparing with
    // the state it read, and an old copy would give it the wrong differences to write.
    source->allowKeptSnapshot(request.serving);
    return source;
}

// Its initialiser runs while the program's static objects are set up and enters this kind in the
// list of sources. The value itself only gives the call a place to stand.
const bool registered = [] {
    registerSourceKind({"directory", claims, open});
    return true;
}();

}  // namespace
}  // namespace kvazn
