// The configuration programs' administration calls over the local policy
// store: each logs the context's user in, and an edit loads the store under
// its lock file, changes it and writes its files by atomic rename.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "kv/kv_registry.h"
#include "kv/kv_safe_path.h"
#include "policy_store.h"
#include "policy_source.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "ytadmin_internal.h"
#include "ytadmin_policy.h"
#include "zfc/ZException.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

using ytadmin_detail::fail;
using ytadmin_detail::fail_reason;
using ytadmin_detail::succeed;

constexpr const char* kAdminGroup = "yt-admin";
constexpr const char* kAznStanza = "aznapi-configuration";

bool loadStore(kvazn::PolicySource& source, kvazn::PolicyStore& store, std::string& why) {
    if (!source.exists()) {
        why = "no policy store in " + source.where();
        return false;
    }
    std::vector<kvazn::RefusedObject> refused;
    return source.load(store, refused, why);
}

bool loggedIn(const kvazn::PolicyStore& store, const ytadmin_context* context) {
    const kvreg::User* user = store.registry.findUser(context->user);
    if (user == nullptr || user->passwordHash.empty()) {
        kvreg::verifyPasswordAgainstNothing(context->password);
        return false;
    }
    return kvreg::verifyPassword(context->password, user->passwordHash) && user->accountValid && !user->inactivated;
}

bool isAdministrator(const kvazn::PolicyStore& store, const std::string& user) {
    for (const kvreg::Group* g : store.registry.groupsOf(user))
        if (g->name == kAdminGroup) return true;
    return false;
}

// Runs fn on the store of the context; with change, under the lock, by an
// administrator, and saved when fn succeeds. fn returns false with a code
// and a message.
using Edit = std::function<bool(kvazn::PolicyStore&, unsigned long&, std::string&)>;
int withStore(ytadmin_context* context, bool change, ytadmin_response** response, const Edit& fn) {
    if (!ytadmin_detail::usable(context) || context->kind != ytadmin_detail::kDomainContext || context->user == nullptr)
        return fail(response, EINVAL, "not an administrator's context");
    std::string why;
    const std::unique_ptr<kvazn::PolicySource> source = kvazn::openPolicySource(context->store, why);
    if (source == nullptr) return fail(response, EINVAL, why);
    // A store that cannot be held or read is a policy server that does not answer.
    const std::unique_ptr<kvazn::EditHold> hold = change ? source->holdForEdit(why) : nullptr;
    if (change && hold == nullptr) return fail(response, YTADMIN_STATUS_NOT_RESPONDING, why);
    kvazn::PolicyStore before;
    if (!loadStore(*source, before, why)) return fail(response, YTADMIN_STATUS_NOT_RESPONDING, why);
    kvazn::PolicyStore store = before;
    if (!loggedIn(store, context)) return fail(response, EACCES, "The administrator's login was refused.");
    if (change && !isAdministrator(store, context->user))
        return fail(response, EACCES, std::string("The user '") + context->user + "' is not an administrator.");
    unsigned long code = 0;
    if (!fn(store, code, why))
        return fail_reason(response, code,
                           code == YTADMIN_REASON_EXISTS || code == YTADMIN_STATUS_OBJSPACE_EXISTS ? YTADMIN_REASON_EXISTS
                                                                                                  : 0,
                           why);
    if (change && !source->save(before, store, why)) return fail(response, EIO, why);
    return succeed(response);
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

kvazn::Acl* findAcl(kvazn::PolicyStore& store, const std::string& name) {
    for (auto& acl : store.acls)
        if (acl.name == name) return &acl;
    return nullptr;
}

void setEntry(kvazn::Acl& acl, kvazn::AclEntry::Kind kind, const std::string& name, const std::string& perms) {
    for (auto& e : acl.entries) {
        if (e.kind == kind && e.name == name) {
            e.permissions = perms;
            return;
        }
    }
    acl.entries.push_back({kind, name, perms});
}

int setAclEntry(ytadmin_context* context, const char* aclName, kvazn::AclEntry::Kind kind, const char* name,
                const char* permissions, ytadmin_response** response) {
    const std::string acl = text(aclName), who = text(name), perms = text(permissions);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        // Primary letters and "[group]letters" parts of the store's groups.
        kvazn::PermissionSet parsed;
        if (!store.parsePermissions(perms, parsed, why)) {
            code = EINVAL;
            return false;
        }
        kvazn::Acl* found = findAcl(store, acl);
        if (found == nullptr) {
            code = ENOENT;
            why = "The ACL '" + acl + "' does not exist.";
            return false;
        }
        if (kind == kvazn::AclEntry::kUser && store.registry.findUser(who) == nullptr) {
            code = ENOENT;
            why = "The user '" + who + "' does not exist.";
            return false;
        }
        if (kind == kvazn::AclEntry::kGroup && store.registry.findGroup(who) == nullptr) {
            code = ENOENT;
            why = "The group '" + who + "' does not exist.";
            return false;
        }
        setEntry(*found, kind, who, perms);
        return true;
    });
}

