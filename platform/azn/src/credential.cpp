#include "credential.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "exported_creds.h"
#include "kv/kv_account.h"
#include "kv/kv_creds_share.h"
#include "runtime_state.h"

namespace kvazn {

static_assert(sizeof(azn_authdefault2_t) == 128, "the identity record is 128 bytes");

CredsObject* credsFromHandle(azn_creds_h_t handle) {
    if (handle < 4096 || handle % alignof(std::max_align_t) != 0) return nullptr;
    auto* object = reinterpret_cast<CredsObject*>(handle);
    return object->tag == kCredsTag ? object : nullptr;
}

namespace {

// Blocks of one size kept per thread: an anonymous request makes and
// deletes one credential, which then costs no heap call. A credential
// deleted on another thread than the one that made it lands in that
// thread's cache; the blocks are alike.
constexpr std::size_t kBlockSize = 1024;
constexpr unsigned kCachedBlocks = 8;
constexpr unsigned kFromCache = 1;  // CredsObject::block: the block is of kBlockSize
constexpr unsigned kFromHeap = 0;

// Trivially destructible, so that it still reads as closed when a
// credential is deleted by a thread-exit handler after the closer ran.
struct BlockCache {
    void* blocks[kCachedBlocks];
    unsigned count;
    bool closed;
};
thread_local BlockCache tlsBlocks;

struct BlockCacheCloser {
    ~BlockCacheCloser() {
        while (tlsBlocks.count > 0) std::free(tlsBlocks.blocks[--tlsBlocks.count]);
        tlsBlocks.closed = true;
    }
};

void* takeBlock(std::size_t size, unsigned* kind) {
    if (size > kBlockSize) {
        *kind = kFromHeap;
        return std::malloc(size);
    }
    *kind = kFromCache;
    BlockCache& cache = tlsBlocks;
    if (cache.count > 0) return cache.blocks[--cache.count];
    if (!cache.closed) {
        thread_local BlockCacheCloser closer;
        (void)&closer;
    }
    return std::malloc(kBlockSize);
}

void giveBlock(void* block, unsigned kind) {
    BlockCache& cache = tlsBlocks;
    if (kind == kFromCache && !cache.closed && cache.count < kCachedBlocks) {
        cache.blocks[cache.count++] = block;
        return;
    }
    std::free(block);
}

CredsObject* newCredsObject(std::size_t extra) {
    unsigned kind = kFromHeap;
    void* memory = takeBlock(sizeof(CredsObject) + extra, &kind);
    if (memory == nullptr) return nullptr;
    auto* object = new (memory) CredsObject;
    object->block = kind;
    return object;
}

}  // namespace

azn_creds_h_t newCredsHandle(std::shared_ptr<const AttrList> attrs) {
    CredsObject* object = newCredsObject(0);
    if (object == nullptr) return 0;
    object->attrs = attrs ? std::move(attrs) : std::make_shared<const AttrList>();
    return reinterpret_cast<azn_creds_h_t>(object);
}

azn_creds_h_t newOverlayHandle(std::shared_ptr<const AttrList> attrs, const OverlayAttr* overlay, unsigned count) {
    if (count > Overlay::kMax) return 0;
    if (count == 0) return newCredsHandle(std::move(attrs));
    std::size_t texts = 0;
    for (unsigned i = 0; i < count; ++i) texts += overlay[i].name.size() + overlay[i].value.size();
    static_assert(sizeof(CredsObject) % alignof(Overlay) == 0, "the overlay follows the object");
    CredsObject* object = newCredsObject(sizeof(Overlay) + texts);
    if (object == nullptr) return 0;
    object->attrs = attrs ? std::move(attrs) : std::make_shared<const AttrList>();
    auto* own = new (reinterpret_cast<char*>(object) + sizeof(CredsObject)) Overlay;
    char* text = reinterpret_cast<char*>(own) + sizeof(Overlay);
    auto copy = [&text](std::string_view from) {
        if (!from.empty()) std::memcpy(text, from.data(), from.size());
        std::string_view to(text, from.size());
        text += from.size();
        return to;
    };
    for (unsigned i = 0; i < count; ++i) {
        // A name given twice keeps its last value, as a second set would.
        OverlayAttr* slot = const_cast<OverlayAttr*>(own->find(overlay[i].name));
        if (slot == nullptr) {
            slot = &own->attrs[own->count++];
            slot->name = copy(overlay[i].name);
        }
        slot->value = copy(overlay[i].value);
    }
    object->overlay = own;
    return reinterpret_cast<azn_creds_h_t>(object);
}

namespace {

// The block goes when its last holder lets it go; the thread that does
// takes it into its own cache.
void releaseBlock(CredsObject* object) {
    if (object->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    CredsObject* owner = object->overlayOwner;
    const unsigned kind = object->block;
    object->~CredsObject();
    giveBlock(object, kind);
    if (owner != nullptr) releaseBlock(owner);
}

}  // namespace

DecisionMemo* CredsObject::sharedMemo() {
    if (DecisionMemo* m = memo.load(std::memory_order_acquire)) return m;
    auto* made = new (std::nothrow) DecisionMemo;
    if (made == nullptr) return nullptr;
    DecisionMemo* expected = nullptr;
    // Two first copies may both make one: one is published.
    if (memo.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    made->release();
    return expected;
}

const PrincipalKey* CredsObject::principalKey() const {
    if (const PrincipalKey* made = principal.load(std::memory_order_acquire)) return made;
    auto* key = new (std::nothrow) PrincipalKey(view());
    if (key == nullptr) return nullptr;
    const PrincipalKey* expected = nullptr;
    // Two first readers may both make one: one is published.
    if (principal.compare_exchange_strong(expected, key, std::memory_order_acq_rel, std::memory_order_acquire))
        return key;
    key->release();
    return expected;
}

azn_creds_h_t newReferenceHandle(CredsObject* source) {
    CredsObject* object = newCredsObject(0);
    if (object == nullptr) return 0;
    object->attrs = source->attrs;
    if (source->overlay != nullptr) {
        CredsObject* owner = source->overlayOwner != nullptr ? source->overlayOwner : source;
        owner->holders.fetch_add(1, std::memory_order_relaxed);
        object->overlay = source->overlay;
        object->overlayOwner = owner;
    }
    if (DecisionMemo* m = source->sharedMemo()) {
        m->hold();
        object->memo.store(m, std::memory_order_release);
    }
    if (const PrincipalKey* k = source->principalKey()) {
        k->hold();
        object->principal.store(k, std::memory_order_release);
    }
    return reinterpret_cast<azn_creds_h_t>(object);
}

azn_creds_h_t shareHandle(CredsObject* source) {
    // Made now, when the first holder shares it: the holders' decisions are
    // kept for all of them, as they are for copies.
    (void)source->sharedMemo();
    source->refs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<azn_creds_h_t>(source);
}

void deleteCreds(CredsObject* object) {
    if (object == nullptr) return;
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The handle ends now; the overlay in the block stays for its readers.
    object->tag = 0;
    object->attrs.reset();
    object->dropExported();
    object->forgetDecisions();
    releaseBlock(object);
}

std::shared_ptr<const AttrList> CredsObject::mergedAttrs() const {
    if (overlay == nullptr) return attrs;
    return std::make_shared<const AttrList>(view().merged());
}

void CredsObject::dropOverlay() {
    if (overlay == nullptr) return;
    dropExported();
    forgetDecisions();
    attrs = mergedAttrs();
    overlay = nullptr;
}

const std::string* CredsObject::exportedText(const std::vector<unsigned char>& key) const {
    if (const std::string* made = exported.load(std::memory_order_acquire)) return made;
    auto* text = new (std::nothrow) std::string(exportCredential(*mergedAttrs(), key));
    if (text == nullptr) return nullptr;
    const std::string* expected = nullptr;
    // Two first readers may both make it: one is published, the other's
    // goes, and both read the published one.
    if (exported.compare_exchange_strong(expected, text, std::memory_order_acq_rel, std::memory_order_acquire))
        return text;
    delete text;
    return expected;
}

void CredsObject::dropExported() { delete exported.exchange(nullptr, std::memory_order_acq_rel); }

bool isUnauthenticated(const CredAttrs& attrs) {
    std::string_view mech;
    if (attrs.text(azn_cred_mech_id, &mech) && mech == YT_UNAUTH) return true;
    std::string_view principal;
    return !attrs.text(azn_cred_principal_name, &principal);
}

}  // namespace kvazn

using namespace kvazn;

namespace {

void addText(AttrList& attrs, const char* name, const char* value) {
    if (value != nullptr && *value != '\0') attrs.set(name, std::string(value));
}

std::string hex(const unsigned char* data, size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The identity fields the record carries besides the principal.
void addIdentityFields(AttrList& attrs, const azn_authdefault2_t& record) {
    addText(attrs, azn_cred_qop_info, record.qop);
    addText(attrs, azn_cred_user_info, record.user_info);
    addText(attrs, azn_cred_browser_info, record.browser_info);
    addText(attrs, azn_cred_authnmech_info, record.authnmech_info);
    addText(attrs, azn_cred_ip_family, record.ip_family);
    addText(attrs, azn_cred_network_address_str, record.ip_address);
    addText(attrs, azn_cred_auth_method, record.auth_method);
    // Both address numbers are read back with their base taken from the
    // prefix, so each is written as "0x" and eight hexadecimal digits, as
    // the proxies write them on their own credentials.
    if (record.ipaddr != 0) {
        // The address as its 32-bit value lies in memory (network order):
        // on this little-endian target the last octet comes first.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", htonl(record.ipaddr));
        attrs.set(azn_cred_ip_address, std::string(text));
    }
    if (record.network_address_bin != nullptr) {
        // The IPv4 address's octets from the first to the last. Every
        // reader takes the value as a 32-bit number: an IPv6 client has
        // its address text and family only.
        const auto* buffer = static_cast<const azn_buffer_desc*>(record.network_address_bin);
        if (buffer->value != nullptr && buffer->length == 4)
            attrs.set(azn_cred_network_address_bin,
                      "0x" + hex(static_cast<const unsigned char*>(buffer->value), buffer->length));
    }
}

// Why an account may not be given a credential now (0: it may). An expired
// password does not matter to identities proved otherwise.
unsigned identityRefusal(const kvreg::User& user, std::time_t now) {
    switch (kvreg::accountStatus(user, now)) {
        case kvreg::AccountStatus::disabled: return AZN_MINOR_ACCOUNT_DISABLED;
        case kvreg::AccountStatus::inactivated: return AZN_MINOR_ACCOUNT_INACTIVATED;
        case kvreg::AccountStatus::accountExpired: return AZN_MINOR_ACCOUNT_EXPIRED;
        case kvreg::AccountStatus::outsideHours: return AZN_MINOR_OUTSIDE_HOURS;
        case kvreg::AccountStatus::usable:
        case kvreg::AccountStatus::passwordExpired: break;
    }
    return 0;
}

}  // namespace

namespace kvazn {

// The attributes of a registry user's credential.
bool userAttributes(const Snapshot& snapshot, std::string_view name, AttrList& attrs) {
    const kvreg::User* user = snapshot.store().registry.findUser(name);
    if (user == nullptr || !user->accountValid) return false;
    attrs.set(azn_cred_principal_name, user->name);
    attrs.set(azn_cred_principal_uuid, user->uuid);
    attrs.set(azn_cred_registry_id, user->registryId);
    attrs.set(azn_cred_ldap_dn, user->registryId);
    attrs.set(azn_cred_mech_id, std::string("YT_REGISTRY"));
    attrs.erase(azn_cred_groups);
    attrs.erase(azn_cred_group_uuids);
    for (const kvreg::Group* group : snapshot.store().registry.groupsOf(user->name)) {
        attrs.add(azn_cred_groups, group->name);
        attrs.add(azn_cred_group_uuids, group->uuid);
    }
    return true;
}

// The overlay credentials this thread made last, each over a list and
// values that most of its requests repeat (the unauthenticated credential
// with a client's connection values). Bounded; the oldest goes first.
struct RecentOverlays {
    static constexpr unsigned kCount = 8;
    CredsObject* made[kCount] = {};
    unsigned next = 0;
    // The one handed out last: most requests of a thread repeat it.
    CredsObject* last = nullptr;
    ~RecentOverlays() {
        gone() = true;
        for (CredsObject*& object : made) {
            deleteCreds(object);
            object = nullptr;
        }
    }
    static bool& gone() {
        thread_local bool flag = false;
        return flag;
    }
    static RecentOverlays& mine() {
        thread_local RecentOverlays recent;
        return recent;
    }
};

bool sameOverlay(const Overlay& overlay, const OverlayAttr* attrs, unsigned count) {
    if (overlay.count != count) return false;
    for (unsigned i = 0; i < count; ++i)
        if (overlay.attrs[i].name != attrs[i].name || overlay.attrs[i].value != attrs[i].value) return false;
    return true;
}

// A kept credential handed out: shared whole, or a reference of the
// caller's own over it.
azn_creds_h_t handOut(CredsObject* kept, bool share) {
    return share ? shareHandle(kept) : newReferenceHandle(kept);
}

// A credential reading `source`'s list with the given distinct values over
// it: one this thread made before, or a new one it keeps, shared or
// referred to. 0 when out of memory.
azn_creds_h_t recentOverlay(const CredsObject& source, const OverlayAttr* attrs, unsigned count, bool share) {
    // At the thread's exit: a copy of its own.
    if (RecentOverlays::gone()) return newOverlayHandle(source.attrs, attrs, count);
    RecentOverlays& recent = RecentOverlays::mine();
    for (CredsObject* object : recent.made) {
        // A kept credential holds its list, so the list's address names it.
        if (object != nullptr && object->attrs == source.attrs && sameOverlay(*object->overlay, attrs, count)) {
            recent.last = object;
            return handOut(object, share);
        }
    }
    CredsObject* made = credsFromHandle(newOverlayHandle(source.attrs, attrs, count));
    if (made == nullptr) return 0;
    CredsObject*& slot = recent.made[recent.next];
    recent.next = (recent.next + 1) % RecentOverlays::kCount;
    deleteCreds(slot);
    slot = made;
    recent.last = made;
    return handOut(made, share);
}

// The text given, NUL-terminated, is the same as the kept one.
bool sameText(std::string_view kept, const char* given) {
    return std::strncmp(kept.data(), given, kept.size()) == 0 && given[kept.size()] == '\0';
}

// The thread's last credential when it reads the strings as given over the
// same list (no name given twice, none without a value), handed out without
// sorting the strings out first. 0 otherwise.
azn_creds_h_t lastOverlay(const CredsObject& source, const azn_creds_string_t* strings, unsigned count, bool share) {
    if (RecentOverlays::gone()) return 0;
    const CredsObject* last = RecentOverlays::mine().last;
    if (last == nullptr || last->attrs != source.attrs || last->overlay->count != count) return 0;
    for (unsigned i = 0; i < count; ++i) {
        const OverlayAttr& kept = last->overlay->attrs[i];
        if (strings[i].name == nullptr || strings[i].value == nullptr || !sameText(kept.name, strings[i].name) ||
            !sameText(kept.value, strings[i].value))
            return 0;
    }
    return handOut(const_cast<CredsObject*>(last), share);
}

}  // namespace kvazn

extern "C" {

azn_status_t azn_creds_create(azn_creds_h_t* creds) {
    if (creds == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    *creds = newCredsHandle(nullptr);
    return *creds != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_delete(azn_creds_h_t* creds) {
    if (creds == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    CredsObject* object = credsFromHandle(*creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    deleteCreds(object);
    *creds = 0;
    return 0;
}

azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t* copy) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (copy == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    // Shares the attributes and reads the overlay where it lies.
    *copy = newReferenceHandle(object);
    return *copy != 0 ? 0 : status(AZN_S_FAILURE);
}

}  // extern "C"

namespace {

// A credential reading creds with the strings over it; with `share`, one
// the thread keeps may be handed out whole.
azn_status_t withStrings(azn_creds_h_t creds, const azn_creds_string_t* strings, unsigned int count,
                         azn_creds_h_t* copy, bool share) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (copy == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    if (count > AZN_CREDS_MAX_COPY_STRINGS || (count > 0 && strings == nullptr)) return status(AZN_S_FAILURE);
    static_assert(AZN_CREDS_MAX_COPY_STRINGS <= Overlay::kMax, "an overlay holds them all");
    if (object->overlay == nullptr && count > 0) {
        if ((*copy = lastOverlay(*object, strings, count, share)) != 0) return 0;
    }
    OverlayAttr all[2 * Overlay::kMax];
    unsigned used = 0;
    if (object->overlay != nullptr) {
        for (unsigned i = 0; i < object->overlay->count; ++i) all[used++] = object->overlay->attrs[i];
    }
    for (unsigned i = 0; i < count; ++i) {
        if (strings[i].name == nullptr || *strings[i].name == '\0') return status(AZN_S_INVALID_ATTR_NAME);
        if (strings[i].value != nullptr) all[used++] = {strings[i].name, strings[i].value};
    }
    // Distinct names, the last value of each.
    unsigned distinct = 0;
    for (unsigned i = 0; i < used; ++i) {
        unsigned j = 0;
        while (j < distinct && all[j].name != all[i].name) ++j;
        all[j] = all[i];
        if (j == distinct) ++distinct;
    }
    if (distinct <= Overlay::kMax) {
        if (object->overlay == nullptr && distinct > 0) {
            // The same values over the same list as a recent copy of this
            // thread's: that one, not another copy.
            *copy = recentOverlay(*object, all, distinct, share);
            return *copy != 0 ? 0 : status(AZN_S_FAILURE);
        }
        *copy = newOverlayHandle(object->attrs, all, distinct);
    } else {
        // Too many for an overlay: a list of the copy's own.
        AttrList merged = *object->attrs;
        for (unsigned i = 0; i < distinct; ++i) merged.set(all[i].name, std::string(all[i].value));
        *copy = newCredsHandle(std::make_shared<const AttrList>(std::move(merged)));
    }
    return *copy != 0 ? 0 : status(AZN_S_FAILURE);
}

}  // namespace

extern "C" {

azn_status_t azn_creds_copy_with_strings(azn_creds_h_t creds, const azn_creds_string_t* strings, unsigned int count,
                                         azn_creds_h_t* copy) {
    return withStrings(creds, strings, count, copy, false);
}

azn_status_t azn_creds_share_with_strings(azn_creds_h_t creds, const azn_creds_string_t* strings,
                                          unsigned int count, azn_creds_h_t* shared) {
    return withStrings(creds, strings, count, shared, true);
}

azn_status_t azn_creds_share(azn_creds_h_t creds, azn_creds_h_t* shared) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (shared == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    *shared = shareHandle(object);
    return 0;
}

int azn_creds_is_shared(azn_creds_h_t creds) {
    const CredsObject* object = credsFromHandle(creds);
    return object != nullptr && object->shared() ? 1 : 0;
}

azn_status_t azn_creds_principal_name(azn_creds_h_t creds, const char** text, size_t* length) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (text == nullptr || length == nullptr) return status(AZN_S_INVALID_STRING_REF);
    const PrincipalKey* key = object->principalKey();
    if (key == nullptr) return status(AZN_S_FAILURE);
    const std::string_view* name = key->principalName();
    if (name == nullptr) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    *text = name->data();
    *length = name->size();
    return 0;
}

azn_status_t azn_creds_modify(azn_creds_h_t creds, azn_const_string_t mod_svc_id, azn_attrlist_h_t mod_info,
                              azn_creds_h_t* new_creds) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (mod_svc_id != nullptr && *mod_svc_id != '\0') return status(AZN_S_INVALID_MOD_FUNCTION);
    const ListObject* changes = listFromHandle(mod_info);
    if (changes == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (new_creds == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    CredsObject* target = credsFromHandle(*new_creds);
    if (target != nullptr && target->shared()) return status(AZN_S_FAILURE);
    auto attrs = std::make_shared<AttrList>(object->view().merged());
    for (const auto& entry : changes->list.entries()) {
        attrs->erase(entry.name);
        for (const auto& value : entry.values) attrs->add(entry.name, value);
    }
    if (target != nullptr) {
        target->dropExported();
        target->forgetDecisions();
        target->attrs = std::move(attrs);
        target->overlay = nullptr;
        return 0;
    }
    *new_creds = newCredsHandle(std::move(attrs));
    return *new_creds != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_id_equal(azn_creds_h_t a, azn_creds_h_t b, int* equal) {
    CredsObject* first = credsFromHandle(a);
    CredsObject* second = credsFromHandle(b);
    if (first == nullptr || second == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (equal == nullptr) return status(AZN_S_INVALID_INTEGER_REF);
    const CredAttrs one = first->view();
    const CredAttrs two = second->view();
    std::string_view n1, n2, u1, u2;
    const bool hasN1 = one.text(azn_cred_principal_name, &n1);
    const bool hasN2 = two.text(azn_cred_principal_name, &n2);
    const bool hasU1 = one.text(azn_cred_principal_uuid, &u1);
    const bool hasU2 = two.text(azn_cred_principal_uuid, &u2);
    *equal = hasN1 && hasN2 && n1 == n2 && ((!hasU1 && !hasU2) || (hasU1 && hasU2 && u1 == u2));
    return 0;
}

azn_status_t azn_creds_get_attrlist_for_subject(azn_creds_h_t creds, unsigned int subject, azn_attrlist_h_t* list) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (list == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    *list = newListHandle(object->view().merged());
    return *list != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_get_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_string_t* value) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    if (value == nullptr) return status(AZN_S_INVALID_STRING_REF);
    std::string_view text;
    if (!object->view().text(name, &text)) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    *value = dupString(text);
    return *value != nullptr ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_read_attr_value(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                       int (*fn)(const char* text, size_t length, void* context), void* context) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    if (fn == nullptr) return status(AZN_S_INVALID_STRING_REF);
    // The credential may be changed by its owner meanwhile; hold its
    // attributes while fn reads.
    std::shared_ptr<const AttrList> attrs = object->attrs;
    std::string_view text;
    if (!CredAttrs(*attrs, object->overlay).text(name, &text)) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    fn(text.data(), text.size(), context);
    return 0;
}

azn_status_t azn_creds_get_attr_values(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                      azn_creds_text_fn fn, void* context) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    if (fn == nullptr) return status(AZN_S_INVALID_STRING_REF);
    const CredAttrs view = object->view();
    if (!view.has(name)) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    view.anyText(name, [&](std::string_view value) { return fn(value.data(), value.size(), context) != 0; });
    return 0;
}

azn_status_t azn_creds_get_attr_names(azn_creds_h_t creds, unsigned int subject, azn_creds_text_fn fn,
                                     void* context) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (fn == nullptr) return status(AZN_S_INVALID_STRING_REF);
    // In the order of the merged list: the shared list's names (overlaid
    // ones keep their place), then the overlay's new ones.
    for (const AttrEntry& entry : object->attrs->entries())
        if (fn(entry.name.data(), entry.name.size(), context) != 0) return 0;
    if (const Overlay* overlay = object->overlay)
        for (unsigned i = 0; i < overlay->count; ++i)
            if (object->attrs->find(overlay->attrs[i].name) == nullptr &&
                fn(overlay->attrs[i].name.data(), overlay->attrs[i].name.size(), context) != 0)
                return 0;
    return 0;
}

azn_status_t azn_creds_set_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_const_string_t value) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr || *name == '\0') return status(AZN_S_INVALID_ATTR_NAME);
    if (value == nullptr) return status(AZN_S_INVALID_STRING_VALUE);
    // Its other holders read it meanwhile, on other threads too.
    if (object->shared()) return status(AZN_S_FAILURE);
    // Copy on write: copies made earlier, and the shared list an overlay
    // lies on, keep the old attributes.
    auto changed = std::make_shared<AttrList>(object->view().merged());
    object->overlay = nullptr;
    object->dropExported();
    object->forgetDecisions();
    changed->set(name, std::string(value));
    object->attrs = std::move(changed);
    return 0;
}

azn_status_t azn_id_get_creds2(azn_const_string_t authority, azn_const_string_t mechanism, azn_buffer_t identity,
                               azn_creds_h_t creds) {
    (void)authority;  // one authority: the local store
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr || object->shared()) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    if (identity == nullptr || identity->value == nullptr || identity->length < sizeof(azn_authdefault2_t))
        return status(AZN_S_INVALID_MECHANISM_INFO);
    azn_authdefault2_t record;
    std::memcpy(&record, identity->value, sizeof record);

