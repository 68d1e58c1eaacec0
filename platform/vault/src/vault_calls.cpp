// The vault and adapter calls over LiveVault.
#include <atomic>
#include <mutex>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>
#include <memory>

#include "kv/bexa_rescreds.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_vault_key.h"
#include "kv/vyn.h"
#include "bexa_handle_impl.h"
#include "kv/fiber/parker.h"
#include "live_vault.h"

using kvvault::LiveVault;
using kvvault::ResourceCredential;

// A binding reads the store's vault file, or, on a connection to the
// store's directory, the vault entries below the users' entries there.
struct vyn_binding_s {
    std::string domain;
    std::unique_ptr<LiveVault> vault;
    // Borrowed: closing the binding does not touch the connection, so it has to outlive the
    // binding. Null marks a binding on a vault file, and the calls below branch on that.
    kvreg::LdapConnection* ldap = nullptr;
    // Loaded by Vyn_open_sec_domain for a directory binding. A file binding leaves it unloaded,
    // because LiveVault reads the key itself.
    kvvault::VaultKey key;
    vyn_binding_s(const char* directory, const char* d)
        : domain(d != nullptr ? d : ""), vault(std::make_unique<LiveVault>(directory)) {}
    vyn_binding_s(kvreg::LdapConnection* c, const char* d) : domain(d != nullptr ? d : ""), ldap(c) {}
};

// Owns the open registry: bexa_registry_open replaces it and bexa_registry_close deletes it, so a
// copy of this pointer dies with either call.
bexa_handle_t* bexa_registry_handle = nullptr;

namespace {

// Overwrites a C string up to its terminator before freeing it. The volatile pointer keeps the
// compiler from dropping writes to memory that is about to be released. Null is accepted, which
// records without a password rely on.
void clearAndFree(char* text) {
    if (text == nullptr) return;
    volatile char* p = text;
    while (*p != '\0') *p++ = '\0';
    std::free(text);
}

// The user of a vault entry name "cn=<user>,<DN>".
std::string userOfEntry(const char* entry) {
    // "cn=ann,ou=people" gives "ann". Null or a name that does not begin with "cn=" gives an empty
    // string, which the callers answer with VYN_S_NO_ENTRY.
    if (entry == nullptr || std::strncmp(entry, "cn=", 3) != 0) return {};
    const char* start = entry + 3;
    const char* comma = std::strchr(start, ',');
    return comma == nullptr ? std::string(start) : std::string(start, comma);
}

// The credential of the vault entry for a resource (entry "cn=r:<name>")
// or a resource group ("cn=g:<name>") below it.
int directoryCredential(vyn_binding_s& b, const char* entry, const std::string& name, const std::string& resource,
                        char** user, char** password) {
    LDAP* ld = b.ldap->lease.get();
    const int timeout = b.ldap->directory->settings().timeout;
    std::vector<kvreg::LdapEntry> found;
    // Asks whether the vault entry itself exists: scope 0 is the entry alone, and "1.1" is LDAP's
    // way of requesting no attributes. Without this step a user without a vault could not be told
    // from one who lacks this resource.
    unsigned long st = kvreg::LdapDirectory::searchOn(ld, entry, 0, "(objectClass=kvVault)", {"1.1"}, found, 1, timeout);
    if (kvreg::LdapDirectory::connectionLost(st)) {
        b.ldap->lease.broken();
        return VYN_S_CONNECTION_LOST;
    }
    // 32 is LDAP's noSuchObject. Success with no entry means that the name exists but did not
    // match the filter, and counts as absent too.
    if (st == 32 || (st == 0 && found.empty())) return VYN_S_NO_ENTRY;
    if (st != 0) return static_cast<int>(st);
    // The resource's own credential wins over the group's; "g:" is tried when the "r:" entry is
    // absent. Vyn_getCredential keeps the same order for a vault file.
    for (const char* kind : {"r:", "g:"}) {
        // This unescaped form, such as "r:mail", is also what the password was sealed for. Only
        // the DN gets the escaped form; passing that to open() would fail for names that need
        // escaping.
        const std::string sealedFor = kind + resource;
        const std::string dn = "cn=" + kvreg::escapeDnValue(sealedFor) + "," + entry;
        st = kvreg::LdapDirectory::searchOn(ld, dn, 0, "(objectClass=kvVaultCredential)",
                                            {"kvResourceUser", "kvResourcePassword"}, found, 1, timeout);
        if (kvreg::LdapDirectory::connectionLost(st)) {
            b.ldap->lease.broken();
            return VYN_S_CONNECTION_LOST;
        }
        if (st == 32 || (st == 0 && found.empty())) continue;
        // A failure other than absence ends the look-up, so an error on the "r:" entry is not
        // answered with the group's credential.
        if (st != 0) return static_cast<int>(st);
        const auto* users = found.front().values("kvResourceUser");
        const auto* sealed = found.front().values("kvResourcePassword");
        std::string clear;
        std::string error;
        // An entry without a resource user ends the search here; the group is not tried after it.
        if (users == nullptr || users->empty()) return VYN_S_NO_RESOURCE;
        // A missing password attribute is no error: clear stays empty and the caller receives an
        // empty string.
        if (sealed != nullptr && !sealed->empty() &&
            !b.key.open(name, sealedFor, sealed->front(), clear, error)) {
            // Never the password itself: only that it does not open.
            std::fprintf(stderr, "credential vault: the password of %s for %s does not open: %s\n", name.c_str(),
                         sealedFor.c_str(), error.c_str());
            return VYN_S_SEALED_BAD;
        }
        // Both results are heap copies that pass to the caller, who releases them through
        // Vyn_memfree. Either output pointer may be null when that value is not wanted.
        if (user != nullptr) *user = strdup(users->front().c_str());
        if (password != nullptr) *password = strdup(clear.c_str());
        std::fill(clear.begin(), clear.end(), '\0');
        return VYN_S_OK;
    }
    return VYN_S_NO_RESOURCE;
}

// How many coming Vyn_getCredential calls still have to answer VYN_S_CONNECTION_LOST; set by
// Vyn_test_lose_connections.
std::atomic<int> connectionsToLose{0};
std::atomic<int> bindingsOpened{0};

}  // namespace

