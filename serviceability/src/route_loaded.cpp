// Routes supplied by loaded libraries, registered by name. Their functions
// run without the registry mutex but counted in, so that removing a route
// waits until no open, print or close of it is running.
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "bas_msgs.h"
#include "svc_internal.h"

namespace kvsvc {

// One registered route. The counters and flags are read and changed under g_registry_mutex, while
// the three functions are called without it; opening, printing and closing mark the calls in
// progress, for others to wait on.
struct LoadedRoute {
    std::string name;
    void* user_data = nullptr;
    kv_svc_route_open_fn_t open_fn = nullptr;
    kv_svc_route_print_fn_t print_fn = nullptr;
    kv_svc_route_close_fn_t close_fn = nullptr;
    // Each open route, and each open in progress, adds one more.
    int references = 1;  // the registry's own
    // Never reset: from then on nothing new is opened or printed through this entry, though routes
    // may still point to it.
    bool removed = false;
    bool opening = false;
    bool closing = false;
    int printing = 0;
};

namespace {

pthread_mutex_t g_registry_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_registry_cond = PTHREAD_COND_INITIALIZER;
std::vector<LoadedRoute*> g_registry;

// Holds the registry mutex for a scope. Copying is disabled because a copy would unlock a second
// time.
class RegistryLock {
public:
    RegistryLock() { pthread_mutex_lock(&g_registry_mutex); }
    ~RegistryLock() { pthread_mutex_unlock(&g_registry_mutex); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

LoadedRoute* find_locked(const std::string& name) {
    for (LoadedRoute* lr : g_registry)
        if (lr->name == name) return lr;
    return nullptr;
}

// Needs the registry mutex. The entry may be gone afterwards, so callers must not touch lr again
// unless they hold another reference.
void unref_locked(LoadedRoute* lr) {
    if (--lr->references == 0) delete lr;
}

// Releases the mutex while it sleeps. One condition serves all entries, so callers test their own
// state again in a loop, and those who change it broadcast.
void wait_locked() { pthread_cond_wait(&g_registry_cond, &g_registry_mutex); }

// Exists to turn a single argument into the va_list that a print function expects.
void call_print(kv_svc_route_print_fn_t fn, void* user, void* open_data, kv_svc_record_t* rec,
                ...) {
    va_list args;
    va_start(args, rec);
    fn(user, open_data, rec, args);
    va_end(args);
}

// Visits the routes of all severity lists and of all handles' debug lists, passing the kind a
// route falls back to there: stderr for severities, discard for debug. Callers hold SvcLock so
// that the lists stay put.
template <typename F>
void for_each_route(F f) {
    for (int i = 0; i < kSeverityCount; ++i)
        for (auto& route : severity_list(i)) f(*route, kKindStderr);
    for (kv_svc_handle_t handle : handle_table())
        for (auto& route : handle->debug_routes) f(*route, kKindDiscard);
}

}  // namespace

// Returns 0 when the route is open or still waits for its registration, and
// kv_s_svc_route_open_failed when a registered route refused or went away.
unsigned long open_loaded_route(Route& route) {
    LoadedRoute* lr;
    {
        RegistryLock lock;
        lr = find_locked(route.route_name);
        // Not registered yet is no error: the route keeps its fallback kind.
        if (lr == nullptr) return 0;
        while (lr->opening) wait_locked();
        if (lr->removed) return kv_s_svc_route_open_failed;
        // The reference keeps the entry alive while open_fn runs without the mutex; the opening
        // flag admits one open at a time and holds back closing and removal.
        ++lr->references;
        lr->opening = true;
    }
    void* open_data = nullptr;
    int success = 0;
    lr->open_fn(route.route_name.c_str(), route.route_args.c_str(), lr->user_data, &open_data,
                &success);
    RegistryLock lock;
    lr->opening = false;
    pthread_cond_broadcast(&g_registry_cond);
    // A refusal gives back the reference taken above and leaves the route on its fallback kind.
    if (success == 0) {
        unref_locked(lr);
        return kv_s_svc_route_open_failed;
    }
    route.loaded = lr;
    route.open_data = open_data;
    route.kind = kKindLoaded;
    return 0;
}

void print_loaded_route(Route& route, Emission& e) {
    LoadedRoute* lr = route.loaded;
    if (lr == nullptr) return;
    {
        RegistryLock lock;
        if (lr->removed) return;
        // Counted under the same lock that checked removed, so removal either is seen here or
        // waits for this print to end.
        ++lr->printing;
    }
    if (e.rec.text_is_utf8 && e.args != nullptr && e.rec.text != nullptr) {
        va_list copy;
        // The callee uses up the list it is given, and later routes still need e.args.
        va_copy(copy, *e.args);
        lr->print_fn(lr->user_data, route.open_data, &e.rec, copy);
        va_end(copy);
    } else {
        // Local texts (and saved ones) reach the route already formatted and
        // in UTF-8, as the one insert of "%s".
        std::string text;
        if (!body_text(e, true, text)) text.clear();
        // Works on a copy, so the next route of the list sees the record unchanged. When body_text
        // fails the insert is an empty string.
        kv_svc_record_t rec = e.rec;
        rec.text = "%s";
        rec.argtypes = "%s";
        rec.text_is_utf8 = 1;
        call_print(lr->print_fn, lr->user_data, route.open_data, &rec, text.c_str());
    }
    RegistryLock lock;
    --lr->printing;
    pthread_cond_broadcast(&g_registry_cond);
}

void close_loaded_route(Route& route) {
    LoadedRoute* lr = route.loaded;
    if (lr == nullptr) return;
    // Cleared first, so that closing the same route again does nothing.
    route.loaded = nullptr;
    void* open_data = route.open_data;
    route.open_data = nullptr;
    {
        RegistryLock lock;
        // After removal has begun only the reference is dropped here; kv_svc_remove_route makes
        // the close call itself.
        if (lr->removed) {
            unref_locked(lr);
            return;
        }
        while (lr->opening || lr->printing > 0 || lr->closing) wait_locked();
        lr->closing = true;
    }
    int result = 0;
    if (lr->close_fn != nullptr)
        lr->close_fn(route.route_name.c_str(), lr->user_data, open_data, &result);
    RegistryLock lock;
    lr->closing = false;
    unref_locked(lr);
    // The condition is global, so the broadcast is fine even if the line above deleted lr.
    pthread_cond_broadcast(&g_registry_cond);
}

}  // namespace kvsvc

using namespace kvsvc;

extern "C" {

void kv_svc_add_route(const char* name, void* user_data, kv_svc_route_open_fn_t open_fn,
                      kv_svc_route_print_fn_t print_fn, kv_svc_route_close_fn_t close_fn,
                      unsigned long* status) {
    *status = 0;
    if (name == nullptr) return;
    // SvcLock comes before RegistryLock here and is held to the end, so the lists cannot change
    // between registering the name and opening the routes that wait for it.
    SvcLock svc;
    {
        RegistryLock lock;
        if (find_locked(name) != nullptr) return;  // the first registration stays
        LoadedRoute* lr = new (std::nothrow) LoadedRoute;
        if (lr == nullptr) {
            *status = kv_s_svc_nomem;
            return;
        }
        try {
            lr->name = name;
            g_registry.push_back(lr);
        } catch (const std::bad_alloc&) {
            // The exception came from copying the name or from push_back, which leaves the vector
            // as it was, so the registry holds no pointer to lr.
            delete lr;
            *status = kv_s_svc_nomem;
            return;
        }
        lr->user_data = user_data;
        lr->open_fn = open_fn;
        lr->print_fn = print_fn;
        lr->close_fn = close_fn;
    }
    // Opens routes that were built before this registration. A route that refuses keeps its
    // fallback kind, and *status does not report it.
    for_each_route([&](Route& route, int) {
        if (route.loaded == nullptr && route.route_name == name) open_loaded_route(route);
    });
}

void kv_svc_remove_route(const char* name, unsigned long* status) {
    *status = 0;
    LoadedRoute* lr;
    bool held;
    {
        RegistryLock lock;
        lr = name != nullptr ? find_locked(name) : nullptr;
        if (lr == nullptr) {
            *status = kv_s_svc_bad_routing;
            return;
        }
        // Set before the wait, so that no new open or print can start and the wait can end.
        lr->removed = true;
        int old_state;
        // pthread_cond_wait is a cancellation point; a thread cancelled there would leave the
        // entry marked removed but still registered.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
        while (lr->opening || lr->printing > 0 || lr->closing) wait_locked();
        pthread_setcancelstate(old_state, nullptr);
        g_registry.erase(std::find(g_registry.begin(), g_registry.end(), lr));
        // More than the registry's own reference means that some route still has it open.
        held = lr->references > 1;
        ++lr->references;  // keep it while the routes are turned back below
    }
    if (held && lr->close_fn != nullptr) {
        int result = 0;
        // One call with null open data stands for all the routes still open, rather than one call
        // each.
        lr->close_fn(lr->name.c_str(), lr->user_data, nullptr, &result);
    }
    {
        RegistryLock lock;
        unref_locked(lr);  // the registry's reference
    }
    SvcLock svc;
    // With one open route the count goes 2, 3 with the extra reference, 2 after the registry's is
    // dropped, 1 after close_loaded_route, and 0 at the last unref_locked, which deletes the
    // entry.
    for_each_route([&](Route& route, int list_fallback) {
        if (route.loaded != lr) return;
        close_loaded_route(route);
        route.kind = list_fallback;
    });
    RegistryLock lock;
    unref_locked(lr);
}

}  // extern "C"

