// Service plug-ins loaded by name, as the runtime's configuration lists them:
// "<id> = <library> [&] [arguments...]". A library without "/" is looked
// up as "lib<name>.so" on the loader's path, then under its own name.
#ifndef KV_AZN_PLUGIN_LOADER_H
#define KV_AZN_PLUGIN_LOADER_H

#include <string>
#include <vector>

#include "azn.h"

namespace kvazn {

struct Plugin {
    enum Kind { kAuthzn, kEntitlement, kAdmin } kind = kAuthzn;
    std::string id;
    std::string library;
    std::vector<std::string> args;
    std::string pobj;  // administration services: the "-pobj" argument
    void* handle = nullptr;
    bool started = false;  // initialised, so it is shut down at the end
    // Administration services: azn_service_initialize (or azn_svc_initialize).
    azn_svc_initialize_t initialize = nullptr;
    azn_svc_shutdown_t shutdown = nullptr;
    azn_svc_decision_access_allowed_ext_t decide = nullptr;
    azn_svc_entitlement_get_entitlements_t entitlements = nullptr;
    azn_admin_get_tasklist_t tasklist = nullptr;
    azn_admin_perform_task_t performTask = nullptr;
    azn_admin_get_objectlist_t objectlist = nullptr;
    azn_admin_get_object_t object = nullptr;
};

// Parses a definition; false with a message when it names no library.
bool parsePluginDefinition(const std::string& id, const std::string& value, Plugin::Kind kind, Plugin& plugin,
                           std::string& error);
// Opens the library and resolves the entry points of its kind; false with a
// message naming the library or the missing symbol.
bool loadPlugin(Plugin& plugin, std::string& error);
void unloadPlugin(Plugin& plugin);

}  // namespace kvazn

#endif
