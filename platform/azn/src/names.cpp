// The attribute names and constants the runtime exports.
#include "azn.h"

extern "C" {

// Gives the runtime's exported constants their values; there is no code to run, only data that
// callers reach by symbol. A namespace-scope const in C++ has internal linkage unless it was
// declared extern before, and the braces of extern "C" do not change that, so a new constant needs
// its extern declaration as well. Most strings repeat the symbol's own name in upper or lower
// case, but some do not, so use the symbol and do not spell the text by hand.
const azn_code_set_t azn_code_set_utf8 = AZN_CODE_SET_UTF8;
const azn_code_set_t azn_code_set_local = AZN_CODE_SET_LOCAL;

// Both the characters and the pointer are const, so a caller can neither edit a name nor point the
// symbol elsewhere. In this group the text is the symbol in upper case, and comparing it with a
// lower-case spelling by strcmp fails.
const char* const azn_cred_principal_name = "AZN_CRED_PRINCIPAL_NAME";
const char* const azn_cred_principal_uuid = "AZN_CRED_PRINCIPAL_UUID";
const char* const azn_cred_registry_id = "AZN_CRED_REGISTRY_ID";
const char* const azn_cred_ldap_dn = "AZN_CRED_LDAP_DN";
const char* const azn_cred_mech_id = "AZN_CRED_MECH_ID";
const char* const azn_cred_auth_method = "AZN_CRED_AUTH_METHOD";
const char* const azn_cred_qop_info = "AZN_CRED_QOP_INFO";
const char* const azn_cred_user_info = "AZN_CRED_USER_INFO";
const char* const azn_cred_browser_info = "AZN_CRED_BROWSER_INFO";
const char* const azn_cred_authnmech_info = "AZN_CRED_AUTHNMECH_INFO";
const char* const azn_cred_ip_family = "AZN_CRED_IP_FAMILY";
const char* const azn_cred_ip_address = "AZN_CRED_IP_ADDRESS";
const char* const azn_cred_network_address_str = "AZN_CRED_NETWORK_ADDRESS_STR";
const char* const azn_cred_network_address_bin = "AZN_CRED_NETWORK_ADDRESS_BIN";
const char* const azn_cred_groups = "AZN_CRED_GROUPS";
const char* const azn_cred_group_uuids = "AZN_CRED_GROUP_UUIDS";
// This and the next are values, not attribute names, and their text is that of the socket address
// family constants, not of the symbol.
const char* const azn_cred_ip_family_af_inet = "AF_INET";
const char* const azn_cred_ip_family_af_inet6 = "AF_INET6";

// From here the text matches the symbol letter for letter, lower case included.
const char* const azn_init_cfg_file = "azn_init_cfg_file";
const char* const azn_server_name = "azn_server_name";
const char* const azn_init_db_file = "azn_init_db_file";
const char* const azn_init_set_perminfo_attrs = "azn_init_set_perminfo_attrs";
const char* const azn_init_admin_svc = "azn_init_admin_svc";
const char* const azn_init_ent_svc = "azn_init_ent_svc";
const char* const azn_init_pac_svc = "azn_init_pac_svc";
const char* const azn_init_cred_mod_svc = "azn_init_cred_mod_svc";
const char* const azn_init_audit_authn_source = "azn_init_audit_authn_source";
const char* const azn_init_mode = "azn_init_mode";
const char* const azn_svc_version = "azn_svc_version";
const char* const azn_init_credential_key_error = "azn_init_credential_key_error";

const char* const azn_perminfo_qop = "azn_perminfo_qop";
const char* const azn_perminfo_qop_ulong = "azn_perminfo_qop_ulong";
const char* const azn_perminfo_stepup_level = "azn_perminfo_stepup_level";
const char* const azn_perminfo_fail_reason = "azn_perminfo_fail_reason";
// The reasons are numbers, not strings. They have the type unsigned long, which is also the number
// type that attribute lists hold, as exportCredential shows.
const unsigned long azn_perminfo_fail_reason_tod = AZN_FAIL_REASON_TOD;
const unsigned long azn_perminfo_fail_reason_reauth = AZN_FAIL_REASON_REAUTH;
const char* const azn_perminfo_reason_rule_failed = "azn_perminfo_reason_rule_failed";
const char* const azn_perminfo_rules_adi_request = "azn_perminfo_rules_adi_request";
const char* const azn_perminfo_dynadi_redirect_url = "azn_perminfo_dynadi_redirect_url";
const char* const azn_perminfo_pop_ext_attrs = "azn_perminfo_pop_ext_attrs";
const char* const azn_pop_ext_attr_loc = "azn_pop_ext_attr_loc";
const char* const azn_perminfo_pobj_ext_attrs = "azn_perminfo_pobj_ext_attrs";
const char* const azn_perminfo_acl_ext_attrs = "azn_perminfo_acl_ext_attrs";
const char* const azn_perminfo_warningmode_ulong = "azn_perminfo_warningmode_ulong";
// The three protection levels are short plain words without the prefix of the symbol, so they are
// what has to be matched when the value is compared as text.
const char* const azn_perminfo_qop_value_none = "none";
const char* const azn_perminfo_qop_value_integrity = "integrity";
const char* const azn_perminfo_qop_value_privacy = "privacy";
const char* const azn_dynadi_target_url = "azn_dynadi_target_url";

const char* const azn_admin_svc_results = "azn_admin_svc_results";
const char* const azn_admin_svc_task = "azn_admin_svc_task";
const char* const azn_admin_svc_pobj = "azn_admin_svc_pobj";
// An unsigned int taken from the minor code of the same purpose, unlike the string constants
// around it.
const unsigned int azn_admin_svc_err_prefix = AZN_MINOR_ADMIN_SVC_ERROR;
const char* const azn_admin_svc_trace = "azn_admin_svc_trace";

// The text differs from the symbol here, so searching the sources or a configuration for the
// symbol's name will not find this string.
const char* const azn_ent_registry_svc = "ZEL_REG_ENT_SVC";
const char* const azn_ent_registry_get_policy = "azn_ent_registry_get_policy";
const char* const azn_query_resources = "azn_query_resources";
const char* const azn_subtree = "azn_subtree";
const char* const azn_query_policy_element = "azn_query_policy_element";
const char* const azn_reg_lockout_notice = "azn_reg_lockout_notice";
// Another text that cannot be derived from its symbol: the prefix is missing and the word order is
// its own.
const char* const azn_reg_password_expire_time = "REGISTRY_PASSWORD_EXPIRE_TIME";
const char* const azn_ent_svc_kv_pobj_path = "azn_ent_svc_kv_pobj_path";
const char* const azn_ent_svc_kv_pobj_reqd_ops = "azn_ent_svc_kv_pobj_reqd_ops";
const char* const azn_ent_svc_kv_pobj_matches = "azn_ent_svc_kv_pobj_matches";

}  // extern "C"
