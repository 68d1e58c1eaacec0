/*
 * Hands out one process-wide table of typed function pointers into the LDAP client library, each
 * looked up by name through rspi_ldap_entry. The table is filled on the first call that finds the
 * library loaded; until then callers get it with its loaded flag unset, and a later call tries
 * again. A mutex guards the filling, and once loaded is set the table is not written again.
 */
#include "adldap/ad_ldap_api.h"

#include <mutex>

#include "adldap/rspi.h"

namespace adldap {
namespace {

// F is deduced from the table's member, so the cast always matches the slot's type; a name the
// library lacks leaves the slot null.
template <typename F>
void take(F& slot, const char* name) {
    slot = reinterpret_cast<F>(rspi_ldap_entry(name));
}

}  // namespace

const LdapApi& ldapApi() {
    static std::mutex m;
    static LdapApi api;
    std::lock_guard lock(m);
    if (api.loaded) return api;
    // This entry point stands for the whole library: while it can't be resolved nothing is cached.
    if (rspi_ldap_entry("ldap_init") == nullptr) return api;
    take(api.init, "ldap_init");
    take(api.ssl_init, "ldap_ssl_init");
    take(api.ssl_client_init, "ldap_ssl_client_init");
    take(api.ssl_set_fips_mode_np, "ldap_ssl_set_fips_mode_np");
    take(api.ssl_set_suiteb_mode, "ldap_ssl_set_suiteb_mode");
    take(api.ssl_set_extn_sigalg, "ldap_ssl_set_extn_sigalg");
    take(api.set_option, "ldap_set_option");
    take(api.get_option, "ldap_get_option");
    take(api.simple_bind, "ldap_simple_bind");
    take(api.simple_bind_s, "ldap_simple_bind_s");
    take(api.unbind, "ldap_unbind");
    take(api.search_s, "ldap_search_s");
    take(api.search_ext, "ldap_search_ext");
    take(api.result, "ldap_result");
    take(api.result2error, "ldap_result2error");
    take(api.msgfree, "ldap_msgfree");
    take(api.get_lderrno, "ldap_get_lderrno");
    take(api.err2string, "ldap_err2string");
    take(api.count_messages, "ldap_count_messages");
    take(api.count_entries, "ldap_count_entries");
    take(api.first_entry, "ldap_first_entry");
    take(api.next_entry, "ldap_next_entry");
    take(api.first_attribute, "ldap_first_attribute");
    take(api.next_attribute, "ldap_next_attribute");
    take(api.get_values, "ldap_get_values");
    take(api.get_values_len, "ldap_get_values_len");
    take(api.value_free, "ldap_value_free");
    take(api.value_free_len, "ldap_value_free_len");
    take(api.memfree, "ldap_memfree");
    take(api.ber_free, "ldap_ber_free");
    take(api.get_dn, "ldap_get_dn");
    take(api.modify_ext_s, "ldap_modify_ext_s");
    take(api.add_ext_s, "ldap_add_ext_s");
    take(api.delete_ext_s, "ldap_delete_ext_s");
    take(api.compare_s, "ldap_compare_s");
    api.loaded = true;
    return api;
}

}  // namespace adldap
