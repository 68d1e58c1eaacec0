// The trace framework's registry and output.
#include "kv/kv_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "kv/kv_safe_path.h"

namespace {

// Standard layout with the public part first, so a handle converts back.
struct Component {
    kv_trace_component_public pub;
    // Read and written only under the registry's mutex. Zero silences the component, but its
    // memory and handle stay.
    int registered;
};

// One per process. The mutex guards all fields here and each component's registered flag; levels
// are also stored under it, though they are read without it.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Component*> components;  // never freed: handles stay valid
    std::string product = "kv";
    bool active = true;
    kv_trace_writer_t writer = nullptr;
    void* writer_context = nullptr;
    int fd = -1;  // trace file, or -1 for standard error
    // Set once KV_TRACE_FILE has been looked at, so a file that fails to open is not tried again
    // for each line.
    bool fd_checked = false;
};

Registry& registry() {
    // Built on first use, so components may register from static constructors in other files.
    static Registry* r = new Registry();  // outlives every static destructor
    return *r;
}

Component* from_handle(kv_trace_component_public* handle) {
    return reinterpret_cast<Component*>(handle);
}

// The level that KV_TRACE_LEVELS gives a name, or -1.
int environment_level(const std::string& name) {
    const char* spec = getenv("KV_TRACE_LEVELS");
    if (spec == nullptr) return -1;
    int level = -1;
    std::string all(spec);
    size_t start = 0;
    // With "a=3,b=5" the entries start at 0 and 4, then start becomes 8, past the size of 7, and
    // the loop ends. An empty entry, as after a trailing comma, has no '=' and is skipped.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(start, end - start);
        start = end + 1;
        size_t eq = entry.find('=');
        // Skipping an empty name also keeps pattern.back() below valid.
        if (eq == std::string::npos || eq == 0) continue;
        std::string pattern = entry.substr(0, eq);
        char* rest = nullptr;
        long value = strtol(entry.c_str() + eq + 1, &rest, 10);
        // Skips an entry with no number ("x="), with trailing text ("x=5z") or out of range
        // ("x=12"); the other entries still count.
        if (rest == entry.c_str() + eq + 1 || *rest != '\0' || value < 0 ||
            value > KV_TRACE_MAX_LEVEL) {
            continue;
        }
        // For "kvweb.*" the first 6 characters are compared, so "kvweb" alone does not match. A
        // bare "*" compares none and matches every name.
        bool match = pattern.back() == '*'
                         ? name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                         : name == pattern;
        // The loop goes on after a match: "kvweb.*=2,kvweb.a=7" gives kvweb.a level 7, and the
        // reverse order gives it 2.
        if (match) level = static_cast<int>(value);
    }
    return level;
}

// The caller holds the mutex. If the file cannot be opened, fd stays -1 and lines go to standard
// error.
void open_output_locked(Registry& r) {
    if (r.fd_checked) return;
    r.fd_checked = true;
    const char* path = getenv("KV_TRACE_FILE");
    if (path != nullptr && *path != '\0') {
        // Traces go where the logs do, perhaps written as root: not
        // through a link or a second name another account planted.
        KvSafeFd fd;
        // The registry owns the descriptor from here on, and kv_trace_shutdown closes it.
        if (kv_safe_open_for_writing(path, O_WRONLY | O_CREAT | O_APPEND, 0600, &fd) == 0) r.fd = fd.release();
    }
}

// Loops because write may take only part of the data.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) return;  // trace failures never reach the caller
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Levels are read without the registry's lock, by any thread that traces,
// while another may change them: the store and the loads are atomic.
void store_level(kv_trace_component_public& pub, int level) {
    // Relaxed order is enough, since no other data is published through the level.
    __atomic_store_n(&pub.level, level, __ATOMIC_RELAXED);
}

void write_line(kv_trace_component_public* handle, const char* file, int line, int level,
                const char* text) {
    // The lock is held through the output, so lines from different threads do not mix and a
    // shutdown cannot close the file midway. The registered flag is tested again here because the
    // level test in kv_vtrace ran without the lock.
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.active && from_handle(handle)->registered) {
        if (r.writer != nullptr) {
            // The writer runs with the mutex held, and the mutex is not recursive: a writer must
            // not call back into functions that take it, such as kv_trace_set_level.
            r.writer(handle->name, file, line, level, text, r.writer_context);
        } else {
            open_output_locked(r);
            struct timeval tv;
            gettimeofday(&tv, nullptr);
            struct tm tm;
            localtime_r(&tv.tv_sec, &tm);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%Y-%m-%d-%H:%M:%S", &tm);
            std::string out;
            try {
                char head[96];
                // Microseconds are cut to milliseconds: 45678 prints as ".045". A long product
                // name is truncated to fit head.
                snprintf(head, sizeof head, "%s.%03ld [%s:%lu] ", stamp,
                         static_cast<long>(tv.tv_usec / 1000), r.product.c_str(),
                         static_cast<unsigned long>(pthread_self()));
                out = head;
                out += handle->name;
                out += " " + std::to_string(level) + " ";
                out += file != nullptr ? file : "?";
                out += ":" + std::to_string(line) + " ";
                out += text;
                // A text that brings its own newline gets no second one.
                if (out.back() != '\n') out += '\n';
            } catch (...) {
                // Out of memory, the line is dropped, so that no exception reaches a C caller.
                return;
            }
            write_all(r.fd >= 0 ? r.fd : STDERR_FILENO, out.data(), out.size());
        }
    }
}

}  // namespace

