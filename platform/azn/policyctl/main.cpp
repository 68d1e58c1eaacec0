// policyctl: creates and edits the local policy store, checks decisions
// against it, and makes and reads exported credentials.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "account_commands.h"
#include "azn.h"
#include "exported_creds.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

using namespace kvazn;

namespace {

const char* kUsage =
    "usage: policyctl --store DIR [--key FILE] COMMAND ...\n"
    "  create --admin NAME --password-file FILE\n"
    "  user add NAME [--password-file FILE] [--dn DN] [--description TEXT]\n"
    "  user remove NAME\n"
    "  user policy NAME POLICY VALUE\n"
    "  group add NAME [--dn DN] [--description TEXT]\n"
    "  group remove NAME\n"
    "  group member GROUP USER\n"
    "  acl create NAME [--description TEXT]\n"
    "  acl set NAME user USER PERMS | group GROUP PERMS | any-other PERMS | unauthenticated PERMS\n"
    "  acl attach OBJECT ACL\n"
    "  pop create NAME [--qop LEVEL] [--auth-level N] [--tod SPEC] [--warning] [--reauth-window SECONDS]\n"
    "                  [--attribute NAME=VALUE]... [--rule RULE] [--authzn-service NAME] [--description TEXT]\n"
    "  pop attach OBJECT POP\n"
    "  rule create NAME [--require CONTAINER]... [--match NAME=VALUE]... [--reason TEXT]\n"
    "  object create OBJECT TYPE [DESCRIPTION]\n"
    "  check USER|unauthenticated OBJECT PERMS [--level N] [--auth-time EPOCH] [--context NAME=VALUE]...\n"
    "  cred export USER [--level N]\n"
    "  cred import TEXT|-\n"
    "  key export FILE\n"
    "  key import FILE\n";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

class Args {
public:
    Args(std::vector<std::string> words) : words_(std::move(words)) {}
    bool empty() const { return at_ >= words_.size(); }
    std::string next(const char* what) {
        if (empty()) fail(std::string("missing ") + what);
        return words_[at_++];
    }
    // Options of the form "--name value" or "--flag" among the rest.
    std::vector<std::string> rest() {
        std::vector<std::string> out(words_.begin() + static_cast<long>(at_), words_.end());
        at_ = words_.size();
        return out;
    }

private:
    std::vector<std::string> words_;
    size_t at_ = 0;
};

struct Options {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> positional;
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : values)
            if (n == name) out.push_back(v);
        return out;
    }
    std::string one(const std::string& name, const std::string& fallback = "") const {
        auto list = all(name);
        return list.empty() ? fallback : list.back();
    }
    bool has(const std::string& name) const { return !all(name).empty(); }
};

Options parseOptions(const std::vector<std::string>& words, const std::vector<std::string>& flags) {
    Options options;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.rfind("--", 0) == 0 && w.size() > 2) {
            std::string name = w.substr(2);
            bool flag = false;
            for (const auto& f : flags) flag = flag || f == name;
            if (flag) {
                options.values.emplace_back(name, "yes");
            } else {
                if (i + 1 >= words.size()) fail("option " + w + " needs a value");
                options.values.emplace_back(name, words[++i]);
            }
        } else {
            options.positional.push_back(w);
        }
    }
    return options;
}

std::string readPasswordFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read the password file " + path);
    std::string password;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) fail("the password file " + path + " holds an empty password");
    return password;
}

PolicyStore loadStore(const std::string& dir) {
    PolicyStore store;
    kvreg::LoadError error;
    if (!store.load(dir, error)) fail(error.text());
    return store;
}

void saveStore(const PolicyStore& store, const std::string& dir) {
    std::string error;
    if (!store.save(dir, error)) fail(error);
}

void checkObject(const std::string& object) {
    if (!validObjectName(object))
        fail("invalid object name '" + object + "' (it must start with \"/\", without \"//\" or control characters)");
}

void setAclEntry(Acl& acl, AclEntry entry) {
    for (auto& have : acl.entries) {
        if (have.kind == entry.kind && have.name == entry.name) {
            have.permissions = entry.permissions;
            return;
        }
    }
    acl.entries.push_back(std::move(entry));
}

Acl& findAcl(PolicyStore& store, const std::string& name) {
    for (auto& a : store.acls)
        if (a.name == name) return a;
    fail("unknown ACL '" + name + "'");
}