bool objectOrAncestorAcl(const kvazn::PolicyStore& store, const std::string& object, std::string& acl) {
    const auto* at = kvazn::PolicyStore::governing(store.aclAttach, object);
    if (at != nullptr) acl = at->second;
    return at != nullptr;
}

std::string randomPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string out;
    while (out.size() < 32) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) return {};
        // Rejection sampling keeps every character equally likely.
        if (byte >= 256 - 256 % (sizeof alphabet - 1)) continue;
        out += alphabet[byte % (sizeof alphabet - 1)];
    }
    return out;
}

bool writeSecretFile(const std::string& path, const std::string& content) {
    // Beside the store, in the daemon's account's directory: not through a
    // link or a second name planted there.
    KvSafeFd file;
    if (kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &file) != 0) return false;
    ::fchmod(file.get(), 0600);
    const bool ok = ::write(file.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(file.release()) == 0 && ok;
}

// The group of that name, or null with ENOENT and the message saying so.
kvreg::Group* existingGroup(kvazn::PolicyStore& store, const std::string& name, unsigned long& code, std::string& why) {
    kvreg::Group* group = store.registry.findGroup(name);
    if (group == nullptr) {
        code = ENOENT;
        why = "The group '" + name + "' does not exist.";
    }
    return group;
}

}  // namespace

// A group object: both texts in one block, one ytadmin_free.
struct ytadmin_group {
    size_t idOffset;
    char text[1];
};

namespace {

ytadmin_group* newGroupObject(const std::string& dn, const std::string& id) {
    auto* g = static_cast<ytadmin_group*>(std::malloc(sizeof(ytadmin_group) + dn.size() + id.size() + 1));
    if (g == nullptr) return nullptr;
    std::memcpy(g->text, dn.c_str(), dn.size() + 1);
    g->idOffset = dn.size() + 1;
    std::memcpy(g->text + g->idOffset, id.c_str(), id.size() + 1);
    return g;
}

}  // namespace

bool ytadmin_detail::loadPolicyStore(const std::string& location, kvazn::PolicyStore& store, std::string& why) {
    const std::unique_ptr<kvazn::PolicySource> source = kvazn::openPolicySource(location, why);
    return source != nullptr && loadStore(*source, store, why);
}

int ytadmin_detail::withStore(ytadmin_context* context, bool change, ytadmin_response** response,
                              const StoreEdit& fn) {
    return ::withStore(context, change, response, fn);
}

extern "C" {

int ytadmin_context_login(ytadmin_context* context, ytadmin_response** response) {
    return withStore(context, false, response, [](kvazn::PolicyStore&, unsigned long&, std::string&) { return true; });
}

static int createObject(ytadmin_context* context, const char* nameText, int type, const char* description,
                        bool objectSpace, ytadmin_response** response) {
    const std::string name = text(nameText), desc = text(description);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (!kvazn::validObjectName(name) || name == "/") {
            code = EINVAL;
            why = "The object name '" + name + "' is not valid.";
            return false;
        }
        if (store.findObject(name) != nullptr) {
            code = objectSpace ? YTADMIN_STATUS_OBJSPACE_EXISTS : YTADMIN_REASON_EXISTS;
            why = (objectSpace ? "The object space '" : "The protected object '") + name + "' exists already.";
            return false;
        }
        store.objects.push_back({name, static_cast<unsigned>(type < 0 ? 0 : type), desc, objectSpace});
        return true;
    });
}

int ytadmin_objectspace_create(ytadmin_context* context, const char* name, int type, const char* description,
                               ytadmin_response** response) {
    return createObject(context, name, type, description, true, response);
}

int ytadmin_protobj_create(ytadmin_context* context, const char* name, int type, const char* description,
                           ytadmin_response** response) {
    return createObject(context, name, type, description, false, response);
}

