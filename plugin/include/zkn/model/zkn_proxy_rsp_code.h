/* What the web server does with a request once the core is done with it.
 * The web-transaction answer carries one of these codes; the core sets 2 and
 * 4 itself. */
#ifndef ZKN_PROXY_RSP_CODE_H
#define ZKN_PROXY_RSP_CODE_H

enum zkn_proxy_rsp_code_e {
    zkn_severe_error = 0,
    zkn_continue = 1,
    zkn_continue_uninteresting = 2,
    zkn_send_rsp_to_client = 3,
    zkn_send_default_rsp_to_client = 4,
    zkn_require_more_body_data = 5,
    zkn_max_proxy_rsp_code = 6
};

#endif