void createDefaultStore(const std::string& dir, const std::string& keyFile, const Options& options) {
    std::string admin = options.one("admin");
    if (admin.empty()) fail("create needs --admin NAME");
    if (!options.has("password-file")) fail("create needs --password-file FILE (there is no built-in password)");
    std::string password = readPasswordFile(options.one("password-file"));
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) fail("cannot create " + dir + ": " + std::strerror(errno));
    struct stat st {};
    if (::stat((dir + "/users.conf").c_str(), &st) == 0) fail("a store exists already in " + dir);

    PolicyStore store;
    std::string error;
    kvreg::User user;
    user.name = admin;
    user.description = "Administrator";
    user.passwordHash = kvreg::hashPassword(password);
    if (!store.registry.addUser(user, error)) fail(error);
    struct GroupDef {
        const char* name;
        const char* description;
    };
    static const GroupDef groups[] = {
        {"yt-admin", "Administrators of the policy"},
        {"ytacld-servers", "Policy servers"},
        {"securitygroup", "Security group"},
        {"vortane-servers", "Reverse proxy servers"},
        {"torvaxd-servers", "Authorization servers"},
        {"su-admins",
         "USE WITH CAUTION - Members of this group can impersonate other users via the Switch User operation."},
        {"su-excluded", "Members of this group cannot be impersonated using the Switch User operation."}};
    for (const auto& g : groups) {
        kvreg::Group group;
        group.name = g.name;
        group.description = g.description;
        group.registryId = std::string("cn=") + g.name + ",cn=SecurityGroups,secAuthority=Default";
        if (!store.registry.addGroup(group, error)) fail(error);
    }
    if (!store.registry.addMember("yt-admin", admin, error) || !store.registry.addMember("securitygroup", admin, error))
        fail(error);

    Acl root{"default-root", "Default Root ACL", {}, {}};
    root.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvaBRl"}, {AclEntry::kAnyOther, "", "T"},
                    {AclEntry::kUnauthenticated, "", "T"}};
    Acl management{"default-management", "Default Management ACL", {}, {}};
    management.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvaBRlsW"},
                          {AclEntry::kGroup, "ytacld-servers", "Tgs"}};
    Acl vortane{"default-vortane", "Default Vortane ACL", {}, {}};
    vortane.entries = {{AclEntry::kGroup, "yt-admin", "TcmdbvarxlsBR"},
                       {AclEntry::kGroup, "vortane-servers", "Tgmdbrxls"},
                       {AclEntry::kUser, admin, "TcmdbBRvarxls"},
                       {AclEntry::kAnyOther, "", "rTx"},
                       {AclEntry::kUnauthenticated, "", "T"}};
    store.acls = {root, management, vortane};
    store.objects = {{"/Management", 10, "Management Objectspace"}, {"/Vortane", 10, "Vortane Objectspace"}};
    store.aclAttach = {{"/", "default-root"}, {"/Management", "default-management"}, {"/Vortane", "default-vortane"}};
    saveStore(store, dir);
    if (!createPacKey(keyFile, error)) fail(error);
    std::cout << "created the policy store in " << dir << " with administrator " << admin << "\n";
}

std::string hexStatus(azn_status_t status) {
    char text[96];
    std::snprintf(text, sizeof text, "status=0x%lx major=%u minor=0x%x", status, azn_error_major(status),
                  azn_error_minor(status));
    return text;
}

// Initialises the runtime over the store for checks and credentials.
void startRuntime(const std::string& dir, const std::string& keyFile) {
    // The key file may live outside the store: a small configuration names both.
    char path[] = "/tmp/policyctl-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) fail("cannot create a temporary file");
    std::string config = "[aznapi-configuration]\ndb-file = " + dir + "\ncredential-key-file = " + keyFile + "\n";
    bool written = ::write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
    ::close(fd);
    azn_attrlist_h_t init = 0, info = 0;
    azn_attrlist_create(&init);
    azn_attrlist_add_entry(init, azn_init_cfg_file, path);
    for (const char* name : {azn_perminfo_qop, azn_perminfo_qop_ulong, azn_perminfo_fail_reason,
                             azn_perminfo_stepup_level, azn_perminfo_pop_ext_attrs, "reauth"})
        azn_attrlist_add_entry(init, azn_init_set_perminfo_attrs, name);
    azn_status_t st = written ? azn_initialize(init, &info) : azn_util_errcode(AZN_S_FAILURE, 0);
    ::unlink(path);
    std::string detail;
    azn_string_t text = nullptr;
    if (st != 0 && azn_attrlist_get_entry_string_value(info, "azn_init_error", 0, &text) == 0) {
        detail = text;
        azn_release_string(&text);
    }
    azn_attrlist_delete(&init);
    if (info != 0) azn_attrlist_delete(&info);
    if (st != 0) fail("cannot start the authorization runtime: " + (detail.empty() ? hexStatus(st) : detail));
}