int ytadmin_protobj_delete(ytadmin_context* context, const char* nameText, ytadmin_response** response) {
    const std::string name = text(nameText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        const auto before = store.objects.size();
        std::erase_if(store.objects, [&](const kvazn::ObjectInfo& o) { return o.name == name; });
        if (store.objects.size() == before) {
            code = ENOENT;
            why = "The protected object '" + name + "' does not exist.";
            return false;
        }
        store.aclAttach.erase(name);
        store.popAttach.erase(name);
        return true;
    });
}

int ytadmin_protobj_attachacl(ytadmin_context* context, const char* objectText, const char* aclText,
                              ytadmin_response** response) {
    const std::string object = text(objectText), acl = text(aclText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (!kvazn::validObjectName(object)) {
            code = EINVAL;
            why = "The object name '" + object + "' is not valid.";
            return false;
        }
        if (store.findAcl(acl) == nullptr) {
            code = ENOENT;
            why = "The ACL '" + acl + "' does not exist.";
            return false;
        }
        store.aclAttach[object] = acl;
        return true;
    });
}

int ytadmin_protobj_access(ytadmin_context* context, const char* objectText, const char* permissions, int* result,
                           ytadmin_response** response) {
    if (result != nullptr) *result = 1;
    const std::string object = text(objectText), perms = text(permissions);
    return withStore(context, false, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        kvazn::PermissionSet wanted;
        if (!store.parsePermissions(perms, wanted, why)) {
            code = EINVAL;
            return false;
        }
        std::string aclName;
        kvazn::PermissionSet granted, groupGrants, otherGrants;
        if (objectOrAncestorAcl(store, object, aclName)) {
            const kvazn::Acl* acl = store.findAcl(aclName);
            bool userEntry = false;
            bool groupEntry = false;
            const auto groups = store.registry.groupsOf(context->user);
            for (const auto& e : acl != nullptr ? acl->entries : std::vector<kvazn::AclEntry>{}) {
                kvazn::PermissionSet bits;
                std::string ignored;
                store.parsePermissions(e.permissions, bits, ignored);
                if (e.kind == kvazn::AclEntry::kUser && e.name == context->user) {
                    granted = bits;
                    userEntry = true;
                } else if (e.kind == kvazn::AclEntry::kGroup) {
                    for (const kvreg::Group* g : groups) {
                        if (g->name == e.name) {
                            groupGrants.add(bits);
                            groupEntry = true;
                        }
                    }
                } else if (e.kind == kvazn::AclEntry::kAnyOther) {
                    otherGrants = bits;
                }
            }
            if (!userEntry) granted = groupEntry ? groupGrants : otherGrants;
        }
        if (result != nullptr) *result = granted.covers(wanted) ? 0 : 1;
        return true;
    });
}

int ytadmin_acl_create(ytadmin_context* context, const char* nameText, ytadmin_response** response) {
    const std::string name = text(nameText);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (!kvreg::validPrincipalName(name)) {
            code = EINVAL;
            why = "The ACL name '" + name + "' is not valid.";
            return false;
        }
        if (store.findAcl(name) != nullptr) {
            code = YTADMIN_REASON_EXISTS;
            why = "The ACL '" + name + "' exists already.";
            return false;
        }
        kvazn::Acl acl;
        acl.name = name;
        store.acls.push_back(std::move(acl));
        return true;
    });
}

int ytadmin_acl_setdescription(ytadmin_context* context, const char* nameText, const char* description,
                               ytadmin_response** response) {
    const std::string name = text(nameText), desc = text(description);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        kvazn::Acl* acl = findAcl(store, name);
        if (acl == nullptr) {
            code = ENOENT;
            why = "The ACL '" + name + "' does not exist.";
            return false;
        }
        acl->description = desc;
        return true;
    });
}

int ytadmin_acl_setgroup(ytadmin_context* context, const char* acl, const char* group, const char* permissions,
                         ytadmin_response** response) {
    return setAclEntry(context, acl, kvazn::AclEntry::kGroup, group, permissions, response);
}
int ytadmin_acl_setuser(ytadmin_context* context, const char* acl, const char* user, const char* permissions,
                        ytadmin_response** response) {
    return setAclEntry(context, acl, kvazn::AclEntry::kUser, user, permissions, response);
}
int ytadmin_acl_setanyother(ytadmin_context* context, const char* acl, const char* permissions,
                            ytadmin_response** response) {
    return setAclEntry(context, acl, kvazn::AclEntry::kAnyOther, "", permissions, response);
}
int ytadmin_acl_setunauth(ytadmin_context* context, const char* acl, const char* permissions,
                          ytadmin_response** response) {
    return setAclEntry(context, acl, kvazn::AclEntry::kUnauthenticated, "", permissions, response);
}

