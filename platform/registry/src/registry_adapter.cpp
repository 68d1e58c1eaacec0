// The registry adapter over the local store: one process-wide open store,
// read again when one of its files changed (checked at most once a second,
// so that a burst of logins costs no extra file system calls).
#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kv/kv_account.h"
#include "kv/kv_ldap_directory.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

// The answer of olq_get_user_attrs. Both vectors share one index: arrays[i] holds pointers into
// the strings of values[i]. The strings must therefore stay unchanged once the arrays are built,
// and the pointers handed out last until olq_free_entry.
struct olq_entry {
    // Per attribute: its name and its values with a NULL after the last.
    std::vector<std::pair<std::string, std::vector<std::string>>> values;
    std::vector<std::vector<const char*>> arrays;
};

// The answer of a search, laid out in the same way one level deeper: arrays[i][k] points into the
// values of attribute k of entry i. Entries must not be added, sorted or altered after the arrays
// are built.
struct olq_result {
    std::vector<kvreg::LdapEntry> entries;
    // Per entry and attribute: the values as a NULL-terminated array.
    std::vector<std::vector<std::vector<const char*>>> arrays;
};

namespace kvreg {
namespace {

// The state of the open store, guarded by its mutex. An empty directory means no store is open.
// Registry and LDAP directory are held by shared pointers, so a caller copies one under the lock
// and goes on using it after the lock is released, even if a reload or close replaces it
// meanwhile.
struct Adapter {
    std::mutex mutex;
    std::string directory;
    std::string fingerprint;
    // When the files were last compared, on the steady clock so that setting the system time does
    // not disturb the interval.
    std::chrono::steady_clock::time_point checked;
    std::shared_ptr<const Registry> registry;
    std::shared_ptr<const std::string> type;  // keeps bexa_registry_type's text alive
    std::shared_ptr<LdapDirectory> ldap;
    std::string ldapKey;  // the [ldap] settings it was made for
};

Adapter& adapter() {
    static Adapter* instance = new Adapter;  // used by modules until exit
    return *instance;
}

// Describes the three files by inode, size and modification time, for instance "17:420:1000.5;"
// for one file and "-;" for one that cannot be examined. The inode matters because
// writeFileAtomically puts a new file at the name, which shows even if size and time were equal. A
// file that appears or vanishes changes the text too.
std::string fingerprintOf(const std::string& directory) {
    std::string out;
    for (const char* name : {"users.conf", "groups.conf", "registry.conf"}) {
        struct stat st {};
        if (::stat((directory + "/" + name).c_str(), &st) != 0) {
            out += "-;";
            continue;
        }
        out += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

// Reads the store named by a.directory and replaces the other fields after a successful load. A
// failed load returns before the first assignment, so the previous state stays usable. When the
// argument is the shared adapter, the caller must hold its mutex.
bool loadInto(Adapter& a, std::string& error) {
    auto fresh = std::make_shared<Registry>();
    LoadError failure;
    // Taken before the files are read. If one changes during the load, the stored fingerprint is
    // the older one and the next check loads again; taken afterwards, it could describe content
    // that was never read.
    const std::string print = fingerprintOf(a.directory);
    if (!fresh->load(a.directory, failure)) {
        error = failure.text();
        return false;
    }
    a.fingerprint = print;
    a.type = std::make_shared<const std::string>(fresh->settings().type);
    // The directory's pool lives on while its settings stay the same.
    const LdapSettings& ldap = fresh->settings().ldap;
    // A settings object with nothing but the LDAP part filled in is turned into text and serves as
    // a comparison key. Changes to other settings do not alter the key and so do not discard the
    // directory object.
    RegistrySettings only;
    only.ldap = ldap;
    const std::string key = ldap.configured() ? formatSettings(only) : std::string();
    if (key != a.ldapKey) {
        a.ldapKey = key;
        // A call still using the old directory holds its own shared pointer, so the old object
        // goes away when the last such call ends.
        a.ldap = ldap.configured() ? std::make_shared<LdapDirectory>(ldap, a.directory) : nullptr;
    }
    a.registry = std::move(fresh);
    return true;
}

// Copies the text with its closing NUL into malloc memory, as fits a C interface. A null result
// means no memory, which the olq functions report as OLQ_S_NO_MEMORY.
char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// Returns the current registry, reloading it first if a check is due and the files changed. Null
// means no store is open. Callers should fetch it once per request and keep that pointer, so that
// one answer does not mix two states of the store.
std::shared_ptr<const Registry> adapterRegistry() {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    if (a.directory.empty()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now - a.checked >= std::chrono::seconds(1)) {
        // Set before the comparison, so a store that fails to load is not tried again on each
        // call. The fingerprint stays old after a failure, so the next check, a second later at
        // the earliest, makes another attempt.
        a.checked = now;
        if (fingerprintOf(a.directory) != a.fingerprint) {
            // A store caught half-written keeps the last good registry.
            std::string ignored;
            loadInto(a, ignored);
        }
    }
    return a.registry;
}

std::shared_ptr<LdapDirectory> adapterDirectory() {
    // Called for its reload as much as for its result, so the directory returned matches the
    // latest settings. It locks the mutex itself and must finish before the lock below, since
    // std::mutex cannot be locked twice by one thread. Null is also the answer when the store has
    // no LDAP settings.
    if (adapterRegistry() == nullptr) return nullptr;
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    return a.ldap;
}

namespace {

// The one entry of a base search, or its failure (32: no such entry).
unsigned long readEntry(LdapDirectory& dir, const std::string& dn, const std::vector<std::string>& attrs,
                        LdapEntry& out) {
    std::vector<LdapEntry> found;
    // Scope 0 reads the entry dn itself, and the filter matches any entry because each one has an
    // objectClass. A search that succeeds without an entry is turned into 32 below, so callers
    // test one code for both cases.
    const unsigned long st = dir.search(dn, 0, "(objectClass=*)", attrs, found, 1);
    if (st != 0) return st;
    if (found.empty()) return 32;
    out = std::move(found.front());
    return 0;
}

}  // namespace
}  // namespace kvreg

using namespace kvreg;

extern "C" {

// Opens a store or switches to another one. A failure leaves the store that was open before in
// use, and the reason is copied to error_text if the caller wants it.
unsigned long kvreg_adapter_open(const char* directory, char** error_text) {
    if (error_text != nullptr) *error_text = nullptr;
    if (directory == nullptr || *directory == '\0') return OLQ_S_BAD_ARGUMENT;
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    // Loaded into a separate object first, so a failed open does not touch the shared one. The
    // mutex makes Adapter impossible to assign, hence the copying field by field; a new field has
    // to be added there as well.
    Adapter fresh;
    fresh.directory = directory;
    std::string error;
    if (!loadInto(fresh, error)) {
        if (error_text != nullptr) *error_text = copyText(error);
        return OLQ_S_UNAVAILABLE;
    }
    a.directory = fresh.directory;
    a.fingerprint = fresh.fingerprint;
    a.registry = fresh.registry;
    a.type = fresh.type;
    a.ldap = fresh.ldap;
    a.ldapKey = fresh.ldapKey;
    a.checked = std::chrono::steady_clock::now();
    return OLQ_S_OK;
}

// Later calls find an empty directory and answer that nothing is configured. Requests already
// running keep the registry and directory they hold.
void kvreg_adapter_close(void) {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    a.directory.clear();
    a.fingerprint.clear();
    a.registry.reset();
    a.ldap.reset();
    a.ldapKey.clear();
    // The type text may still be held by a caller: it lives on.
}

// The pointer leads into the adapter's own string, so it must not be used after a later open or
// close.
const char* kvreg_adapter_directory(void) {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    return a.directory.empty() ? nullptr : a.directory.c_str();
}

const char* bexa_registry_type(const void* reserved) {
    (void)reserved;
    if (adapterRegistry() == nullptr) return nullptr;
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    // Every type text ever answered is kept: callers hold the pointer.
    static std::vector<std::shared_ptr<const std::string>> answered;
    if (a.type == nullptr) return nullptr;
    // A load creates a new text object even if the words are the same, and comparing pointers
    // notices that. Repeated calls between two loads return the same pointer and add nothing to
    // the list. The list is protected by the adapter's mutex.
    if (answered.empty() || answered.back() != a.type) answered.push_back(a.type);
    return a.type->c_str();
}

int olq_enabled(void) {
    auto registry = adapterRegistry();
    return registry != nullptr && registry->settings().adapterEnabled ? 1 : 0;
}

// Finds the distinguished name for a login name. With LDAP configured the directory alone decides,
// and a user missing there is not looked up in the local store. Otherwise the registry id of the
// local user is the answer.
unsigned long olq_get_dn_utf8(const char* domain, const char* user, char** dn) {
    (void)domain;  // one registry domain
    if (dn == nullptr) return OLQ_S_BAD_ARGUMENT;
    *dn = nullptr;
    if (user == nullptr || *user == '\0') return OLQ_S_BAD_ARGUMENT;
    auto registry = adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    if (auto dir = adapterDirectory()) {
        const LdapSettings& s = dir->settings();
        std::vector<LdapEntry> found;
        // Scope 2 covers the whole subtree under the suffix. The name is escaped so that a
        // character such as '*' is compared literally and does not act as a wildcard. "1.1" is
        // LDAP's way to ask for no attributes, as only the entry's name is needed.
        const unsigned long st =
            dir->search(s.suffix, 2, "(" + s.userAttribute + "=" + escapeFilterValue(user) + ")", {"1.1"}, found, 2);
        // A nonzero status of the directory goes to the caller unchanged, so the result can be a
        // code other than the ones named in this function.
        if (st != 0) return st;
        if (found.empty()) return OLQ_S_NO_SUCH_USER;
        if (found.size() > 1) return OLQ_S_USER_NOT_UNIQUE;
        *dn = copyText(found.front().dn);
        return *dn != nullptr ? OLQ_S_OK : OLQ_S_NO_MEMORY;
    }
    const User* record = registry->findUser(user);
    if (record == nullptr) return OLQ_S_NO_SUCH_USER;
    *dn = copyText(record->registryId);
    return *dn != nullptr ? OLQ_S_OK : OLQ_S_NO_MEMORY;
}

// Fetches the named attributes of one user. The answer has one slot per requested name, in the
// order asked, and a name without values keeps an empty slot. On failure *entry stays null, so
// there is nothing to free.
unsigned long olq_get_user_attrs(const char* domain, const char* dn, const char* const* attributes,
                                 olq_entry_t** entry) {
    (void)domain;
    if (entry == nullptr) return OLQ_S_BAD_ARGUMENT;
    *entry = nullptr;
    if (dn == nullptr || *dn == '\0' || attributes == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto registry = adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    if (auto dir = adapterDirectory()) {
        std::vector<std::string> wanted;
        for (const char* const* name = attributes; *name != nullptr; ++name) wanted.emplace_back(*name);
        // In LDAP an empty attribute list asks for all user attributes. "1.1" asks for none, which
        // is what an empty request means here; the entry's existence is still checked.
        if (wanted.empty()) wanted.emplace_back("1.1");
        LdapEntry found;
        const unsigned long st = readEntry(*dir, dn, wanted, found);
        if (st == 32) return OLQ_S_NO_SUCH_USER;
        if (st != 0) return st;
        auto* out = new (std::nothrow) olq_entry;
        if (out == nullptr) return OLQ_S_NO_MEMORY;
        for (const char* const* name = attributes; *name != nullptr; ++name) {
            const std::vector<std::string>* values = found.values(*name);
            out->values.emplace_back(*name, values != nullptr ? *values : std::vector<std::string>{});
        }
        // The second pass starts when out->values is complete, because the arrays point into the
        // strings stored there. The loop variable is a reference for the same reason: a copy would
        // leave the pointers dangling.
        for (auto& [name, values] : out->values) {
            std::vector<const char*> array;
            for (const auto& v : values) array.push_back(v.c_str());
            array.push_back(nullptr);
            out->arrays.push_back(std::move(array));
        }
        *entry = out;
        return OLQ_S_OK;
    }
    const User* user = registry->findUserByRegistryId(dn);
    if (user == nullptr) return OLQ_S_NO_SUCH_USER;
    auto* out = new (std::nothrow) olq_entry;
    if (out == nullptr) return OLQ_S_NO_MEMORY;
    auto same = [](const std::string& a, const char* b) { return sameDistinguishedName(a, b); };
    for (const char* const* name = attributes; *name != nullptr; ++name) {
        std::vector<std::string> values;
        // Attributes every user has, then the ones the store keeps.
        if (same("cn", *name) || same("uid", *name)) values.push_back(user->name);
        else if (same("description", *name) && !user->description.empty()) values.push_back(user->description);
        // Stored attributes are added to the built-in ones and do not replace them. For user
        // "alice" with the attribute "cn:Alice Smith", a request for "cn" gives "alice" and then
        // "Alice Smith".
        for (const auto& [attr, value] : user->attributes)
            if (same(attr, *name)) values.push_back(value);
        out->values.emplace_back(*name, std::move(values));
    }
    for (auto& [name, values] : out->values) {
        std::vector<const char*> array;
        for (const auto& v : values) array.push_back(v.c_str());
        array.push_back(nullptr);
        out->arrays.push_back(std::move(array));
    }
    *entry = out;
    return OLQ_S_OK;
}

// Returns the values as a list ending in NULL. A null result covers both an attribute that was not
// requested and one without values, so a list that is returned has at least one value.
const char* const* olq_entry_values(const olq_entry_t* entry, const char* attribute) {
    if (entry == nullptr || attribute == nullptr) return nullptr;
    for (size_t i = 0; i < entry->values.size(); ++i) {
        if (sameDistinguishedName(entry->values[i].first, attribute))
            return entry->values[i].second.empty() ? nullptr : entry->arrays[i].data();
    }
    return nullptr;
}

void olq_free_entry(olq_entry_t* entry) { delete entry; }

// The reverse of olq_get_dn_utf8, with the same choice between directory and local store.
unsigned long olq_dn_to_user_utf8(const char* domain, const char* dn, char** user) {
    (void)domain;
    if (user == nullptr) return OLQ_S_BAD_ARGUMENT;
    *user = nullptr;
    if (dn == nullptr || *dn == '\0') return OLQ_S_BAD_ARGUMENT;
    auto registry = adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    if (auto dir = adapterDirectory()) {
        LdapEntry found;
        const unsigned long st = readEntry(*dir, dn, {dir->settings().userAttribute}, found);
        if (st == 32) return OLQ_S_NO_SUCH_USER;
        if (st != 0) return st;
        // If the entry has several values for the user attribute, the first one returned is taken
        // as the login name. An entry without the attribute counts as no such user.
        const std::vector<std::string>* values = found.values(dir->settings().userAttribute);
        if (values == nullptr || values->empty()) return OLQ_S_NO_SUCH_USER;
        *user = copyText(values->front());
        return *user != nullptr ? OLQ_S_OK : OLQ_S_NO_MEMORY;
    }
    const User* record = registry->findUserByRegistryId(dn);
    if (record == nullptr) return OLQ_S_NO_SUCH_USER;
    *user = copyText(record->name);
    return *user != nullptr ? OLQ_S_OK : OLQ_S_NO_MEMORY;
}

unsigned long olq_search_noquote(const char* domain, const char* base, int scope, int flags, const char* filter,
                                 const char* const* attributes, olq_result_t** result) {
    (void)domain;
    (void)flags;
    if (result == nullptr) return OLQ_S_BAD_ARGUMENT;
    *result = nullptr;
    if (base == nullptr || filter == nullptr || scope < 0 || scope > 2) return OLQ_S_BAD_ARGUMENT;
    if (adapterRegistry() == nullptr) return OLQ_S_NOT_CONFIGURED;
    auto dir = adapterDirectory();
    // Searching needs LDAP, so a purely local store answers that it is not supported. That is
    // distinct from having no store open at all.
    if (dir == nullptr) return OLQ_S_NOT_SUPPORTED;
    std::vector<std::string> wanted;
    // A null attribute list is accepted here and treated like an empty one, unlike in
    // olq_get_user_attrs. The empty list goes to the search as it is.
    for (const char* const* name = attributes; name != nullptr && *name != nullptr; ++name) wanted.emplace_back(*name);
    auto* out = new (std::nothrow) olq_result;
    if (out == nullptr) return OLQ_S_NO_MEMORY;
    // The search fills the result object directly, so the strings are already in their final place
    // when the arrays are built. On an error the object is deleted and *result remains null.
    const unsigned long st = dir->search(base, scope, filter, wanted, out->entries);
    if (st != 0) {
        delete out;
        return st;
    }
    for (const LdapEntry& e : out->entries) {
        std::vector<std::vector<const char*>> perEntry;
        for (const auto& [name, values] : e.attributes) {
            std::vector<const char*> array;
            for (const auto& v : values) array.push_back(v.c_str());
            array.push_back(nullptr);
            perEntry.push_back(std::move(array));
        }
        out->arrays.push_back(std::move(perEntry));
    }
    *result = out;
    return OLQ_S_OK;
}

int olq_result_count(const olq_result_t* result) {
    return result == nullptr ? 0 : static_cast<int>(result->entries.size());
}

const char* olq_result_dn(const olq_result_t* result, int i) {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned
    // number. The text returned belongs to the result and ends with olq_free_result.
    if (result == nullptr || i < 0 || static_cast<size_t>(i) >= result->entries.size()) return nullptr;
    return result->entries[static_cast<size_t>(i)].dn.c_str();
}

const char* const* olq_result_values(const olq_result_t* result, int i, const char* attribute) {
    if (result == nullptr || attribute == nullptr || i < 0 || static_cast<size_t>(i) >= result->entries.size())
        return nullptr;
    const auto& entry = result->entries[static_cast<size_t>(i)];
    // The index k fits both containers because the search built one array per attribute in the
    // same order. Names are compared without regard to case, as LDAP attribute names are.
    for (size_t k = 0; k < entry.attributes.size(); ++k)
        if (strcasecmp(entry.attributes[k].first.c_str(), attribute) == 0)
            return entry.attributes[k].second.empty() ? nullptr : result->arrays[static_cast<size_t>(i)][k].data();
    return nullptr;
}

void olq_free_result(olq_result_t* result) { delete result; }

// Answers 1 if the user may log in at this time and 0 if not. A 0 with OLQ_S_OK is a real refusal
// by the time rule, while a 0 with another status means the question could not be answered.
int olq_policy_check_tod2(const char* domain, const char* user, unsigned long* status) {
    (void)domain;
    unsigned long ignored = 0;
    // Bound to a local when the caller passes no status, so the code below can assign without
    // testing for null.
    unsigned long& st = status != nullptr ? *status : ignored;
    st = OLQ_S_OK;
    if (user == nullptr || *user == '\0') {
        st = OLQ_S_BAD_ARGUMENT;
        return 0;
    }
    auto registry = adapterRegistry();
    if (registry == nullptr) {
        st = OLQ_S_NOT_CONFIGURED;
        return 0;
    }
    const User* record = registry->findUserAnyName(user);
    // Without a local record or without a tod entry there is no time limit to apply, so the answer
    // is 1 and the status stays OLQ_S_OK. The lookup accepts a login name, a registry id or a
    // certificate subject, and does not ask the LDAP directory.
    if (record == nullptr || !record->tod) return 1;
    return record->tod->allows(std::time(nullptr)) ? 1 : 0;
}

int olq_policy_check_tod(const char* user, unsigned long* status) {
    return olq_policy_check_tod2(nullptr, user, status);
}

}  // extern "C"
