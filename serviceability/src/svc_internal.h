// Shared state of the serviceability writers and the routing code. Private to
// the library: nothing outside serviceability/src includes it.
#ifndef KV_SVC_INTERNAL_H
#define KV_SVC_INTERNAL_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "kv/kv_svc.h"

namespace kvsvc {

// Route kinds; the numbers are the ones administrators see in diagnostics.
enum RouteKind : int {
    kKindFile = 2,
    kKindDiscard = 3,
    kKindStdout = 4,
    kKindStderr = 5,
    kKindGoesto = 6,
    kKindLoaded = 7,
    kKindUtf8File = 8,
    kKindXmlFile = 9,
    kKindXmlStdout = 10,
    kKindXmlStderr = 11,
};

constexpr size_t kMaxPathBytes = 511;
constexpr int kMaxGenerations = 99;
constexpr int kSeverityCount = 5;

// One log file, shared by every route that resolves to the same path.
struct FileRecord {
    std::string path;    // target with the process id put in
    std::string target;  // as written in the routing string
    FILE* stream = nullptr;
    int references = 0;
    int generations = 0;
    unsigned long limit = 0;
    unsigned long count = 0;
    int last_generation = 0;  // the archive number this process used last (0: none yet)
    mode_t mode = 0;
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
};

struct LoadedRoute;

struct Route {
    int kind = kKindDiscard;
    int fallback = kKindDiscard;
    bool opened = false;
    FileRecord* file = nullptr;     // file kinds
    std::string goesto;             // GOESTO target
    LoadedRoute* loaded = nullptr;  // loaded route holding our reference
    void* open_data = nullptr;
    std::string route_name;  // loaded route: kind text
    std::string route_args;  // loaded route: target text
};

using RouteList = std::vector<std::unique_ptr<Route>>;

}  // namespace kvsvc

struct kv_svc_handle_s {
    std::string name;
    kv_svc_subcomp_t* table = nullptr;
    // Entries of `table` (fixed at registration): read before every trace
    // line, so counted once.
    unsigned int table_count = 0;
    bool filled = false;
    bool owned = false;
    bool registered = false;
    kvsvc::RouteList debug_routes;
    kv_svc_filter_fn_t filter = nullptr;
    kv_svc_filter_ctl_fn_t filter_control = nullptr;
};

namespace kvsvc {

// ---- global state and the serviceability mutex (svc_state.cpp) ----
void ensure_setup();
pthread_mutex_t* svc_mutex();
bool brief_debug();
pthread_key_t msgsave_key();

// Locks the serviceability mutex for a scope. Thread cancellation in glibc
// unwinds the stack, so the destructor also releases the mutex of a
// cancelled thread.
class SvcLock {
public:
    SvcLock();
    ~SvcLock();
    void unlock();
    SvcLock(const SvcLock&) = delete;
    SvcLock& operator=(const SvcLock&) = delete;

private:
    bool held_;
};

std::vector<kv_svc_handle_t>& handle_table();
kv_svc_handle_t find_handle_locked(const char* component);
const char* subcomp_name(kv_svc_handle_t handle, unsigned int index);
unsigned int subcomp_count(const kv_svc_subcomp_t* table);
void notify_level_change(const char* component, const kv_svc_subcomp_t& row, unsigned int level);

// ---- severities ----
extern const char* const kSeverityNames[kSeverityCount];
int severity_index(unsigned int attributes);  // 0-4, or -1
int severity_by_exact_name(const char* name);
RouteList& severity_list(int index);

// ---- records (svc_record.cpp) ----
// One writer call's record with everything derived from it at most once.
struct Emission {
    kv_svc_record_t rec{};
    va_list* args = nullptr;            // caller's inserts; null for saved messages
    const char* saved_text = nullptr;   // formatted text of a saved message
    bool formatted_done = false;
    bool have_formatted = false;
    std::string formatted;  // text with inserts, in the record's code set
    bool converted_done = false;
    bool have_converted = false;
    std::string converted;  // the same in the other code set
    bool is_debug() const { return (rec.attributes & kv_svc_c_debug_mask) != 0; }
};

// The format of a message whose inserts include a system error number, with
// the error's text put after that number; empty when the message has none.
std::string errno_annotated_format(unsigned long code, const char* format, va_list* args);

void init_record(Emission& e, kv_svc_handle_t handle, const char* argtypes, unsigned int index,
                 unsigned int attributes, unsigned long code, const char* text, const char* file,
                 int line, bool text_utf8);
// The body text in UTF-8 (want_utf8) or the local code page; false when the
// conversion failed (the route then writes no body).
bool body_text(Emission& e, bool want_utf8, std::string& out);
std::string text_prolog(const Emission& e, char separator);
std::string xml_record(Emission& e);
std::string time_text(const kv_utc_t& t);
void write_locked_stream(FILE* stream, const std::string& data);
// Local-code-page <-> UTF-8; false on failure or empty result.
bool convert_text(const std::string& in, bool from_utf8, std::string& out);

// ---- routing (route_*.cpp) ----
void walk_list(RouteList& list, Emission& e);
void close_list(RouteList& list);
// Builds routes into list; returns 0 or a status.
unsigned long build_list(RouteList& list, const char* routes, int fallback);
bool fill_severity_locked(int index);
bool fill_handle_locked(kv_svc_handle_t handle);
unsigned long set_levels_locked(kv_svc_handle_t handle, const char* levels, size_t len,
                                bool callbacks);
void store_routing_locked(const std::string& key, const std::string& text, int kind);
const std::string* stored_routing_locked(const std::string& key, int kind);
unsigned long routing_locked(const char* routing_text);
unsigned long debug_routing_locked(const char* routing_text, bool callbacks);
void register_fork_handlers();
void release_file(FileRecord* file);
FileRecord* acquire_file(const std::string& target, int generations, unsigned long limit,
                         mode_t mode, const std::string& owner, const std::string& group,
                         bool has_generations, unsigned long* status);
bool prepare_file_route(Route& route);
void reresolve_files_after_fork();
void flush_all_streams();
void set_output_file_locked(const char* path, long long max_size, long rolled_files);
// After a record on a standard-stream route: rolls the output file once it
// holds its size.
void roll_output_if_full_locked();
bool expand_pid(const std::string& target, std::string& path);
void archive_file(FileRecord& file);
void maybe_read_routing_file_locked();

// Loaded routes (route_loaded.cpp).
unsigned long open_loaded_route(Route& route);
void print_loaded_route(Route& route, Emission& e);
void close_loaded_route(Route& route);

void prepare_code_sets();

// Message save (svc_msgsave.cpp).
bool msgsave_active(int* mode);
void msgsave_add(const Emission& e);
void msgsave_free_thread_state(void* state);

// A library's own serviceability components (svc_components.cpp): where the
// handle goes, the sub-component table and the component's name.
struct OwnComponent {
    kv_svc_handle_t* handle;
    kv_svc_subcomp_t* table;
    const char* name;
};
// The magic value by which start-up asks for registration without the
// serviceability mutex.
constexpr unsigned long kStartupMagic = 0x1c0ffee;
// Registers, in order, each component whose handle is not set yet; the
// first failure ends the registration with its status in *status.
void register_own_components(const OwnComponent* components, size_t count, unsigned long magic,
                             unsigned long* status);

}  // namespace kvsvc

#endif