int ytadmin_group_get(ytadmin_context* context, const char* nameText, ytadmin_group** group,
                      ytadmin_response** response) {
    if (group != nullptr) *group = nullptr;
    const std::string name = text(nameText);
    return withStore(context, false, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        const kvreg::Group* found = existingGroup(store, name, code, why);
        if (found == nullptr) return false;
        if (group != nullptr) {
            *group = newGroupObject(found->registryId, found->name);
            if (*group == nullptr) {
                code = ENOMEM;
                why = "no memory";
                return false;
            }
        }
        return true;
    });
}

const char* ytadmin_group_getdn(const ytadmin_group* group) { return group != nullptr ? group->text : nullptr; }

const char* ytadmin_group_getid(const ytadmin_group* group) {
    return group != nullptr ? group->text + group->idOffset : nullptr;
}

int ytadmin_group_create2(ytadmin_context* context, const char* nameText, const char* dn, const char* common_name,
                          const char* container, ytadmin_response** response) {
    (void)common_name;
    (void)container;
    const std::string name = text(nameText), registryId = text(dn);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (store.registry.findGroup(name) != nullptr) {
            code = YTADMIN_REASON_EXISTS;
            why = "The group '" + name + "' exists already.";
            return false;
        }
        kvreg::Group group;
        group.name = name;
        group.registryId = registryId;
        if (!store.registry.addGroup(group, why)) {
            code = EINVAL;
            return false;
        }
        return true;
    });
}

int ytadmin_group_setdescription(ytadmin_context* context, const char* nameText, const char* description,
                                 ytadmin_response** response) {
    const std::string name = text(nameText), desc = text(description);
    return withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        kvreg::Group* group = existingGroup(store, name, code, why);
        if (group == nullptr) return false;
        group->description = desc;
        return true;
    });
}

int ytadmin_group_removemember(ytadmin_context* context, const char* group, const char* member,
                               ytadmin_response** response) {
    return ytadmin_group_removemembers(context, group, 1, &member, response);
}

