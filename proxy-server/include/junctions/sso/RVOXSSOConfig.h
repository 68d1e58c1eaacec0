// The federated single sign-on of one junction ("RVOXJCTSSO"): its settings
// from the stanza "rvoxsso:" and the junction's point (or virtual-host
// label) of the server's configuration file, and its client of the
// federated token client, made from the same stanza. The process shares one
// token-client handle, made by the first junction that needs it.
#ifndef JUNCTIONS_SSO_RVOXSSOCONFIG_H
#define JUNCTIONS_SSO_RVOXSSOCONFIG_H

#include <pthread.h>

#include <cstdint>
#include <string>

#include "rvox/dvw_rvoxsso.h"

class RVOXSSOConfig {
public:
    enum TransmitType : int32_t { kHeader = 0, kCookie = 1, kNotConfigured = 2 };

    // The handle of the token client library and the mutex that serialises
    // making and destroying clients on it.
    class RVOXContext {
    public:
        // 0, the library's status, or a mutex error number.
        unsigned long initialize();
        int lockHandle();
        int unlockHandle();
        // Shuts the library down (at process end).
        void close();
        dvw_rvoxsso_handle_t handle() const { return handle_; }
        unsigned long status() const { return status_; }
        ~RVOXContext();

    private:
        friend class RVOXSSOConfig;
        dvw_rvoxsso_handle_t handle_ = nullptr;
        pthread_mutex_t mutex_;
        bool mutexMade_ = false;
        unsigned long status_ = 0;
    };

    static constexpr const char* m_stanzaPrefix = "rvoxsso:";
    // The base of the token types of the Kerberos token profile.
    static constexpr const char* m_kerberosProfile =
        "http://docs.oasis-open.org/wss/oasis-wss-kerberos-token-profile-1.1";
    static constexpr const char* m_negotiatePrefix = "Negotiate ";

    RVOXSSOConfig() = default;
    RVOXSSOConfig(const RVOXSSOConfig&) = delete;
    RVOXSSOConfig& operator=(const RVOXSSOConfig&) = delete;
    ~RVOXSSOConfig() { shutdown(); }

    // Reads the junction's stanza and makes its token client; a failure
    // stops the junction's build. 0x38d530a6 (QNFYT0166E) for the settings,
    // else the context's or the client's status.
    unsigned long initialize(const std::string& name);
    // Whether the configuration file has the junction's stanza; the stanza
    // name is given back in any case.
    static bool configAvailable(const std::string& name, std::string* stanza);
    unsigned long shutdown();

    dvw_rvoxsso_client_t client() const { return client_; }
    int32_t tokenCollectionSize() const { return collectionSize_; }
    bool alwaysSendTokens() const { return alwaysSend_; }
    bool oneTimeToken() const { return oneTime_; }
    const char* tokenPrefix() const { return prefix_; }
    const std::string& transmitName() const { return transmitName_; }
    TransmitType transmitType() const { return transmitType_; }

    // The configuration file the settings come from: the server's.
    static const char* configurationFile();

private:
    dvw_rvoxsso_client_t client_ = nullptr;
    int32_t collectionSize_ = 0;
    bool alwaysSend_ = false;
    bool oneTime_ = true;
    const char* prefix_ = nullptr;
    std::string transmitName_;
    TransmitType transmitType_ = kNotConfigured;
};

#endif
