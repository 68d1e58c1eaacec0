// The process-wide registry of trace components. It follows the debug
// levels the serviceability layer sets, by sub-component description text;
// in the daemon's build the base trace service keeps the levels instead, and
// the registry starts and stops that service.
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_trace.h"

namespace {

// The pointer and its reference count change together under g_instance_mutex: an instance is made
// with the first reference and deleted with the last.
ZKNTraceRegistry* g_instance = nullptr;
unsigned g_references = 0;
pthread_mutex_t g_instance_mutex = PTHREAD_MUTEX_INITIALIZER;

#if !ZKN_BUILD_DAEMON
// The service names a sub-component by message number. The catalogue text is the key, as it is in
// registerSvc(), so both must come from the same catalogue or the level finds no trace. The text
// is allocated and freed here.
void on_level(const char*, const char*, unsigned int descr_msgid, unsigned int level) {
    unsigned long st = 0;
    char* name = kv_msg_get_msg_utf8(descr_msgid, &st);
    if (name != nullptr && st == 0 && g_instance != nullptr) g_instance->setLevel(name, level);
    free(name);
}
#endif

}  // namespace

ZKNTraceRegistry::ZKNTraceRegistry(ZKNAllocator* allocator) : m_list(allocator, true), m_allocator(allocator) {
    pthread_mutex_init(&m_mutex, nullptr);
#if ZKN_BUILD_DAEMON
    // Started before any trace is added, so that their registrations need not stay pending.
    kv_trace_init("kvsarnik");
#endif
}

ZKNTraceRegistry::~ZKNTraceRegistry() {
    // The traces and the logs they own go first, while the mutex and, in the daemon, the trace
    // service still exist.
    m_list.clear();
    pthread_mutex_destroy(&m_mutex);
#if ZKN_BUILD_DAEMON
    kv_trace_shutdown();
#endif
}

int ZKNTraceRegistry::initialize() {
    zknthread_mutex_lock(&g_instance_mutex);
    if (g_instance == nullptr && g_references == 0) {
        g_instance = new (std::nothrow) ZKNTraceRegistry(nullptr);
        if (g_instance != nullptr) {
            unsigned long st = 0;
#if !ZKN_BUILD_DAEMON
            // g_instance is already set at this point; on_level() ignores a change that arrives
            // without an instance.
            kv_svc_register_callbacks(nullptr, nullptr, on_level, &st);
#endif
            if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &st);
            g_instance->registerSvc(kv_zkn_svc_handle, kv_zkn_svc_table);
        }
    }
    // Each successful call adds a reference and needs its own shutdown(). If the registry could
    // not be created, the count stays 0 and 0 is returned.
    if (g_instance != nullptr) ++g_references;
    int count = static_cast<int>(g_references);
    zknthread_mutex_unlock(&g_instance_mutex);
    return count;
}

void ZKNTraceRegistry::shutdown() {
    zknthread_mutex_lock(&g_instance_mutex);
    // A surplus call leaves the count at 0 instead of wrapping it round.
    if (g_references > 0) --g_references;
    if (g_references == 0 && g_instance != nullptr) {
#if !ZKN_BUILD_DAEMON
        unsigned long st = 0;
        // The callback is withdrawn before the delete, so no change of level is sent to a registry
        // that is gone.
        kv_svc_unregister_callbacks(nullptr, nullptr, on_level, &st);
#endif
        delete g_instance;
        g_instance = nullptr;
    }
    zknthread_mutex_unlock(&g_instance_mutex);
}

ZKNTraceRegistry* ZKNTraceRegistry::instance() { return g_instance; }

// Takes no lock itself: callers hold m_mutex.
ZKNTrace* ZKNTraceRegistry::find(const char* name) { return m_list.find(ZKNTraceKey(name)); }

