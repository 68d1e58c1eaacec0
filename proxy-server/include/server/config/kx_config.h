// The reverse proxy's process-wide configuration: one variable per setting of
// the main stanza file (or per whole stanza), the settings derived from them at
// start-up, and the start-up entry points that load and check them.
//
// The variables hold their built-in values until config_setup loads the file;
// afterwards they are read without locks by every part of the proxy (the three
// whole-stanza variables of MIME types, encodings and icons carry a
// reader/writer lock in their first field).
#ifndef KX_SERVER_CONFIG_KX_CONFIG_H
#define KX_SERVER_CONFIG_KX_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "webcore/kvw_config.h"
#include "webcore/nvlist.h"

// Variable of a whole-stanza row: {lock, count, entries, cursor}. The loader
// fills count and entries and never touches the first field, which holds the
// stanza's reader/writer lock where one is created.
using kvlist_s_t = config_stanza_t;
using kvlist_entry_s_t = config_stanza_entry_t;

// How URLs, form bodies and query strings are decoded.
enum utf8_decode_option_e { UTF8_DECODE_NO = 0, UTF8_DECODE_YES = 1, UTF8_DECODE_AUTO = 2 };

// The local-response redirect: its URI and the macros of its query.
struct response_redirect_info_s_t {
    char* uri = nullptr;
    // Kept beside the pointer, so whoever replaces uri has to set this in the same step. The two
    // start out agreeing, as null and 0.
    uint32_t uriLength = 0;
    // The empty braces zero the whole variable, so count is 0 and entries is null. A walk over the
    // macros before a load finds nothing instead of reading stray memory.
    kvlist_s_t macros{};
};

// One authentication method's switch as HTTP and HTTPS flags.
struct kx_auth_switch {
    // Two independent flags instead of one code, so a method can be on for one listener kind and
    // off for the other. For example, http 0 with https 1 offers it on HTTPS alone, and 0 with 0
    // is off.
    int32_t http = 0;
    int32_t https = 0;
};

