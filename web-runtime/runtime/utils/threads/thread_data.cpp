// Per-thread slot tables, released by the thread-specific key's destructor
// when their thread ends. The table in use is read through a per-thread
// pointer, which a switch between coroutines exchanges for the next one's
// at the cost of two moves; the key only holds the thread's own table, for
// its destructor.
#include "dvweb/thread_data.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kv/fiber/fiber.h"
#include "kv/fiber/fiber_local.h"

#include "webcore/dvw_memory.h"

namespace {

struct ThreadDataSlot {
    void* data;
    thread_data_cleanup_t cleanup;
};

struct ThreadDataTable {
    ThreadDataSlot slots[THREAD_DATA_SLOTS];
};

pthread_key_t thread_data_table_k;
std::atomic<bool> g_keyMade{false};
std::mutex g_keyMutex;

bool validSlot(int slot) {
    return slot >= 0 && slot < THREAD_DATA_SLOTS;
}

// The running code's table: its coroutine's while one runs, else its
// thread's; null before thread_data_setup_me.
constinit thread_local ThreadDataTable* t_table = nullptr;

ThreadDataTable* myTable() { return t_table; }

}  // namespace

extern "C" {

static void table_cleanup(void* table) {
    auto* t = static_cast<ThreadDataTable*>(table);
    for (ThreadDataSlot& slot : t->slots) {
        if (slot.cleanup != nullptr) slot.cleanup(slot.data);
    }
    free(t);
}

int thread_data_setup(void) {
    if (g_keyMade.load(std::memory_order_acquire)) return 0;
    // Two first callers must not make two keys.
    std::lock_guard<std::mutex> lock(g_keyMutex);
    if (g_keyMade.load(std::memory_order_relaxed)) return 0;
    const int rc = pthread_key_create(&thread_data_table_k, table_cleanup);
    if (rc == 0) g_keyMade.store(true, std::memory_order_release);
    return rc;
}

int thread_data_setup_me(void) {
    // Without the key the table would be stored under another library's key.
    if (const int rc = thread_data_setup(); rc != 0) return rc;
    auto* table = static_cast<ThreadDataTable*>(xcalloc(1, sizeof(ThreadDataTable)));
    t_table = table;
    // A coroutine's table goes when the coroutine ends (see swapTable);
    // only a thread's own is left to the key's destructor.
    if (kv::fiber::on_fiber()) return 0;
    return pthread_setspecific(thread_data_table_k, table);
}

void thread_data_set_mydata(int slot, void* data, thread_data_cleanup_t cleanup) {
    ThreadDataTable* table = myTable();
    if (table == nullptr || !validSlot(slot)) return;
    table->slots[slot].data = data;
    table->slots[slot].cleanup = cleanup;
}

void* thread_data_get_mydata(int slot) {
    ThreadDataTable* table = myTable();
    if (table == nullptr || !validSlot(slot)) return nullptr;
    return table->slots[slot].data;
}

void thread_data_cleanup(void) {}

}  // extern "C"

namespace {
// A worker coroutine's table is its own: it holds what its requests keep
// (the cached unauthenticated credential ...), and is freed when it ends.
void swapTable(void** slot) {
    ThreadDataTable* mine = t_table;
    t_table = static_cast<ThreadDataTable*>(*slot);
    *slot = mine;
}
kv::fiber::TravelsWith g_tableTravels{swapTable, table_cleanup};
}  // namespace
