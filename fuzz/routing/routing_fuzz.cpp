// Applies arbitrary routing strings: severity routings, debug routings and
// debug levels of a component registered here. Nothing may reach a file or
// the terminal: inputs naming a file route are skipped (they would create
// files), and records are written only through routes whose fallback is
// DISCARD, after every severity was routed to DISCARD again. Walking the
// routes with a record checks the lists the parser built, GOESTO loops
// included.
//
// Input: one control byte, then the text (up to a NUL).
//   [0] % 3: 0 severity routing "TEXT", 1 debug routing "fuzz:TEXT",
//            2 debug levels "fuzz:TEXT"
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kv/kv_svc.h"

namespace {

kv_svc_subcomp_t g_table[] = {
    {"Main", "fuzz.main", 0, 0},
    {"Other", "fuzz.other", 0, 0},
    {nullptr, nullptr, 0, 0},
};
kv_svc_handle_t g_handle = nullptr;

// A route registered by name, as a loaded library would; it drops everything.
void sinkOpen(const char*, const char*, void*, void** openData, int* success) {
    *openData = nullptr;
    *success = 1;
}
void sinkPrint(void*, void*, kv_svc_record_t*, va_list) {}
void sinkClose(const char*, void*, void*, int* result) { *result = 0; }

// The registration lives as long as the run; taken back at exit so that the
// leak check sees no route left behind.
void removeSink() {
    unsigned long status = 0;
    kv_svc_remove_route("FUZZSINK", &status);
}

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

void quiet() {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    if (status != 0) abort();
    kv_svc_debug_routing("fuzz:*.9:DISCARD:", &status);
    if (status != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The environment could add routes of its own; this run owns them all.
    unsetenv("KV_SVC_ROUTING_FILE");
    unsigned long status = 0;
    g_handle = kv_svc_register(g_table, "fuzz", &status);
    if (g_handle == nullptr || status != 0) abort();
    kv_svc_add_route("FUZZSINK", nullptr, sinkOpen, sinkPrint, sinkClose, &status);
    if (status != 0) abort();
    atexit(removeSink);
    quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    const std::string text = std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str();
    // FILE also covers TEXTFILE, UTF8FILE and XMLFILE.
    if (contains(text, "FILE")) return 0;

    unsigned long status = 0;
    if (mode == 0) {
        kv_svc_routing(text.c_str(), &status);
    } else if (mode == 1) {
        kv_svc_debug_routing(("fuzz:" + text).c_str(), &status);
    } else {
        kv_svc_debug_set_levels(("fuzz:" + text).c_str(), &status);
    }

    // Unknown route names fall back to standard error on the severity
    // lists; only the debug list (fallback DISCARD) is walked, and only when
    // it names no terminal route.
    if (mode != 0 && !contains(text, "STD")) {
        kv_svc_routing("*:DISCARD:", &status);
        kv_svc__debug(g_handle, 0, 1, "record %s %d", "one", 1);
        kv_svc__debug(g_handle, 1, 9, "record %s %d", "two", 2);
    }

    kv_svc_string_array_t routings{};
    for (int debug = 0; debug < 2; ++debug) {
        kv_svc_inq_routings(&routings, debug, &status);
        for (unsigned int i = 0; i < routings.count; ++i) free(routings.list[i]);
        free(routings.list);
        routings = {};
    }
    quiet();
    return 0;
}