// A member's name is its stanza and key with hyphens turned into underscores: [logging]
// correct-xml-quoting is logging_correct_xml_quoting. The initialiser is the built-in value, so
// changing one changes what a server does when the key is absent. Text is char*, a list of texts
// char**, a whole stanza kvlist_s_t, and numbers and switches are mostly int32_t. Some members are
// 16 or 64 bits wide, and code that stores through a pointer must write exactly the width of the
// member it fills.
struct KxConfig {
    // [icons]
    char* icons_backicon = nullptr;
    // Like the other texts without a built-in value, this is null until a load supplies one, so it
    // needs a null test before any string function sees it.
    char* icons_diricon = nullptr;
    char* icons_unknownicon = nullptr;
    // [content-mime-types]
    char* content_mime_types_deftype = nullptr;
    // Takes the stanza as a whole, while the member above holds a single key of it. It is one of
    // the three variables with a lock in the first field, so the reading rule differs from that of
    // the plain members: a walk over the entries belongs under that lock where one was created.
    kvlist_s_t content_mime_types_stanza{};
    // [server]
    char* server_network_interface = nullptr;
    char* server_server_root = nullptr;
    int32_t server_client_connect_timeout = 0;
    // Text, unlike the integer time-outs around it and unlike junction_persistent_con_timeout, so
    // it cannot be compared or added to a time without being converted first.
    char* server_persistent_con_timeout = nullptr;
    int32_t server_intra_connection_timeout = 0;
    // Seconds a client has for its whole request head, from its first byte
    // (0: no limit beyond the read time-outs).
    int32_t server_client_header_timeout = 60;
    // Seconds a request's body may take before it must arrive at
    // client-body-min-rate bytes a second (either 0: no such limit).
    int32_t server_client_body_timeout = 0;
    // Works as a pair with the time-out above. With 30 seconds and a rate of 500, a body still
    // arriving after 30 seconds has to keep up 500 bytes a second; with 30 and 0, or 0 and 500,
    // nothing is enforced.
    int32_t server_client_body_min_rate = 0;
    int32_t server_reserve_file_descriptors = 0;
    int32_t server_disable_timeout_reduction = 0;
    char* server_request_module_library = nullptr;
    int32_t server_concurrent_file_descriptor_opens = 32;
    // Belongs with fd_ceiling near the end of the structure, which gives the descriptor ceiling
    // that applies while select() is in use.
    int32_t server_use_select = 0;
    int32_t server_filter_nonhtml_as_xhtml = 0;
    int32_t server_ipv6_support = 0;
    // The setting as text. Code that has to decide by address family uses the derived
    // ip_support_level instead, where displaced-only is 1, generic-only is 2 and both is 3.
    char* server_ip_support_level = nullptr;
    int32_t server_chunk_responses = 0;
    int32_t server_http = 0;
    // Ports of the listeners are held as text, whereas the OCSP proxy ports and the derived
    // ecsso_master ports are uint16_t. The two forms cannot be compared directly.
    char* server_http_port = nullptr;
    char* server_web_http_port = nullptr;
    char* server_web_http_protocol = nullptr;
    char* server_http_method_disabled_local = nullptr;
    char* server_http_method_disabled_remote = nullptr;
    int32_t server_use_http_only_cookies = 0;
    int32_t server_worker_threads = 0;
    // The built-in -1 cannot be a real duration, so it stays distinct from a 0 written in the
    // file. A test for "not zero" would treat the built-in value as a configured one; the entry
    // count below follows the same pattern.
    int32_t server_max_queue_time = -1;
    int32_t server_max_queue_entries = -1;
    int32_t server_connection_request_limit = 100;
    int32_t server_max_idle_persistent_connections = 0;
    int32_t server_https = 0;
    char* server_https_port = nullptr;
    char* server_web_https_port = nullptr;
    char* server_web_https_protocol = nullptr;
    char* server_server_name = nullptr;
    char* server_web_host_name = nullptr;
    char* server_unix_user = nullptr;
    char* server_unix_group = nullptr;
    // An array of texts whose own pointer is null before a load. The array pointer has to be
    // tested before its first element is read, and the same goes for the other char** members.
    char** server_restricted_user_agent = nullptr;
    int32_t server_retain_root_groups = 0;
    char* server_unix_pid_file = nullptr;
    int32_t server_max_client_read = 0;
    int32_t server_request_body_max_read = 0;
    int32_t server_request_max_cache = 0;
    // On unless the file says otherwise. For switches with a built-in 1, a missing key and a key
    // set to 0 have opposite effects, so the initialiser is part of the behaviour.
    int32_t server_cache_host_header = 1;
    int32_t server_disable_req_caching = 0;
    int32_t server_reuse_cached_cookies = 0;
    int32_t server_dynurl_allow_large_posts = 0;
    int32_t server_suppress_dynurl_parsing_of_posts = 0;
    int32_t server_enable_ie6_2gb_downloads = 0;
    int32_t server_strip_www_authenticate_headers = 1;
    int32_t server_allow_unsolicited_logins = 1;
    // Text and not a 0/1 switch because there are three answers: no, yes and auto. The comparable
    // form is utf8_url_option; the form and query-string settings below have their own derived
    // options in the same way.
    char* server_utf8_url_support_enabled = nullptr;
    char* server_utf8_form_support_enabled = nullptr;
    char* server_utf8_qstring_support_enabled = nullptr;
    int32_t server_double_byte_encoding = 0;
    int32_t server_decode_query = 1;
    int32_t server_validate_query_as_ga = 0;
    int32_t server_slash_before_query_on_redirect = 0;
    int32_t server_use_302_for_redirects = 0;
    int32_t server_round_trip_test_lcp = 1;
    int32_t server_suppress_server_identity = 0;
    int32_t server_not_modified_no_entity_headers = 0;
    int32_t server_suppress_backend_server_identity = 0;
    int32_t server_pre_410_compatible_tokens = 0;
    int32_t server_pre_510_compatible_tokens = 0;
    int32_t server_pre_410_cookie_handling = 0;
    // A separate member from the one above, differing by a single letter in its name. Setting one
    // leaves the other at 0, so a use has to be checked for the exact spelling.
    int32_t server_pre_410_cookies_handling = 0;
    int32_t server_uri_encode_all_fsso_args = 0;
    int32_t server_pre_611_ba_auth_handling = 0;
    int32_t server_preserve_base_href = 0;
    // Independent of server_preserve_base_href despite the shared name: each has its own storage
    // and its own built-in 0.
    int32_t server_preserve_base_href2 = 0;
    int32_t server_disable_iz13881 = 0;
    int32_t server_use_enhanced_doccaching = 0;
    int32_t server_disallow_failover_spnego_mgmt = 0;
    int32_t server_unalias_directory_traversal_characters = 1;
    // Its numeric counterpart is process_root_mode: 0 never, 1 filter, 2 always. Comparing that
    // number spares the request path a string comparison.
    char* server_process_root_requests = nullptr;
    int32_t server_allow_unauth_ba_supply = 0;
    int32_t server_fix_reauth_authnlevel_macro = 1;
    int32_t server_use_existing_username_macro_in_custom_redirects = 0;
    int32_t server_authorize_jct_point_reqs = 1;
    int32_t server_azn_rule_allow_large_posts = 0;
    int32_t server_azn_rule_allow_unquoted_xml = 0;
    int32_t server_azn_rule_allow_malformed_args = 0;
    int32_t server_late_lockout_notification = 0;
    int32_t server_internalerror_for_serviceunavailable = 0;
    int32_t server_reject_request_transfer_encodings = 0;
    int32_t server_strict_content_length_parsing = 1;
    int32_t server_redirect_using_relative = 0;
    // Starts at 1 while the general switch above starts at 0, so without any setting the
    // trailing-slash redirects and the other redirects do not follow the same rule. Changing one
    // does not carry over to the other.
    int32_t server_trailing_slash_redirect_using_relative = 1;
    int32_t server_trailing_slash_redirect_return_301 = 0;
    int32_t server_reject_invalid_host_header = 1;
    int32_t server_fix_location_header_for_http10 = 1;
    int32_t server_allow_shift_jis_chars = 0;
    int32_t server_disable_yt17333 = 0;
    int32_t server_clear_cached_sso_tokens_on_reauth = 1;
    int32_t server_clear_cookie_jar_on_reauth = 1;
    int32_t server_disallow_redir_to_qzrv_dot_form = 0;
    int32_t server_clear_cookie_jar_on_token_expiry = 1;
    int32_t server_cope_with_pipelined_request = 1;
    char* server_tag_value_missing_attr_tag = nullptr;
    int32_t server_tag_value_missing_attr_tag_null = 0;
    int32_t server_persist_eai_connection = 0;
    int32_t server_use_compress_user_agent_in_caching = 1;
    // The built-in 0 agrees with the rule of KVWYTServer::setRlimit that core files of a process
    // holding session keys stay off unless asked for.
    int32_t server_allow_linux_cores = 0;
    int32_t server_force_tag_value_prefix = 1;
    int32_t server_ignore_missing_last_chunk = 0;
    int32_t server_capitalize_content_length = 0;
    int32_t server_send_header_ba_first = 0;
    int32_t server_send_header_spnego_first = 0;
    // Sixteen bits wide, as is the hard limit below, so 65535 is the largest value. Storing 65536
    // would wrap to 0 without a diagnostic, unlike in the 32-bit junction_worker_thread limits.
    uint16_t server_concurrent_session_threads_soft_limit = 0;
    uint16_t server_concurrent_session_threads_hard_limit = 0;
    int32_t server_disable_advanced_filtering = 0;
    int32_t server_adv_filt_zero_search = 0;
    int32_t server_adv_filt_force_script = 0;
    char* server_jctdb_base_path = nullptr;
    char* server_cfgdb_base_path = nullptr;
    int32_t server_cfgdb_archive = 1;
    int32_t server_process_root_requests_as_pre_700 = 0;
    int32_t server_disallow_trailing_spaced_usernames = 0;
    // A non-zero starting size, in contrast to junction_io_buffer_size, which starts at 0. The two
    // sides are sized separately, so raising this one does nothing for the junction side.
    int32_t server_io_buffer_size = 4096;
    // Bytes of an answer kept for a client that takes it slower than it
    // comes (0: none kept): an answer that fits lets its source go (a
    // back end's connection back to its pool) while the client reads.
    int32_t server_max_response_buffer = 65536;
    char* server_auth_challenge_type = nullptr;
    int32_t server_preserve_p3p_policy = 0;
    // [filter-advanced-encodings]
    kvlist_s_t filter_advanced_encodings_stanza{};
    // [process-root-filter]
    kvlist_s_t process_root_filter_stanza{};
    // [validate-headers]
    kvlist_s_t validate_headers_stanza{};
    // [header-names]
    kvlist_s_t header_names_stanza{};
    // [rsp-header-names]
    kvlist_s_t rsp_header_names_stanza{};
    // [content]
    char* content_doc_root = nullptr;
    char* content_directory_index = nullptr;
    int32_t content_utf8_template_macros_enabled = 1;
    int32_t content_check_lcp_template_macros = 0;
    int32_t content_strict_macro_filtering = 1;
    int32_t content_filter_failreason = 1;
    int32_t content_error_page_always_include_body = 0;
    char* content_delete_trash_dir = nullptr;
    int32_t content_http_delete_allow_body = 0;
    // [cgi]
    int32_t cgi_cgi_timeout = 0;
    // [logging]
    int32_t logging_correct_xml_quoting = 1;
    int32_t logging_standardize_referer_headers = 0;
    char* logging_config_data_log = nullptr;
    int32_t logging_log_client_port = 0;
    char* logging_agents_file = nullptr;
    char* logging_referers_file = nullptr;
    char* logging_requests_file = nullptr;
    // Switch and file name are separate settings: a path in logging_agents_file does not turn this
    // on. The referers and requests logs below are split in the same way.
    int32_t logging_agents = 0;
    int32_t logging_referers = 0;
    int32_t logging_requests = 0;
    int32_t logging_gmt_time = 0;
    // Sixty-four bits because a log size can exceed what int32_t holds: 3000000000 fits here but
    // is above the 32-bit maximum of 2147483647. Copying it into an int would lose that.
    int64_t logging_max_size = 0;
    // The rolled files each log keeps (the oldest beyond them are deleted,
    // so that the logs' disk is bounded); 0 or less: all.
    int32_t logging_max_rolled_files = 10;
    int32_t logging_flush_time = 0;
    char* logging_request_log_format = nullptr;
    int32_t logging_log_invalid_requests = 0;
    // [acnt-mgt]
    char* acnt_mgt_logout = nullptr;
    char* acnt_mgt_login_success = nullptr;
    char* acnt_mgt_passwd_change = nullptr;
    char* acnt_mgt_passwd_warn = nullptr;
    char* acnt_mgt_passwd_warn_failure = nullptr;
    char* acnt_mgt_account_inactivated = nullptr;
    char* acnt_mgt_passwd_expired = nullptr;
    char* acnt_mgt_html_redirect = nullptr;
    char* acnt_mgt_too_many_sessions = nullptr;
    char* acnt_mgt_account_locked = nullptr;
    char* acnt_mgt_passwd_change_success = nullptr;
    char* acnt_mgt_passwd_change_failure = nullptr;
    char* acnt_mgt_help = nullptr;
    char* acnt_mgt_login = nullptr;
    char* acnt_mgt_certificate_login = nullptr;
    char* acnt_mgt_token_login = nullptr;
    char* acnt_mgt_next_token = nullptr;
    char* acnt_mgt_switch_user = nullptr;
    char* acnt_mgt_cert_failure = nullptr;
    char* acnt_mgt_cert_stepup_http = nullptr;
    char* acnt_mgt_stepup_login = nullptr;
    char* acnt_mgt_login_redirect_page = nullptr;
    int32_t acnt_mgt_login_redirect_after_chpass = 0;
    int32_t acnt_mgt_use_filename_for_qzrvlogout = 0;
    char** acnt_mgt_single_signoff_uri = nullptr;
    int32_t acnt_mgt_enable_secret_token_validation = 0;
    // Null before a load like the other lists, which is not the same as a list that is present and
    // has no match. A reader has to keep those two cases apart.
    char** acnt_mgt_allowed_referers = nullptr;
    int32_t acnt_mgt_use_filename_for_all_mgt_pages = 0;
    int32_t acnt_mgt_client_notify_tod = 0;
    int32_t acnt_mgt_enable_html_redirect = 0;
    int32_t acnt_mgt_account_expiry_notification = 0;
    int32_t acnt_mgt_change_password_auth = 0;
    int32_t acnt_mgt_allow_unauthenticated_logout = 0;
    int32_t acnt_mgt_use_restrictive_logout_filenames = 1;
    int32_t acnt_mgt_enable_passwd_warn = 1;
    char** acnt_mgt_http_rsp_header = nullptr;
    char* acnt_mgt_temp_cache_response = nullptr;
    // Just the switch. The target and the query macros are in local_response_redirect further
    // down, filled from a different key and stanza, so the switch can be on while that uri is
    // still null.
    int32_t acnt_mgt_enable_local_response_redirect = 0;
    int32_t acnt_mgt_redirect_to_root_for_qzrv = 1;
    // [junction]
    int32_t junction_worker_thread_hard_limit = 0;
    // The junction limits are int32_t, whereas the session-thread limits of [server] are uint16_t.
    // Passing one of these through a 16-bit variable would cut off larger values.
    int32_t junction_worker_thread_soft_limit = 0;
    int32_t junction_http_timeout = 0;
    int32_t junction_https_timeout = 0;
    char* junction_basicauth_dummy_passwd = nullptr;
    int32_t junction_ping_time = 0;
    char* junction_ping_method = nullptr;
    char* junction_ping_uri = nullptr;
    int32_t junction_recovery_ping_time = 0;
    char* junction_response_code_rules = nullptr;
    char* junction_managed_cookies_list = nullptr;
    char* junction_reset_cookies_list = nullptr;
    int32_t junction_share_cookies = 0;
    int32_t junction_adjust_referer = 0;
    int32_t junction_dynamic_addresses = 0;
    int32_t junction_uri_generic_syntax = 1;
    // Starts at 0, so before a load it is no usable buffer length by itself, unlike
    // server_io_buffer_size with its 4096.
    int32_t junction_io_buffer_size = 0;
    int32_t junction_max_vortane_header_size = 0;
    int32_t junction_leave_dollar_off_version = 0;
    int32_t junction_failover_on_read = 1;
    // Persistent connections have their own switch, so turning off junction_failover_on_read
    // leaves this one at its built-in 1. Both need setting to change the behaviour for both kinds
    // of connection.
    int32_t junction_persistent_failover_on_read = 1;
    char* junction_crl_ldap_server = nullptr;
    int32_t junction_no_remote_jct_error_status_codes = 0;
    int32_t junction_block_vhj_prot_obj_in_uri = 1;
    int32_t junction_crl_ldap_server_port = 0;
    char* junction_crl_ldap_user = nullptr;
    char* junction_crl_ldap_user_password = nullptr;
    int32_t junction_jct_ocsp_enable = 0;
    char* junction_jct_ocsp_url = nullptr;
    int32_t junction_jct_ocsp_nonce_generation_enable = 0;
    int32_t junction_jct_ocsp_nonce_check_enable = 0;
    char* junction_jct_ocsp_request_sigkeylabel = nullptr;
    char* junction_ruvo_base_path = nullptr;
    char* junction_fsso_base_path = nullptr;
    // Becomes jct_ocsp_sigalg, with 1 for RSA with MD5 and 2 for RSA with SHA-1. The client-facing
    // side has a separate text and number, so the two sides can sign differently.
    char* junction_jct_ocsp_request_sigalg = nullptr;
    char* junction_jct_ocsp_proxy_server_name = nullptr;
    // An unsigned 16-bit member, which covers the full port range up to 65535. Code that fills it
    // must not write 32 bits through its address, or it would overwrite neighbouring memory.
    uint16_t junction_jct_ocsp_proxy_server_port = 0;
    int32_t junction_jct_ocsp_retrieve_via_get = 0;
    int32_t junction_jct_use_legacy_javascript = 0;
    int32_t junction_jct_ocsp_max_response_size = 0;
    // Evaluated through jct_ocsp_action, where ignore is 0, log is 1 and reject is 2.
    char* junction_jct_undetermined_revocation_cert_action = nullptr;
    int32_t junction_jct_ssl_reneg_warning_rate = 0;
    // The protocol switches are negative: 1 turns a version off. The built-in values therefore
    // refuse SSL 2 and SSL 3 towards the back ends and leave TLS 1.0, 1.1 and 1.2 available.
    // Reading a member as "enabled" would invert the policy.
    int32_t junction_disable_ssl_v2 = 1;
    int32_t junction_disable_ssl_v2_hello = 1;
    int32_t junction_disable_ssl_v3 = 1;
    int32_t junction_disable_tls_v1 = 0;
    int32_t junction_disable_tls_v11 = 0;
    int32_t junction_disable_tls_v12 = 0;
    int32_t junction_encode_cookie_slashes = 1;
    int32_t junction_dont_reprocess_jct_404s = 0;
    int32_t junction_reprocess_root_jct_404s = 0;
    int32_t junction_max_jct_read = 65536;
    int32_t junction_fix_broken_cookie_path_check = 1;
    int32_t junction_mangle_path_into_cookie_name = 0;
    int32_t junction_max_cached_persistent_connections = 0;
    int32_t junction_persistent_con_timeout = 5;
    int32_t junction_pre_610_compatible_junction_behavior = 0;
    int32_t junction_insert_client_real_ip_for_option_r = 0;
    int32_t junction_hostname_aliasing = 0;
    int32_t junction_allow_backend_domain_cookies = 0;
    int32_t junction_validate_backend_domain_cookies = 1;
    int32_t junction_support_virtual_host_domain_cookies = 1;
    int32_t junction_use_new_stateful_on_error = 0;
    // One of the few members here with a working value other than 0 or 1 built in, so a
    // configuration without this key still gets 50 and not an immediate expiry.
    int32_t junction_delete_timeout = 50;
    int32_t junction_pass_http_only_cookie_attr = 0;
    int32_t junction_disable_local_junctions = 0;
    int32_t junction_match_vhj_first = 0;
    int32_t junction_enable_local_junction_scripts = 1;
    char* junction_local_junction_file_path = nullptr;
    int32_t junction_mangle_domain_cookies = 0;
    // The junction side has its own key file, password and stash settings, apart from the
    // ssl_vortane_cert_keyfile group. A change to one group does not reach the other.
    char* junction_jct_cert_keyfile = nullptr;
    char* junction_jct_cert_keyfile_pwd = nullptr;
    char* junction_jct_cert_keyfile_stash = nullptr;
    // [script-filtering]
    int32_t script_filtering_decouple_from_cookie = 1;
    int32_t script_filtering_script_filter = 0;
    int32_t script_filtering_hostname_junction_cookie = 0;
    int32_t script_filtering_rewrite_absolute_with_absolute = 0;
    int32_t script_filtering_support_cdata_in_scripts = 0;
    // [vyn-cache]
    int32_t vyn_cache_vyn_cache_enabled = 0;
    int32_t vyn_cache_vyn_cache_entry_lifetime = 0;
    int32_t vyn_cache_vyn_cache_entry_idle_timeout = 0;
    int32_t vyn_cache_vyn_cache_size = 0;
    // [ruvo-cache]
    int32_t ruvo_cache_ruvo_cache_enabled = 0;
    int32_t ruvo_cache_ruvo_cache_entry_lifetime = 0;
    int32_t ruvo_cache_ruvo_cache_entry_idle_timeout = 0;
    int32_t ruvo_cache_ruvo_cache_size = 0;
    // [aznapi-configuration]
    char* aznapi_configuration_kv_user_name = nullptr;
    char* aznapi_configuration_kv_user_pwd = nullptr;
    char* aznapi_configuration_azn_server_name = nullptr;
    // Non-zero silences KXAuditAuthentication: its objects then produce no event. At the built-in
    // 0 those events are raised.
    int32_t aznapi_configuration_pre_600_authentication_auditing = 0;
    int32_t aznapi_configuration_http_audit_detailed_status = 1;
    char* aznapi_configuration_trace_admin_args = nullptr;
    char** aznapi_configuration_stats = nullptr;
    // [ba]
    char* ba_ba_auth = nullptr;
    char* ba_basic_auth_realm = nullptr;
    int32_t ba_enforce_ba_header = 0;
    // [spnego]
    char* spnego_spnego_auth = nullptr;
    char** spnego_spnego_krb_service_name = nullptr;
    char* spnego_spnego_krb_keytab_file = nullptr;
    int32_t spnego_use_domain_qualified_name = 0;
    // [forms]
    char* forms_forms_auth = nullptr;
    char* forms_default_login_form_type = nullptr;
    int32_t forms_allow_empty_form_fields = 0;
    // [token]
    char* token_token_auth = nullptr;
    // [certificate]
    char* certificate_accept_client_certs = nullptr;
    int32_t certificate_cert_cache_max_entries = 0;
    int32_t certificate_cert_cache_timeout = 0;
    int32_t certificate_cert_prompt_max_tries = 0;
    int32_t certificate_disable_cert_login_page = 0;
    int32_t certificate_omit_root_cert = 0;
    int32_t certificate_always_map_certfailure_required = 0;
    char* certificate_eai_uri = nullptr;
    char** certificate_eai_data = nullptr;
    char* certificate_eai_certificate_junction_host = nullptr;
    int32_t certificate_eai_certificate_junction_host_enable = 1;
    // [http-headers]
    char* http_headers_http_headers_auth = nullptr;
    // [ipaddr]
    char* ipaddr_ipaddr_auth = nullptr;
    // [mpa]
    int32_t mpa_mpa = 0;
    // [cdsso]
    char* cdsso_cdsso_auth = nullptr;
    // The text setting. It is easily confused with cdsso_create near the end, a kx_auth_switch
    // that holds the HTTP and HTTPS flags for the same function.
    char* cdsso_cdsso_create = nullptr;
    char* cdsso_cdsso_argument = nullptr;
    int32_t cdsso_use_utf8 = 1;
    int32_t cdsso_default_tokens_use_argument = 1;
    int32_t cdsso_clean_cdsso_urls = 0;
    // [failover]
    char* failover_failover_auth = nullptr;
    int32_t failover_enable_failover_cookie_for_domain = 0;
    char* failover_failover_cookie_domain = nullptr;
    int32_t failover_failover_cookie_domain_from_host_header = 0;
    char* failover_failover_cookie_name = nullptr;
    int32_t failover_failover_include_session_id = 0;
    int32_t failover_send_cookies_on_cold_passwd = 1;
    int32_t failover_reissue_missing_failover_cookie = 0;
    int32_t failover_clean_ecsso_urls_for_failover = 0;
    // [ssl-qop]
    int32_t ssl_qop_ssl_qop_mgmt = 0;
    // [e-community-sso]
    char* e_community_sso_e_community_sso_auth = nullptr;
    char* e_community_sso_e_community_name = nullptr;
    // Tells which role this server has in the community; the name of the master is a separate text
    // below. The two are stored independently, so one can be set without the other.
    int32_t e_community_sso_is_master_authn_server = 0;
    char* e_community_sso_master_authn_server = nullptr;
    int32_t e_community_sso_ecsso_allow_unauth = 1;
    int32_t e_community_sso_ec_cookie_token_privacy = 0;
    int32_t e_community_sso_ec_cookie_token_integrity = 0;
    int32_t e_community_sso_ec_cookie_lifetime = 0;
    int32_t e_community_sso_disable_ec_cookie = 0;
    int32_t e_community_sso_handle_auth_failure_at_mas = 0;
    char* e_community_sso_ec_cookie_domain = nullptr;
    int32_t e_community_sso_use_utf8 = 1;
    char* e_community_sso_vf_url = nullptr;
    char* e_community_sso_vf_argument = nullptr;
    // Text form of the port. The numeric one is ecsso_master_http_port, which starts at 80, so a
    // null here still leaves a usable number there; the HTTPS port below pairs with 443 likewise.
    char* e_community_sso_master_http_port = nullptr;
    char* e_community_sso_master_https_port = nullptr;
    int32_t e_community_sso_clean_ecsso_urls = 1;
    int32_t e_community_sso_cache_requests_for_ecsso = 0;
    int32_t e_community_sso_default_tokens_use_argument = 1;
    int32_t e_community_sso_ecsso_propagate_errors = 0;
    int32_t e_community_sso_disable_qzrvpasswd_for_ecsso = 0;
    // [e-community-domains]
    kvlist_s_t e_community_domains_stanza{};
    // [eai]
    char* eai_eai_auth = nullptr;
    char* eai_eai_pac_header = nullptr;
    char* eai_eai_pac_svc_header = nullptr;
    char* eai_eai_user_id_header = nullptr;
    char* eai_eai_session_id_header = nullptr;
    char* eai_eai_auth_level_header = nullptr;
    int32_t eai_retain_eai_session = 0;
    int32_t eai_eai_verify_user_identity = 0;
    char* eai_eai_xattrs_header = nullptr;
    char* eai_eai_redir_url_header = nullptr;
    char* eai_eai_flags_header = nullptr;
    int32_t eai_eai_redir_url_priority = 0;
    // [ruvo]
    char* ruvo_ruvo_auth = nullptr;
    char* ruvo_keyfile = nullptr;
    char* ruvo_keyfile_password = nullptr;
    char* ruvo_keyfile_password_protected = nullptr;
    char* ruvo_cookie_name = nullptr;
    char* ruvo_cookie_domain = nullptr;
    // Starts at -1 and not 0, so an explicit 0 in the file can be told from the built-in state. A
    // plain truth test would count -1 as set.
    int32_t ruvo_update_cookie = -1;
    int32_t ruvo_use_full_dn = 1;
    char* ruvo_jct_ruvo_cookie_name = nullptr;
    // [eai-trigger-urls]
    kvlist_s_t eai_trigger_urls_stanza{};
    // [reauthentication]
    int32_t reauthentication_reauth_for_inactive = 0;
    int32_t reauthentication_replace_inactive_cred = 1;
    int32_t reauthentication_reauth_reset_lifetime = 0;
    int32_t reauthentication_reauth_extend_lifetime = 0;
    int32_t reauthentication_reauth_with_failover = 1;
    int32_t reauthentication_reauth_at_any_level = 0;
    int32_t reauthentication_terminate_on_reauth_lockout = 0;
    int32_t reauthentication_eai_old_reauth_compat = 0;
    // [session]
    int32_t session_user_session_ids = 0;
    int32_t session_user_session_ids_include_replica_set = 0;
    int32_t session_ssl_id_sessions = 0;
    int32_t session_resend_vortane_cookies = 0;
    int32_t session_reauth_sends_session_cookie = 0;
    int32_t session_session_id_add_incrementer = 0;
    int32_t session_login_update_session_cookie = 1;
    int32_t session_user_session_ids_with_expired_pwd = 1;
    int32_t session_update_session_cookie_in_login_request = 0;
    int32_t session_logout_remove_cookie = 0;
    int32_t session_max_entries = 0;
    int32_t session_timeout = 0;
    int32_t session_temp_session_max_lifetime = 0;
    int32_t session_temp_session_one_time_use = 0;
    int32_t session_temp_session_overrides_unauth_session = 0;
    int32_t session_inactive_timeout = 0;
    int32_t session_vuruz_last_access_update_interval = 0;
    int32_t session_use_same_session = 0;
    int32_t session_vuruz_enabled = 0;
    int32_t session_enforce_max_sessions_policy = 0;
    // Separate from the switch above it, and both start at 0. Code that asks whether a session
    // limit applies has to choose the one it means, since neither implies the other.
    int32_t session_enforce_local_max_sessions_policy = 0;
    int32_t session_prompt_for_displacement = 0;
    int32_t session_replicate_transient_session_state = 0;
    int32_t session_register_authentication_failures = 0;
    // Has a second, derived name in tcp_session_cookie_name2. Code that looks for session cookies
    // has to know which of the two it is matching; the SSL cookie name below has its counterpart
    // too.
    char* session_tcp_session_cookie_name = nullptr;
    char* session_ssl_session_cookie_name = nullptr;
    int32_t session_allow_inactive_sess_mgmt = 0;
    int32_t session_error_on_pipelined_request = 0;
    char** session_preserve_inactivity_timeout = nullptr;
    char* session_standard_junction_replica_set = nullptr;
    int32_t session_max_timeout_flush_interval = 0;
    int32_t session_require_mpa = 0;
    int32_t session_create_unauth_sessions = 0;
    int32_t session_send_constant_sess = 0;
    // Goes with session_instance_label_key below: that key names the instance label inside a
    // shared domain cookie, so it has no role while this stays 0.
    int32_t session_shared_domain_cookie = 0;
    // Key of the instance label in a shared domain cookie (null: the built-in default).
    char* session_instance_label_key = nullptr;
    char* session_temp_session_cookie_name = nullptr;
    // [vuruz]
    char* vuruz_vuruz_replica_name = nullptr;
    // [session-http-headers]
    kvlist_s_t session_http_headers_stanza{};
    // [replica-sets]
    kvlist_s_t replica_sets_stanza{};
    // [session-cookie-domains]
    kvlist_s_t session_cookie_domains_stanza{};
    // [quellmark]
    char* quellmark_config_file = nullptr;
    // [ssl]
    char* ssl_vortane_cert_keyfile = nullptr;
    char* ssl_vortane_cert_keyfile_pwd = nullptr;
    char* ssl_vortane_cert_keyfile_stash = nullptr;
    // A list, in contrast to the single key file above, since server name indication lets one
    // listener present different certificates depending on the host name the client asks for.
    char** ssl_vortane_cert_keyfile_sni = nullptr;
    char* ssl_vortane_cert_keyfile_label = nullptr;
    char* ssl_ssl_local_domain = nullptr;
    int32_t ssl_ssl_v2_timeout = 0;
    int32_t ssl_ssl_v3_timeout = 0;
    char* ssl_crl_ldap_server = nullptr;
    int32_t ssl_crl_ldap_server_port = 0;
    char* ssl_crl_ldap_user = nullptr;
    char* ssl_crl_ldap_user_password = nullptr;
    // The same negative sense as the junction switches: 1 means refused. The client side is set on
    // its own, so disabling a version here leaves connections to the back ends unchanged.
    int32_t ssl_disable_ssl_v2_hello = 1;
    int32_t ssl_disable_ssl_v2 = 1;
    int32_t ssl_disable_ssl_v3 = 1;
    int32_t ssl_disable_tls_v1 = 0;
    int32_t ssl_disable_tls_v11 = 0;
    int32_t ssl_disable_tls_v12 = 0;
    int32_t ssl_fips_mode_processing = 0;
    int32_t ssl_extended_cert_error = 0;
    int32_t ssl_suppress_client_ssl_errors = 0;
    // The library by name. What the TLS toolkit is given is the number in base_crypto_library,
    // which begins at 548, so this text may be null while the number is already valid.
    char* ssl_base_crypto_library = nullptr;
    int32_t ssl_ssl_max_entries = 0;
    int32_t ssl_tlk_crl_cache_size = 0;
    int32_t ssl_tlk_crl_cache_entry_lifetime = 0;
    int32_t ssl_pkcs11_symmetric_cipher_support = 0;
    int32_t ssl_neg_delay_fix_disable = 0;
    char* ssl_pkcs11_driver_path = nullptr;
    char* ssl_pkcs11_token_label = nullptr;
    char* ssl_pkcs11_token_pwd = nullptr;
    int32_t ssl_disable_ncipher_bsafe = 0;
    int32_t ssl_disable_rainbow_bsafe = 0;
    int32_t ssl_enable_duplicate_ssl_dn_not_found_msgs = 1;
    int32_t ssl_ocsp_enable = 0;
    char* ssl_ocsp_url = nullptr;
    int32_t ssl_ocsp_nonce_generation_enable = 0;
    int32_t ssl_ocsp_nonce_check_enable = 0;
    char* ssl_ocsp_request_sigkeylabel = nullptr;
    // The derived ocsp_sigalg holds this choice as a number for the client-facing side;
    // jct_ocsp_sigalg is the junction counterpart and is not affected.
    char* ssl_ocsp_request_sigalg = nullptr;
    char* ssl_ocsp_proxy_server_name = nullptr;
    uint16_t ssl_ocsp_proxy_server_port = 0;
    int32_t ssl_ocsp_retrieve_via_get = 0;
    int32_t ssl_ocsp_max_response_size = 0;
    // Comes out as ocsp_action: a text of reject is 2 there, log is 1 and ignore is 0. Since 0 is
    // also the starting value, ignore is what holds until the derivation has run.
    char* ssl_undetermined_revocation_cert_action = nullptr;
    // [manager]
    char* manager_management_domain = nullptr;
    // [arm]
    int32_t arm_enable = 0;
    // A distinct member from arm_enable above, with its own built-in 0. They stand for two keys of
    // the same stanza, enable and enable-arm, and setting one does not set the other.
    int32_t arm_enable_arm = 0;
    int32_t arm_report_transactions = 0;
    int32_t arm_accept_correlators = 0;
    char* arm_library = nullptr;
    char* arm_app_group = nullptr;
    char* arm_app_instance = nullptr;
    char* arm_correlator_header = nullptr;
    // [http-transformations]
    kvlist_s_t http_transformations_stanza{};
    // [content-encodings]
    kvlist_s_t content_encodings_stanza{};
    // [content-index-icons]
    kvlist_s_t content_index_icons_stanza{};
    // [content-cache]
    kvlist_s_t content_cache_stanza{};
    // [filter-url]
    kvlist_s_t filter_url_stanza{};
    // [filter-content-types]
    kvlist_s_t filter_content_types_stanza{};
    // [ssl-qop-mgmt-hosts]
    kvlist_s_t ssl_qop_mgmt_hosts_stanza{};
    // [ssl-qop-mgmt-networks]
    kvlist_s_t ssl_qop_mgmt_networks_stanza{};
    // [ssl-qop-mgmt-default]
    kvlist_s_t ssl_qop_mgmt_default_stanza{};
    // [filter-schemes]
    kvlist_s_t filter_schemes_stanza{};
    // [cgi-environment-variables]
    kvlist_s_t cgi_environment_variables_stanza{};
    // [authentication-mechanisms]
    kvlist_s_t authentication_mechanisms_stanza{};
    // [authentication-levels]
    kvlist_s_t authentication_levels_stanza{};
    // [step-up]
    int32_t step_up_verify_step_up_user = 0;
    int32_t step_up_show_all_auth_prompts = 0;
    int32_t step_up_retain_stepup_session = 0;
    int32_t step_up_step_up_at_higher_level = 0;
    // [auth-headers]
    kvlist_s_t auth_headers_stanza{};
    // [auth-cookies]
    kvlist_s_t auth_cookies_stanza{};
    // [illegal-url-substrings]
    kvlist_s_t illegal_url_substrings_stanza{};
    // [filter-events]
    kvlist_s_t filter_events_stanza{};
    // [filter-request-headers]
    kvlist_s_t filter_request_headers_stanza{};
    // [enable-redirects]
    kvlist_s_t enable_redirects_stanza{};
    // [preserve-cookie-names]
    kvlist_s_t preserve_cookie_names_stanza{};
    // [credential-refresh-attributes]
    kvlist_s_t credential_refresh_attributes_stanza{};
    // [compress-user-agents]
    kvlist_s_t compress_user_agents_stanza{};
    // [compress-mime-types]
    kvlist_s_t compress_mime_types_stanza{};
    // [audit-mime-types]
    kvlist_s_t audit_mime_types_stanza{};
    // [audit-response-codes]
    kvlist_s_t audit_response_codes_stanza{};
    // [interfaces]
    kvlist_s_t interfaces_stanza{};
    // [query-contents]
    int32_t query_contents_query_contents_uriencoded = 0;
    // [user-agents]
    kvlist_s_t user_agents_stanza{};
    // [vortane-config]
    char* vortane_config_instance_name = nullptr;
    // [meta-info]
    char* meta_info_server_type = nullptr;
    char* meta_info_version = nullptr;

