/* The user-registry adapter calls the authentication modules make (type,
 * distinguished names, user attributes, searches, time-of-day policy),
 * answered from the registry of a local policy store. The adapter's type and
 * whether it is enabled come from the store's "registry.conf" (default
 * "local", enabled). With an [ldap] stanza there, distinguished names, user
 * attributes and searches come from that directory instead; failures of the
 * directory are the classic LDAP result codes (81 server down ...).
 *
 * Results are registry statuses (OLQ_S_*), 0 for success. */
#ifndef KV_OLQ_H
#define KV_OLQ_H

#ifdef __cplusplus
extern "C" {
#endif

#define OLQ_S_OK 0UL
#define OLQ_S_UNAVAILABLE 81UL     /* the store cannot be read */
#define OLQ_S_NOT_CONFIGURED 86UL  /* no store is open */
#define OLQ_S_NO_MEMORY 90UL
#define OLQ_S_BAD_ARGUMENT 120UL
#define OLQ_S_NOT_SUPPORTED 92UL  /* searches need a directory */
#define OLQ_S_NO_SUCH_USER 178UL
#define OLQ_S_USER_NOT_UNIQUE 179UL /* a user name names several entries */

/* Opens the registry of a policy store directory for the calls below
 * (replacing one opened before). A store that cannot be read fails with
 * OLQ_S_UNAVAILABLE and the reason in *error_text (a new text the caller
 * frees, or NULL; error_text may be NULL). Changed files are read again by
 * later calls. */
unsigned long kvreg_adapter_open(const char* directory, char** error_text);
void kvreg_adapter_close(void);
/* The directory of the open store, or NULL. */
const char* kvreg_adapter_directory(void);

/* The adapter's type ("local", "Stub", ...; the text stays valid until the
 * store changes or closes), or NULL when no store is open. The argument is
 * reserved (NULL). */
const char* bexa_registry_type(const void* reserved);
/* Non-zero when the adapter answers registry questions itself (the modules
 * then leave time-of-day and tag look-ups to it). 0 without a store. */
int olq_enabled(void);

/* The distinguished name of a user name, a new text the caller frees. The
 * domain names the registry domain (any, or NULL: this store). */
unsigned long olq_get_dn_utf8(const char* domain, const char* user, char** dn);

/* The listed attributes (a NULL-terminated list of names) of the user with
 * that distinguished name. Names compare without regard to case. */
typedef struct olq_entry olq_entry_t;
unsigned long olq_get_user_attrs(const char* domain, const char* dn, const char* const* attributes,
                                 olq_entry_t** entry);
/* The values of one attribute of the entry, in registry order, as a
 * NULL-terminated array owned by the entry; NULL when it has none. */
const char* const* olq_entry_values(const olq_entry_t* entry, const char* attribute);
void olq_free_entry(olq_entry_t* entry);

/* The user name (the directory's user attribute, or the store's name) of a
 * distinguished name, a new text the caller frees. */
unsigned long olq_dn_to_user_utf8(const char* domain, const char* dn, char** user);

/* A search of the directory below base with an LDAP filter taken as it is
 * (nothing quoted): scope 0 base, 1 one level, 2 subtree; flags is
 * reserved (callers pass 2). The listed attributes (NULL-terminated; NULL:
 * all) of every entry found. OLQ_S_NOT_SUPPORTED without a directory. */
typedef struct olq_result olq_result_t;
unsigned long olq_search_noquote(const char* domain, const char* base, int scope, int flags, const char* filter,
                                 const char* const* attributes, olq_result_t** result);
int olq_result_count(const olq_result_t* result);
/* The DN of entry i (0 <= i < count), owned by the result. */
const char* olq_result_dn(const olq_result_t* result, int i);
/* The values of an attribute of entry i (NULL-terminated, owned by the
 * result), NULL when it has none. */
const char* const* olq_result_values(const olq_result_t* result, int i, const char* attribute);
void olq_free_result(olq_result_t* result);

/* 1 when the user's login hours allow access now (also for a user the store
 * does not know: no hours are set for it), 0 when not or on a failure,
 * whose status goes to *status. The user is a name or a distinguished name
 * (also a certificate subject mapped to a user). */
int olq_policy_check_tod2(const char* domain, const char* user, unsigned long* status);
int olq_policy_check_tod(const char* user, unsigned long* status);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <memory>

namespace kvreg {
class Registry;
// The registry of the open store (read again when its files changed), or
// nullptr when none is open or it cannot be read.
std::shared_ptr<const Registry> adapterRegistry();
}  // namespace kvreg
#endif

#endif
