#include "admin/webadmin_channel.h"

#include <memory>
#include <mutex>

#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "kv/ytadmin_task_server.h"
#include "kv/ytadmin_tls_channel.h"
#include "wad_msgs.h"
#include "webcore/kvw_config.h"

namespace {

struct Channel {
    std::unique_ptr<ytchannel::TaskServer> server;
    std::unique_ptr<ytchannel::TlsTaskServer> tls;
    std::string store;
    std::string name;
};

std::mutex g_mutex;
Channel g_channel;

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string webadmin_channel_socket_path(const char* pidFile, const char* serverName) {
    return directoryOf(pidFile != nullptr ? pidFile : "") + "/" + (serverName != nullptr ? serverName : "") +
           ".admin.sock";
}

std::string webadmin_channel_store_directory(const char* configFile) {
    char** values = nullptr;
    std::string store;
    // A store in a directory server is named by the configuration that
    // selects it.
    if (kvw_load_entry(configFile, "aznapi-configuration", nullptr, "policy-store", &values, 0) && values != nullptr &&
        values[0] != nullptr && std::string(values[0]) == "directory") {
        kvw_release_entry_data(values);
        return configFile;
    }
    kvw_release_entry_data(values);
    values = nullptr;
    if (kvw_load_entry(configFile, "aznapi-configuration", nullptr, "db-file", &values, 0) && values != nullptr &&
        values[0] != nullptr) {
        store = values[0];
    }
    kvw_release_entry_data(values);
    if (store.empty()) return store;
    if (store[0] != '/') return directoryOf(configFile) + "/" + store;
    return kv_map_configured_path(store.c_str());
}

unsigned long webadmin_channel_start(const char* configFile, const char* serverName, const char* pidFile) {
    std::lock_guard lock(g_mutex);
    if (g_channel.server != nullptr) return 0;
    const std::string name = serverName != nullptr ? serverName : "";
    const std::string path = webadmin_channel_socket_path(pidFile, serverName);
    const std::string pobj = "/Vortane/" + name;
    std::string why;
    auto server = ytchannel::TaskServer::start(
        name, path, [pobj](const ytchannel::Request& request) { return ytchannel::aznTaskHandler(pobj, request); },
        &why);
    if (server == nullptr) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0318E, path.c_str(), why.c_str());
        return 0;
    }
    const std::string store = webadmin_channel_store_directory(configFile);
    kvazn::ServerEntry entry;
    entry.name = name;
    entry.kind = "vortaned";
    entry.socket = path;
    ytchannel::TlsChannelSettings tls;
    if (!ytchannel::readTlsChannelSettings(configFile, &tls, &why)) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0297E, why.c_str());
    } else if (tls.configured() && !store.empty()) {
        g_channel.tls = ytchannel::startTlsTasks(
            tls, entry, store, [pobj](const ytchannel::Request& request) { return ytchannel::aznTaskHandler(pobj, request); },
            [](const std::string& peer, const std::string& reason) {
                KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0298W, peer.c_str(), reason.c_str());
            },
            &why);
        if (g_channel.tls == nullptr) KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0297E, why.c_str());
    }
    if (g_channel.tls == nullptr && (store.empty() || !ytchannel::registerServerEntry(store, entry, &why))) {
        if (store.empty()) why = "no db-file in [aznapi-configuration]";
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_warning, QNFAD0299W, store.c_str(), why.c_str());
    }
    g_channel.server = std::move(server);
    g_channel.store = store;
    g_channel.name = name;
    return 0;
}

void webadmin_channel_stop() {
    std::lock_guard lock(g_mutex);
    if (g_channel.server == nullptr) return;
    std::string why;
    if (!g_channel.store.empty())
        ytchannel::unregisterServer(g_channel.store, g_channel.name, g_channel.server->socketPath(), &why);
    if (g_channel.tls != nullptr) g_channel.tls->stop();
    g_channel.tls.reset();
    g_channel.server->stop();
    g_channel.server.reset();
}