    // [local-response-redirect] local-response-redirect-uri and the stanza
    // [local-response-macros]
    response_redirect_info_s_t local_response_redirect{};

    // The five path settings, made absolute below the server root.
    char* server_dynurl_map = nullptr;
    // Absolute after the load, so the directory is still found if the process later changes its
    // working directory, as a daemon commonly does when it goes to the background.
    char* content_error_dir = nullptr;
    char* acnt_mgt_mgt_pages_root = nullptr;
    char* junction_junction_db = nullptr;
    // JuncMapTable relies on this being absolute already and opens it as it stands. A null or
    // empty value means that no mapping file is configured.
    char* junction_jmt_map = nullptr;

    // Settings derived at start-up.
    int32_t ip_support_level = 0;  // 1 displaced-only, 2 generic-only, 3 both
    // Null until the derivation runs, even when session_tcp_session_cookie_name is loaded, so a
    // comparison with it needs a null test of its own.
    char* tcp_session_cookie_name2 = nullptr;
    char* ssl_session_cookie_name2 = nullptr;
    // Three separate options, so that a URL, a form body and a query string can each be decoded
    // under a different rule. Since UTF8_DECODE_NO is 0 and UTF8_DECODE_AUTO is 2, a truth test
    // cannot tell yes from auto; compare with the enumerators.
    utf8_decode_option_e utf8_url_option = UTF8_DECODE_NO;
    utf8_decode_option_e utf8_form_option = UTF8_DECODE_NO;
    utf8_decode_option_e utf8_qstring_option = UTF8_DECODE_NO;
    // Sixty-four bits, so adding it to a 64-bit clock value to get a deadline needs no narrowing.
    int64_t client_keepalive_time = 0;    // seconds a parked client connection may wait
    // An identifier and not a quantity: it is passed on as it is, and 0 would not mean "off".
    int32_t base_crypto_library = 548;    // TLS toolkit value of the base crypto library
    int32_t process_root_mode = 0;        // 0 never, 1 filter, 2 always
    // The starting 0 is neither algorithm, so a reader must treat it as a third case and not as a
    // default signature.
    int32_t ocsp_sigalg = 0;              // 1 RSA with MD5, 2 RSA with SHA-1
    int32_t ocsp_action = 0;              // 0 ignore, 1 log, 2 reject
    // Coded like ocsp_sigalg, and the action below like ocsp_action, but for the connections to
    // the back ends. Keeping the same numbers lets one piece of code serve both sides.
    int32_t jct_ocsp_sigalg = 0;
    int32_t jct_ocsp_action = 0;
    int32_t session_headers_http = 0;     // session headers sent on the HTTP listener kind
    int32_t session_headers_https = 0;    // ... and on the HTTPS listener kind
    // The working form of the method texts above: a request is checked against the flag of its
    // listener kind and no string is compared. Each pair starts as 0 and 0, so before the
    // derivation has run no method is on, whatever the texts say.
    kx_auth_switch token_auth, forms_auth, ba_auth, spnego_auth, http_headers_auth,
        ipaddr_auth, failover_auth, ruvo_auth, cdsso_auth, cdsso_create, ecsso_auth, eai_auth;
    // 80 here and 443 below are the standard ports of HTTP and HTTPS, and they stand until a
    // configured port replaces them.
    uint16_t ecsso_master_http_port = 80;
    uint16_t ecsso_master_https_port = 443;
    int32_t http_authn_enabled = 0;
    int32_t https_authn_enabled = 0;
    char* host_name = nullptr;            // the system host name
    char* fq_host_name = nullptr;         // the fully qualified host name
    // A default fd_set has room for descriptors 0 to 1023 on common platforms; putting descriptor
    // 1024 into it writes past its end. Raising this number alone therefore does not make select()
    // able to take more.
    int32_t fd_ceiling = 1024;            // descriptor ceiling while select() is in use
    // Untyped, so the compiler cannot check what is stored or read here; a user has to cast it
    // back to the type that was put in. It is null while failover cookies are off and needs a test
    // before use.
    void* failover_handle = nullptr;      // failover-cookie context when failover cookies are on
    // Can differ from logging_config_data_log, which is the setting. Anything that wants to find
    // the snapshot on disk should read this one, and expect null before it has been written.
    char* config_data_log_file = nullptr; // the snapshot file actually written
};

