// The daemon's task socket and its entry in the policy store's server list.
#include "zkn_admin_channel.h"

#include "kv/kv_svc.h"
#include "kv/ytadmin_task_server.h"
#include "kv/ytadmin_tls_channel.h"
#include "zkn/admin/zkn_admin_server_name.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_path.h"

// Runs a local task server and, when the configuration asks for it, a TLS one, both passing
// requests to the same handler over the protected branches. A non-null m_server marks the channel
// as running: start() sets it last, and stop() does nothing without it. Failures are logged as
// warnings and never reach the caller.
ZKNAdminChannel::ZKNAdminChannel() = default;

ZKNAdminChannel::~ZKNAdminChannel() { stop(); }

std::string ZKNAdminChannel::serverName() { return zkn_admin_server_name(); }

std::string ZKNAdminChannel::socketPath(const std::string& name) {
    const char* state = zkn_get_path(ZKN_SM_DIR);
    // No separator is added, so the directory has to end in a slash; a null one leaves a path
    // relative to the working directory.
    return std::string(state != nullptr ? state : "") + name + ".admin.sock";
}

void ZKNAdminChannel::start(const std::string& store, const std::vector<std::string>& branches,
                            const std::string& configFile) {
    if (m_server != nullptr) return;
    const std::string name = serverName();
    const std::string path = socketPath(name);
    std::string why;
    // The handlers hold their own copy of the branches, as they run after the caller's vector may
    // be gone.
    auto server = ytchannel::TaskServer::start(
        name, path,
        [branches](const ytchannel::Request& request) { return ytchannel::aznTaskHandler(branches, request); },
        &why);
    if (server == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4076W, path.c_str(), why.c_str());
        return;
    }
    kvazn::ServerEntry entry;
    entry.name = name;
    entry.kind = "kvsarnikd";
    entry.socket = path;
    ytchannel::TlsChannelSettings tls;
    // An empty file name skips the read and leaves tls at its defaults.
    if (!configFile.empty() && !ytchannel::readTlsChannelSettings(configFile, &tls, &why)) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4096W, why.c_str());
    } else if (tls.configured()) {
        m_tls = ytchannel::startTlsTasks(
            tls, entry, store,
            [branches](const ytchannel::Request& request) { return ytchannel::aznTaskHandler(branches, request); },
            [](const std::string& peer, const std::string& reason) {
                KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4097W, peer.c_str(),
                           reason.c_str());
            },
            &why);
        if (m_tls == nullptr) KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4096W, why.c_str());
    }
    // With TLS running, startTlsTasks has already been given the entry and the store, so this
    // registration covers only the socket-only case.
    if (m_tls == nullptr && !ytchannel::registerServerEntry(store, entry, &why))
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4078W, name.c_str(), store.c_str(),
                   why.c_str());
    // Kept even when registration failed, so that stop() still closes the socket.
    m_server = std::move(server);
    m_store = store;
    m_name = name;
}

void ZKNAdminChannel::stop() {
    if (m_server == nullptr) return;
    std::string why;
    // Comes first, while m_server can still give its path and before the listeners close, so
    // clients are not sent to a closed socket; a failure here is not reported.
    ytchannel::unregisterServer(m_store, m_name, m_server->socketPath(), &why);
    if (m_tls != nullptr) m_tls->stop();
    m_tls.reset();
    m_server->stop();
    m_server.reset();
}