// Guards holding and held, and is the mutex that holdReleased waits with.
std::mutex holdMutex;
// A held look-up on a request's coroutine parks (its serving thread goes on).
kv::fiber::Condition holdReleased;
bool holding = false;
// Look-ups waiting at the hold right now, so a test can wait until one has arrived before it goes
// on.
int held = 0;

extern "C" void Vyn_test_lose_connections(int count) { connectionsToLose = count; }
extern "C" void Vyn_test_hold_lookups(int on) {
    std::lock_guard lock(holdMutex);
    holding = on != 0;
    // Waiters test holding again under holdMutex, so the flag has to be cleared before they are
    // woken.
    if (!holding) holdReleased.notify_all();
}
extern "C" int Vyn_test_lookups_held(void) {
    std::lock_guard lock(holdMutex);
    return held;
}
// Counts successful opens since the program started; Vyn_close does not lower it.
extern "C" int Vyn_test_bindings_opened(void) { return bindingsOpened.load(); }

// The handle is either an LDAP connection or a directory path as a C string, and asLdapConnection
// decides which. The binding is handed over only after its key or vault file has been read, so a
// failed open leaves *binding null.
extern "C" int Vyn_open_sec_domain(void* handle, const char* domain, Vyn_binding_t* binding) {
    if (binding == nullptr) return VYN_S_CONNECTION_LOST;
    *binding = nullptr;
    if (handle == nullptr) return VYN_S_CONNECTION_LOST;
    std::unique_ptr<vyn_binding_s> b;
    std::string error;
    if (kvreg::LdapConnection* c = kvreg::asLdapConnection(handle)) {
        if (!c->lease) return VYN_S_CONNECTION_LOST;
        b = std::make_unique<vyn_binding_s>(c, domain);
        // The passwords in the directory are sealed under the store's key.
        if (!b->key.load(kvvault::vaultKeyPath(c->directory->storeDirectory()), error)) {
            std::fprintf(stderr, "credential vault: %s\n", error.c_str());
            return VYN_S_CONNECTION_LOST;
        }
    } else {
        b = std::make_unique<vyn_binding_s>(static_cast<const char*>(handle), domain);
        // Reading now makes a broken vault fail at open instead of at the first look-up. A vault
        // file that does not exist loads as an empty vault, so the open succeeds.
        if (!b->vault->refresh(error)) return VYN_S_CONNECTION_LOST;
    }
    *binding = b.release();
    ++bindingsOpened;
    return VYN_S_OK;
}