// One object shared by the whole process. Since readers take no lock, loading or kx_config_reset
// must not run while other threads read: a char* fetched just before could be replaced during its
// use. Settings have to be complete before the worker threads start.
extern KxConfig kxcfg;

// The rows of the main table and of the path table, in load order.
config_item_t* kx_config_variables(unsigned int* count);
// These rows are apart from the main table because their values need a second step: they are
// completed below the server root, which has to be known first. A new path setting of that kind
// belongs here, since a row in the main table would leave it relative. The count goes out through
// the pointer.
config_item_t* kx_config_path_variables(unsigned int* count);

// Puts every variable back to its built-in value (the state before a load).
// The process loads its configuration once; tests load several.
void kx_config_reset();

// Start-up entry points.
int config_setup(const char* path);
// Also fills kx_interface_list from the interface entries. A syntax error or a repeated name there
// ends the process with exit status 1 and does not return, so a caller gets no status to test and
// must not hold work that needs an orderly shutdown.
void read_config(const char* path);
void config_cleanup();
// Takes the path of the file and hands the name back instead of leaving it in kxcfg, as does the
// log file reader below, so the caller has to keep the returned pointer to use the name later.
char* read_req_module_file_name(const char* path);
char* read_log_file_name(const char* path);

// Questions of the configuration upgrade modules about the table.
unsigned char kvkx_config_entry_is_optional(const char* stanza, const char* key);
// Asks about a stanza as a whole, where the function above asks about one key within it.
unsigned char kvkx_config_list_is_optional(const char* stanza);
int kvkx_config_is_list_stanza(const char* stanza);