// A name that exists returns its trace, and the level and log given are then ignored: adding a
// name at 3 and again at 7 leaves it at 3. Search and append share one lock, so two threads cannot
// add the same name twice.
ZKNTrace* ZKNTraceRegistry::add(const char* name, uint32_t level, ZKNLog* log) {
    if (name == nullptr) return nullptr;
    zknthread_mutex_lock(&m_mutex);
    ZKNTrace* trace = find(name);
    if (trace == nullptr) {
        trace = new (std::nothrow) ZKNTrace(level, name, log);
        if (trace != nullptr && !m_list.append(trace)) {
            delete trace;
            trace = nullptr;
        }
    }
#if ZKN_BUILD_DAEMON
    // Without a log of its own a component writes to the base trace service.
    if (trace != nullptr && trace->getLog() == nullptr) trace->setLog(new (std::nothrow) ZKNDVTraceLog(name), true);
#endif
    zknthread_mutex_unlock(&m_mutex);
    return trace;
}

ZKNTrace* ZKNTraceRegistry::add(const ZKNStringRef& name, uint32_t level, ZKNLog* log) {
    return add(name.getNullTermData(), level, log);
}

ZKNTrace* ZKNTraceRegistry::get(const char* name) {
    zknthread_mutex_lock(&m_mutex);
    ZKNTrace* trace = find(name);
    zknthread_mutex_unlock(&m_mutex);
    return trace;
}

// The trace itself stays alive for whoever holds it.
int ZKNTraceRegistry::remove(const char* name) {
    zknthread_mutex_lock(&m_mutex);
    // Walks the nodes instead of using find(), because unlinking needs the node. An unknown name
    // changes nothing and also returns 0.
    for (auto* n = m_list.getHead(); n != nullptr; n = n->next) {
        if (strcmp(n->element->getComponent(), name) == 0) {
            n->element = nullptr;  // unlinked without deleting the trace
            m_list.remove(n);
            // The node is gone after remove(), so the loop must not go on to read its next
            // pointer.
            break;
        }
    }
    zknthread_mutex_unlock(&m_mutex);
    return 0;
}

void ZKNTraceRegistry::setLevel(uint32_t level) {
    zknthread_mutex_lock(&m_mutex);
    for (auto* n = m_list.getHead(); n != nullptr; n = n->next) n->element->setLevel(level);
    zknthread_mutex_unlock(&m_mutex);
}

void ZKNTraceRegistry::setLevel(const char* name, uint32_t level) {
    zknthread_mutex_lock(&m_mutex);
    // A level for a name that is not registered is dropped and not kept for a later add().
    if (ZKNTrace* trace = find(name)) trace->setLevel(level);
    zknthread_mutex_unlock(&m_mutex);
}

void ZKNTraceRegistry::setLevel(const ZKNStringRef& name, uint32_t level) { setLevel(name.getNullTermData(), level); }

void ZKNTraceRegistry::registerSvc(kv_svc_handle_t handle, const kv_svc_subcomp_t* table) {
    if (handle == nullptr || table == nullptr) return;
    // The table ends at the entry whose sc_name is null. The index doubles as the sub-component's
    // number in the calls below.
    for (unsigned i = 0; table[i].sc_name != nullptr; ++i) {
        unsigned long st = 0;
        char* name = kv_msg_get_msg_utf8(table[i].sc_descr_msgid, &st);
        // An entry without a readable text has no name to be found by, so it is skipped and the
        // rest still registered.
        if (name == nullptr || st != 0) {
            free(name);
            continue;
        }
        // Starts from the level the service has now, so that one set before the registry existed
        // is not missed.
        auto level = static_cast<uint32_t>(kv_svc__debug_fillin2(handle, i));
        ZKNTrace* trace = add(name, level, nullptr);
        // Can be freed at once, since the trace keeps its own copy of the name.
        free(name);
#if !ZKN_BUILD_DAEMON
        // The log is made per entry because it needs the index; the trace owns it and deletes it.
        if (trace != nullptr) trace->setLog(new (std::nothrow) ZKNSvcLog(handle, i), true);
#else
        (void)trace;
#endif
    }
}
