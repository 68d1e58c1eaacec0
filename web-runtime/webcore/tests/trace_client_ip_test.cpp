#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <atomic>

#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_loop.h"
#include "kv/kv_svc.h"
#include "webcore/dvwtrace.h"

namespace {

TEST(TraceClientIp, PerThreadAndCutTo46Characters) {
    std::thread([] {
        EXPECT_EQ(dvwtrace_get_thread_ipstr(), nullptr);  // never set
        dvwtrace_set_thread_ip(nullptr);
        EXPECT_EQ(dvwtrace_get_thread_ipstr(), nullptr);

        dvwtrace_set_thread_ip("192.0.2.1");
        EXPECT_STREQ(dvwtrace_get_thread_ipstr(), "192.0.2.1");
        dvwtrace_set_thread_ip(nullptr);  // changes nothing
        EXPECT_STREQ(dvwtrace_get_thread_ipstr(), "192.0.2.1");

        const std::string sixty(60, 'a');
        dvwtrace_set_thread_ip(sixty.c_str());
        EXPECT_EQ(std::string(dvwtrace_get_thread_ipstr()), std::string(46, 'a'));

        std::thread([] { EXPECT_EQ(dvwtrace_get_thread_ipstr(), nullptr); }).join();
    }).join();
}

// Each request's coroutine shows its own client's address across its waits,
// whatever the others on its thread set meanwhile; between and after them
// the thread shows its own again.
TEST(TraceClientIp, EachCoroutineShowsItsOwnAddressAcrossItsWaits) {
    std::atomic<int> ownSeen{0};
    std::atomic<bool> threadKept{false};
    std::thread([&] {
        dvwtrace_set_thread_ip("198.51.100.1");
        kv::fiber::Loop loop;
        for (int i = 2; i <= 5; ++i) {
            loop.spawn([&, i] {
                if (dvwtrace_get_thread_ipstr() != nullptr) return;  // none of its own yet
                const std::string mine = "198.51.100." + std::to_string(i);
                dvwtrace_set_thread_ip(mine.c_str());
                bool kept = true;
                for (int round = 0; round < 3; ++round) {
                    kv::fiber::yield();
                    kept = kept && mine == dvwtrace_get_thread_ipstr();
                }
                if (kept) ++ownSeen;
            });
        }
        loop.stop();
        loop.run();
        const char* own = dvwtrace_get_thread_ipstr();
        threadKept = own != nullptr && std::string(own) == "198.51.100.1";
    }).join();
    EXPECT_EQ(ownSeen.load(), 4);
    EXPECT_TRUE(threadKept.load());
}

// Debug lines of a private component go to a file, so the prefix can be read back.
TEST(TraceClientIp, LinesCarryTheThreadsAddress) {
    char tmpl[] = "/tmp/trace_ip.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/debug.log";

    static kv_svc_subcomp_t table[] = {{"general", "dvt.general", 0, 0}, {nullptr, nullptr, 0, 0}};
    unsigned long st = 0;
    kv_svc_handle_t handle = kv_svc_register(table, "dvt", &st);
    ASSERT_EQ(st, 0u);
    kv_svc_debug_routing(("dvt:*.9:UTF8FILE:" + path).c_str(), &st);
    ASSERT_EQ(st, 0u);

    dvwtrace_component_t* component = dvwtrace_init(handle, 0);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(dvwtrace_level(component), 9);

    std::thread([&] {
        DVWTRACE(component, 5, "no address yet %d", 1);
        dvwtrace_set_thread_ip("2001:db8::5");
        DVWTRACE(component, 5, "request for %s", "/index.html");
    }).join();

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find("[] no address yet 1"), std::string::npos) << text;
    EXPECT_NE(text.find("[2001:db8::5] request for /index.html"), std::string::npos) << text;

    kv_svc_unregister(handle, &st);
    unlink(path.c_str());
    rmdir(tmpl);
}

}  // namespace
