#include "DVWCertADUserRegistry.h"

#include <exception>

#include "DVWTraceHelper.h"
#include "adldap/ad_ldap_user.h"
#include "adldap/rspi.h"
#include "kv/kv_base.h"
#include "zfc/ZStanzaFileProperties.h"

DVWCertADUserRegistry::~DVWCertADUserRegistry() {
    if (handle_ != nullptr) rspi_terminate(handle_);
}

unsigned long DVWCertADUserRegistry::loadConfig(const std::string& path, std::string& bindId, std::string& bindPwd,
                                                std::string& adapterConfig, std::string& domain) {
    try {
        const auto props = KVStanzaFileProperties::getRegisteredPropertiesFor(path, 0);
        if (!props) return kUnusable;
        const struct {
            const char* stanza;
            const char* key;
            std::string* out;
            bool secret;
        } items[] = {{"ssl", "ssl-local-domain", &domain, false},
                     {"bexa-registry", "bexa-registry-config", &adapterConfig, false},
                     {"bexa-registry", "bind-id", &bindId, false},
                     {"bexa-registry", "bind-pwd", &bindPwd, true}};
        for (const auto& item : items) {
            const std::string value = props->keyExists(item.stanza, item.key) ? props->getString(item.stanza, item.key)
                                                                               : std::string();
            if (value.empty()) {
                dvw_log_status(0x38cf079f, "Configuration item '[%s]%s' is missing from configuration file",
                               item.stanza, item.key);
                return kUnusable;
            }
            *item.out = value;
            if (!item.secret) DVW_TRACE(3, "  %s = %s", item.key, value.c_str());
        }
    } catch (const std::exception&) {
        return kUnusable;
    }
    return 0;
}

unsigned long DVWCertADUserRegistry::initialize() {
    std::string path = baseConfig_;
    if (path.empty()) {
        const char* mapped = kv_get_path("/opt/Quellmark/etc/kv.conf");
        path = mapped != nullptr ? mapped : "/opt/Quellmark/etc/kv.conf";
    }
    DVW_TRACE(6, "base configuration file %s", path.c_str());
    std::string bindId, bindPwd, adapterConfig, domain;
    if (unsigned long st = loadConfig(path, bindId, bindPwd, adapterConfig, domain); st != 0) return st;
    if (unsigned long st = rspi_lib_init(); st != 0) {
        dvw_log_status(0x16b48064, "rspi_lib_init failed with 0x%lx", st);
        return kUnusable;
    }
    bexa_authndata password{0, static_cast<int32_t>(bindPwd.size()), bindPwd.data()};
    bexa_user user{};
    user.user_id = bindId.data();
    user.authn_data = &password;
    if (unsigned long st = rspi_initialize(&handle_, adapterConfig.c_str(), &user, domain.c_str()); st != 0) {
        dvw_log_status(0x16b48064, "rspi_initialize failed with 0x%lx", st);
        handle_ = nullptr;
        return kUnusable;
    }
    return 0;
}

unsigned long DVWCertADUserRegistry::search(const std::string& text, std::string& identity) {
    identity.clear();
    std::string base, attribute, filter;
    if (unsigned long st = parseSearchString(text, base, attribute, filter); st != 0) return st;
    if (handle_ == nullptr) return kUnusable;
    adldap::AdUser user;
    const unsigned long st = adldap::rspi_search_for_user(handle_, user, base, attribute, filter);
    if (st != 0 || (user.user_id.empty() && user.registry_uid.empty())) {
        if (st == 10 || st == 11 || st == 0)
            dvw_log_status(0x14c01422, "no user below %s matches %s", base.c_str(), filter.c_str());
        else if (st == 46)
            dvw_log_status(0x14c01437, "more than one user below %s matches %s", base.c_str(), filter.c_str());
        else
            dvw_log_status(0x16b48064, "rspi_get_user_by_attrvalue failed with 0x%lx", st);
        return kUnusable;
    }
    identity = !user.user_id.empty() ? user.user_id : user.registry_uid;
    DVW_TRACE(5, "  user %s, registry id %s", user.user_id.c_str(), user.registry_uid.c_str());
    return 0;
}
