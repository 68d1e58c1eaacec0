// The adapter's entry points as the registry framework calls them: its C
// records in, the adapter's own records through the look-ups, the results
// written back into the framework's records (strings and pieces allocated
// with malloc, as the framework frees them).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adldap/ad_ldap_admin.h"
#include "adldap/ad_ldap_group.h"
#include "adldap/ad_ldap_handle.h"
#include "adldap/ad_ldap_list.h"
#include "adldap/ad_ldap_policy.h"
#include "adldap/ad_ldap_user.h"
#include "adldap/rspi.h"
#include "kv/bexa_records.h"

// Wraps the C++ functions in adldap as C entry points. Typically toAd copies the framework's
// record into an AdUser, AdGroup, AdList or AdPolicy, the adldap function does the work, and
// fromAd copies the outcome back through put, which frees what it replaces. Walking a list is
// different: step moves the cursor held in the bexa_list itself (current and previous), and adldap
// is reached only when the caller asks for a fetch. A group list fresh from a user look-up has
// count -1 and must pass through rspi_grouplist_count before it can be walked. Status 0 is
// success, and an adldap error takes precedence over a memory error.
#define ADLDAP_ENTRY extern "C" __attribute__((visibility("default")))

// The framework allocates list entries of this size, and policies in its
// own layout.
static_assert(sizeof(bexa_list_entry) == 32);
// Both sides access this record by fixed offsets, so a changed field type or order must stop the
// build rather than shift data at run time.
static_assert(sizeof(bexa_policy) == 168);
// The size alone would not notice two fields of equal width changing places, so offsets are pinned
// too. For example, blob starts at 152 and max_cc_web_sessions at 160, leaving exactly 8 bytes for
// the pointer.
static_assert(offsetof(bexa_policy, uuid) == 32 && offsetof(bexa_policy, valid) == 56 &&
              offsetof(bexa_policy, pwd_spaces_allowed) == 128 && offsetof(bexa_policy, login_restrictions) == 136 &&
              offsetof(bexa_policy, blob) == 152 && offsetof(bexa_policy, max_cc_web_sessions) == 160);