int ytadmin_cfg_configureserver4(ytadmin_context* context, const char* config_file, const char* keytab_dir,
                                 const char* server_name, const char* host, int, const char* password, int, int,
                                 int, int, int, const char*, int group_count, const char* const* groups,
                                 const char* description, ytadmin_response** response, int) {
    const std::string config = text(config_file), keytab = text(keytab_dir), server = text(server_name);
    const std::string principal = server + "/" + text(host);
    const std::string secret = text(password);
    if (config.empty() || keytab.empty() || server.empty() || secret.empty())
        return fail(response, EINVAL, "the registration needs a configuration file, key directory, name and password");
    const std::string storeLocation = ytadmin_detail::usable(context) && context->store != nullptr ? context->store : "";
    int ok = withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        kvreg::User* existing = store.registry.findUser(principal);
        if (existing != nullptr) {
            // A registration made again replaces the password.
            existing->passwordHash = kvreg::hashPassword(secret);
        } else {
            kvreg::User user;
            user.name = principal;
            user.description = text(description);
            user.passwordHash = kvreg::hashPassword(secret);
            if (!store.registry.addUser(user, why)) {
                code = EINVAL;
                return false;
            }
        }
        for (int i = 0; i < group_count && groups != nullptr; ++i) {
            kvreg::Group* group = store.registry.findGroup(text(groups[i]));
            if (group == nullptr) {
                code = ENOENT;
                why = "The group '" + text(groups[i]) + "' does not exist.";
                return false;
            }
            if (std::find(group->members.begin(), group->members.end(), principal) == group->members.end())
                group->members.push_back(principal);
        }
        return true;
    });
    if (!ok) return 0;
    std::string why;
    const std::unique_ptr<kvazn::PolicySource> source = kvazn::openPolicySource(storeLocation, why);
    if (source == nullptr) return fail(response, YTADMIN_STATUS_NOT_RESPONDING, why);
    const bool storeFiles = std::strcmp(source->kind(), "files") == 0;
    try {
        ZStanzaFileProperties_7_0_0 file;
        file.load(config);
        file.setValue(kAznStanza, "kv-user-name", principal, false);
        // The host the server is registered under, which its removal names.
        file.setValue(kAznStanza, "azn-app-host", text(host), false);
        file.setValue(kAznStanza, "kv-user-pwd", secret, true);
        const std::string db = file.getString(kAznStanza, "db-file");
        if (!storeFiles) {
            // The server reads the store where the administrator's context
            // does; its local copy is the last read it keeps, at db-file,
            // from which it starts while no directory server answers.
            const std::vector<kvreg::Stanza> selection = source->selection();
            for (const kvreg::Stanza& stanza : selection)
                for (const kvreg::StanzaEntry& e : stanza.entries) file.setValue(stanza.name, e.key, e.value, false);
            if (!db.empty() && selection.size() > 1) file.setValue(selection[1].name, "snapshot-file", db, false);
        }
        file.store(config);
        // The local copy of a stanza store is the store itself. The link is
        // made through directories reached without following a link that
        // the server's account could have planted on the way.
        if (storeFiles && !db.empty() && db.front() == '/') {
            const int error = kv_safe_symlink(source->where(), db);
            if (error != 0 && error != EEXIST)
                return fail(response, error, "cannot link " + db + " to the policy store: " + std::strerror(error));
        }
    } catch (const ZException_7_0_0&) {
        return fail(response, EIO, "cannot write the registration into " + config);
    }
    const std::string kdbPassword = randomPassword();
    if (kdbPassword.empty()) return fail(response, EIO, "no random bytes for the key database password");
    const std::string base = keytab + "/" + server;
    if (!writeSecretFile(base + ".sth", kdbPassword)) return fail(response, errno, "cannot write " + base + ".sth");
    if (tlk_keydb::write(base + ".kdb", kdbPassword, {}) != TLK_OK)
        return fail(response, EIO, "cannot write the key database " + base + ".kdb");
    return succeed(response);
}

int ytadmin_cfg_configureserver3(ytadmin_context* context, const char* config_file, const char* keytab_dir,
                                 const char* server_name, const char* host, int local, long long, int ssl, int port,
                                 int listen, int cert_days, int cert_refresh, long long, long long group_count,
                                 const char* const* groups, const char* description, ytadmin_response** response) {
    // The server's own password: nobody types it, the registration keeps it
    // protected beside the configuration file.
    std::string password = randomPassword();
    if (password.empty()) return fail(response, EIO, "no random bytes for the server's password");
    const int count = group_count < 0 || group_count > 1024 ? 0 : static_cast<int>(group_count);
    const int ok = ytadmin_cfg_configureserver4(context, config_file, keytab_dir, server_name, host, local,
                                                password.c_str(), ssl, port, listen, cert_days, cert_refresh, nullptr,
                                                count, groups, description, response, 0);
    OPENSSL_cleanse(password.data(), password.size());
    if (ok != 1) return ok;
    try {
        ZStanzaFileProperties_7_0_0 file;
        file.load(text(config_file));
        file.setValue(kAznStanza, "azn-server-name", text(server_name), false);
        file.store(text(config_file));
    } catch (const ZException_7_0_0&) {
        return fail(response, EIO, "cannot write the server's name into " + text(config_file));
    }
    return ok;
}

int ytadmin_cfg_unconfigureserver(ytadmin_context* context, const char* config_file, const char* server_name,
                                  const char* host, ytadmin_response** response) {
    const std::string config = text(config_file);
    const std::string principal = text(server_name) + "/" + text(host);
    const int ok = withStore(context, true, response, [&](kvazn::PolicyStore& store, unsigned long& code, std::string& why) {
        if (!store.registry.removeUser(principal, why)) {
            code = ENOENT;
            return false;
        }
        for (auto& acl : store.acls)
            std::erase_if(acl.entries, [&](const kvazn::AclEntry& e) {
                return e.kind == kvazn::AclEntry::kUser && e.name == principal;
            });
        return true;
    });
    if (!config.empty()) {
        try {
            ZStanzaFileProperties_7_0_0 file;
            file.load(config);
            file.setString(kAznStanza, "kv-user-pwd", "", 0);
            file.store(config);
        } catch (const ZException_7_0_0&) {
        }
    }
    return ok;
}

}  // extern "C"
