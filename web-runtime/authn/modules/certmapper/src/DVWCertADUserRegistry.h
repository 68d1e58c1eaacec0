// The certificate mapping's user search through the module's own directory
// registry adapter (the simulated Active Directory domains): started once
// from the base configuration file's "[ssl] ssl-local-domain" and
// "[bexa-registry] bexa-registry-config", "bind-id", "bind-pwd".
#ifndef DVW_CERT_AD_USER_REGISTRY_H
#define DVW_CERT_AD_USER_REGISTRY_H

#include <string>

#include "DVWCertUserRegistry.h"

class DVWCertADUserRegistry : public DVWCertUserRegistry {
public:
    static constexpr unsigned long kUnusable = 0x13212064;
    static constexpr unsigned long kNoMemory = 0x1321206f;

    // The base configuration file (the installation's kv.conf when empty).
    explicit DVWCertADUserRegistry(std::string baseConfig = std::string()) : baseConfig_(std::move(baseConfig)) {}
    ~DVWCertADUserRegistry() override;
    unsigned long initialize() override;
    unsigned long search(const std::string& text, std::string& identity) override;

    // The four settings, in their order; the first one missing is logged
    // and gives kUnusable.
    static unsigned long loadConfig(const std::string& path, std::string& bindId, std::string& bindPwd,
                                    std::string& adapterConfig, std::string& domain);

private:
    std::string baseConfig_;
    void* handle_ = nullptr;
};

#endif