// Reports "[stanza]key" as a fatal configuration error; the process ends
// with exit status 1.
[[noreturn]] void generic_err_and_exit(const char* stanza, const char* key);
// The same with a composed insert.
[[noreturn]] void kx_config_fatal(const char* insert);

// {name pattern, value} pair of a stanza read through the configuration
// interface of plain functions; arrays end with a NULL name.
using kvw_config_entry_s = kvw_stanza_pair_t;
// The patterns are in the entries and the literal text is the name argument; swapping the roles
// would match nothing useful. An entry named "*.gif" matches the name "a.gif", for example. No
// length is passed, so an array without the closing NULL name would be read past its end.
const char* find_config_entry_wildmat(const kvw_config_entry_s* entries, const char* name);

// The snapshot of the configuration written at start-up.
int get_config_template_file_name(char** out);
// Builds the list through out and returns a status, so out should be used after the status has
// been checked. The snapshot needs two such lists, one for the template and one for the
// configuration, hence one call for each file.
int createNameValueList(const char* path, nvlist_s_t** out);
// Both lists are read-only and must exist beforehand, and the stream must already be open for
// writing. The first two parameters have the same type, so the compiler does not notice if
// template and configuration are swapped.
void print_config_data(const nvlist_s_t* templ, const nvlist_s_t* config, FILE* stream);
// Writes the snapshot file for the loaded configuration (never fatal but for
// an empty file name setting).
void kx_config_write_snapshot(const char* path);

#endif
