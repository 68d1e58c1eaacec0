// The reverse proxy's one server object: starts every subsystem in a fixed
// order on top of the daemon base (a subsystem may rely on everything set up
// before it) and stops them again when the daemon is told to stop.
#ifndef KX_SERVER_VORTANEMGR_H
#define KX_SERVER_VORTANEMGR_H

#include <cstdint>
#include <string>

#include "server/KVWYTServer.h"
#include "server/KxClusterMgr.h"
#include "server/modules/KxModuleMgr.h"

// Start-up flag bits of the daemon program.
constexpr uint32_t VORTANE_FLAG_ALWAYS = 0x1;
constexpr uint32_t VORTANE_FLAG_BACKGROUND = 0x2;
constexpr uint32_t VORTANE_FLAG_VERSION = 0x8;
constexpr uint32_t VORTANE_FLAG_RESTART = 0x10;

class VortaneMgr : public KVWYTServer {
public:
    VortaneMgr(uint32_t flags, const char* configurationFile);
    ~VortaneMgr() override;

    void doInit(unsigned long& status) override;
    void doCleanup(unsigned long& status) override;

    void loadConfig(unsigned long& status);
    void openHTTPSockets(unsigned long& status);
    void doInitial(unsigned long& status);
    void azn_setup(unsigned long& status);
    void startListening();
    // The user registry's adapter over the policy store and its type.
    void registry_setup(unsigned long& status);
    // The authentication framework's mechanism table and levels.
    void authn_setup(unsigned long& status);
    // The registry adapter's handle from the authorization runtime.
    void registry_handle_setup(unsigned long& status);

    const std::string& configurationFile() const { return configurationFile_; }

private:
    uint32_t flags_;
    std::string serverName_;
    std::string configurationFile_;
    std::string requestModuleLibrary_;
    std::string pidFile_;
    std::string serverLog_;
    std::string outputFile_;  // the server log as an absolute path, once the output goes there
    std::string user_;
    std::string group_;
    KxModuleMgr modules_;
    KxClusterMgr cluster_;
    char* p3pHeader_ = nullptr;  // compact P3P policy header, or null
    bool listening_ = false;
    bool aznStarted_ = false;
    bool registryOpened_ = false;
};

// Process-wide values the manager sets for the rest of the proxy.
extern const char* server_base_url;
extern int ssl_cert_cdas_authenticator;
extern int stepupEnabled;
// Set when a registry other than the stub answers (the runtime then hands
// out the registry's handle).
extern int BEXA_configured;

// Full path of the configuration file, published by the daemon program
// before the server starts and kept for the life of the process.
extern char* config_file_path;

// Appends a new UUID text to buffer (when given) or returns a new copy
// (free()); *length receives the text's length. Null when no UUID could be
// made (length untouched).
extern "C" char* gen_msg_id(char* buffer, unsigned long* length);

#endif
