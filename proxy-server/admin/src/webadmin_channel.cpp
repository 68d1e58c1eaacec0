#include "admin/webadmin_channel.h"

#include <memory>
#include <mutex>

#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "kv/ytadmin_task_server.h"
#include "wad_msgs.h"
#include "webcore/kvw_config.h"

namespace {

struct Channel {
    std::unique_ptr<ytchannel::TaskServer> server;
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
    if (store.empty() || !ytchannel::registerServer(store, name, path, &why)) {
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
    g_channel.server->stop();
    g_channel.server.reset();
}
