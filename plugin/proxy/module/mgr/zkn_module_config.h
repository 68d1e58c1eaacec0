/* What a protected virtual host's module manager reads from the
 * configuration: the library of every module name, the module lists of
 * each kind, the authentication levels and the [module-mgr] settings. Read
 * once at start; the manager then loads what it names. */
#ifndef ZKN_MODULE_CONFIG_H
#define ZKN_MODULE_CONFIG_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

class ZKNConfigMgr;

/* The kinds in the order of their keys and of the module manager's lists. */
enum ZKNModuleListKind {
    ZKN_LIST_SESSION = 0,
    ZKN_LIST_AUTHENTICATION = 1,
    ZKN_LIST_PRE_AUTHZN = 2,
    ZKN_LIST_POST_AUTHZN = 3,
    ZKN_LIST_RESPONSE = 4,
    ZKN_LIST_TRANSACTION = 5,
    ZKN_LIST_KIND_COUNT = 6
};

/* The configuration keys of the six lists, in list-kind order. */
extern const char* const zkn_module_list_keys[ZKN_LIST_KIND_COUNT];

/* Splits a module list: blanks before a name are skipped, a name runs to
 * the next comma (blanks before it kept), two commas in a row or a comma at
 * the end give an empty name, and a value of blanks only names nothing. */
std::vector<std::string> zkn_module_split_list(const std::string& value);

struct ZKNModuleMgrConfig {
    /* [modules]: module name -> library base name (local code page). */
    std::map<std::string, std::string> libraries;
    /* The module stanza named by the host's "modules" key, and whether the
     * key was written (not taken from its default). */
    std::string moduleStanza = "common-modules";
    bool moduleStanzaExplicit = false;
    /* The lists came from the host's own stanza. */
    bool fromHostStanza = false;
    /* The six list values (UTF-8) and whether each is present. */
    bool hasList[ZKN_LIST_KIND_COUNT] = {};
    std::string lists[ZKN_LIST_KIND_COUNT];
    /* [authentication-levels:host] merged with [authentication-levels]:
     * level text -> module list, in no particular order. */
    std::vector<std::pair<std::string, std::string>> levels;
    /* [module-mgr]: every "path" piece as written (local code page). */
    std::vector<std::string> path;
    bool verifyStepUpUser = true;
    bool retainStepUpSession = false;
    /* As configured; the manager takes a value below 1 as 1. */
    int32_t granularity = 60;

    /* Reads everything for the host; logs DVZIC0428W when the host's stanza
     * lists modules while naming a module stanza explicitly, DVZIC0230W for
     * unknown keys of the module stanza and [module-mgr]. 0 or the first
     * failing read's status. */
    uint32_t read(const std::string& host, ZKNConfigMgr* configMgr);
};

/* The authentication list of a host: its configured value followed by
 * "unauth", split into names. */
std::vector<std::string> zkn_module_auth_list(const ZKNModuleMgrConfig& config);

/* Checks the level entries (with "0" = "unauth" added) against the
 * authentication list and gives each name of that list its level (1 when no
 * entry names it). Logs DVZIC1146E, DVZIC1147E, DVZIC1148E or DVZIC1149E
 * for the first bad entry met and returns 0x35f02035. */
uint32_t zkn_module_assign_levels(const std::string& host, const ZKNModuleMgrConfig& config,
                                  const std::vector<std::string>& authList, std::vector<unsigned>* levels);

/* The search path: every "path" piece with "/" appended unless it ends in
 * one (an empty piece gives "/"), then the installation's library
 * directory. */
std::vector<std::string> zkn_module_search_path(const ZKNModuleMgrConfig& config);

#endif
