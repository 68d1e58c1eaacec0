/* The administration calls on the suite's users and groups in a directory
 * registry: the policy store of the administrator's context names the
 * directory ([ldap] of its registry.conf), and the suite keeps one entry
 * per user ("BEXA-User") and per group ("BEXA-Group") in the directory,
 * below the container of its domain:
 *
 *   cn=<user>,cn=users,cn=<domain>,cn=Bexolin KV Domains,<directory domain>
 *   cn=<group>,cn=groups,cn=<domain>,cn=Bexolin KV Domains,<directory domain>
 *
 * The suite's domain is the context's: "/DomainManagement/" (or none) is
 * the management domain "Default", "/DomainLocal/<name>" or a plain name
 * another one. The directory domain is the domain part (dc=...) of the
 * user's directory DN when one is given; else the dotted name after an
 * "@" of the identifier when that domain lies in the store's directory
 * (the identifier's entry then drops the "@" part), else the store's
 * [ldap] suffix. The "Bexolin KV Domains" container must exist there (the
 * nearest one below the directory domain serves).
 *
 * With the registry type "active_directory_ldap" passwords are written as
 * the directory's "unicodePwd" (the password in double quotes as UTF-16LE)
 * and the suite's entries carry "objectCategory"; other directories get
 * the password through the LDAP password-modify operation, so the server
 * keeps it in its own (hashed) form. Passwords never appear in responses.
 *
 * Every call logs the context's user in at the store and requires
 * membership of "yt-admin" (see ytadmin_policy.h). Calls return 1 on
 * success, else 0 with a response whose first code is ENOENT for a user,
 * group or directory object that does not exist, YTADMIN_REASON_EXISTS
 * (ytadmin_policy.h) for one that exists already or a membership held
 * already, YTADMIN_REASON_PASSWORD_POLICY when the directory's password
 * policy refuses the password, EACCES when the directory refuses the
 * store's bind identity the change, EHOSTUNREACH when no directory server
 * answers, ENOTSUP when the store's registry is no directory, else EINVAL
 * or EIO. */
#ifndef YTADMIN_USER_H
#define YTADMIN_USER_H

#include "ytadmin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The directory's password policy refused the password. */
#define YTADMIN_REASON_PASSWORD_POLICY 0x16b48065ul

/* Makes the directory object dn a user of the suite: its entry with the
 * identifier, directory DN and a new UUID, account and password valid. The
 * object must exist (the common name and surname describe it and are not
 * written to it). A password other than NULL or "" becomes the object's
 * password first (a refusal leaves nothing behind). The user is also
 * imported into the store (name and DN) when the store does not know it.
 * With group_count above 0 the user joins each of the groups as
 * ytadmin_group_addmembers does. sso_user and no_password_policy are
 * accepted: the directory applies its own policy to every password. */
int ytadmin_user_create3(ytadmin_context* context, const char* user_id, const char* dn, const char* common_name,
                         const char* surname, const char* password, unsigned long group_count,
                         const char* const* groups, int sso_user, int no_password_policy,
                         ytadmin_response** response);

/* Removes the user's entry of the suite (and the user's import in the
 * store). With registry non-zero the directory object goes too, unless
 * the directory has deleted it already (its DN marks it deleted). */
int ytadmin_user_delete2(ytadmin_context* context, const char* user_id, int registry, ytadmin_response** response);

/* Sets the password of the user's directory object (an administrator's
 * reset) and records the time in the suite's entry. */
int ytadmin_user_setpassword(ytadmin_context* context, const char* user_id, const char* password,
                             ytadmin_response** response);

/* Adds the directory objects of the users as members ("member") of the
 * group's directory object, all in one change: a user who is a member
 * already refuses the whole change (YTADMIN_REASON_EXISTS). */
int ytadmin_group_addmembers(ytadmin_context* context, const char* group_id, unsigned long count,
                             const char* const* user_ids, ytadmin_response** response);

#ifdef __cplusplus
}
#endif
#endif