namespace {

using adldap::AdGroup;
using adldap::AdList;
using adldap::AdProperty;
using adldap::AdUser;

// Status codes handed to the framework as plain numbers, so the values are part of the interface:
// 3 for a failed allocation, 5 when a list walk has no entry to give, 6 for a null or empty
// required argument.
constexpr unsigned long kNoMemory = 3, kNoMoreEntries = 5, kBadArgument = 6;

// Constructing a std::string from a null pointer is undefined, so null becomes the empty string
// here. The adapter's records therefore cannot tell an absent string from an empty one.
std::string text(const char* p) { return p != nullptr ? p : ""; }

// Replaces a record's string; false when memory ran out.
bool put(char*& field, const std::string& value) {
    // Remains null for an empty value, so an empty string is stored as a null pointer and never as
    // an allocated "".
    char* copy = nullptr;
    if (!value.empty()) {
        copy = static_cast<char*>(std::malloc(value.size() + 1));
        if (copy == nullptr) return false;
        std::memcpy(copy, value.data(), value.size());
        copy[value.size()] = '\0';
    }
    // Freed only once the copy exists: when malloc fails, the field still owns its former value
    // and the record can still be released normally.
    std::free(field);
    field = copy;
    return true;
}

// Returns null only when memory ran out. Callers test for empty bytes first and store a null blob
// for them, so a null result for non-empty bytes is an error.
bexa_blob* newBlob(const std::string& bytes) {
    auto* b = static_cast<bexa_blob*>(std::calloc(1, sizeof(bexa_blob)));
    if (b == nullptr) return nullptr;
    // One byte more than the content, for a terminating zero that length does not count. It also
    // keeps the request above zero bytes, since malloc(0) may return null without having failed.
    b->data = static_cast<unsigned char*>(std::malloc(bytes.size() + 1));
    if (b->data == nullptr) {
        std::free(b);
        return nullptr;
    }
    std::memcpy(b->data, bytes.data(), bytes.size());
    b->data[bytes.size()] = 0;
    b->length = static_cast<int32_t>(bytes.size());
    return b;
}

// Turns the text form into 16 raw bytes. Text that ui_uuid_valid rejects, including a missing
// uuid, leaves all 16 bytes zero, so no stale uuid survives in the record.
void uuidBytes(const std::string& t, unsigned char out[16]) {
    std::memset(out, 0, 16);
    if (!adldap::ui_uuid_valid(t)) return;
    int n = 0;
    // Takes two hex digits per byte and steps over hyphens: "0a1b-2c..." gives 0x0a at i=0 and
    // 0x1b at i=2, skips i=4, then gives 0x2c at i=5. The n < 16 test keeps writes inside out.
    for (size_t i = 0; i + 1 < t.size() && n < 16;) {
        if (t[i] == '-') {
            ++i;
            continue;
        }
        out[n++] = static_cast<unsigned char>(std::strtoul(t.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
    }
}

// The names a caller's property list asks for (none: every property).
std::vector<AdProperty> propertyNames(const bexa_property_list& list) {
    // Only names are carried over. Values and types already in the caller's list are ignored,
    // because the look-up supplies them.
    std::vector<AdProperty> names;
    for (int32_t i = 0; i < list.count; ++i) {
        AdProperty p;
        p.name = text(list.items[i].name);
        names.push_back(p);
    }
    return names;
}

// Declared ahead of its definition because replaceProperties calls it.
bexa_property_list* newProperties(const std::vector<AdProperty>& list);

// The caller's list replaced by the values read; false (the list kept)
// when memory ran out.
bool replaceProperties(bexa_property_list*& list, const std::vector<AdProperty>& read) {
    // The new list is complete before the old one is released, so a failure leaves the caller with
    // a usable list.
    bexa_property_list* filled = newProperties(read);
    if (filled == nullptr) return false;
    bexa_free_property_list(list);
    list = filled;
    return true;
}

// Copies everything by value, so the result stays valid while fromAd later frees and replaces the
// strings in the same record. authn_data is not copied: the entry points that need a password
// fetch it with password(). The binary uuid and the group list are left out as well.
AdUser toAd(const bexa_user& u) {
    AdUser a;
    a.user_id = text(u.user_id);
    a.domain = text(u.domain);
    a.description = text(u.description);
    a.type = u.type;
    a.uuid_string = text(u.uuid_string);
    a.account_valid = u.account_valid;
    a.authn_data_valid = u.authn_data_valid;
    if (u.login_types != nullptr)
        for (int32_t i = 0; i < u.login_types->count; ++i) a.login_types.push_back(text(u.login_types->names[i]));
    a.given_name = text(u.given_name);
    a.middle_name = text(u.middle_name);
    a.surname = text(u.surname);
    a.registry_uid = text(u.registry_uid);
    a.failed_logins = u.failed_logins;
    a.pwd_last_changed = u.pwd_last_changed;
    a.last_login = u.last_login;
    a.last_failed_login = u.last_failed_login;
    a.policy_id = text(u.policy_id);
    a.cert_dn = text(u.cert_dn);
    a.cert_serial_number = text(u.cert_serial_number);
    if (u.blob != nullptr && u.blob->length > 0)
        a.blob.assign(reinterpret_cast<const char*>(u.blob->data), static_cast<size_t>(u.blob->length));
    // Left unset when the caller passed no property list, which is different from a list with
    // count 0.
    if (u.properties != nullptr) a.properties = propertyNames(*u.properties);
    return a;
}

// Builds an independent list, all or nothing: null means memory ran out, while an empty input
// gives a valid record with count 0 and null items.
bexa_property_list* newProperties(const std::vector<AdProperty>& list) {
    auto* out = static_cast<bexa_property_list*>(std::calloc(1, sizeof(bexa_property_list)));
    if (out == nullptr) return nullptr;
    if (list.empty()) return out;
    out->items = static_cast<BEXA_property*>(std::calloc(list.size(), sizeof(BEXA_property)));
    if (out->items == nullptr) {
        std::free(out);
        return nullptr;
    }
    // Set before the items are filled so that bexa_free_property_list sees all of them after a
    // failure halfway. calloc has zeroed the unfilled ones, so their pointers are null and their
    // counts 0.
    out->count = static_cast<int32_t>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        BEXA_property& p = out->items[i];
        p.type = list[i].type;
        bool ok = put(p.name, list[i].name);
        if (!list[i].values.empty()) {
            p.values = static_cast<bexa_blob*>(std::calloc(list[i].values.size(), sizeof(bexa_blob)));
            ok = ok && p.values != nullptr;
            if (p.values != nullptr) {
                p.count = static_cast<int32_t>(list[i].values.size());
                for (size_t k = 0; k < list[i].values.size(); ++k) {
                    const std::string& v = list[i].values[k];
                    p.values[k].data = static_cast<unsigned char*>(std::malloc(v.size() + 1));
                    if (p.values[k].data == nullptr) {
                        ok = false;
                        // The slot keeps null data and length 0, and the loop goes on; the whole
                        // list is released below because ok is now false.
                        continue;
                    }
                    std::memcpy(p.values[k].data, v.data(), v.size());
                    p.values[k].data[v.size()] = 0;
                    p.values[k].length = static_cast<int32_t>(v.size());
                }
            }
        }
        if (!ok) {
            bexa_free_property_list(out);
            return nullptr;
        }
    }
    return out;
}

// The adapter's record written into the framework's; a fresh group list
// (not yet counted) after a successful look-up.
unsigned long fromAd(const AdUser& a, bexa_user& u, bool lookedUp) {
    // The chain stops at the first failed put, so later strings keep their former values. The
    // numeric fields below are written regardless, and the caller learns of the partial record
    // from kNoMemory.
    bool ok = put(u.user_id, a.user_id) && put(u.domain, a.domain) && put(u.description, a.description) &&
              put(u.uuid_string, a.uuid_string) && put(u.given_name, a.given_name) &&
              put(u.middle_name, a.middle_name) && put(u.surname, a.surname) && put(u.registry_uid, a.registry_uid) &&
              put(u.policy_id, a.policy_id) && put(u.cert_dn, a.cert_dn) &&
              put(u.cert_serial_number, a.cert_serial_number);
    u.type = a.type;
    uuidBytes(a.uuid_string, u.uuid);
    u.account_valid = a.account_valid;
    u.authn_data_valid = a.authn_data_valid;
    u.failed_logins = a.failed_logins;
    u.pwd_last_changed = a.pwd_last_changed;
    u.last_login = a.last_login;
    u.last_failed_login = a.last_failed_login;
    // Released and set to null before rebuilding, so that a failed allocation, or a user without
    // login types, does not leave a dangling pointer.
    bexa_free_name_list(u.login_types);
    u.login_types = nullptr;
    if (!a.login_types.empty()) {
        u.login_types = static_cast<bexa_name_list*>(std::calloc(1, sizeof(bexa_name_list)));
        if (u.login_types != nullptr) {
            u.login_types->names = static_cast<char**>(std::calloc(a.login_types.size(), sizeof(char*)));
            if (u.login_types->names != nullptr) {
                u.login_types->count = static_cast<int32_t>(a.login_types.size());
                // put stands before ok so that every name is still attempted after one has failed;
                // the reverse order would skip the rest.
                for (size_t i = 0; i < a.login_types.size(); ++i) ok = put(u.login_types->names[i], a.login_types[i]) && ok;
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
    }
    bexa_free_blob(u.blob);
    u.blob = a.blob.empty() ? nullptr : newBlob(a.blob);
    if (!a.blob.empty() && u.blob == nullptr) ok = false;
    // Written only when the caller supplied a list and the adapter's record has one too. A caller
    // without a property list does not receive one.
    if (u.properties != nullptr && a.properties && !replaceProperties(u.properties, *a.properties)) ok = false;
    // False after a failed look-up and for authentication, so the group list the record already
    // had is kept in those cases.
    if (lookedUp) {
        bexa_free_list(u.group_list);
        u.group_list = static_cast<bexa_list*>(std::calloc(1, sizeof(bexa_list)));
        if (u.group_list != nullptr) {
            // -1 marks the list as not yet counted: count() fetches the members on seeing it, and
            // step() refuses to walk until then. The name and registry_id stored next identify the
            // user for that later fetch.
            u.group_list->count = -1;
            ok = put(u.group_list->name, a.user_id) && put(u.group_list->registry_id, a.registry_uid) && ok;
        } else {
            ok = false;
        }
    }
    return ok ? 0 : kNoMemory;
}

// The group counterpart of the user conversion, with the same rules: owned copies, null strings as
// empty, and only names from the property list.
AdGroup toAd(const bexa_group& g) {
    AdGroup a;
    a.group_id = text(g.group_id);
    a.domain = text(g.domain);
    a.description = text(g.description);
    a.type = g.type;
    a.uuid_string = text(g.uuid_string);
    a.valid = g.valid;
    a.registry_gid = text(g.registry_gid);
    if (g.blob != nullptr && g.blob->length > 0)
        a.blob.assign(reinterpret_cast<const char*>(g.blob->data), static_cast<size_t>(g.blob->length));
    if (g.properties != nullptr) a.properties = propertyNames(*g.properties);
    return a;
}

// Same partial-write behaviour as for a user: a failed string ends the chain, the remaining fields
// are still set, and kNoMemory is returned. There is no member list to renew here.
unsigned long fromAd(const AdGroup& a, bexa_group& g) {
    bool ok = put(g.group_id, a.group_id) && put(g.domain, a.domain) && put(g.description, a.description) &&
              put(g.uuid_string, a.uuid_string) && put(g.registry_gid, a.registry_gid);
    g.type = a.type;
    uuidBytes(a.uuid_string, g.uuid);
    g.valid = a.valid;
    bexa_free_blob(g.blob);
    g.blob = a.blob.empty() ? nullptr : newBlob(a.blob);
    if (!a.blob.empty() && g.blob == nullptr) ok = false;
    if (g.properties != nullptr && a.properties && !replaceProperties(g.properties, *a.properties)) ok = false;
    return ok ? 0 : kNoMemory;
}

// The framework's list of the adapter's: product identifiers (kind 1), the
// last one as previous, no current entry.
unsigned long fromAd(const AdList& a, bexa_list& l) {
    // Drops the old entries and strings first. The source is an AdList with its own copies, so
    // nothing read below points into what is cleared.
    bexa_list_clear(&l);
    l.flag = 1;
    l.count = 0;
    bool ok = put(l.name, a.name) && put(l.registry_id, a.registry_id);
    bexa_list_entry* last = nullptr;
    for (const std::string& id : a.entries) {
        auto* e = static_cast<bexa_list_entry*>(std::calloc(1, sizeof(bexa_list_entry)));
        if (e == nullptr || !put(e->value, id)) {
            // The entry is not linked yet, so clearing the list would not reach it. Its value is
            // still null, since a failed put leaves the field alone, and free accepts a null e.
            std::free(e);
            ok = false;
            break;
        }
        e->kind = 1;
        e->prev = last;
        if (last != nullptr) last->next = e;
        else l.first = e;
        last = e;
        ++l.count;
    }
    // This cursor position lets a walk start from either end: with entries A, B, C, a first step
    // forward finds no current entry and begins at A, while a first step back takes previous and
    // begins at C.
    l.previous = last;
    l.current = nullptr;
    // A shortened list would look complete to the caller, so a failure discards all entries rather
    // than returning the first few.
    if (!ok) {
        bexa_list_clear(&l);
        l.count = 0;
    }
    return ok ? 0 : kNoMemory;
}

// Keeps the count as it stands, including -1, so that the adapter's count function sees whether
// the list was filled before. The cursor is not carried over.
AdList toAd(const bexa_list& l) {
    AdList a;
    a.count = l.count;
    a.name = text(l.name);
    a.registry_id = text(l.registry_id);
    for (const bexa_list_entry* e = l.first; e != nullptr; e = e->next) a.entries.push_back(text(e->value));
    return a;
}

using UserLookUp = unsigned long (*)(void*, AdUser&);

// Shared by the user look-ups, which differ only in the function f that finds the user.
unsigned long userLookUp(void* handle, bexa_user* user, UserLookUp f) {
    if (handle == nullptr || user == nullptr) return kBadArgument;
    AdUser a = toAd(*user);
    const unsigned long st = f(handle, a);
    // Written back even when the look-up failed, so whatever f left in the record reaches the
    // caller; only the group list depends on success.
    const unsigned long written = fromAd(a, *user, st == 0);
    return st != 0 ? st : written;
}

using GroupLookUp = unsigned long (*)(void*, AdGroup&);

// Like userLookUp, it writes the record back on failure too and reports the look-up's own status
// first.
unsigned long groupLookUp(void* handle, bexa_group* group, GroupLookUp f) {
    if (handle == nullptr || group == nullptr) return kBadArgument;
    AdGroup a = toAd(*group);
    const unsigned long st = f(handle, a);
    const unsigned long written = fromAd(a, *group);
    return st != 0 ? st : written;
}

// The handle is cast without a check, so it must be a non-null RegistryHandle; callers test for
// null beforehand.
std::string productDomain(void* handle) {
    return static_cast<adldap::RegistryHandle*>(handle)->domainName;
}

}  // namespace

// The adldap:: qualifier matters: unqualified, the name would mean this exported function, which
// takes a bexa_user and does not fit UserLookUp.
ADLDAP_ENTRY unsigned long rspi_get_user(void* handle, bexa_user* user) {
    return userLookUp(handle, user, adldap::rspi_get_user);
}
ADLDAP_ENTRY unsigned long rspi_get_user_by_certdn(void* handle, bexa_user* user) {
    return userLookUp(handle, user, adldap::rspi_get_user_by_certdn);
}
ADLDAP_ENTRY unsigned long rspi_get_user_by_uuid(void* handle, bexa_user* user) {
    return userLookUp(handle, user, adldap::rspi_get_user_by_uuid);
}
ADLDAP_ENTRY unsigned long rspi_get_user_by_rgyid(void* handle, bexa_user* user) {
    return userLookUp(handle, user, adldap::rspi_get_user_by_rgyid);
}

ADLDAP_ENTRY unsigned long rspi_authenticate_user(void* handle, bexa_user* user, const bexa_authndata* password) {
    if (handle == nullptr || user == nullptr || password == nullptr) return kBadArgument;
    AdUser a = toAd(*user);
    // The length decides where the password ends, not a terminating zero. A record without data
    // yields an empty password, whereas a missing record has already been refused.
    const std::string pw = password->data == nullptr || password->length <= 0
                               ? std::string()
                               : std::string(password->data, static_cast<size_t>(password->length));
    const unsigned long st = adldap::rspi_authenticate_user(handle, a, pw);
    // Passing false keeps the user's existing group list, since authentication is not a look-up.
    const unsigned long written = fromAd(a, *user, false);
    return st != 0 ? st : written;
}

ADLDAP_ENTRY unsigned long rspi_get_group(void* handle, bexa_group* group) {
    return groupLookUp(handle, group, adldap::rspi_get_group);
}
ADLDAP_ENTRY unsigned long rspi_get_group_by_uuid(void* handle, bexa_group* group) {
    return groupLookUp(handle, group, adldap::rspi_get_group_by_uuid);
}
ADLDAP_ENTRY unsigned long rspi_get_group_by_rgyid(void* handle, bexa_group* group) {
    return groupLookUp(handle, group, adldap::rspi_get_group_by_rgyid);
}

ADLDAP_ENTRY unsigned long rspi_user_grouplist(void* handle, bexa_user* user, bexa_list* list) {
    if (handle == nullptr || user == nullptr || list == nullptr) return kBadArgument;
    AdUser a = toAd(*user);
    AdList l;
    const unsigned long st = adldap::rspi_user_grouplist(handle, a, l);
    // On failure the caller's list is left untouched, entries and cursor included.
    if (st != 0) return st;
    return fromAd(l, *list);
}

ADLDAP_ENTRY unsigned long rspi_group_userlist(void* handle, bexa_group* group, bexa_list* list) {
    if (handle == nullptr || group == nullptr || list == nullptr) return kBadArgument;
    AdGroup g = toAd(*group);
    AdList l;
    const unsigned long st = adldap::rspi_group_userlist(handle, g, l);
    if (st != 0) return st;
    return fromAd(l, *list);
}

namespace {
using ListCount = unsigned long (*)(void*, AdList&);
unsigned long count(void* handle, bexa_list* list, ListCount f) {
    // The result is a number of entries, not a status, so bad arguments give 0 rather than
    // kBadArgument.
    if (handle == nullptr || list == nullptr) return 0;
    // A list already counted is answered from the record, without asking the adapter again and
    // without moving the cursor.
    if (list->count != -1) return static_cast<unsigned long>(list->count);
    AdList a = toAd(*list);
    const unsigned long n = f(handle, a);
    // A count still below 0 means there is nothing to store, and the framework's list stays at -1.
    // Otherwise the entries are written back, and a failure to do so is reported as 0 entries.
    if (a.count >= 0 && fromAd(a, *list) != 0) return 0;
    return n;
}

// Steps through the framework's list: 0 with the entry in *out, 5 at an end.
unsigned long step(bexa_list* list, int direction, bexa_list_entry** out) {
    // Also catches -1, so a list not yet counted appears to have no entries.
    if (list->count < 1) return kNoMoreEntries;
    if (direction == 0) {  // first
        list->previous = nullptr;
        list->current = list->first;
    } else if (direction > 0) {
        // With A, B, C and current at C, a step forward sets previous to C and current to null and
        // returns 5. A step back from there returns C again, while another step forward starts
        // over at A.
        if (list->current != nullptr) {
            list->previous = list->current;
            list->current = list->current->next;
        } else {
            list->previous = nullptr;
            list->current = list->first;
        }
    } else {
        // At the first entry previous is null, so the cursor stays where it is and a later step
        // forward still goes on to the second entry.
        if (list->previous == nullptr) return kNoMoreEntries;
        list->current = list->previous;
        list->previous = list->previous->prev;
    }
    if (list->current == nullptr) return kNoMoreEntries;
    *out = list->current;
    return 0;
}

// Moves the cursor, then turns the entry into a user. The move is not undone, so after a failed
// fetch the next call goes on to the following entry.
unsigned long walkUser(void* handle, bexa_list* list, bexa_user* user, int fetch, int direction) {
    if (handle == nullptr || list == nullptr || user == nullptr) return kBadArgument;
    bexa_list_entry* e = nullptr;
    if (unsigned long st = step(list, direction, &e); st != 0) return st;
    // An entry without a value still counts as a successful step, but the user record is left
    // exactly as the caller passed it.
    if (e->value == nullptr || *e->value == '\0') return 0;
    bexa_user_clear(user);
    // Kind 1 entries hold a product identifier. Others are treated as registry identifiers: only
    // registry_uid is filled, and fetch is ignored.
    if (e->kind != 1) return put(user->registry_uid, e->value) ? 0 : kNoMemory;
    if (!put(user->user_id, e->value)) return kNoMemory;
    // This is the exported function above, so a fetched user gets the full write-back, including a
    // fresh uncounted group list.
    if (fetch != 0) return rspi_get_user(handle, user);
    // Without a fetch, only the identifier and the handle's domain are set, with no directory
    // look-up.
    return put(user->domain, productDomain(handle)) ? 0 : kNoMemory;
}
}  // namespace

ADLDAP_ENTRY unsigned long rspi_grouplist_count(void* handle, bexa_list* list) {
    return count(handle, list, adldap::rspi_grouplist_count);
}
ADLDAP_ENTRY unsigned long rspi_userlist_count(void* handle, bexa_list* list) {
    return count(handle, list, adldap::rspi_userlist_count);
}
ADLDAP_ENTRY unsigned long rspi_first_user(void* handle, bexa_list* list, bexa_user* user, int fetch) {
    return walkUser(handle, list, user, fetch, 0);
}
ADLDAP_ENTRY unsigned long rspi_next_user(void* handle, bexa_list* list, bexa_user* user, int fetch) {
    return walkUser(handle, list, user, fetch, 1);
}
ADLDAP_ENTRY unsigned long rspi_previous_user(void* handle, bexa_list* list, bexa_user* user, int fetch) {
    return walkUser(handle, list, user, fetch, -1);
}
// Follows the same steps as walkUser, forward only. A new list, or one whose walk has run off the
// end, starts at its first group.
ADLDAP_ENTRY unsigned long rspi_next_group(void* handle, bexa_list* list, bexa_group* group, int fetch) {
    if (handle == nullptr || list == nullptr || group == nullptr) return kBadArgument;
    bexa_list_entry* e = nullptr;
    if (unsigned long st = step(list, 1, &e); st != 0) return st;
    if (e->value == nullptr || *e->value == '\0') return 0;
    bexa_group_clear(group);
    if (e->kind != 1) return put(group->registry_gid, e->value) ? 0 : kNoMemory;
    if (!put(group->group_id, e->value)) return kNoMemory;
    if (fetch != 0) return rspi_get_group(handle, group);
    return put(group->domain, productDomain(handle)) ? 0 : kNoMemory;
}

namespace {
// A password the framework hands over, as the adapter's text; none for no
// record. Wiped by the caller once used.
std::string password(const bexa_authndata* data) {
    if (data == nullptr || data->data == nullptr || data->length <= 0) return std::string();
    return std::string(data->data, static_cast<size_t>(data->length));
}

void wipe(std::string& secret) {
    // Writes through a volatile pointer count as observable, so the compiler may not drop them
    // even though the string is cleared straight after. The zeros must come before clear(), which
    // sets size() to 0 and would leave the loop nothing to do.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

// A null list gives an empty vector, and a null name inside a list becomes an empty string, so
// positions and count are preserved.
std::vector<std::string> names(const bexa_name_list* list) {
    std::vector<std::string> out;
    if (list != nullptr)
        for (int32_t i = 0; i < list->count; ++i) out.push_back(text(list->names[i]));
    return out;
}

// The name is the only input a policy look-up needs; the remaining fields are results.
adldap::AdPolicy toAd(const bexa_policy& p) {
    adldap::AdPolicy a;
    a.name = text(p.name);
    return a;
}

unsigned long fromAd(const adldap::AdPolicy& a, bexa_policy& p) {
    // Runs after toAd has copied the name, so the look-up does not depend on what is cleared. The
    // name is not written again below.
    bexa_policy_clear(&p);
    bool ok = put(p.domain, a.domain) && put(p.description, a.description) && put(p.uuid_string, a.uuid_string) &&
              put(p.login_restrictions, a.login_restrictions);
    p.type = a.type;
    uuidBytes(a.uuid_string, p.uuid);
    p.valid = a.valid;
    p.acct_expires = a.acct_expires;
    p.acct_life = a.acct_life;
    p.acct_inactivity = a.acct_inactivity;
    p.acct_failed_lockout = a.acct_failed_lockout;
    p.acct_warn_days = a.acct_warn_days;
    p.max_failed_logins = a.max_failed_logins;
    p.pwd_min_age = a.pwd_min_age;
    p.pwd_max_age = a.pwd_max_age;
    p.pwd_min_len = a.pwd_min_len;
    p.pwd_max_len = a.pwd_max_len;
    p.pwd_max_repeat_char = a.pwd_max_repeat_char;
    p.pwd_reuse = a.pwd_reuse;
    p.pwd_min_alphas = a.pwd_min_alphas;
    p.pwd_min_non_alphas = a.pwd_min_non_alphas;
    p.pwd_min_diff_char = a.pwd_min_diff_char;
    p.pwd_min_reuse_time = a.pwd_min_reuse_time;
    p.pwd_alpha_only = a.pwd_alpha_only;
    p.pwd_spaces_allowed = a.pwd_spaces_allowed;
    p.max_cc_web_sessions = a.max_cc_web_sessions;
    p.blob = a.blob.empty() ? nullptr : newBlob(a.blob);
    if (!a.blob.empty() && p.blob == nullptr) ok = false;
    return ok ? 0 : kNoMemory;
}
}  // namespace

// The account state of the record written to the suite's entry; a
// password in authn_data is an administrator's reset. The record itself
// stays as the caller gave it.
ADLDAP_ENTRY unsigned long rspi_modify_user(void* handle, bexa_user* user) {
    if (handle == nullptr || user == nullptr) return kBadArgument;
    AdUser a = toAd(*user);
    // Added separately because toAd leaves the password out. A null authn_data gives an empty
    // string here.
    a.authn_data = password(user->authn_data);
    const unsigned long st = adldap::rspi_modify_user(handle, a);
    wipe(a.authn_data);
    return st;
}

// The user's change (old given) or an administrator's reset (old null).
ADLDAP_ENTRY unsigned long rspi_change_authndata(void* handle, bexa_user* user, const bexa_authndata* oldPassword,
                                                 const bexa_authndata* newPassword) {
    if (handle == nullptr || user == nullptr || newPassword == nullptr) return kBadArgument;
    AdUser a = toAd(*user);
    // Both copies are local and are wiped below whatever the status, so the call must not return
    // between here and there.
    std::string oldText = password(oldPassword), newText = password(newPassword);
    const unsigned long st =
        adldap::rspi_change_authndata(handle, a, oldPassword != nullptr ? &oldText : nullptr, newText);
    wipe(oldText);
    wipe(newText);
    return st;
}

// A suite user for the directory object registry_uid, with the password
// of authn_data (required).
ADLDAP_ENTRY unsigned long rspi_create_user(void* handle, bexa_user* user) {
    if (handle == nullptr || user == nullptr) return kBadArgument;
    const AdUser a = toAd(*user);
    std::string pw = password(user->authn_data);
    // The pointer separates a missing password record (null) from one that is present but empty, a
    // difference the text alone could not show.
    const unsigned long st = adldap::rspi_create_user(handle, a, user->authn_data != nullptr ? &pw : nullptr);
    wipe(pw);
    return st;
}

ADLDAP_ENTRY unsigned long rspi_add_group_member(void* handle, const bexa_name_list* groupIds,
                                                 const bexa_name_list* userIds) {
    // Both lists need at least one name; an empty one is a bad argument, not a successful call
    // with nothing to do.
    if (handle == nullptr || groupIds == nullptr || userIds == nullptr || groupIds->count < 1 || userIds->count < 1)
        return kBadArgument;
    return adldap::rspi_add_group_member(handle, names(groupIds), names(userIds));
}

// The policy named in the record, every other field filled.
ADLDAP_ENTRY unsigned long rspi_get_policy(void* handle, bexa_policy* policy) {
    if (handle == nullptr || policy == nullptr || policy->name == nullptr) return kBadArgument;
    adldap::AdPolicy a = toAd(*policy);
    const unsigned long st = adldap::rspi_get_policy(handle, a);
    // Unlike the user and group look-ups, a failure returns before fromAd, so the caller's policy
    // record is not cleared or changed.
    if (st != 0) return st;
    return fromAd(a, *policy);
}

// The attributes the list names (count 0: all of them) of the object at
// the DN; the list's items replaced by the values read.
ADLDAP_ENTRY unsigned long rspi_get_registry_properties(void* handle, const char* objectDn, bexa_property_list* list) {
    if (handle == nullptr || objectDn == nullptr || list == nullptr) return kBadArgument;
    // Serves as input and output: it goes in holding the requested names and comes back holding
    // the properties read.
    std::vector<AdProperty> read = propertyNames(*list);
    const unsigned long st = adldap::rspi_get_registry_properties(handle, objectDn, read);
    if (st != 0) return st;
    bexa_property_list* filled = newProperties(read);
    if (filled == nullptr) return kNoMemory;
    // The caller's list record stays: its items are replaced.
    bexa_property_list old = *list;
    *list = *filled;
    // Frees only the outer record. Its items now belong to *list, so bexa_free_property_list here
    // would release what the caller is about to read.
    std::free(filled);
    // The old contents are released piece by piece, because the record holding them is the
    // caller's own and must survive. The items, names and values passed in must therefore come
    // from malloc.
    for (int32_t i = 0; i < old.count; ++i) {
        BEXA_property* p = &old.items[i];
        std::free(p->name);
        for (int32_t k = 0; k < p->count; ++k) std::free(p->values[k].data);
        std::free(p->values);
    }
    std::free(old.items);
    return 0;
}