// Finds the user's credential for a resource, falling back to the resource's group entry. The test
// hold and the simulated connection loss come first, so they act on both kinds of binding.
extern "C" int Vyn_getCredential(Vyn_binding_t binding, const char* entry, const char* resource, char** user,
                                 char** password) {
    if (binding == nullptr) return VYN_S_CONNECTION_LOST;
    {
        // The inner block ends the lock before the look-up starts. While a call is parked, wait()
        // gives the mutex up, so Vyn_test_lookups_held and the releasing call can get in.
        std::unique_lock lock(holdMutex);
        if (holding) {
            ++held;
            holdReleased.wait(lock, [] { return !holding; });
            --held;
        }
    }
    // A failed exchange reloads left, so the loop either takes one from the count or sees that
    // none remain, and concurrent calls cannot push it below zero. With a count of 2, two calls
    // report a lost connection and the third goes on.
    for (int left = connectionsToLose.load(); left > 0;)
        if (connectionsToLose.compare_exchange_weak(left, left - 1)) return VYN_S_CONNECTION_LOST;
    // From here on a failing return leaves both outputs null.
    if (user != nullptr) *user = nullptr;
    if (password != nullptr) *password = nullptr;
    std::string name = userOfEntry(entry);
    if (name.empty()) return VYN_S_NO_ENTRY;
    std::string res = resource != nullptr ? resource : "";
    if (binding->ldap != nullptr) return directoryCredential(*binding, entry, name, res, user, password);
    ResourceCredential c;
    auto answer = binding->vault->lookup(name, "r:" + res, c);
    // NoResource alone leads to the group. An unknown user or an unreadable store would get the
    // same answer again.
    if (answer == LiveVault::Answer::NoResource) answer = binding->vault->lookup(name, "g:" + res, c);
    switch (answer) {
        case LiveVault::Answer::Found:
            break;
        case LiveVault::Answer::NoUser:
            return VYN_S_NO_ENTRY;
        case LiveVault::Answer::NoResource:
            return VYN_S_NO_RESOURCE;
        case LiveVault::Answer::StoreError:
            // A vault file that cannot be read or parsed is reported like a lost connection, the
            // same status that opening such a vault gives.
            return VYN_S_CONNECTION_LOST;
    }
    if (user != nullptr) *user = strdup(c.resourceUser.c_str());
    if (password != nullptr) *password = strdup(c.password.c_str());
    std::fill(c.password.begin(), c.password.end(), '\0');
    return VYN_S_OK;
}

