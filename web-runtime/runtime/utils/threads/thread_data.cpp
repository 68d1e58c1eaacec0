// Per-thread slot tables, released by the thread-specific key's destructor
// when their thread ends.
#include "dvweb/thread_data.h"

#include <cstdlib>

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

bool validSlot(int slot) {
    return slot >= 0 && slot < THREAD_DATA_SLOTS;
}

ThreadDataTable* myTable() {
    return static_cast<ThreadDataTable*>(pthread_getspecific(thread_data_table_k));
}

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
    return pthread_key_create(&thread_data_table_k, table_cleanup);
}

int thread_data_setup_me(void) {
    auto* table = static_cast<ThreadDataTable*>(xcalloc(1, sizeof(ThreadDataTable)));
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
