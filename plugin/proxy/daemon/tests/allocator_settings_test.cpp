// The allocator settings kvsarnikd adds to its environment, and the running
// daemon serving with it.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvsarnikd_instance.h"
#include "zkn_allocator_settings.h"

namespace kvsarnikd_test {
namespace {

const char* nothingSet(const char*) { return nullptr; }
const char* ownArenaCountSet(const char* name) { return strcmp(name, "MALLOC_ARENA_MAX") == 0 ? "8" : nullptr; }
const char* ownArenaCountEmpty(const char* name) { return strcmp(name, "MALLOC_ARENA_MAX") == 0 ? "" : nullptr; }

TEST(AllocatorSettings, EachSettingAddedUnlessTheUserGaveIt) {
    struct Case {
        const char* current;  // null: unset
        const char* (*lookup)(const char*);
        const char* expected;
    };
    const char* const both = "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4";
    const Case cases[] = {
        {nullptr, nothingSet, both},
        {"", nothingSet, both},
        {"glibc.malloc.check=0", nothingSet, "glibc.malloc.check=0:glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4"},
        // The user's own values are theirs, wherever they stand in the list.
        {"glibc.malloc.arena_max=2", nothingSet, "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=3", nothingSet, "glibc.malloc.tcache_count=3:glibc.malloc.arena_max=4"},
        {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=7", nothingSet, ""},
        {"glibc.malloc.tcache_count=7:glibc.malloc.check=0:glibc.malloc.arena_max=1", nothingSet, ""},
        // The heap count's own variable is the user's value too; empty, it
        // says nothing.
        {nullptr, ownArenaCountSet, "glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=0", ownArenaCountSet, ""},
        {nullptr, ownArenaCountEmpty, both},
        // Names that merely begin or end alike are other settings.
        {"glibc.malloc.tcache_counter=1:glibc.malloc.arena_max_x=1", nothingSet,
         "glibc.malloc.tcache_counter=1:glibc.malloc.arena_max_x=1:glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4"},
        {"x.glibc.malloc.tcache_count=1", nothingSet, "x.glibc.malloc.tcache_count=1:glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zkn_allocator::withSettings(c.current, c.lookup), c.expected) << (c.current ? c.current : "(unset)");
}

// The variable of a running process as it was started, or "(unset)". The
// loader reads the list in place and ends each of its items with a zero
// byte there, so the items after the first follow the variable as entries
// of their own in the process's environment block.
std::string variableOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> items;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        items.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    const std::string name = std::string(zkn_allocator::kVariable) + "=";
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].compare(0, name.size(), name) != 0) continue;
        std::string value = items[i].substr(name.size());
        for (size_t j = i + 1; j < items.size() && items[j].compare(0, 6, "glibc.") == 0; ++j) value += ":" + items[j];
        return value;
    }
    return "(unset)";
}

// Sets the test process's variable (which the daemon inherits) for one
// scope, and puts back what was there.
class VariableFor {
public:
    explicit VariableFor(const char* value) {
        if (const char* old = getenv(zkn_allocator::kVariable)) saved_ = old, had_ = true;
        if (value != nullptr) setenv(zkn_allocator::kVariable, value, 1);
        else unsetenv(zkn_allocator::kVariable);
    }
    ~VariableFor() {
        if (had_) setenv(zkn_allocator::kVariable, saved_.c_str(), 1);
        else unsetenv(zkn_allocator::kVariable);
    }

private:
    std::string saved_;
    bool had_ = false;
};

// The daemon runs itself again with the settings and stays the process
// its starter started (its pid file names it); values the user gave are
// kept.
TEST(AllocatorSettings, TheRunningDaemonServesWithTheSetting) {
    struct Case {
        const char* given;
        const char* serving;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.tcache_count=0:glibc.malloc.arena_max=4"},
        {"glibc.malloc.arena_max=6", "glibc.malloc.arena_max=6:glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=2:glibc.malloc.arena_max=1", "glibc.malloc.tcache_count=2:glibc.malloc.arena_max=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(unset)");
        Instance instance;
        ASSERT_TRUE(instance.storeMade) << "policyctl could not make the store";
        instance.writeConf(instance.baseConf());
        {
            VariableFor given(c.given);
            instance.startDaemon();
        }
        ASSERT_TRUE(instance.waitRunning()) << readFile(instance.daemonOut) << readFile(instance.daemonErr);
        EXPECT_EQ(readFile(instance.pidFile()), std::to_string(instance.daemon) + "\n");
        EXPECT_EQ(variableOf(instance.daemon), c.serving);
        // Its name for ps, top and pgrep is still the program's.
        EXPECT_EQ(readFile("/proc/" + std::to_string(instance.daemon) + "/comm"), "kvsarnikd\n");
        // Started once as its user sees it: the banner, its first line,
        // printed once.
        const std::string out = readFile(instance.daemonOut);
        const std::string banner = out.substr(0, out.find('\n'));
        ASSERT_FALSE(banner.empty()) << out;
        EXPECT_EQ(out.find(banner), out.rfind(banner)) << out;
        EXPECT_EQ(instance.stop(SIGTERM), 0);
    }
}

}  // namespace
}  // namespace kvsarnikd_test