namespace {

// The vault's letters of a typed name and the credential entries' own:
// "T:" for "r:", "G:" for "g:".
std::string entryKindOf(const std::string& typedName) {
    // "T:mail" becomes "r:mail" and "G:staff" becomes "g:staff". Any other letter, or a name too
    // short to hold one, gives an empty string, which the callers answer with VYN_S_NO_RESOURCE.
    if (typedName.size() < 2 || typedName[1] != ':') return {};
    if (typedName[0] == 'T') return "r:" + typedName.substr(2);
    if (typedName[0] == 'G') return "g:" + typedName.substr(2);
    return {};
}

// The reverse of entryKindOf, except that a name with neither prefix comes back unchanged, so a
// listing still shows it.
std::string typedNameOf(const std::string& sealedFor) {
    if (sealedFor.compare(0, 2, "r:") == 0) return "T:" + sealedFor.substr(2);
    if (sealedFor.compare(0, 2, "g:") == 0) return "G:" + sealedFor.substr(2);
    return sealedFor;
}

// Keeps an absent attribute apart from an empty one: absent stays null in the record.
char* copyOrNull(const std::string* text) { return text != nullptr ? strdup(text->c_str()) : nullptr; }

// A directory failure as the vault's answer; a lost connection breaks it.
int vaultAnswer(vyn_binding_s& b, unsigned long st) {
    if (kvreg::LdapDirectory::connectionLost(st)) {
        // Marks the lease, so that its holder can tell the connection is no longer usable.
        b.ldap->lease.broken();
        return VYN_S_CONNECTION_LOST;
    }
    // Other LDAP result codes go to the caller as they are, next to the VYN_S_ values.
    return static_cast<int>(st);
}

// Points into the entry, so the result is valid only while the entry lives and stays unchanged.
const std::string* first(const kvreg::LdapEntry& e, const char* attribute) {
    const auto* values = e.values(attribute);
    return values != nullptr && !values->empty() ? &values->front() : nullptr;
}

}  // namespace

// Lists the typed names and user ids below a user's vault entry, without passwords. On success the
// caller owns the list and returns it through Vyn_freeTargetRecords; on failure *records is null.
extern "C" int Vyn_getAllTargetRecord(Vyn_binding_t binding, const char* entry, Vyn_target_records_t** records) {
    if (records == nullptr) return VYN_S_CONNECTION_LOST;
    *records = nullptr;
    if (binding == nullptr) return VYN_S_CONNECTION_LOST;
    if (binding->ldap == nullptr) return VYN_S_NOT_SUPPORTED;
    if (entry == nullptr || userOfEntry(entry).empty()) return VYN_S_NO_ENTRY;
    LDAP* ld = binding->ldap->lease.get();
    const int timeout = binding->ldap->directory->settings().timeout;
    std::vector<kvreg::LdapEntry> found;
    // Separates a missing vault from an empty one: the first gives VYN_S_NO_ENTRY, the second a
    // list with count 0.
    unsigned long st =
        kvreg::LdapDirectory::searchOn(ld, entry, 0, "(objectClass=kvVault)", {"1.1"}, found, 1, timeout);
    if (st == 32 || (st == 0 && found.empty())) return VYN_S_NO_ENTRY;
    if (st != 0) return vaultAnswer(*binding, st);
    // Scope 1 covers the direct children. The password attribute is not requested, so password
    // stays null from calloc in each record.
    st = kvreg::LdapDirectory::searchOn(ld, entry, 1, "(objectClass=kvVaultCredential)", {"cn", "kvResourceUser"},
                                        found, 0, timeout);
    if (st != 0) return vaultAnswer(*binding, st);
    auto* made = static_cast<Vyn_target_records_t*>(std::calloc(1, sizeof(Vyn_target_records_t)));
    if (made == nullptr) return VYN_S_CONNECTION_LOST;
    // One extra element keeps the request above zero bytes; calloc may return null for zero, which
    // would look like lack of memory when the vault is empty.
    made->records = static_cast<Vyn_target_record_t*>(std::calloc(found.size() + 1, sizeof(Vyn_target_record_t)));
    if (made->records == nullptr) {
        std::free(made);
        return VYN_S_CONNECTION_LOST;
    }
    for (const kvreg::LdapEntry& e : found) {
        const std::string* cn = first(e, "cn");
        if (cn == nullptr) continue;
        // The count moves on only for entries with a cn, so skipped ones leave no gap in the
        // array.
        Vyn_target_record_t& r = made->records[made->count++];
        r.typed_name = strdup(typedNameOf(*cn).c_str());
        r.user_id = copyOrNull(first(e, "kvResourceUser"));
    }
    *records = made;
    return VYN_S_OK;
}

