// Request modules: loading by path with the start-up failures of a missing
// library or entry point, and a loaded module on the wire seeing every
// request and response and answering some requests itself.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../../http/road/tests/road_test_support.h"
#include "server/modules/KxModuleMgr.h"
#include "wwa_msgs.h"

namespace {

std::string module_path(const char* name) {
    const char* bin = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/proxy-server/reqmod/" + name + ".so";
}

// A counter the loaded module exports (the library is already loaded by the
// manager; this only looks it up).
template <typename T>
T* module_symbol(const std::string& path, const char* name) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto* symbol = static_cast<T*>(dlsym(handle, name));
    dlclose(handle);
    return symbol;
}

// The response hook runs after the response left, so the client can read
// it before the hook has run: wait (boundedly) for the hook's count.
bool hook_reached(const std::atomic<int>* counter, int wanted) {
    for (int i = 0; i < 3000 && counter->load() < wanted; ++i) usleep(10000);
    return counter->load() >= wanted;
}

class ReqModule : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &http_test::MessageCapture::get();
        road_test::default_settings();
    }
    void TearDown() override {
        server_.reset();
        kx_road_set_request_module(nullptr);
        kxcfg.rsp_header_names_stanza = {};
        kx_config_reset();
    }
    http_test::MessageCapture* capture_ = nullptr;
    // Installed stanzas outlive the server's last request.
    road_test::Stanza stanza_;
    KxModuleMgr module_;
    std::unique_ptr<road_test::RoadServer> server_;
};

TEST_F(ReqModule, NoLibraryLoadsNothingAndTheHooksAnswerZero) {
    KxModuleMgr mgr;
    uint32_t flags = 2;
    EXPECT_EQ(mgr.initialize(nullptr, "/etc/x.conf", &flags), 0u);
    EXPECT_FALSE(mgr.loaded());
    EXPECT_EQ(mgr.doRequest(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(mgr.doResponse(nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(flags, 2u);
}

TEST_F(ReqModule, LoadFailuresReturnTheirStatusAfterLoggingWhatFailed) {
    struct Case {
        const char* name;
        std::string path;
        unsigned long status;
        unsigned long logged;
        const char* mentioned;  // in the logged text
    };
    const Case cases[] = {
        {"missing library", module_path("no_such_module"), QNFWA2083E, QNFWA2085E, "no_such_module"},
        {"missing response hook", module_path("reqmod_no_doresponse"), QNFWA2084E, QNFWA2086E,
         "kxmodule_doresponse"},
        {"initialize fails", module_path("reqmod_init_fails"), 0x1234, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_->clear();
        KxModuleMgr mgr;
        uint32_t flags = 2;
        EXPECT_EQ(mgr.initialize(c.path.c_str(), "/etc/x.conf", &flags), c.status);
        EXPECT_FALSE(mgr.loaded());
        if (c.logged != 0) {
            EXPECT_NE(capture_->textOf(c.logged).find(c.mentioned), std::string::npos)
                << capture_->textOf(c.logged);
        }
    }
}

TEST_F(ReqModule, InitializeSeesTheConfigurationAndMayKeepTheProcessInTheForeground) {
    for (const char* name : {"reqmod_full", "reqmod_foreground"}) {
        SCOPED_TRACE(name);
        const std::string path = module_path(name);
        KxModuleMgr mgr;
        uint32_t flags = 2 | 1;
        ASSERT_EQ(mgr.initialize(path.c_str(), "/opt/test/vortaned.conf", &flags), 0u);
        EXPECT_TRUE(mgr.loaded());
        EXPECT_EQ(std::string(module_symbol<char>(path, "reqmod_config_file")), "/opt/test/vortaned.conf");
        EXPECT_EQ(flags, std::string(name) == "reqmod_full" ? 3u : 1u);
        auto* shutdowns = module_symbol<std::atomic<int>>(path, "reqmod_shutdowns");
        const int before = shutdowns->load();
        mgr.shutdown();
        EXPECT_FALSE(mgr.loaded());
        // Unloaded: the counter can't be read any more, but shutdown ran first.
        if (auto* still = module_symbol<std::atomic<int>>(path, "reqmod_shutdowns")) {
            EXPECT_EQ(still->load(), before + 1);
        }
    }
}

TEST_F(ReqModule, ModuleSeesRequestsAndResponsesAndItsOwnAnswersSkipTheChecks) {
    const std::string path = module_path("reqmod_full");
    KxModuleMgr& mgr = module_;
    uint32_t flags = 0;
    ASSERT_EQ(mgr.initialize(path.c_str(), "/etc/x.conf", &flags), 0u);
    kx_road_set_request_module(&mgr);
    road_test::Stanza& extra = stanza_;
    extra.add("x-frame-options", "DENY");
    extra.installInto(kxcfg.rsp_header_names_stanza);
    kx_road_set_p3p_policy("CP=\"ROAD\"");
    auto* requests = module_symbol<std::atomic<int>>(path, "reqmod_requests_seen");
    auto* responses = module_symbol<std::atomic<int>>(path, "reqmod_responses_seen");
    auto* last = module_symbol<std::atomic<uint32_t>>(path, "reqmod_last_status");
    ASSERT_NE(requests, nullptr);
    const int requestsBefore = requests->load();
    const int responsesBefore = responses->load();

    server_ = std::make_unique<road_test::RoadServer>();
    road_test::Client cl(server_->connect());
    // A request the proxy answers itself: the module sees it and its answer.
    ASSERT_TRUE(cl.send(road_test::get("/elsewhere")));
    EXPECT_EQ(cl.read().status, 404);
    ASSERT_TRUE(hook_reached(responses, responsesBefore + 1));
    EXPECT_EQ(last->load(), 404u);

    // No Host header on HTTP/1.1 would be refused by the checks: the
    // module's answer comes first, and still gets the configured headers.
    ASSERT_TRUE(cl.send("GET /module/answer HTTP/1.1\r\n\r\n"));
    road_test::Response r = cl.read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "answered by the module\n");
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    // The configured policy replaces the module's unless told to preserve it.
    EXPECT_EQ(r.header("p3p"), "CP=\"ROAD\"");
    ASSERT_TRUE(hook_reached(responses, responsesBefore + 2));
    EXPECT_EQ(last->load(), 200u);
    EXPECT_EQ(requests->load() - requestsBefore, 2);
    EXPECT_EQ(responses->load() - responsesBefore, 2);

    kxcfg.server_preserve_p3p_policy = 1;
    ASSERT_TRUE(cl.send("GET /module/answer HTTP/1.1\r\n\r\n"));
    r = cl.read();
    EXPECT_EQ(r.header("p3p"), "CP=\"MODULE\"");
    EXPECT_NE(r.header("connection"), "close");

    // Nobody reads the body of a request the module answered: the
    // connection closes rather than take the body for a request.
    const std::string hidden = road_test::get("/hidden");
    ASSERT_TRUE(cl.send("POST /module/answer HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) +
                        "\r\n\r\n" + hidden));
    r = cl.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_TRUE(cl.closedByServer());
    EXPECT_EQ(cl.pending(), "");
    server_.reset();
    kx_road_set_request_module(nullptr);
}

}  // namespace
