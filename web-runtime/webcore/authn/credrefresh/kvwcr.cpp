// The function interface of the credential-refresh rules and engine.
#include "webcore/kvwcr.h"

#include "webcore/credrefresh/KVWCRConfig.h"
#include "webcore/credrefresh/KVWCREngine.h"

extern "C" {

KVWCRConfig* kvwcr_config_new(int default_disposition) { return new KVWCRConfig(default_disposition); }

void kvwcr_config_delete(KVWCRConfig** config) {
    if (config == nullptr) return;
    delete *config;
    *config = nullptr;
}

void kvwcr_config_add_rule(KVWCRConfig* config, const char* pattern, int disposition) {
    config->addRule(pattern, disposition);
}

void kvwcr_config_add_rule_string(KVWCRConfig* config, const char* pattern, const char* disposition,
                                  unsigned long* status) {
    config->addRuleString(pattern, disposition, status);
}

int kvwcr_config_evaluate_attr(const KVWCRConfig* config, const char* name) { return config->evaluateAttr(name); }

void kvwcr_config_check_rules(const KVWCRConfig* config, unsigned long* status) { config->checkRules(status); }

KVWCRRule* kvwcr_rule_new(const char* pattern, int disposition) {
    return new KVWCRRule(pattern != nullptr ? pattern : "", disposition);
}

void kvwcr_rule_delete(KVWCRRule** rule) {
    if (rule == nullptr) return;
    delete *rule;
    *rule = nullptr;
}

const char* kvwcr_rule_get_pat(const KVWCRRule* rule) { return rule->getPattern().c_str(); }

int kvwcr_rule_get_disp(const KVWCRRule* rule) { return rule->getDisposition(); }

KVWCREngine* kvwcr_engine_new(void) { return new KVWCREngine(); }

void kvwcr_engine_init(KVWCREngine* engine, const KVWCRConfig* config) { engine->initFromConfig(*config); }

void kvwcr_engine_delete(KVWCREngine** engine) {
    if (engine == nullptr) return;
    delete *engine;
    *engine = nullptr;
}

void kvwcr_engine_refresh_cred(const KVWCREngine* engine, azn_creds_h_t old_creds, azn_creds_h_t* new_creds,
                               unsigned long* status) {
    engine->refreshCredential(old_creds, new_creds, status);
}

void kvwcr_engine_refresh_failover_cred(const KVWCREngine* engine, azn_creds_h_t authenticated,
                                        const cdsso_attrlist* cookie_attributes, azn_creds_h_t* new_creds,
                                        unsigned long* status) {
    engine->refreshFailoverCredential(authenticated, cookie_attributes, new_creds, status);
}

}  // extern "C"
