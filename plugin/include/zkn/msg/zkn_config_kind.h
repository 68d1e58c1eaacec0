/* The kinds of configuration the plug-in asks the daemon for; a
 * configuration answer tags each of its entries with the same numbers. */
#ifndef ZKN_CONFIG_KIND_H
#define ZKN_CONFIG_KIND_H

enum zkn_config_question_kind_e {
    zkn_config_post_uris = 0,
    zkn_config_flags = 1,
    zkn_config_urc = 2,
    zkn_config_virtual_hosts = 3
};

#endif
