/* The credential-refresh rules and engine for callers outside the classes:
 * objects are created and destroyed only through these calls. */
#ifndef WEBCORE_KVWCR_H
#define WEBCORE_KVWCR_H

#include "azn.h"
#include "plox/ploxutils.h"

#ifdef __cplusplus
class KVWCRConfig;
class KVWCRRule;
class KVWCREngine;
extern "C" {
#else
typedef struct KVWCRConfig KVWCRConfig;
typedef struct KVWCRRule KVWCRRule;
typedef struct KVWCREngine KVWCREngine;
#endif

/* 1 refresh, 2 preserve. */
KVWCRConfig* kvwcr_config_new(int default_disposition);
void kvwcr_config_delete(KVWCRConfig** config);
void kvwcr_config_add_rule(KVWCRConfig* config, const char* pattern, int disposition);
void kvwcr_config_add_rule_string(KVWCRConfig* config, const char* pattern, const char* disposition,
                                  unsigned long* status);
int kvwcr_config_evaluate_attr(const KVWCRConfig* config, const char* name);
void kvwcr_config_check_rules(const KVWCRConfig* config, unsigned long* status);

/* The pattern is kept as given (not lower-cased). */
KVWCRRule* kvwcr_rule_new(const char* pattern, int disposition);
void kvwcr_rule_delete(KVWCRRule** rule);
const char* kvwcr_rule_get_pat(const KVWCRRule* rule);
int kvwcr_rule_get_disp(const KVWCRRule* rule);

KVWCREngine* kvwcr_engine_new(void);
void kvwcr_engine_init(KVWCREngine* engine, const KVWCRConfig* config);
void kvwcr_engine_delete(KVWCREngine** engine);
void kvwcr_engine_refresh_cred(const KVWCREngine* engine, azn_creds_h_t old_creds, azn_creds_h_t* new_creds,
                               unsigned long* status);
void kvwcr_engine_refresh_failover_cred(const KVWCREngine* engine, azn_creds_h_t authenticated,
                                        const cdsso_attrlist* cookie_attributes, azn_creds_h_t* new_creds,
                                        unsigned long* status);

#ifdef __cplusplus
}
#endif
#endif
