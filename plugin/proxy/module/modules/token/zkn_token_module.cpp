// The token-card library's module object, its settings and its factories.
#include "zkn_token_module.h"

#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNTokenModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNTokenAuthModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNTokenPreAuthznModule)

const char zkn_token_login_user_field[] = "tokenuser";
const char zkn_token_login_password_field[] = "passcode";
const char zkn_next_token_user_field[] = "nexttokenname";
const char zkn_next_token_password_field[] = "nexttoken";

uint32_t ZKNTokenModule::initialize() {
    ZKN_ASSERT(configMgr() != nullptr);
    // The keys in the order they are declared, with the defaults the
    // module puts in.
    const char* const keys[] = {"token-login-form", "next-token-form", "login-uri", "next-token-uri"};
    const char* const defaults[] = {"tokenlogin.html", "nexttoken.html", "/tokenlogin.form", "/nexttoken.form"};
    ZKNString* const settings[] = {&m_loginPage, &m_nextTokenPage, &m_loginURI, &m_nextTokenURI};
    for (int i = 0; i < 4; ++i)
        if (!settings[i]->set(defaults[i], -1)) return DVZIC0012E;
    const std::string instance(name().getData(), static_cast<size_t>(name().getLen()));
    for (const char* stanza : {instance.c_str(), "token-card"}) {
        ZKNModuleConfig config(*this);
        int index[4];
        for (int i = 0; i < 4; ++i) index[i] = config.addQualified(stanza, keys[i], ZKNModuleConfig::kString, nullptr);
        const uint32_t status = config.load(true);
        if (status != 0) return status;
        bool any = false;
        for (int i = 0; i < 4; ++i) any = any || config.hasValue(index[i]);
        if (!any) continue;
        // The first stanza that sets any key gives all four.
        for (int i = 0; i < 4; ++i)
            if (config.hasValue(index[i]) && !settings[i]->set(config.string(index[i]), -1)) return DVZIC0012E;
        break;
    }
    return 0;
}