azn_creds_h_t makeCredential(const std::string& user) {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    azn_authdefault2_t record{};
    std::string name = user;
    record.user = name.data();
    azn_buffer_desc identity{sizeof record, &record};
    const bool unauth = user == "unauthenticated";
    azn_status_t st = azn_id_get_creds2(nullptr, unauth ? YT_UNAUTH : nullptr, &identity, creds);
    if (st != 0) {
        azn_creds_delete(&creds);
        fail("no credential for '" + user + "': " + hexStatus(st));
    }
    return creds;
}

void printList(azn_attrlist_h_t list, const char* indent) {
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0) return;
    for (azn_string_t* n = names; *n != nullptr; ++n) {
        unsigned count = 0;
        azn_attrlist_name_get_num(list, *n, &count);
        for (unsigned i = 0; i < count; ++i) {
            azn_string_t text = nullptr;
            unsigned long number = 0;
            if (azn_attrlist_get_entry_string_value(list, *n, i, &text) == 0) {
                std::cout << indent << *n << " = " << text << "\n";
                azn_release_string(&text);
            } else if (azn_attrlist_get_entry_ulong_value(list, *n, i, &number) == 0) {
                char hex[32];
                std::snprintf(hex, sizeof hex, "%lu (0x%lx)", number, number);
                std::cout << indent << *n << " = " << hex << "\n";
            }
        }
    }
    azn_release_strings(&names);
}

int check(const std::string& dir, const std::string& keyFile, Args& args) {
    std::string user = args.next("user");
    std::string object = args.next("object");
    std::string perms = args.next("permissions");
    Options options = parseOptions(args.rest(), {});
    startRuntime(dir, keyFile);
    azn_creds_h_t creds = makeCredential(user);
    if (options.has("level")) azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", options.one("level").c_str());
    if (options.has("auth-time"))
        azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_TIME", options.one("auth-time").c_str());
    azn_attrlist_h_t context = 0, perminfo = 0;
    azn_attrlist_create(&context);
    for (const auto& item : options.all("context")) {
        size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) fail("a context item is written NAME=VALUE");
        azn_attrlist_add_entry(context, item.substr(0, eq).c_str(), item.substr(eq + 1).c_str());
    }
    azn_attrlist_create(&perminfo);
    int permission = AZN_C_NOT_PERMITTED;
    azn_status_t st = azn_decision_access_allowed_ext(creds, object.c_str(), perms.c_str(), context, &permission, &perminfo);
    std::cout << (st == 0 && permission == AZN_C_PERMITTED ? "permitted" : "denied") << " " << hexStatus(st) << "\n";
    printList(perminfo, "  ");
    azn_attrlist_delete(&perminfo);
    azn_attrlist_delete(&context);
    azn_creds_delete(&creds);
    azn_shutdown();
    return st == 0 && permission == AZN_C_PERMITTED ? 0 : 1;
}

int credCommand(const std::string& dir, const std::string& keyFile, Args& args) {
    std::string what = args.next("cred export or import");
    if (what == "export") {
        std::string user = args.next("user");
        Options options = parseOptions(args.rest(), {});
        startRuntime(dir, keyFile);
        azn_creds_h_t creds = makeCredential(user);
        if (options.has("level"))
            azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", options.one("level").c_str());
        azn_buffer_t pac = nullptr;
        azn_status_t st = azn_creds_get_pac(creds, nullptr, &pac);
        azn_creds_delete(&creds);
        if (st != 0) {
            azn_shutdown();
            fail("cannot export the credential: " + hexStatus(st));
        }
        std::cout << std::string(static_cast<const char*>(pac->value), pac->length) << "\n";
        azn_release_buffer(&pac);
        azn_shutdown();
        return 0;
    }
    if (what == "import") {
        std::string text = args.next("exported credential");
        if (text == "-") std::getline(std::cin, text);
        startRuntime(dir, keyFile);
        azn_buffer_desc pac{text.size(), text.data()};
        azn_creds_h_t creds = 0;
        azn_status_t st = azn_pac_get_creds(&pac, nullptr, &creds);
        if (st != 0) {
            azn_string_t reason = nullptr;
            azn_error_get_string(st, &reason);
            std::string message = std::string("refused: ") + reason + " (" + hexStatus(st) + ")";
            azn_release_string(&reason);
            azn_shutdown();
            std::cerr << "policyctl: " << message << "\n";
            return 1;
        }
        azn_attrlist_h_t list = 0;
        azn_creds_get_attrlist_for_subject(creds, 0, &list);
        std::cout << "credential\n";
        printList(list, "  ");
        azn_attrlist_delete(&list);
        azn_creds_delete(&creds);
        azn_shutdown();
        return 0;
    }
    fail("unknown cred command '" + what + "'");
}

