// The request module: one optional shared library that sees every request
// before the proxy processes it and every response after it was written,
// and takes part in start-up. The manager loads it, binds its four entry
// points by name and calls them.
//
// A module exports, with plain symbol names:
//   uint32_t kxmodule_initialize(uint32_t* startupFlags, const char* configFile);
//   void     kxmodule_shutdown(void);
//   uint32_t kxmodule_dorequest(h_s_t*, HTTPRequest*, HTTPResponse*, ClientOutputInfo*);
//   uint32_t kxmodule_doresponse(h_s_t*, HTTPRequest*, HTTPResponse*, ClientOutputInfo*);
// Its hooks run on every worker thread at once; the manager takes no lock.
#ifndef KX_SERVER_MODULES_KXMODULEMGR_H
#define KX_SERVER_MODULES_KXMODULEMGR_H

#include <cstdint>

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

using kxmodule_initialize_fn = uint32_t (*)(uint32_t* flags, const char* configFile);
using kxmodule_shutdown_fn = void (*)();
using kxmodule_hook_fn = uint32_t (*)(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                      ClientOutputInfo* info);

class KxModuleMgr {
public:
    KxModuleMgr() = default;
    ~KxModuleMgr();
    KxModuleMgr(const KxModuleMgr&) = delete;
    KxModuleMgr& operator=(const KxModuleMgr&) = delete;

    // Loads the library (replacing any loaded before) and runs its
    // initialize; 0 on success or when path is null, else the failure (the
    // library is then unloaded).
    unsigned long initialize(const char* path, const char* configFile, uint32_t* flags);
    // Runs the module's shutdown and unloads it; always 0.
    unsigned long shutdown();

    // The hooks' results; 0 when no module is loaded.
    unsigned long doRequest(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                            ClientOutputInfo* info);
    unsigned long doResponse(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                             ClientOutputInfo* info);

    bool loaded() const { return library_ != nullptr; }

private:
    void* library_ = nullptr;
    kxmodule_initialize_fn initialize_ = nullptr;
    kxmodule_shutdown_fn shutdown_ = nullptr;
    kxmodule_hook_fn doRequest_ = nullptr;
    kxmodule_hook_fn doResponse_ = nullptr;
};

#endif
