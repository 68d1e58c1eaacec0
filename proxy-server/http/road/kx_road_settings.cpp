// The road's process-wide objects: set by the server manager on the main
// thread before the listeners start, read by every worker afterwards.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/road/kx_road.h"
#include "http/server/kx_connection_entry.h"

namespace {
std::atomic<KxModuleMgr*> g_module{nullptr};
std::atomic<const char*> g_p3p{nullptr};

// Every policy text ever set stays until the process ends: a worker may
// still be reading the one a later call replaced.
std::mutex g_p3p_mutex;
std::vector<std::unique_ptr<std::string>>& p3p_texts() {
    static std::vector<std::unique_ptr<std::string>> texts;
    return texts;
}
}  // namespace

void kx_road_set_request_module(KxModuleMgr* module) { g_module = module; }

KxModuleMgr* kx_road_request_module() { return g_module.load(); }

void kx_road_set_p3p_policy(const char* header) {
    if (header == nullptr) {
        g_p3p = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(g_p3p_mutex);
    p3p_texts().push_back(std::make_unique<std::string>(header));
    g_p3p = p3p_texts().back()->c_str();
}

const char* kx_road_p3p_policy() { return g_p3p.load(); }

void kx_road_install(KxModuleMgr* module, const char* p3pHeader) {
    kx_road_set_request_module(module);
    kx_road_set_p3p_policy(p3pHeader);
    kx_set_connection_entry(call_start);
}