// For a record from Vyn_getTargetRecord, which is a block of its own. Records inside a list share
// one array and must go through Vyn_freeTargetRecords.
extern "C" void Vyn_freeTargetRecord(Vyn_target_record_t* record) {
    if (record == nullptr) return;
    std::free(record->typed_name);
    std::free(record->user_id);
    clearAndFree(record->password);
    std::free(record);
}

extern "C" void Vyn_freeTargetRecords(Vyn_target_records_t* records) {
    if (records == nullptr) return;
    for (int i = 0; i < records->count; ++i) {
        std::free(records->records[i].typed_name);
        std::free(records->records[i].user_id);
        clearAndFree(records->records[i].password);
    }
    std::free(records->records);
    std::free(records);
}

extern "C" int Vyn_getTargetRecord(Vyn_binding_t binding, const char* entry, const char* typedName,
                                   Vyn_target_record_t** record) {
    if (record == nullptr) return VYN_S_CONNECTION_LOST;
    *record = nullptr;
    if (binding == nullptr) return VYN_S_CONNECTION_LOST;
    if (binding->ldap == nullptr) return VYN_S_NOT_SUPPORTED;
    const std::string name = userOfEntry(entry);
    if (name.empty()) return VYN_S_NO_ENTRY;
    const std::string sealedFor = entryKindOf(typedName != nullptr ? typedName : "");
    // A null typedName ends here as well, so the strdup of it below always gets a string.
    if (sealedFor.empty()) return VYN_S_NO_RESOURCE;
    std::vector<kvreg::LdapEntry> found;
    const std::string dn = "cn=" + kvreg::escapeDnValue(sealedFor) + "," + entry;
    const unsigned long st = kvreg::LdapDirectory::searchOn(
        binding->ldap->lease.get(), dn, 0, "(objectClass=kvVaultCredential)", {"kvResourceUser", "kvResourcePassword"},
        found, 1, binding->ldap->directory->settings().timeout);
    if (st == 32 || (st == 0 && found.empty())) return VYN_S_NO_RESOURCE;
    if (st != 0) return vaultAnswer(*binding, st);
    std::string clear;
    // Without a stored password the record carries an empty string, whereas a listing leaves the
    // field null.
    if (const std::string* sealed = first(found.front(), "kvResourcePassword")) {
        std::string error;
        if (!binding->key.open(name, sealedFor, *sealed, clear, error)) return VYN_S_SEALED_BAD;
    }
    auto* made = static_cast<Vyn_target_record_t*>(std::calloc(1, sizeof(Vyn_target_record_t)));
    if (made == nullptr) return VYN_S_CONNECTION_LOST;
    made->typed_name = strdup(typedName);
    made->user_id = copyOrNull(first(found.front(), "kvResourceUser"));
    made->password = strdup(clear.c_str());
    std::fill(clear.begin(), clear.end(), '\0');
    *record = made;
    return VYN_S_OK;
}

