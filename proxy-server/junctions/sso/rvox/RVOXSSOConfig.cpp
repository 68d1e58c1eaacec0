#include "junctions/sso/RVOXSSOConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "webcore/kvw_config.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

RVOXSSOConfig::RVOXContext& context() {
    static RVOXSSOConfig::RVOXContext* made = new RVOXSSOConfig::RVOXContext();
    return *made;
}
std::once_flag g_contextOnce;

// The library's clusters and their poll threads stop before the process's
// static objects go away.
void shutdownRVOXContext() {
    context().close();
}

void rvoxssoconfig_initializeRVOXContext() {
    if (context().initialize() == 0) std::atexit(shutdownRVOXContext);
}

const kvw_config_interface_s* entryReaders() {
    static const kvw_config_interface_s table = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                                 kvw_release_stanza_data};
    return &table;
}

}  // namespace

const char* RVOXSSOConfig::configurationFile() {
    if (config_file_path != nullptr) return config_file_path;
    const char* env = std::getenv("VORTANE_CONFIG_FILE");
    return env != nullptr ? env : "";
}

unsigned long RVOXSSOConfig::RVOXContext::initialize() {
    if (handle_ == nullptr) {
        status_ = dvw_rvoxsso_init(&handle_);
        if (status_ != 0) {
            handle_ = nullptr;
            return status_;
        }
    }
    const int rc = pthread_mutex_init(&mutex_, nullptr);
    if (rc != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0454E, rc);
        status_ = static_cast<unsigned long>(rc);
        return status_;
    }
    mutexMade_ = true;
    return 0;
}

void RVOXSSOConfig::RVOXContext::close() {
    if (handle_ == nullptr || lockHandle() != 0) return;
    dvw_rvoxsso_shutdown(&handle_);
    unlockHandle();
}

RVOXSSOConfig::RVOXContext::~RVOXContext() {
    if (handle_ != nullptr) dvw_rvoxsso_shutdown(&handle_);
    if (mutexMade_) pthread_mutex_destroy(&mutex_);
}

int RVOXSSOConfig::RVOXContext::lockHandle() {
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0456E, rc);
    return rc;
}

int RVOXSSOConfig::RVOXContext::unlockHandle() {
    const int rc = pthread_mutex_unlock(&mutex_);
    if (rc != 0) KV_SVC_MSG(webcore_svc_handle, wyt_s_pthread, svc_c_sev_error, QNFYT0457E, rc);
    return rc;
}

bool RVOXSSOConfig::configAvailable(const std::string& name, std::string* stanza) {
    *stanza = std::string(m_stanzaPrefix) + name;
    unsigned long status = 0;
    stanzaFile* file = stzFileOpen(configurationFile(), STZ_FLAG_READ, &status);
    if (file == nullptr) return false;
    const bool found = stzMoveStanza(file, stanza->c_str()) == 1;
    stzFileClose(file);
    return found;
}

unsigned long RVOXSSOConfig::initialize(const std::string& name) {
    std::call_once(g_contextOnce, rvoxssoconfig_initializeRVOXContext);
    RVOXContext& shared = context();
    if (shared.handle() == nullptr || !shared.mutexMade_) {
        // Without the library no junction can have its tokens: it is not
        // built, and the missing handle is never handed on.
        return shared.status() != 0 ? shared.status() : QNFYT0166E;
    }
    const std::string stanza = std::string(m_stanzaPrefix) + name;
    // Read as texts: a malformed value refuses this junction instead of
    // ending the process.
    char* size = nullptr;
    char* always = nullptr;
    char* oneTime = nullptr;
    char* type = nullptr;
    char* transmitName = nullptr;
    config_item_t items[] = {
        {CONFIG_TYPE_STRING, stanza.c_str(), "token-collection-size", &size, 0, 0},
        {CONFIG_TYPE_STRING, stanza.c_str(), "always-send-tokens", &always, 0, 0},
        {CONFIG_TYPE_STRING, stanza.c_str(), "one-time-token", &oneTime, 0, 0},
        {CONFIG_TYPE_STRING, stanza.c_str(), "token-transmit-type", &type, 0, 0},
        {CONFIG_TYPE_STRING, stanza.c_str(), "token-transmit-name", &transmitName, 0, 0},
    };
    struct Texts {
        char** texts[5];
        ~Texts() {
            for (char** t : texts) std::free(*t);
        }
    } texts{{&size, &always, &oneTime, &type, &transmitName}};
    if (!loadConfig(configurationFile(), items, sizeof items / sizeof items[0], STZ_FLAG_READ)) return QNFYT0166E;

    int ok = 0;
    const int64_t count = config_item_parse_long(size, &ok);
    if (!ok || count < 1 || count > INT32_MAX) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA2023E, stanza.c_str(), "token-collection-size",
                   size);
        return QNFYT0166E;
    }
    const std::pair<const char*, const char*> flags[] = {{"always-send-tokens", always}, {"one-time-token", oneTime}};
    int values[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        values[i] = config_item_parse_bool_2(flags[i].second, &ok);
        if (!ok) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA2023E, stanza.c_str(), flags[i].first,
                       flags[i].second);
            return QNFYT0166E;
        }
    }
    TransmitType transmit = kNotConfigured;
    if (std::strcmp(type, "header") == 0) {
        transmit = kHeader;
    } else if (std::strcmp(type, "cookie") == 0) {
        transmit = kCookie;
    } else {
        KV_SVC_MSG(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA2023E, stanza.c_str(), "token-transmit-type",
                   type);
        return QNFYT0166E;
    }
    collectionSize_ = static_cast<int32_t>(count);
    alwaysSend_ = values[0] != 0;
    oneTime_ = values[1] != 0;
    transmitType_ = transmit;
    transmitName_ = transmitName;

    const dv_vuruz_config_interface_t config = {entryReaders(), configurationFile()};
    if (const int rc = shared.lockHandle(); rc != 0) return static_cast<unsigned long>(rc);
    const unsigned long status = dvw_rvoxsso_client_init(shared.handle(), stanza.c_str(), &config, &client_);
    if (status == 0) {
        const char* tokenType = dvw_rvoxsso_token_type(client_);
        if (tokenType != nullptr && std::strncmp(tokenType, m_kerberosProfile, std::strlen(m_kerberosProfile)) == 0)
            prefix_ = m_negotiatePrefix;
    }
    shared.unlockHandle();
    return status;
}

unsigned long RVOXSSOConfig::shutdown() {
    unsigned long status = 0;
    if (client_ != nullptr) {
        RVOXContext& shared = context();
        shared.lockHandle();
        status = dvw_rvoxsso_client_shutdown(&client_);
        shared.unlockHandle();
        client_ = nullptr;
    }
    transmitName_.clear();
    return status;
}