int keyCommand(const std::string& keyFile, Args& args) {
    std::string what = args.next("key export or import");
    std::string file = args.next("file");
    Bytes key;
    std::string error;
    std::string from = what == "export" ? keyFile : file;
    std::string to = what == "export" ? file : keyFile;
    if (what != "export" && what != "import") fail("unknown key command '" + what + "'");
    if (!readPacKey(from, key, error)) fail(error);
    std::string text;
    static const char* hex = "0123456789abcdef";
    for (unsigned char b : key) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += "\n";
    if (!kvreg::writeFileAtomically(to, text, 0600, error)) fail(error);
    std::cout << (what == "export" ? "exported the credential key to " : "imported the credential key into ") << to
              << "\n";
    return 0;
}

int run(std::vector<std::string> words) {
    std::string dir, keyFile;
    size_t i = 0;
    for (; i < words.size() && words[i].rfind("--", 0) == 0; i += 2) {
        if (i + 1 >= words.size()) fail("option " + words[i] + " needs a value");
        if (words[i] == "--store") dir = words[i + 1];
        else if (words[i] == "--key") keyFile = words[i + 1];
        else fail("unknown option " + words[i]);
    }
    if (dir.empty()) fail("--store DIR is required");
    if (keyFile.empty()) keyFile = dir + "/credential.key";
    Args args(std::vector<std::string>(words.begin() + static_cast<long>(i), words.end()));
    std::string command = args.next("command");
    if (command == "create") {
        createDefaultStore(dir, keyFile, parseOptions(args.rest(), {}));
        return 0;
    }
    if (command == "check") return check(dir, keyFile, args);
    if (command == "cred") return credCommand(dir, keyFile, args);
    if (command == "key") return keyCommand(keyFile, args);
    if (policyctl::isAccountCommand(command)) return policyctl::runAccountCommand(dir, command, args.rest());

    PolicyStore store = loadStore(dir);
    std::string error;
    std::string what = args.next("sub-command");
    if (command == "user" && what == "add") {
        kvreg::User user;
        user.name = args.next("user name");
        Options options = parseOptions(args.rest(), {});
        if (options.has("password-file")) user.passwordHash = kvreg::hashPassword(readPasswordFile(options.one("password-file")));
        user.registryId = options.one("dn");
        user.description = options.one("description");
        if (!store.registry.addUser(user, error)) fail(error);
    } else if (command == "user" && what == "remove") {
        std::string name = args.next("user name");
        if (!store.registry.removeUser(name, error)) fail(error);
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const AclEntry& e) { return e.kind == AclEntry::kUser && e.name == name; });
    } else if (command == "user" && what == "policy") {
        std::string name = args.next("user name");
        kvreg::User* user = store.registry.findUser(name);
        if (user == nullptr) fail("unknown user '" + name + "'");
        std::string policy = args.next("policy name");
        user->policies.emplace_back(policy, args.next("policy value"));
    } else if (command == "group" && what == "add") {
        kvreg::Group group;
        group.name = args.next("group name");
        Options options = parseOptions(args.rest(), {});
        group.registryId = options.one("dn");
        group.description = options.one("description");
        if (!store.registry.addGroup(group, error)) fail(error);
    } else if (command == "group" && what == "remove") {
        std::string name = args.next("group name");
        if (!store.registry.removeGroup(name, error)) fail(error);
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const AclEntry& e) { return e.kind == AclEntry::kGroup && e.name == name; });
    } else if (command == "group" && what == "member") {
        std::string group = args.next("group name");
        if (!store.registry.addMember(group, args.next("user name"), error)) fail(error);
    } else if (command == "acl" && what == "create") {
        Acl acl;
        acl.name = args.next("ACL name");
        if (!kvreg::validPrincipalName(acl.name)) fail("invalid ACL name '" + acl.name + "'");
        if (store.findAcl(acl.name) != nullptr) fail("duplicate ACL '" + acl.name + "'");
        acl.description = parseOptions(args.rest(), {}).one("description");
        store.acls.push_back(std::move(acl));
    } else if (command == "acl" && what == "set") {
        Acl& acl = findAcl(store, args.next("ACL name"));
        std::string kind = args.next("entry type");
        std::string value = kind == "user" || kind == "group" ? args.next("name") + " " : "";
        value += args.next("permissions");
        AclEntry entry;
        if (!PolicyStore::parseAclEntry(kind, value, entry, error)) fail(error);
        setAclEntry(acl, std::move(entry));
    } else if (command == "acl" && what == "attach") {
        std::string object = args.next("object");
        std::string name = args.next("ACL name");
        checkObject(object);
        if (store.findAcl(name) == nullptr) fail("unknown ACL '" + name + "'");
        store.aclAttach[object] = name;
    } else if (command == "pop" && what == "create") {
        Pop pop;
        pop.name = args.next("POP name");
        if (!kvreg::validPrincipalName(pop.name)) fail("invalid POP name '" + pop.name + "'");
        if (store.findPop(pop.name) != nullptr) fail("duplicate POP '" + pop.name + "'");
        Options options = parseOptions(args.rest(), {"warning"});
        pop.description = options.one("description");
        if (options.has("qop") && !PolicyStore::parseQop(options.one("qop"), pop.qop))
            fail("bad protection level '" + options.one("qop") + "' (none, integrity or privacy)");
        if (options.has("auth-level")) {
            const std::string level = options.one("auth-level");
            if (level.empty() || level.size() > 4 || level.find_first_not_of("0123456789") != std::string::npos)
                fail("bad authentication level '" + level + "'");
            pop.authLevel = static_cast<unsigned>(std::stoul(level));
        }
        if (options.has("tod")) {
            TimeOfDay tod;
            if (!PolicyStore::parseTimeOfDay(options.one("tod"), tod, error)) fail(error);
            pop.tod = tod;
        }
        pop.warning = options.has("warning");
        if (options.has("reauth-window")) {
            const std::string window = options.one("reauth-window");
            if (window.empty() || window.size() > 8 || window.find_first_not_of("0123456789") != std::string::npos)
                fail("bad reauthentication window '" + window + "'");
            pop.reauthWindow = std::stol(window);
        }
        for (const auto& attr : options.all("attribute")) {
            size_t eq = attr.find('=');
            if (eq == 0 || eq == std::string::npos) fail("an attribute is written NAME=VALUE");
            pop.attributes.emplace_back(attr.substr(0, eq), attr.substr(eq + 1));
        }
        if (options.has("rule")) {
            if (store.findRule(options.one("rule")) == nullptr) fail("unknown rule '" + options.one("rule") + "'");
            pop.rule = options.one("rule");
        }
        pop.authznServices = options.all("authzn-service");
        store.pops.push_back(std::move(pop));
    } else if (command == "pop" && what == "attach") {
        std::string object = args.next("object");
        std::string name = args.next("POP name");
        checkObject(object);
        if (store.findPop(name) == nullptr) fail("unknown POP '" + name + "'");
        store.popAttach[object] = name;
    } else if (command == "rule" && what == "create") {
        Rule rule;
        rule.name = args.next("rule name");
        if (!kvreg::validPrincipalName(rule.name)) fail("invalid rule name '" + rule.name + "'");
        if (store.findRule(rule.name) != nullptr) fail("duplicate rule '" + rule.name + "'");
        Options options = parseOptions(args.rest(), {});
        rule.require = options.all("require");
        for (const auto& m : options.all("match")) {
            size_t eq = m.find('=');
            if (eq == 0 || eq == std::string::npos) fail("a match is written NAME=VALUE");
            rule.match.emplace_back(m.substr(0, eq), m.substr(eq + 1));
        }
        rule.reason = options.one("reason");
        store.rules.push_back(std::move(rule));
    } else if (command == "object" && what == "create") {
        ObjectInfo info;
        info.name = args.next("object");
        checkObject(info.name);
        if (store.findObject(info.name) != nullptr) fail("duplicate object '" + info.name + "'");
        std::string type = args.next("object type");
        if (type.empty() || type.size() > 5 || type.find_first_not_of("0123456789") != std::string::npos)
            fail("bad object type '" + type + "'");
        info.type = static_cast<unsigned>(std::stoul(type));
        auto rest = args.rest();
        for (const auto& w : rest) info.description += (info.description.empty() ? "" : " ") + w;
        store.objects.push_back(std::move(info));
    } else {
        fail("unknown command '" + command + " " + what + "'");
    }
    saveStore(store, dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || words[0] == "--help" || words[0] == "-h") {
        std::cerr << kUsage << policyctl::accountUsage();
        return words.empty() ? 2 : 0;
    }
    try {
        return run(std::move(words));
    } catch (const Failure& failure) {
        std::cerr << "policyctl: " << failure.message << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "policyctl: " << e.what() << "\n";
        return 2;
    }
}
