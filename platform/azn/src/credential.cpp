#include "credential.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "exported_creds.h"
#include "kv/kv_account.h"
#include "runtime_state.h"

namespace kvazn {

static_assert(sizeof(azn_authdefault2_t) == 128, "the identity record is 128 bytes");

CredsObject* credsFromHandle(azn_creds_h_t handle) {
    if (handle < 4096 || handle % alignof(std::max_align_t) != 0) return nullptr;
    auto* object = reinterpret_cast<CredsObject*>(handle);
    return object->tag == kCredsTag ? object : nullptr;
}

azn_creds_h_t newCredsHandle(std::shared_ptr<const AttrList> attrs) {
    auto* object = new (std::nothrow) CredsObject;
    if (object == nullptr) return 0;
    object->attrs = attrs ? std::move(attrs) : std::make_shared<const AttrList>();
    return reinterpret_cast<azn_creds_h_t>(object);
}

bool isUnauthenticated(const AttrList& attrs) {
    const std::string* mech = attrs.string(azn_cred_mech_id);
    if (mech != nullptr && *mech == YT_UNAUTH) return true;
    return attrs.string(azn_cred_principal_name) == nullptr;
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
    if (record.ipaddr != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", record.ipaddr);
        attrs.set(azn_cred_ip_address, std::string(text));
    }
    if (record.network_address_bin != nullptr) {
        const auto* buffer = static_cast<const azn_buffer_desc*>(record.network_address_bin);
        if (buffer->value != nullptr && buffer->length > 0 && buffer->length <= 16)
            attrs.set(azn_cred_network_address_bin,
                      hex(static_cast<const unsigned char*>(buffer->value), buffer->length));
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
    object->tag = 0;
    delete object;
    *creds = 0;
    return 0;
}

azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t* copy) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (copy == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    *copy = newCredsHandle(object->attrs);  // shares the attributes
    return *copy != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_modify(azn_creds_h_t creds, azn_const_string_t mod_svc_id, azn_attrlist_h_t mod_info,
                              azn_creds_h_t* new_creds) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (mod_svc_id != nullptr && *mod_svc_id != '\0') return status(AZN_S_INVALID_MOD_FUNCTION);
    const ListObject* changes = listFromHandle(mod_info);
    if (changes == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    if (new_creds == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
    auto attrs = std::make_shared<AttrList>(*object->attrs);
    for (const auto& entry : changes->list.entries()) {
        attrs->erase(entry.name);
        for (const auto& value : entry.values) attrs->add(entry.name, value);
    }
    if (CredsObject* target = credsFromHandle(*new_creds)) {
        target->attrs = std::move(attrs);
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
    const std::string* n1 = first->attrs->string(azn_cred_principal_name);
    const std::string* n2 = second->attrs->string(azn_cred_principal_name);
    const std::string* u1 = first->attrs->string(azn_cred_principal_uuid);
    const std::string* u2 = second->attrs->string(azn_cred_principal_uuid);
    *equal = n1 != nullptr && n2 != nullptr && *n1 == *n2 && ((u1 == nullptr && u2 == nullptr) ||
                                                              (u1 != nullptr && u2 != nullptr && *u1 == *u2));
    return 0;
}

azn_status_t azn_creds_get_attrlist_for_subject(azn_creds_h_t creds, unsigned int subject, azn_attrlist_h_t* list) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (list == nullptr) return status(AZN_S_INVALID_ATTRLIST_HANDLE);
    *list = newListHandle(*object->attrs);
    return *list != 0 ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_get_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_string_t* value) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr) return status(AZN_S_INVALID_ATTR_NAME);
    if (value == nullptr) return status(AZN_S_INVALID_STRING_REF);
    const std::string* text = object->attrs->string(name);
    if (text == nullptr) return status(AZN_S_ATTR_VALUE_NOT_PRESENT);
    *value = dupString(*text);
    return *value != nullptr ? 0 : status(AZN_S_FAILURE);
}

azn_status_t azn_creds_set_attr_value_string(azn_creds_h_t creds, unsigned int subject, azn_const_string_t name,
                                             azn_const_string_t value) {
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_CREDS_HANDLE);
    if (subject != 0) return status(AZN_S_INVALID_SUBJECT_INDEX);
    if (name == nullptr || *name == '\0') return status(AZN_S_INVALID_ATTR_NAME);
    if (value == nullptr) return status(AZN_S_INVALID_STRING_VALUE);
    // Copy on write: copies made earlier keep the old attributes.
    auto changed = std::make_shared<AttrList>(*object->attrs);
    changed->set(name, std::string(value));
    object->attrs = std::move(changed);
    return 0;
}

azn_status_t azn_id_get_creds2(azn_const_string_t authority, azn_const_string_t mechanism, azn_buffer_t identity,
                               azn_creds_h_t creds) {
    (void)authority;  // one authority: the local store
    if (!initialized()) return status(AZN_S_API_UNINITIALIZED);
    CredsObject* object = credsFromHandle(creds);
    if (object == nullptr) return status(AZN_S_INVALID_NEW_CREDS_HANDLE);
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
    object->attrs = std::make_shared<const AttrList>(attrs);
    // A user's credential carries what the entitlement services give it
    // (the registry policies of dvwcredpolsvc among them); they read the
    // credential as made so far.
    if (user) {
        addPluginEntitlements(creds, attrs);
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
    std::string text = exportCredential(*object->attrs, pacKey());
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
