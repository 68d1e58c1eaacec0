// Users of the directory registry adapter: the suite's user entry in the
// domain ("BEXA-User", naming the directory user by "bexaRegistryUID") and
// the directory user itself, read into one record; and authentication by a
// bind as the user.
#ifndef ADLDAP_AD_LDAP_USER_H
#define ADLDAP_AD_LDAP_USER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adldap/ad_ldap_policy.h"

namespace adldap {

struct AdUser {
    std::string user_id, domain, description;
    int type = 0;
    std::string uuid_string;
    int account_valid = 2, authn_data_valid = 2;  // 1 true, 0 false, 2 unset
    std::vector<std::string> login_types;
    std::string given_name, middle_name, surname;
    std::string registry_uid;
    int failed_logins = -1;
    int pwd_last_changed = 0;
    uint32_t last_login = 0;
    int last_failed_login = 0;
    std::string policy_id, cert_dn, cert_serial_number, home_group;
    std::string blob;
    // The registry properties the caller asks for (names; empty: all of
    // the directory user's), filled by the look-ups when present.
    std::optional<std::vector<AdProperty>> properties;
    // A new password rspi_modify_user sets (an administrator's reset);
    // empty: none.
    std::string authn_data;
};

// 1 when a registry UID names an object the directory deleted: "del" (any
// case) right before its first colon, which stands at the fourth character
// or later.
int ui_is_deleted_object(const std::string& registryUid);

// 1 for the text form of a UUID (8-4-4-4-12 hexadecimal digits).
int ui_uuid_valid(const std::string& text);

// The status of a refused bind refined by the directory's data code: the
// last word of the third comma piece of the server's message ("52e" 23,
// "775" 48, "773" and "532" 49); any other message keeps converted.
unsigned long ui_ad_data_code_status(const char* serverMessage, unsigned long converted);

// Fills the record of user.user_id from the suite's entry and the
// directory user: 0, or 30 (no such user, invalid identifier, unknown
// domain), 50 server down, ...
unsigned long rspi_get_user(void* handle, AdUser& user);
// The user whose suite entry carries the UUID, in any configured domain
// (6 for a text that is not a UUID).
unsigned long rspi_get_user_by_uuid(void* handle, AdUser& user);
// The user whose suite entry carries cert_dn as its certificate DN, in any
// configured domain: 0, 11 none, 10 its directory object was deleted, 6 no
// certificate DN, 50.
unsigned long rspi_get_user_by_certdn(void* handle, AdUser& user);
// The user of the directory DN registry_uid, in that DN's domain: from the
// suite's entry when there is one, else from the directory user alone. 0,
// 10 no directory user, 30 a domain that is not configured, 6 a DN
// without a domain, 50.
unsigned long rspi_get_user_by_rgyid(void* handle, AdUser& user);
// 0 right password (and the suite's entry marks it valid; else 21), 23
// wrong, 48 locked out, 49 expired or to be reset, 30 no such user.
unsigned long rspi_authenticate_user(void* handle, AdUser& user, const std::string& password);

// A new password for the user: changed by the user (old given) or reset
// by an administrator (old null) through the directory's unicodePwd, then
// the account state written to the suite's entry. 0, 63 the domain's
// policy refuses the user's new password, 70 it refuses a reset, 51 not
// allowed, 30 no such user. With change-pwd-using-ldap-api off the new
// password goes through the administration interface instead (a user's
// change first binds with the old one: 0 or 49 let it pass), where a
// refusal by the policy gives 63.
unsigned long rspi_change_authndata(void* handle, AdUser& user, const std::string* oldPassword,
                                    const std::string& newPassword);
// The account state of the record (account_valid and authn_data_valid when
// not 2, failed_logins when not -1, last_failed_login and
// pwd_last_changed when not 0) written to the suite's entry, after the
// password of authn_data when one is given (reset as by
// rspi_change_authndata without an old password); 30 when the record sets
// a field that cannot be changed (nothing is written).
unsigned long rspi_modify_user(void* handle, AdUser& user);
// The value unicodePwd takes: the password in double quotes as UTF-16LE.
std::string ui_unicode_pwd(const std::string& password);

// A subtree search below base with the caller's filter as it is: user_id
// from the named attribute ("dn" or "distinguishedName": the entry's DN),
// registry_uid the entry's DN. 0, 46 more than one entry, 11 none, 50.
unsigned long rspi_search_for_user(void* handle, AdUser& user, const std::string& base, const std::string& attribute,
                                   const std::string& filter);

}  // namespace adldap

#endif
