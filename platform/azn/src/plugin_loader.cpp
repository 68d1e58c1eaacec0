/*
 * Turns a configured plug-in definition into a loaded library with its entry points.
 * parsePluginDefinition fills in the library, arguments and kind; loadPlugin opens the library and
 * looks up the functions that kind needs; unloadPlugin closes it and clears the pointers. The
 * Plugin carries the state between them, and a null pointer in it means that the entry point is
 * not there. Neither loading nor unloading calls the plug-in's own initialize or shutdown, so that
 * is left to the caller.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include <sstream>

namespace kvazn {
namespace {

// For an optional symbol that is missing the result is true and out keeps its value, so the caller
// has to test the pointer. This works only if the pointer was null beforehand.
template <class F>
bool resolve(Plugin& plugin, const char* symbol, F& out, bool required, std::string& error) {
    dlerror();
    void* address = dlsym(plugin.handle, symbol);
    if (address == nullptr) {
        if (!required) return true;
        error = "plug-in '" + plugin.id + "': library " + plugin.library + " has no entry point " + symbol;
        return false;
    }
    out = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

// The first word is the library and the rest are arguments, with "&" skipped until the first
// argument is stored. "mylib & -pobj /a -x" gives library "mylib", arguments "-pobj", "/a", "-x"
// and pobj "/a".
bool parsePluginDefinition(const std::string& id, const std::string& value, Plugin::Kind kind, Plugin& plugin,
                           std::string& error) {
    plugin = Plugin{};
    plugin.kind = kind;
    plugin.id = id;
    std::istringstream in(value);
    std::string word;
    while (in >> word) {
        if (plugin.library.empty()) {
            plugin.library = word;
        } else if (word == "&" && plugin.args.empty()) {
            continue;
        } else {
            plugin.args.push_back(word);
        }
    }
    if (plugin.library.empty()) {
        error = "plug-in '" + id + "' names no library";
        return false;
    }
    // Writing i + 1 < size avoids size() - 1, which would wrap around for an empty list. A "-pobj"
    // at the very end has no value and is passed over; of several, the last counts. Both words
    // stay in args too.
    for (size_t i = 0; i + 1 < plugin.args.size(); ++i) {
        if (plugin.args[i] == "-pobj") plugin.pobj = plugin.args[i + 1];
    }
    return true;
}

// Expects a plug-in that is not loaded, since handle is overwritten.
bool loadPlugin(Plugin& plugin, std::string& error) {
    std::vector<std::string> candidates;
    // A name with a slash is taken as a path and tried as it stands. Otherwise "foo" is tried as
    // "libfoo.so" and then as "foo", which also lets a full file name such as "libfoo.so" work at
    // the second try.
    if (plugin.library.find('/') != std::string::npos) {
        candidates.push_back(plugin.library);
    } else {
        candidates.push_back("lib" + plugin.library + ".so");
        candidates.push_back(plugin.library);
    }
    std::string reason;
    for (const auto& name : candidates) {
        // RTLD_NOW brings out unresolved functions here and not at the first call. RTLD_LOCAL
        // keeps the equal entry point names of several plug-ins from being bound to one another.
        plugin.handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (plugin.handle != nullptr) break;
        const char* text = dlerror();
        // The reason kept is that of the first candidate that gave one.
        if (reason.empty() && text != nullptr) reason = text;
    }
    if (plugin.handle == nullptr) {
        error = "plug-in '" + plugin.id + "': cannot load library " + plugin.library + ": " + reason;
        return false;
    }
    bool ok = true;
    switch (plugin.kind) {
        case Plugin::kAuthzn:
            // The chain stops at the first missing entry point, so error names that one.
            ok = resolve(plugin, "azn_svc_initialize", plugin.initialize, true, error) &&
                 resolve(plugin, "azn_svc_decision_access_allowed_ext", plugin.decide, true, error) &&
                 resolve(plugin, "azn_svc_shutdown", plugin.shutdown, true, error);
            break;
        case Plugin::kEntitlement:
            ok = resolve(plugin, "azn_svc_initialize", plugin.initialize, true, error) &&
                 resolve(plugin, "azn_svc_entitlement_get_entitlements", plugin.entitlements, true, error) &&
                 resolve(plugin, "azn_svc_shutdown", plugin.shutdown, true, error);
            break;
        case Plugin::kAdmin:
            // An administration service starts and stops through
            // azn_service_initialize/azn_service_shutdown, or, when it has
            // not those, the service plug-ins' azn_svc_initialize/
            // azn_svc_shutdown.
            ok = resolve(plugin, "azn_service_initialize", plugin.initialize, false, error) &&
                 resolve(plugin, "azn_service_shutdown", plugin.shutdown, false, error);
            if (ok && plugin.initialize == nullptr)
                ok = resolve(plugin, "azn_svc_initialize", plugin.initialize, false, error);
            if (ok && plugin.shutdown == nullptr)
                ok = resolve(plugin, "azn_svc_shutdown", plugin.shutdown, false, error);
            // The optional lookups above report nothing when they miss. This repeated, required
            // lookup is there to produce the error message.
            if (ok && plugin.initialize == nullptr)
                ok = resolve(plugin, "azn_service_initialize", plugin.initialize, true, error);
            if (ok && plugin.shutdown == nullptr)
                ok = resolve(plugin, "azn_service_shutdown", plugin.shutdown, true, error);
            // The last two entry points are optional and may be null after a successful load.
            ok = ok &&
                 resolve(plugin, "azn_admin_get_tasklist", plugin.tasklist, true, error) &&
                 resolve(plugin, "azn_admin_perform_task", plugin.performTask, true, error) &&
                 resolve(plugin, "azn_admin_get_objectlist", plugin.objectlist, false, error) &&
                 resolve(plugin, "azn_admin_get_object", plugin.object, false, error);
            break;
    }
    // Closes the library again, so a failed load leaves neither a handle nor pointers to some of
    // its functions.
    if (!ok) unloadPlugin(plugin);
    return ok;
}

// Code in the library may be gone after dlclose, so the pointers are cleared along with the
// handle. A second call does nothing more, and the definition (id, library, arguments) stays for
// another loadPlugin.
void unloadPlugin(Plugin& plugin) {
    if (plugin.handle != nullptr) dlclose(plugin.handle);
    plugin.handle = nullptr;
    plugin.initialize = nullptr;
    plugin.shutdown = nullptr;
    plugin.decide = nullptr;
    plugin.entitlements = nullptr;
    plugin.tasklist = nullptr;
    plugin.performTask = nullptr;
    plugin.objectlist = nullptr;
    plugin.object = nullptr;
}

}  // namespace kvazn
