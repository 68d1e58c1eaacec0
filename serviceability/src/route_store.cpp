// Routing routing strings: the store, the routing calls, filling severity and
// debug lists from the store or the environment, debug levels, the routing
// file and closing everything at stop.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "bas_msgs.h"
#include "kv/kv_msg.h"
#include "svc_internal.h"
#if KV_BUILD_DVS
#include "dvs/dvs_services.h"
#endif

namespace kvsvc {
namespace {

constexpr int kStoreSeverity = 0;
constexpr int kStoreDebug = 1;

// One routing string as it was given, kept so that it can be listed and applied later. The key is
// a full severity name or a component name, and kind tells the two apart, so a component that
// shares its name with a severity has an entry of its own. The text still includes its key.
struct StoredRouting {
    std::string key;
    std::string text;
    int kind;
};

std::vector<StoredRouting> g_store;
bool g_routing_file_read = false;

std::string upper(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Picks the first name in table order that begins with the word, so an abbreviation is enough;
// case matters. The empty word has to be refused first, because comparing zero characters would
// match index 0.
int severity_by_prefix(const std::string& word) {
    if (word.empty()) return -1;
    for (int i = 0; i < kSeverityCount; ++i)
        if (strncmp(kSeverityNames[i], word.c_str(), word.size()) == 0) return i;
    return -1;
}

// "LEVELS:ROUTES" for a handle: levels first, then the routes if any.
void apply_debug_routing(kv_svc_handle_t handle, const std::string& rest, int fallback) {
    // With "*.3:STDOUT:" the first colon is at 3, so the levels are "*.3" and the routes
    // "STDOUT:". Without a colon the whole text is levels and the route list is left alone. The
    // status of the levels is not passed on, so the routes are opened either way.
    size_t colon = rest.find(':');
    std::string levels = rest.substr(0, colon);
    set_levels_locked(handle, levels.c_str(), levels.size(), true);
    if (colon != std::string::npos) build_list(handle->debug_routes, rest.c_str() + colon + 1, fallback);
}

// Puts new routes in place of a severity's present ones, which are closed before the new ones are
// built. Routes given by a call or a file get standard error as their fallback, while
// fill_severity_locked passes discard.
unsigned long rebuild_severity(int index, const std::string& routes) {
    RouteList& list = severity_list(index);
    close_list(list);
    return build_list(list, routes.c_str(), kKindStderr);
}

void report_routing_file_error(const char* path, unsigned long line, unsigned long status) {
    // Written straight to standard error: the routes themselves may be what
    // the file got wrong, so the serviceability writers are no place for it.
    char text[KV_MSG_ERROR_TEXT_SIZE];
    kv_error_inq_text_sized(status, text, sizeof text, nullptr);
    fprintf(stderr, "%s:%lu: %s\n", path, line, text);
}

/* The routing file holds one routing string per line:
 *
 *     # comment
 *     ERROR:FILE.3.1000:/var/log/app/msg.log:0640
 *     *:STDERR:
 *     debug pic:*.3,Thread.9:STDOUT:
 *
 * Blank lines and lines whose first non-blank character is "#" are ignored,
 * as are blanks around a line. A line "debug COMPONENT:LEVELS:ROUTES" is a
 * debug routing; any other line a severity routing "SEVERITY:ROUTES". The
 * first line that is refused stops the reading: the lines before it stay in
 * effect, and its status is returned. */
unsigned long routing_file_locked(const char* path, unsigned long* bad_line) {
    *bad_line = 0;
    std::ifstream in(path);
    // The line number is still 0 here, which tells a file that could not be opened from one with a
    // refused line.
    if (!in) return kv_s_svc_bad_routing;
    std::string line;
    unsigned long number = 0;
    while (std::getline(in, line)) {
        // Counted before blanks and comments are skipped, so that a reported number is the line's
        // real position in the file.
        ++number;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        // Carriage return is among the trimmed characters, so files with CRLF line ends work. For
        // "  ERROR:STDERR:" plus a carriage return, first is 2 and last is 14, which gives the 13
        // characters "ERROR:STDERR:".
        size_t last = line.find_last_not_of(" \t\r");
        std::string routing_text = line.substr(first, last - first + 1);
        unsigned long status;
        if (routing_text.compare(0, 6, "debug ") == 0) {
            // This search cannot fail: the text was trimmed, so a line that matches "debug " has a
            // non-blank character after it.
            size_t start = routing_text.find_first_not_of(" \t", 6);
            status = debug_routing_locked(routing_text.c_str() + start, true);
        } else {
            status = routing_locked(routing_text.c_str());
        }
        if (status != 0) {
            *bad_line = number;
            return status;
        }
    }
    return 0;
}

}  // namespace

// Keeps at most one entry for a key and kind; a later text replaces the earlier one but keeps its
// place in the listing order.
void store_routing_locked(const std::string& key, const std::string& text, int kind) {
    for (StoredRouting& s : g_store) {
        if (s.kind == kind && s.key == key) {
            s.text = text;
            return;
        }
    }
    g_store.push_back({key, text, kind});
}

// The result points into g_store, so it must be used under the mutex and before the next
// store_routing_locked, which can overwrite the text or move the entries.
const std::string* stored_routing_locked(const std::string& key, int kind) {
    for (const StoredRouting& s : g_store)
        if (s.kind == kind && s.key == key) return &s.text;
    return nullptr;
}

void maybe_read_routing_file_locked() {
#if KV_BUILD_DVS
    // The session build asks its routing file line by line at fill-in
    // (dvs_svc__linefor) instead of reading it whole.
    return;
#endif
    if (g_routing_file_read) return;
    g_routing_file_read = true;
    const char* path = getenv("KV_SVC_ROUTING_FILE");
    if (path == nullptr || *path == '\0') return;
    // The routing file is optional: without one the built-in routes hold.
    // One that exists but cannot be read is reported with the reason.
    if (access(path, R_OK) != 0) {
        if (errno != ENOENT) fprintf(stderr, "%s: %s\n", path, strerror(errno));
        return;
    }
    unsigned long line = 0;
    unsigned long status = routing_file_locked(path, &line);
    if (status != 0) report_routing_file_error(path, line, status);
}

// Opens a severity's routes on first need. The sources are tried in order: the store, the variable
// "SVC_" plus the severity name, the session's routing file where built in, and last the default,
// which is standard error for indexes 0 to 2 and discard for 3 and 4.
bool fill_severity_locked(int index) {
    // Has to come before the test for an empty list, since reading the file may itself build this
    // list.
    maybe_read_routing_file_locked();
    RouteList& list = severity_list(index);
    if (!list.empty()) return true;
    std::string routes;
    const char* name = kSeverityNames[index];
    if (const std::string* stored = stored_routing_locked(name, kStoreSeverity)) {
        // A stored text carries its severity name, so "ERROR:STDERR:" is cut to "STDERR:". The
        // environment value is used whole and holds just the routes.
        size_t colon = stored->find(':');
        routes = colon == std::string::npos ? "" : stored->substr(colon + 1);
    } else if (const char* env = getenv((std::string("SVC_") + name).c_str())) {
        routes = env;
#if KV_BUILD_DVS
    } else if (char* line = dvs_svc__linefor(name)) {
        routes = line;
        free(line);
#endif
    } else {
        routes = index >= 3 ? "DISCARD:" : "STDERR:";
    }
    build_list(list, routes.c_str(), kKindDiscard);
    return true;
}

// Gives a handle its levels and debug routes from the first source that has them: the store, the
// environment, then the session's routing file where built in. A handle for which nothing is found
// also counts as filled, so the lookup is not repeated for each message.
bool fill_handle_locked(kv_svc_handle_t handle) {
    // Runs before the filled test because a debug line in the file may fill this very handle
    // through debug_routing_locked.
    maybe_read_routing_file_locked();
    if (handle->filled) return true;
    __atomic_store_n(&handle->filled, true, __ATOMIC_RELEASE);
    close_list(handle->debug_routes);
    if (const std::string* stored = stored_routing_locked(handle->name, kStoreDebug)) {
        size_t colon = stored->find(':');
        if (colon != std::string::npos)
            apply_debug_routing(handle, stored->substr(colon + 1), kKindStderr);
        return true;
    }
    // The component "pic" is looked up as SVC_PIC_DBG.
    const char* env = getenv(("SVC_" + upper(handle->name) + "_DBG").c_str());
#if KV_BUILD_DVS
    if (env == nullptr) {
        if (char* line = dvs_svc__linefor(handle->name.c_str())) {
            apply_debug_routing(handle, line, kKindStderr);
            free(line);
        }
        return true;
    }
#endif
    if (env == nullptr) return true;
    size_t n = handle->name.size();
    // The value repeats the component name, in any case. For "pic" and "pic:*.3:STDOUT:", n is 3
    // and the text from offset 4 is "*.3:STDOUT:". The length test keeps offset n + 1 inside the
    // string, at worst on its terminator.
    if (strlen(env) <= n || strncasecmp(env, handle->name.c_str(), n) != 0) return true;
    apply_debug_routing(handle, env + n + 1, kKindStderr);
    return true;
}

// Applies a list such as "*.3,Thread.9" from left to right: every row gets level 3, then the rows
// named Thread get 9. Nothing is undone on a refusal, so items before the bad one stay in effect.
// An empty list is accepted and changes nothing.
unsigned long set_levels_locked(kv_svc_handle_t handle, const char* levels, size_t len,
                                bool callbacks) {
    std::string text(levels, len);
    if (text.empty()) return 0;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
        // The last dot separates the level, so a sub-component name may contain dots itself:
        // "a.b.5" is level 5 for "a.b".
        size_t dot = item.rfind('.');
        // Refusing an item that ends at its dot also ensures that digits[0] below exists. The
        // level is exactly one digit, so "Thread.10" is refused.
        if (dot == std::string::npos || dot + 1 >= item.size()) return kv_s_svc_bad_routing;
        std::string name = item.substr(0, dot);
        std::string digits = item.substr(dot + 1);
        if (!isdigit(static_cast<unsigned char>(digits[0])) || digits.size() > 1)
            return kv_s_svc_bad_routing;
        unsigned int level = static_cast<unsigned int>(digits[0] - '0');
        bool matched = false;
        if (handle->table != nullptr) {
            for (kv_svc_subcomp_t* row = handle->table; row->sc_name != nullptr; ++row) {
                if (name != "*" && name != row->sc_name) continue;
                matched = true;
                // Just the debug bits are replaced; the row's other bits are kept. The atomic
                // store lets code that reads levels without the mutex see a whole value.
                __atomic_store_n(&row->sc_level, (row->sc_level & ~kv_svc_c_debug_mask) | level,
                                 __ATOMIC_RELAXED);
                if (callbacks) notify_level_change(handle->name.c_str(), *row, level);
            }
        }
        // An unknown name is an error, but "*" is accepted even for a handle with no table or an
        // empty one.
        if (!matched && name != "*") return kv_s_svc_bad_routing;
        if (comma == std::string::npos) return 0;
        start = comma + 1;
    }
}

// Stores a severity routing and puts it into effect at once. The text is stored before its routes
// are built, so it remains in the store even if building reports an error.
unsigned long routing_locked(const char* routing_text) {
    const char* colon = strchr(routing_text, ':');
    // Two colons are the minimum, one after the severity and one after the route kind:
    // "ERROR:STDERR:" passes, "ERROR:STDERR" does not.
    if (colon == nullptr || strchr(colon + 1, ':') == nullptr) return kv_s_svc_bad_routing;
    std::string word(routing_text, static_cast<size_t>(colon - routing_text));
    std::string routes(colon + 1);
    try {
        if (word == "*") {
            unsigned long status = 0;
            for (int i = 0; i < kSeverityCount; ++i) {
                store_routing_locked(kSeverityNames[i], std::string(kSeverityNames[i]) + ":" + routes,
                                  kStoreSeverity);
                unsigned long st = rebuild_severity(i, routes);
                // The loop goes on after a failure so that every severity gets its routes; the
                // first error is the one returned.
                if (status == 0) status = st;
            }
            return status;
        }
        int index = severity_by_prefix(word);
        if (index < 0) return kv_s_svc_bad_routing;
        // Stored under the full severity name so that fill-in finds it even
        // when the caller abbreviated the word.
        store_routing_locked(kSeverityNames[index], std::string(kSeverityNames[index]) + ":" + routes,
                          kStoreSeverity);
        return rebuild_severity(index, routes);
    } catch (const std::bad_alloc&) {
        return kv_s_svc_nomem;
    }
}

// Stores "COMPONENT:LEVELS:ROUTES" and applies it if the component is registered. The routes may
// be left out, in which case the handle keeps those it has.
unsigned long debug_routing_locked(const char* routing_text, bool callbacks) {
    const char* colon = strchr(routing_text, ':');
    if (colon == nullptr) return kv_s_svc_bad_routing;
    std::string component(routing_text, static_cast<size_t>(colon - routing_text));
    try {
        store_routing_locked(component, routing_text, kStoreDebug);
        kv_svc_handle_t handle = find_handle_locked(component.c_str());
        // Not an error: the stored text waits until the component registers and fill_handle_locked
        // picks it up.
        if (handle == nullptr) return 0;
        const char* levels = colon + 1;
        const char* routes = strchr(levels, ':');
        // For "pic:*.3,Thread.9:STDOUT:" the levels are the 12 characters between the two colons.
        size_t levels_len = routes != nullptr ? static_cast<size_t>(routes - levels) : strlen(levels);
        unsigned long status = set_levels_locked(handle, levels, levels_len, callbacks);
        // Returning here leaves the open debug routes untouched when the levels are refused.
        if (status != 0) return status;
        if (routes != nullptr && routes[1] != '\0') {
            close_list(handle->debug_routes);
            status = build_list(handle->debug_routes, routes + 1, kKindDiscard);
            // Without this mark fill_handle_locked would close the new list and build it again. It
            // is set after the list is built, and the release order makes the list visible to a
            // thread that reads the mark with acquire order.
            __atomic_store_n(&handle->filled, true, __ATOMIC_RELEASE);
        }
        return status;
    } catch (const std::bad_alloc&) {
        return kv_s_svc_nomem;
    }
}

}  // namespace kvsvc

