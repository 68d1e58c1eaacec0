// The transaction trace.
#include "kv/kv_trans.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kv/fiber/fiber_local.h"
#include "kv/kv_safe_path.h"

struct kv_trans_component {
    std::string name;
    std::atomic<int> enabled{0};
    std::atomic<int> registered{1};
    // Both of the above, set under the registry's mutex whenever either
    // changes: the one word a recording caller reads.
    std::atomic<int> recording{0};
};

namespace {

struct Transaction {
    std::vector<std::pair<int, long long>> events;  // event, microseconds
    std::vector<std::pair<std::string, std::string>> data;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, kv_trans_component*> components;  // never freed: handles stay valid
    kv_trans_writer_t writer = nullptr;
    void* writerContext = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// The most events or data items one transaction keeps.
constexpr size_t kMaxItems = 256;

// Transactions of the current thread, per component.
thread_local std::map<const kv_trans_component*, Transaction> current;

// A request's transactions are its own across its waits: its coroutine
// keeps them while another request runs on the thread.
using Transactions = std::map<const kv_trans_component*, Transaction>;
void swapCurrent(void** slot) {
    auto*& mine = reinterpret_cast<Transactions*&>(*slot);
    // Neither side holds a transaction (no component records, as nearly
    // always): the exchange would change nothing, and a coroutine that
    // never records needs no map of its own.
    if ((mine == nullptr || mine->empty()) && current.empty()) return;
    if (mine == nullptr) mine = new Transactions();
    mine->swap(current);
}
void freeCurrent(void* kept) { delete static_cast<Transactions*>(kept); }
kv::fiber::TravelsWith g_currentTravels{swapCurrent, freeCurrent};

long long now_us() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool enabled_by_environment(const std::string& name) {
    const char* list = std::getenv("KV_TRANS_COMPONENTS");
    if (list == nullptr) return false;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (item == "*" || item == name) return true;
    }
    return false;
}

bool recording(const kv_trans_component* handle) {
    return handle != nullptr && handle->recording.load(std::memory_order_relaxed) != 0;
}

// Under the registry's mutex, after `enabled` or `registered` changed.
void refresh(kv_trans_component* c) {
    c->recording.store(c->registered.load() != 0 && c->enabled.load() != 0 ? 1 : 0, std::memory_order_relaxed);
}

void emit(const std::string& line) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.writer != nullptr) {
        r.writer(line.c_str(), r.writerContext);
        return;
    }
    const char* file = std::getenv("KV_TRANS_FILE");
    if (file == nullptr || *file == '\0') return;
    // Not through a link or a second name another account planted.
    KvSafeFd fd;
    if (kv_safe_open_for_writing(file, O_WRONLY | O_APPEND | O_CREAT, 0600, &fd) != 0) return;
    const std::string withNewline = line + "\n";
    ssize_t ignored = write(fd.get(), withNewline.data(), withNewline.size());
    (void)ignored;
}

}  // namespace

extern "C" {

unsigned long kv_trans_register_component(const char* name, kv_trans_component_t** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (name == nullptr || *name == '\0' || handle == nullptr) return KV_TRANS_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    kv_trans_component*& c = r.components[name];
    if (c != nullptr && c->registered) return KV_TRANS_S_ALREADY_REGISTERED;
    if (c == nullptr) {
        c = new kv_trans_component();
        c->name = name;
    }
    c->registered = 1;
    c->enabled = enabled_by_environment(name) ? 1 : 0;
    refresh(c);
    *handle = c;
    return KV_TRANS_S_OK;
}

unsigned long kv_trans_deregister_component(kv_trans_component_t* handle) {
    if (handle == nullptr) return KV_TRANS_S_BAD_ARGUMENT;
    std::lock_guard<std::mutex> guard(registry().mutex);
    handle->registered = 0;
    refresh(handle);
    return KV_TRANS_S_OK;
}

unsigned long kv_trans_get_handle(const char* name, kv_trans_component_t** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (name == nullptr || handle == nullptr) return KV_TRANS_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const auto found = r.components.find(name);
    if (found == r.components.end() || !found->second->registered) return KV_TRANS_S_NOT_FOUND;
    *handle = found->second;
    return KV_TRANS_S_OK;
}

int kv_trans_component_is_enabled(const kv_trans_component_t* handle) { return recording(handle) ? 1 : 0; }

void kv_trans_set_enabled(kv_trans_component_t* handle, int on) {
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> guard(registry().mutex);
    handle->enabled = on ? 1 : 0;
    refresh(handle);
}

void kv_trans_record_event(kv_trans_component_t* handle, int event) {
    if (!recording(handle)) return;
    Transaction& t = current[handle];
    // A thread that records points but never finishes a transaction (one
    // that only hands work on) keeps its latest points only.
    if (t.events.size() >= kMaxItems) t.events.erase(t.events.begin());
    t.events.emplace_back(event, now_us());
}

void kv_trans_record_data_string(kv_trans_component_t* handle, const char* name, const char* value) {
    if (!recording(handle) || name == nullptr) return;
    Transaction& t = current[handle];
    if (t.data.size() >= kMaxItems) t.data.erase(t.data.begin());
    t.data.emplace_back(name, value != nullptr ? value : "");
}

void kv_trans_record_data_number(kv_trans_component_t* handle, const char* name, long long value) {
    kv_trans_record_data_string(handle, name, std::to_string(value).c_str());
}

void kv_trans_finalize_transaction(kv_trans_component_t* handle) {
    if (handle == nullptr) return;
    const auto found = current.find(handle);
    if (found == current.end()) return;
    Transaction t = std::move(found->second);
    current.erase(found);
    if (!recording(handle) || (t.events.empty() && t.data.empty())) return;
    std::string line = handle->name + " events=";
    const long long first = t.events.empty() ? 0 : t.events.front().second;
    for (size_t i = 0; i < t.events.size(); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(t.events[i].first) + "@" + std::to_string(t.events[i].second - first);
    }
    for (const auto& d : t.data) {
        // Keep the record on one line whatever the data hold.
        std::string value = d.second;
        for (char& c : value) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        line += " " + d.first + "=" + value;
    }
    emit(line);
}

void kv_trans_set_writer(kv_trans_writer_t writer, void* context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.writer = writer;
    r.writerContext = context;
}

}  // extern "C"

const std::atomic<int>* kv::trans::recording_word(const kv_trans_component_t* handle) {
    return handle != nullptr ? &handle->recording : nullptr;
}
