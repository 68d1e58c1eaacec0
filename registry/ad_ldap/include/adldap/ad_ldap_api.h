// The entry points of the loaded LDAP client library, typed by the
// prototypes of the classic client interface. Resolved on first use after
// rspi_lib_init; an entry that is missing is null.
#ifndef ADLDAP_AD_LDAP_API_H
#define ADLDAP_AD_LDAP_API_H

#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include "kv/kv_ldapclient.h"

namespace adldap {

struct LdapApi {
    decltype(&::ldap_init) init = nullptr;
    decltype(&::ldap_ssl_init) ssl_init = nullptr;
    decltype(&::ldap_ssl_client_init) ssl_client_init = nullptr;
    decltype(&::ldap_ssl_set_fips_mode_np) ssl_set_fips_mode_np = nullptr;
    decltype(&::ldap_ssl_set_suiteb_mode) ssl_set_suiteb_mode = nullptr;
    decltype(&::ldap_ssl_set_extn_sigalg) ssl_set_extn_sigalg = nullptr;
    decltype(&::ldap_set_option) set_option = nullptr;
    decltype(&::ldap_get_option) get_option = nullptr;
    decltype(&::ldap_simple_bind) simple_bind = nullptr;
    decltype(&::ldap_simple_bind_s) simple_bind_s = nullptr;
    decltype(&::ldap_unbind) unbind = nullptr;
    decltype(&::ldap_search_s) search_s = nullptr;
    decltype(&::ldap_search_ext) search_ext = nullptr;
    decltype(&::ldap_result) result = nullptr;
    decltype(&::ldap_result2error) result2error = nullptr;
    decltype(&::ldap_msgfree) msgfree = nullptr;
    decltype(&::ldap_get_lderrno) get_lderrno = nullptr;
    decltype(&::ldap_err2string) err2string = nullptr;
    decltype(&::ldap_count_messages) count_messages = nullptr;
    decltype(&::ldap_count_entries) count_entries = nullptr;
    decltype(&::ldap_first_entry) first_entry = nullptr;
    decltype(&::ldap_next_entry) next_entry = nullptr;
    decltype(&::ldap_first_attribute) first_attribute = nullptr;
    decltype(&::ldap_next_attribute) next_attribute = nullptr;
    decltype(&::ldap_get_values) get_values = nullptr;
    decltype(&::ldap_get_values_len) get_values_len = nullptr;
    decltype(&::ldap_value_free) value_free = nullptr;
    decltype(&::ldap_value_free_len) value_free_len = nullptr;
    decltype(&::ldap_memfree) memfree = nullptr;
    decltype(&::ldap_ber_free) ber_free = nullptr;
    decltype(&::ldap_get_dn) get_dn = nullptr;
    decltype(&::ldap_modify_ext_s) modify_ext_s = nullptr;
    decltype(&::ldap_add_ext_s) add_ext_s = nullptr;
    decltype(&::ldap_delete_ext_s) delete_ext_s = nullptr;
    decltype(&::ldap_compare_s) compare_s = nullptr;
    bool loaded = false;
};

// The entry points of the library rspi_lib_init loaded (loaded false
// before that).
const LdapApi& ldapApi();

}  // namespace adldap

#endif