    AttrList attrs;
    if (mechanism != nullptr && std::strcmp(mechanism, YT_UNAUTH) == 0) {
        attrs.set(azn_cred_principal_name, std::string("unauthenticated"));
        attrs.set(azn_cred_mech_id, std::string(YT_UNAUTH));
    } else {
        // The principal field names a user; the registry-name field may also
        // hold a distinguished name or a certificate subject mapped to one.
        const bool byName = record.user != nullptr;
        const char* user = byName ? record.user : record.user_name2;
        if (user == nullptr || *user == '\0') return status(AZN_S_INVALID_MECHANISM_INFO);
        SnapshotGuard snapshot;
        if (snapshot.get() == nullptr) return status(AZN_S_API_UNINITIALIZED);
        const kvreg::Registry& registry = snapshot.get()->store().registry;
        const kvreg::User* found = byName ? registry.findUser(user) : registry.findUserAnyName(user);
        if (found == nullptr) return status(AZN_S_INVALID_MECHANISM_INFO, AZN_MINOR_UNKNOWN_USER);
        const std::time_t now = std::time(nullptr);
        if (const unsigned minor = identityRefusal(*found, now); minor != 0)
            return status(AZN_S_INVALID_MECHANISM_INFO, minor);
        userAttributes(*snapshot.get(), found->name, attrs);
        // The credential is made when its user has just proved who he is:
        // reauthentication windows count from this moment.
        attrs.set(kAuthenticationTime, std::to_string(static_cast<long long>(now)));
        if (mechanism != nullptr && *mechanism != '\0') attrs.set(azn_cred_mech_id, std::string(mechanism));
    }
    addIdentityFields(attrs, record);
    const bool user = mechanism == nullptr || std::strcmp(mechanism, YT_UNAUTH) != 0;
    object->dropExported();
    object->forgetDecisions();
    object->attrs = std::make_shared<const AttrList>(attrs);
    object->overlay = nullptr;
    // A user's credential carries what the entitlement services give it
    // (the registry policies of dvwcredpolsvc among them); they read the
    // credential as made so far.
    if (user) {
        addPluginEntitlements(creds, attrs);
        // What the services decided read the list before their additions.
        object->forgetDecisions();
        object->attrs = std::make_shared<const AttrList>(std::move(attrs));
    }
    return 0;
}

azn_status_t azn_creds_get_pac(azn_creds_h_t creds, azn_const_string_t pac_svc_id, azn_buffer_t* pac) {
    (void)pac_svc_id;  // one exported form, whatever service is named
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (pac == nullptr) return status(AZN_S_INVALID_PAC);
    if (pacKey().empty()) return status(AZN_S_INVALID_PAC_SVC, AZN_MINOR_PAC_NO_KEY);
    const std::string* made = object->exportedText(pacKey());
    if (made == nullptr) return status(AZN_S_FAILURE);
    const std::string& text = *made;
    auto* desc = static_cast<azn_buffer_t>(std::malloc(sizeof(azn_buffer_desc)));
    char* data = dupString(text);
    if (desc == nullptr || data == nullptr) {
        std::free(desc);
        std::free(data);
        return status(AZN_S_FAILURE);
    }
    desc->length = text.size();
    desc->value = data;
    *pac = desc;
    return 0;
}

azn_status_t azn_creds_get_pac_text(azn_creds_h_t creds, azn_const_string_t pac_svc_id, const char** text,
                                    size_t* length) {
    (void)pac_svc_id;
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (text == nullptr || length == nullptr) return status(AZN_S_INVALID_PAC);
    if (pacKey().empty()) return status(AZN_S_INVALID_PAC_SVC, AZN_MINOR_PAC_NO_KEY);
    const std::string* made = object->exportedText(pacKey());
    if (made == nullptr) return status(AZN_S_FAILURE);
    *text = made->c_str();
    *length = made->size();
    return 0;
}

azn_status_t azn_pac_get_creds(azn_buffer_t pac, azn_const_string_t pac_svc_id, azn_creds_h_t* creds) {
    (void)pac_svc_id;
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    if (pac == nullptr || (pac->length > 0 && pac->value == nullptr)) return status(AZN_S_INVALID_PAC);
    if (creds == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    std::string_view text(static_cast<const char*>(pac->value), pac->length);
    // A NUL counted in the length ends the text.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    AttrList attrs;
    unsigned minor = importCredential(text, pacKey(), attrs);
    if (minor != 0) return status(AZN_S_INVALID_PAC, minor);
    *creds = newCredsHandle(std::make_shared<const AttrList>(std::move(attrs)));
    return *creds != 0 ? 0 : status(AZN_S_FAILURE);
}

}  // extern "C"
