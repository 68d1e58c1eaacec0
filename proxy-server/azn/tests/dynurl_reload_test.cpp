// Reloads of the dynamic-URL table while worker threads resolve, for
// ThreadSanitizer: a bad file keeps the running table, a good one replaces
// it whole, and no resolver ever sees a mix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "azn/dynurl.h"
#include "server/config/kx_config.h"

namespace {

TEST(DynurlReload, BadReloadsKeepTheTableWhileThreadsResolve) {
    const KxConfig saved = kxcfg;
    char pattern[] = "/tmp/dynurl-reload-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::string path = dir + "/dynurl.conf";
    kxcfg.server_dynurl_map = path.data();
    kxcfg.server_request_body_max_read = 4096;
    std::ofstream(path) << "/Obj/A /a*\n";
    ASSERT_EQ(dynurl_update(), 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> resolvers;
    for (int t = 0; t < 15; ++t) {
        resolvers.emplace_back([&] {
            while (!stop.load()) {
                char* object = nullptr;
                unsigned long st = 0;
                const int found = dynurl_object_resolve("GET", "/a/x", nullptr, 0, &object, &st);
                // Either good table maps /a/x; the two objects never mix.
                if (found != 1 || object == nullptr ||
                    (std::strcmp(object, "/Obj/A") != 0 && std::strcmp(object, "/Obj/B") != 0)) {
                    ++wrong;
                }
                std::free(object);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        std::ofstream(path, std::ios::trunc) << (i % 3 == 0 ? "/Obj/B /a*\n" : i % 3 == 1 ? "bad line\n" : "/Obj/A /a*\n");
        const unsigned long st = dynurl_update();
        EXPECT_EQ(st != 0, i % 3 == 1) << i;
    }
    stop.store(true);
    for (auto& t : resolvers) t.join();
    EXPECT_EQ(wrong.load(), 0);

    std::ofstream(path, std::ios::trunc).flush();  // an empty table for what follows
    EXPECT_EQ(dynurl_update(), 0u);
    kxcfg = saved;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