using namespace kvsvc;

namespace {

// Changes levels without touching the handle's open routes. The full text, routes included,
// replaces the component's stored debug routing, so a text with levels alone leaves an entry
// without routes.
unsigned long set_levels_api(const char* routing_text, bool callbacks) {
    const char* colon = routing_text != nullptr ? strchr(routing_text, ':') : nullptr;
    if (colon == nullptr) return kv_s_svc_bad_routing;
    std::string component(routing_text, static_cast<size_t>(colon - routing_text));
    SvcLock lock;
    try {
        store_routing_locked(component, routing_text, kStoreDebug);
    } catch (const std::bad_alloc&) {
        return kv_s_svc_nomem;
    }
    kv_svc_handle_t handle = find_handle_locked(component.c_str());
    if (handle == nullptr) return 0;
    const char* levels = colon + 1;
    const char* end = strchr(levels, ':');
    return set_levels_locked(handle, levels, end != nullptr ? static_cast<size_t>(end - levels)
                                                            : strlen(levels),
                             callbacks);
}

char* dup_or_null(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

extern "C" {

void kv_svc_routing(const char* spec_text, unsigned long* status) {
    if (spec_text == nullptr) {
        *status = kv_s_svc_bad_routing;
        return;
    }
    SvcLock lock;
    *status = routing_locked(spec_text);
}

void kv_svc_debug_routing(const char* spec_text, unsigned long* status) {
    if (spec_text == nullptr) {
        *status = kv_s_svc_bad_routing;
        return;
    }
    SvcLock lock;
    *status = debug_routing_locked(spec_text, true);
}

void kv_svc_debug_routing_nocb(const char* spec_text, unsigned long* status) {
    if (spec_text == nullptr) {
        *status = kv_s_svc_bad_routing;
        return;
    }
    SvcLock lock;
    *status = debug_routing_locked(spec_text, false);
}

void kv_svc_debug_set_levels(const char* spec_text, unsigned long* status) {
    *status = set_levels_api(spec_text, true);
}

void kv_svc_debug_set_levels_nocb(const char* spec_text, unsigned long* status) {
    *status = set_levels_api(spec_text, false);
}

// Every text of the array is a new copy: the caller frees each text and the
// array.
void kv_svc_inq_routings(kv_svc_string_array_t* out, int debug, unsigned long* status) {
    *status = 0;
    out->count = 0;
    out->list = nullptr;
    SvcLock lock;
    std::vector<std::string> texts;
    // Debug routings are listed as stored, also for components that are not registered. For
    // severities there is one text for each of the five, chosen from store, environment or default
    // as in fill_severity_locked, so that list is not empty.
    if (debug) {
        for (const StoredRouting& s : g_store)
            if (s.kind == kStoreDebug) texts.push_back(s.text);
    } else {
        for (int i = 0; i < kSeverityCount; ++i) {
            const char* name = kSeverityNames[i];
            if (const std::string* stored = stored_routing_locked(name, kStoreSeverity)) {
                texts.push_back(*stored);
            } else if (const char* env = getenv((std::string("SVC_") + name).c_str())) {
                texts.push_back(std::string(name) + ":" + env);
            } else {
                texts.push_back(std::string(name) + (i >= 3 ? ":DISCARD:" : ":STDERR:"));
            }
        }
    }
    if (texts.empty()) return;
    char** list = static_cast<char**>(calloc(texts.size(), sizeof(char*)));
    if (list == nullptr) {
        *status = kv_s_svc_nomem;
        return;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        list[i] = dup_or_null(texts[i]);
        if (list[i] == nullptr) {
            // Frees the copies made so far; the caller then sees the count of 0 and null list set
            // at the start.
            for (size_t j = 0; j < i; ++j) free(list[j]);
            free(list);
            *status = kv_s_svc_nomem;
            return;
        }
    }
    out->count = static_cast<unsigned int>(texts.size());
    out->list = list;
}

// Reads the file at once and does not set g_routing_file_read, so a file named by the environment
// is still read at the first fill-in. A failure is both returned and printed.
void kv_svc_routing_file(const char* path, unsigned long* status) {
    prepare_code_sets();
    if (path == nullptr) {
        *status = kv_s_svc_bad_routing;
        return;
    }
    SvcLock lock;
    unsigned long line = 0;
    *status = routing_file_locked(path, &line);
    if (*status != 0) report_routing_file_error(path, line, *status);
}

void kv_svc_output_file(const char* path, long long max_size, long rolled_files) {
    SvcLock lock;
    set_output_file_locked(path, max_size, rolled_files);
}

// Closes the routes but leaves the handles registered and the store intact. Handles stay marked as
// filled, so fill_handle_locked will not open their debug routes again.
void kv_svc__shutdown(void) {
    SvcLock lock;
    for (int i = 0; i < kSeverityCount; ++i) close_list(severity_list(i));
    for (kv_svc_handle_t handle : handle_table()) close_list(handle->debug_routes);
}

}  // extern "C"
