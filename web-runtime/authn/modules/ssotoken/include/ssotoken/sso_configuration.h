// The configuration handle of the "sso-create" and "sso-consume" modules.
// Both modules carry the same code, so a handle made by one of them serves
// the other. Built once, then only read by any number of threads.
#ifndef SSOTOKEN_SSO_CONFIGURATION_H
#define SSOTOKEN_SSO_CONFIGURATION_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ssotoken/SSOAttributePattern.h"
#include "ssotoken/sso_config_input.h"
#include "webcore/kvwcr.h"

struct sso_configuration {
    uint32_t kind = SSO_KIND_CDSSO;
    std::string machineName;
    bool hasDomain = false;
    std::string domain;
    bool noUtf8 = false;
    bool propagatePloxErrors = false;
    int32_t authtokenLifetime = 180;
    std::string cdssoArgument = "KV-ID";
    bool cdssoTokensUseArgument = true;
    int32_t vfTokenLifetime = 180;
    int32_t vfProtection = 2;
    std::string ecommunityName;
    std::string vfArgument = "KV-VF";
    bool ecssoTokensUseArgument = true;
    std::map<std::string, std::vector<SSOAttributePattern>> patterns;  // host or domain (lower case)
    std::vector<SSOAttributePattern> defaultPatterns;
    KVWCRConfig* incoming = nullptr;

    const char* domainOrNull() const { return hasDomain ? domain.c_str() : nullptr; }
    // The list for a server: the whole name, then each suffix after a
    // ".", else the default list.
    const std::vector<SSOAttributePattern>& patternsFor(const std::string& server) const;
};

// The modules' configuration step (xauthn status): 0 and a new handle.
unsigned long sso_configure(void* input, void** handle);
void sso_free_configuration(sso_configuration* configuration);

#endif
