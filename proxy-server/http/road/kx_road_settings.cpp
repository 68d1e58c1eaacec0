// The road's process-wide objects: set by the server manager on the main
// thread before the listeners start, read by every worker afterwards.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/road/kx_road.h"
#include "http/server/kx_connection_entry.h"
#include "zfc/ZUTF8String.h"

namespace {
std::atomic<KxModuleMgr*> g_module{nullptr};
std::atomic<const char*> g_p3p{nullptr};
// The same text as a value an answer's headers may show, while it holds
// nothing that would break its line (else null).
std::atomic<const ZUTF8String_7_0_0*> g_p3p_lent{nullptr};

// Every policy text ever set stays until the process ends: a worker may
// still be reading (or an answer showing) the one a later call replaced.
std::mutex g_p3p_mutex;
std::vector<std::unique_ptr<ZUTF8String_7_0_0>>& p3p_texts() {
    static std::vector<std::unique_ptr<ZUTF8String_7_0_0>> texts;
    return texts;
}
}  // namespace

void kx_road_set_request_module(KxModuleMgr* module) { g_module = module; }

KxModuleMgr* kx_road_request_module() { return g_module.load(); }

void kx_road_set_p3p_policy(const char* header) {
    if (header == nullptr) {
        g_p3p_lent = nullptr;
        g_p3p = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(g_p3p_mutex);
    p3p_texts().push_back(std::make_unique<ZUTF8String_7_0_0>(header));
    const ZUTF8String_7_0_0* kept = p3p_texts().back().get();
    const std::string_view text = kept->view();
    g_p3p_lent = text.find_first_of("\r\n") == std::string_view::npos ? kept : nullptr;
    g_p3p = kept->getChars();
}

const char* kx_road_p3p_policy() { return g_p3p.load(); }

const ZUTF8String_7_0_0* kx_road_p3p_policy_lendable() { return g_p3p_lent.load(); }

void kx_road_install(KxModuleMgr* module, const char* p3pHeader) {
    kx_road_set_request_module(module);
    kx_road_set_p3p_policy(p3pHeader);
    kx_set_connection_entry(call_start);
}
