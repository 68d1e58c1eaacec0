// Per-thread message save: while on, every message of the thread is kept
// (mode 0 instead of writing it, mode 1 as well as writing it) until the
// thread prints or clears the saved list.
#include <stdlib.h>

#include <new>

#include "bas_msgs.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

struct SavedMessage {
    kv_svc_record_t record;
    std::string text;  // formatted, in the record's code set
    std::string file;
};

struct SaveState {
    bool on = false;
    int mode = 0;
    unsigned int mask = 0;  // checked at start; every message is saved
    std::vector<SavedMessage> saved;
};

SaveState* thread_state(bool create) {
    pthread_key_t key = msgsave_key();
    auto* state = static_cast<SaveState*>(pthread_getspecific(key));
    if (state == nullptr && create) {
        state = new (std::nothrow) SaveState;
        if (state != nullptr && pthread_setspecific(key, state) != 0) {
            delete state;
            state = nullptr;
        }
    }
    return state;
}

}  // namespace

void msgsave_free_thread_state(void* state) { delete static_cast<SaveState*>(state); }

bool msgsave_active(int* mode) {
    SaveState* state = thread_state(false);
    if (state == nullptr || !state->on) return false;
    *mode = state->mode;
    return true;
}

void msgsave_add(const Emission& e) {
    SaveState* state = thread_state(false);
    if (state == nullptr) return;
    try {
        SavedMessage m;
        m.record = e.rec;
        m.record.argtypes = "%s";  // the caller's description may not outlive the call
        Emission& writable = const_cast<Emission&>(e);
        if (!body_text(writable, e.rec.text_is_utf8 != 0, m.text)) m.text.clear();
        m.file = e.rec.file != nullptr ? e.rec.file : "?";
        state->saved.push_back(std::move(m));
    } catch (const std::bad_alloc&) {
        // Losing one saved copy is better than losing the writer's call.
    }
}

}  // namespace kvsvc

using namespace kvsvc;

extern "C" {

unsigned long kv_svc_msgsave_start(unsigned int mask, int mode, int reserved) {
    if (reserved != 0 || (mode != 0 && mode != 1) || mask >= 32) return kv_s_svc_bad_msgsave_args;
    SaveState* state = thread_state(true);
    if (state == nullptr) return kv_s_msg_nomem;
    state->on = true;
    state->mode = mode;
    state->mask = mask;
    return 0;
}

void kv_svc_msgsave_stop(int clear) {
    SaveState* state = thread_state(false);
    if (state == nullptr) return;
    state->on = false;
    if ((clear & 0xff) != 0) state->saved.clear();
}

void kv_svc_msgsave_clear(int all) {
    if (all != -1) return;
    SaveState* state = thread_state(false);
    if (state != nullptr) state->saved.clear();
}

void kv_svc_msgsave_print(int all) {
    if (all != -1) return;
    SaveState* state = thread_state(false);
    if (state == nullptr) return;
    prepare_code_sets();
    SvcLock lock;
    for (SavedMessage& m : state->saved) {
        int sev = severity_index(m.record.attributes);
        if (sev < 0) continue;
        Emission e;
        e.rec = m.record;
        e.rec.text = m.text.c_str();  // the identifier heads the formatted text too
        e.rec.file = m.file.c_str();
        e.saved_text = m.text.c_str();
        if (severity_list(sev).empty()) fill_severity_locked(sev);
        walk_list(severity_list(sev), e);
    }
}

}  // extern "C"