extern "C" {

// Does not bring back components silenced by a shutdown; each must register again.
unsigned long kv_trace_init(const char* product) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.product = (product != nullptr && *product != '\0') ? product : "kv";
    r.active = true;
    return KV_TRACE_S_OK;
}

unsigned long kv_trace_shutdown(void) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.active = false;
    for (auto& [name, c] : r.components) {
        c->registered = 0;
        // Level 0 makes the callers' own level test fail, so they stop before formatting anything.
        store_level(c->pub, 0);
    }
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
    // Lets the next line written after a restart read KV_TRACE_FILE afresh.
    r.fd_checked = false;
    return KV_TRACE_S_OK;
}

unsigned long kv_trace_register_component(const char* name, kv_trace_component_public** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (name == nullptr || *name == '\0' || handle == nullptr) return KV_TRACE_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (!r.active) return KV_TRACE_S_NOT_ACTIVE;
    try {
        auto found = r.components.find(name);
        // An unregistered component is still in the map and is used again, so handles from its
        // earlier registration work once more.
        Component* c = found != r.components.end() ? found->second : nullptr;
        if (c != nullptr && c->registered) return KV_TRACE_S_ALREADY_REGISTERED;
        if (c == nullptr) {
            // Keeps a copy, so the caller's string need not outlive this call.
            char* stored = strdup(name);
            if (stored == nullptr) return KV_TRACE_S_NO_MEMORY;
            c = new Component{{0, stored}, 0};
            r.components.emplace(name, c);
        }
        int level = environment_level(name);
        // Registering again takes the level from the environment, or 0, and forgets one set
        // earlier by call.
        store_level(c->pub, level < 0 ? 0 : level);
        c->registered = 1;
        *handle = &c->pub;
        return KV_TRACE_S_OK;
    } catch (const std::bad_alloc&) {
        return KV_TRACE_S_NO_MEMORY;
    }
}

unsigned long kv_trace_get_handle(const char* name, kv_trace_component_public** handle) {
    if (handle != nullptr) *handle = nullptr;
    if (name == nullptr || *name == '\0' || handle == nullptr) return KV_TRACE_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto found = r.components.find(name);
    if (found == r.components.end() || !found->second->registered) return KV_TRACE_S_NOT_FOUND;
    *handle = &found->second->pub;
    return KV_TRACE_S_OK;
}

unsigned long kv_trace_unregister_component(kv_trace_component_public* handle) {
    if (handle == nullptr) return KV_TRACE_S_BAD_ARGUMENT;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    Component* c = from_handle(handle);
    if (!c->registered) return KV_TRACE_S_NOT_FOUND;
    c->registered = 0;
    store_level(c->pub, 0);
    return KV_TRACE_S_OK;
}

unsigned long kv_trace_set_level(kv_trace_component_public* handle, int level) {
    if (handle == nullptr) return KV_TRACE_S_BAD_ARGUMENT;
    if (level < 0 || level > KV_TRACE_MAX_LEVEL) return KV_TRACE_S_BAD_LEVEL;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    Component* c = from_handle(handle);
    // A silenced component cannot be raised again through an old handle; it has to register first.
    if (!c->registered) return KV_TRACE_S_NOT_FOUND;
    store_level(c->pub, level);
    return KV_TRACE_S_OK;
}

unsigned long kv_trace_set_level_by_name(const char* name, int level) {
    if (level < 0 || level > KV_TRACE_MAX_LEVEL) return KV_TRACE_S_BAD_LEVEL;
    kv_trace_component_public* handle = nullptr;
    // Registering first also rejects a bad name. The lock is released between the steps, so a
    // component unregistered meanwhile yields KV_TRACE_S_NOT_FOUND.
    unsigned long st = kv_trace_register_component(name, &handle);
    if (st == KV_TRACE_S_ALREADY_REGISTERED) st = kv_trace_get_handle(name, &handle);
    if (st != KV_TRACE_S_OK) return st;
    return kv_trace_set_level(handle, level);
}

void kv_vtrace(kv_trace_component_public* handle, const char* file, int line, int level,
               const char* format, va_list args) {
    // Levels below 1 are refused because a level 0 line would otherwise pass for a silenced
    // component. The test comes before formatting, so a line that is off costs little.
    if (handle == nullptr || format == nullptr || level < 1 ||
        __atomic_load_n(&handle->level, __ATOMIC_RELAXED) < level)
        return;
    char* text = nullptr;
    // Formats before the lock is taken. On failure text is undefined, so it must not be freed.
    if (vasprintf(&text, format, args) < 0) return;

    // Writing is a cancellation point; a thread cancelled there would leave
    // the registry locked for good.
    int cancel_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    write_line(handle, file, line, level, text);
    // Restores the caller's state instead of enabling cancellation, which the caller may have
    // turned off.
    pthread_setcancelstate(cancel_state, nullptr);
    free(text);
}

void kv_trace(kv_trace_component_public* handle, const char* file, int line, int level,
              const char* format, ...) {
    va_list args;
    va_start(args, format);
    kv_vtrace(handle, file, line, level, format, args);
    va_end(args);
}

void kv_trace_set_writer(kv_trace_writer_t writer, void* context) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Writer and context change under the lock that covers each writer call, so they are always
    // used as a pair. Once this returns, the former writer is no longer running.
    r.writer = writer;
    r.writer_context = context;
}

}  // extern "C"
