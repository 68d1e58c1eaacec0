/*
 * Checks the component trace in two ways. The fixture tests install a writer that keeps each
 * emitted line in memory, then register components, move their levels and compare what got
 * through. The output tests fork a child that sets KV_TRACE_FILE, initialises, registers, writes
 * and shuts down, while the parent judges the result from the file system. Handles are looked up
 * by name across the process, so each test uses component names of its own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kv/kv_trace.h"
#include "kvtest/planted_links.h"

namespace {

// The strings are copies, so an entry stays valid after the writer call that delivered it has
// returned.
struct Captured {
    std::string component;
    int level;
    std::string text;
};

// ctx is the vector SetUp registered. Nothing locks it, so the fixture tests must trace from one
// thread at a time.
void capture(const char* component, const char*, int, int level, const char* text, void* ctx) {
    static_cast<std::vector<Captured>*>(ctx)->push_back({component, level, text});
}

class TraceFramework : public ::testing::Test {
protected:
    void SetUp() override { kv_trace_set_writer(capture, &lines); }
    // The writer holds a pointer to lines, which dies with the fixture; it has to be withdrawn
    // before a later test traces anything.
    void TearDown() override { kv_trace_set_writer(nullptr, nullptr); }
    std::vector<Captured> lines;
};

// Of the four calls only one gets through: level 1 comes while the component is still at 0, 6 is
// above the limit of 5, and 0 is dropped although it is below it.
TEST_F(TraceFramework, LinesPassOnlyAtOrBelowTheLevel) {
    kv_trace_component_public* h = nullptr;
    ASSERT_EQ(kv_trace_register_component("test.levels", &h), KV_TRACE_S_OK);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->level, 0);  // silent until someone asks for it
    kv_trace(h, __FILE__, __LINE__, 1, "dropped");
    ASSERT_EQ(kv_trace_set_level(h, 5), KV_TRACE_S_OK);
    EXPECT_EQ(h->level, 5);
    kv_trace(h, __FILE__, __LINE__, 5, "kept %d", 5);
    kv_trace(h, __FILE__, __LINE__, 6, "too detailed");
    kv_trace(h, __FILE__, __LINE__, 0, "level 0 is never written");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].component, "test.levels");
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].text, "kept 5");

    // A rejected level must leave the earlier one in force, hence the check for 5 after both
    // attempts.
    EXPECT_EQ(kv_trace_set_level(h, 10), KV_TRACE_S_BAD_LEVEL);
    EXPECT_EQ(kv_trace_set_level(h, -1), KV_TRACE_S_BAD_LEVEL);
    EXPECT_EQ(h->level, 5);
}

TEST_F(TraceFramework, RegistrationErrorsAndHandles) {
    kv_trace_component_public* h = nullptr;
    // A non-null start value shows that the failed second registration really writes null, rather
    // than leaving the pointer alone. It must not be dereferenced.
    kv_trace_component_public* again = reinterpret_cast<kv_trace_component_public*>(1);
    EXPECT_EQ(kv_trace_register_component(nullptr, &h), KV_TRACE_S_BAD_ARGUMENT);
    EXPECT_EQ(kv_trace_register_component("", &h), KV_TRACE_S_BAD_ARGUMENT);
    EXPECT_EQ(kv_trace_get_handle("test.unknown", &h), KV_TRACE_S_NOT_FOUND);
    EXPECT_EQ(h, nullptr);

    ASSERT_EQ(kv_trace_register_component("test.twice", &h), KV_TRACE_S_OK);
    EXPECT_EQ(kv_trace_register_component("test.twice", &again), KV_TRACE_S_ALREADY_REGISTERED);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(kv_trace_get_handle("test.twice", &again), KV_TRACE_S_OK);
    EXPECT_EQ(again, h);
    EXPECT_STREQ(h->name, "test.twice");

    // Unregistered: silent, and the old handle stays safe to use.
    kv_trace_set_level(h, 9);
    // The level drops from 9 to 0 here, which is what silences the old handle; a later attempt to
    // raise it answers NOT_FOUND.
    ASSERT_EQ(kv_trace_unregister_component(h), KV_TRACE_S_OK);
    EXPECT_EQ(h->level, 0);
    kv_trace(h, __FILE__, __LINE__, 1, "after unregister");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(kv_trace_set_level(h, 3), KV_TRACE_S_NOT_FOUND);

    // No registration of this name comes first, yet the lookup then finds a handle at level 7:
    // setting by name is enough to make a component known.
    EXPECT_EQ(kv_trace_set_level_by_name("test.byname", 7), KV_TRACE_S_OK);
    ASSERT_EQ(kv_trace_get_handle("test.byname", &h), KV_TRACE_S_OK);
    EXPECT_EQ(h->level, 7);
}

TEST_F(TraceFramework, LevelsFromEnvironment) {
    // Set before registering, because the levels are expected on the handle as soon as
    // registration returns. An exact name beats the wildcard (8, not 3), the out-of-range 12 is
    // ignored so the wildcard's 3 applies, and test.envx stays at 0 because it lacks the dot. The
    // entries without a name or a level must not disturb the others.
    setenv("KV_TRACE_LEVELS", "test.env.*=3, junk,test.env.exact=8,test.env.bad=12,=4", 1);
    const struct {
        const char* name;
        int level;
    } cases[] = {{"test.env.exact", 8}, {"test.env.other", 3}, {"test.env.bad", 3}, {"test.envx", 0}};
    for (const auto& c : cases) {
        kv_trace_component_public* h = nullptr;
        ASSERT_EQ(kv_trace_register_component(c.name, &h), KV_TRACE_S_OK) << c.name;
        EXPECT_EQ(h->level, c.level) << c.name;
    }
    unsetenv("KV_TRACE_LEVELS");
}

// The trace file a program running as root is given may lie where another
// account could have planted a link or a second name, or a link in place
// of the directory: the trace is never written through it.
TEST(TraceOutput, TheFileIsNeverWrittenThroughAPlantedLink) {
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    GTEST_FLAG_SET(death_test_style, "fast");
    char tmpl[] = "/tmp/trace_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string account = std::string(tmpl) + "/var", dir = account + "/log";
    links.own(account);
    links.own(dir);
    for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
        SCOPED_TRACE(planting.name);
        links.plant(planting.how, dir, "trace.log");
        // The environment change and the trace state stay in the child, so each planting starts
        // from an untouched parent.
        EXPECT_EXIT(
            {
                setenv("KV_TRACE_FILE", (dir + "/trace.log").c_str(), 1);
                kv_trace_init("kvweb");
                kv_trace_component_public* h = nullptr;
                if (kv_trace_register_component("test.planted", &h) != 0) _exit(2);
                kv_trace_set_level(h, 1);
                kv_trace(h, "src.cpp", 42, 1, "a line");
                kv_trace_shutdown();
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // The child exits with 0 whether or not its line was written, so this check is the one
        // that decides the case.
        EXPECT_EQ(links.victimChanged(), "");
        links.clear(planting.how, dir, "trace.log");
    }
    std::filesystem::remove_all(tmpl);
}

TEST(TraceOutput, FileOutputAndShutdown) {
    // Forked (no threads run here), so the child sees the same directory;
    // the output is chosen there from the environment set in the child.
    GTEST_FLAG_SET(death_test_style, "fast");
    char tmpl[] = "/tmp/trace_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/trace.log";
    // Exit codes tell the failures apart: 2 when the first registration fails, 3 when registering
    // after shutdown does not answer NOT_ACTIVE.
    EXPECT_EXIT(
        {
            setenv("KV_TRACE_FILE", path.c_str(), 1);
            kv_trace_init("kvweb");
            kv_trace_component_public* h = nullptr;
            if (kv_trace_register_component("test.file", &h) != 0) _exit(2);
            kv_trace_set_level(h, 1);
            kv_trace(h, "src.cpp", 42, 1, "first line");
            kv_trace_shutdown();
            kv_trace(h, "src.cpp", 43, 1, "after shutdown");
            kv_trace_component_public* other = nullptr;
            if (kv_trace_register_component("test.file2", &other) != KV_TRACE_S_NOT_ACTIVE) _exit(3);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    EXPECT_NE(text.find("[kvweb:"), std::string::npos) << text;
    EXPECT_NE(text.find(" test.file 1 src.cpp:42 first line\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("after shutdown"), std::string::npos) << text;
    // rmdir removes only an empty directory, so the file goes first.
    unlink(path.c_str());
    rmdir(tmpl);
}

}  // namespace
