// The administration program's sixteen commands. "login" holds the identity
// every command sends, "set instance" the client manager and handle every
// command uses.
#ifndef QLV_QLVADMINCOMMANDS_H
#define QLV_QLVADMINCOMMANDS_H

#include <string>

#include "QLVAdminCmd.h"
#include "qlv/QLVAdminConfig.h"

class QLVAdminLogin : public QLVAdminCmd {
public:
    QLVAdminLogin();
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override;
    const dv_vuruz_admin_sec_info_t& identity() const { return identity_; }
    unsigned long promptForPassword();

private:
    void point();
    std::string user_, password_, session_;
    dv_vuruz_admin_sec_info_t identity_{};
};

class QLVAdminSetInstance : public QLVAdminCmd {
public:
    explicit QLVAdminSetInstance(const QLVAdminConfig& config);
    ~QLVAdminSetInstance() override;
    unsigned long executeCmd(void*& handle, const dv_vuruz_admin_sec_info_t& who, const QLVAdminCmdTokens& line) override;
    // Connects to the instance (the default one for null).
    unsigned long connect(const char* instance);
    void*& handle() { return handle_; }

private:
    void release();
    const QLVAdminConfig& config_;
    void* manager_ = nullptr;
    void* handle_ = nullptr;
};

// Every other command (instances list, replica sets, realms, keys,
// sessions, trace), each a subclass created by registerQLVAdminCommands.
class QLVAdminRegistryOwner;
unsigned long registerQLVAdminCommands(QLVAdminCmdRegistry& registry, const QLVAdminConfig& config);

// The trace callback of the program (its debug level from KVQLVADMIN_DEBUG).
extern int64_t g_debugLevel;
extern "C" void dvdsess_admin_client_trace(unsigned long level, const char* format, ...);

#endif