// Changes an existing credential. A null user_id or password means "leave as it is": a record with
// just a password replaces that one attribute.
extern "C" int Vyn_updateTargetRecord(Vyn_binding_t binding, const char* entry, const Vyn_target_record_t* record) {
    if (binding == nullptr) return VYN_S_CONNECTION_LOST;
    if (binding->ldap == nullptr) return VYN_S_NOT_SUPPORTED;
    if (record == nullptr || record->typed_name == nullptr) return VYN_S_NO_RESOURCE;
    const std::string name = userOfEntry(entry);
    if (name.empty()) return VYN_S_NO_ENTRY;
    const std::string sealedFor = entryKindOf(record->typed_name);
    if (sealedFor.empty()) return VYN_S_NO_RESOURCE;
    std::vector<kvreg::LdapChange> changes;
    if (record->user_id != nullptr) changes.push_back({kvreg::LdapChange::Replace, "kvResourceUser", {record->user_id}});
    if (record->password != nullptr) {
        std::string sealed;
        std::string error;
        // Sealing comes before the directory is touched, so a failure here leaves the entry
        // unchanged. The same name and sealedFor have to be given to open() later, or the text
        // will not unseal.
        if (!binding->key.seal(name, sealedFor, record->password, sealed, error)) {
            std::fprintf(stderr, "credential vault: %s\n", error.c_str());
            return VYN_S_SEALED_BAD;
        }
        changes.push_back({kvreg::LdapChange::Replace, "kvResourcePassword", {sealed}});
    }
    // Nothing to change is a success, answered without asking whether the entry exists.
    if (changes.empty()) return VYN_S_OK;
    const std::string dn = "cn=" + kvreg::escapeDnValue(sealedFor) + "," + entry;
    const unsigned long st = kvreg::LdapDirectory::modifyOn(binding->ldap->lease.get(), dn, changes);
    // A modify does not create entries, so a missing credential is reported rather than added.
    if (st == 32) return VYN_S_NO_RESOURCE;
    return st == 0 ? VYN_S_OK : vaultAnswer(*binding, st);
}

extern "C" int Vyn_close(Vyn_binding_t binding) {
    delete binding;
    return VYN_S_OK;
}

extern "C" void Vyn_memfree(void* memory) { std::free(memory); }

// Loads the new registry completely before closing the old one, so a failed open leaves the
// previous registry in use. The text in *error_text belongs to the caller.
extern "C" unsigned long bexa_registry_open(const char* directory, char** error_text) {
    if (error_text != nullptr) *error_text = nullptr;
    if (directory == nullptr) return BEXA_S_BAD_ARGUMENT;
    auto h = std::make_unique<bexa_handle_s>(directory);
    std::string error;
    if (!h->vault.refresh(error)) {
        if (error_text != nullptr) *error_text = strdup(error.c_str());
        return BEXA_S_STORE_ERROR;
    }
    bexa_registry_close();
    bexa_registry_handle = h.release();
    return 0;
}

extern "C" void bexa_registry_close(void) {
    delete bexa_registry_handle;
    // Makes a second close, or a close before any open, do nothing.
    bexa_registry_handle = nullptr;
}

// Looks the resource up exactly as given: the name must already carry "r:" or "g:", and there is
// no fallback to the group as in Vyn_getCredential.
extern "C" unsigned long bexa_get_rescreds(bexa_handle_t* handle, const bexa_user_t* user, bexa_rescred_t* cred) {
    if (handle == nullptr || user == nullptr || user->name == nullptr || cred == nullptr || cred->resource == nullptr)
        return BEXA_S_BAD_ARGUMENT;
    // Old values are overwritten without being freed, so a cred that is used again goes through
    // bexa_rescred_free first.
    cred->user_id = nullptr;
    cred->password = nullptr;
    cred->password_len = 0;
    ResourceCredential c;
    switch (handle->vault.lookup(user->name, cred->resource, c)) {
        case LiveVault::Answer::Found:
            break;
        case LiveVault::Answer::StoreError:
            return BEXA_S_STORE_ERROR;
        // An unknown user and an unknown resource get the same answer here.
        default:
            return BEXA_S_NOT_FOUND;
    }
    cred->user_id = strdup(c.resourceUser.c_str());
    cred->password = strdup(c.password.c_str());
    cred->password_len = c.password.size();
    std::fill(c.password.begin(), c.password.end(), '\0');
    return 0;
}

// Releases what bexa_get_rescreds put into the struct, not the struct or its resource name. The
// fields are reset, so a repeated call finds nothing to free.
extern "C" void bexa_rescred_free(bexa_rescred_t* cred) {
    if (cred == nullptr) return;
    std::free(cred->user_id);
    clearAndFree(cred->password);
    cred->user_id = nullptr;
    cred->password = nullptr;
    cred->password_len = 0;
}
