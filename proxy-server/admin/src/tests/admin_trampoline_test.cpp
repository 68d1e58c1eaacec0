// libkxadmin at the level of its entry points: loaded by path as the
// authorization runtime would, with a recording table installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/webadmin_funcs.h"

namespace {

// What each recording entry point saw.
struct Seen {
    std::vector<std::string> calls;
    azn_creds_h_t creds = 0;
    std::string locale;
    std::string text;  // object or task
    azn_attrlist_h_t indata = 0;
    azn_attrlist_h_t outdata = 0;  // the handle behind the address given
    int argc = 0;
    char** argv = nullptr;
    azn_attrlist_h_t* initInfo = nullptr;
};
Seen seen;
int table = 0;  // which table answered (1 or 2)

azn_status_t answer(const char* call) {
    seen.calls.push_back(std::to_string(table) + ":" + call);
    return static_cast<azn_status_t>(table * 100 + seen.calls.size());
}

template <int Table>
struct Recorder {
    static azn_status_t init(int argc, char** argv, azn_attrlist_h_t in, azn_attrlist_h_t* info) {
        table = Table;
        seen.argc = argc;
        seen.argv = argv;
        seen.indata = in;
        seen.initInfo = info;
        return answer("initialize");
    }
    static azn_status_t shutdown() {
        table = Table;
        return answer("shutdown");
    }
    static azn_status_t object(azn_creds_h_t c, azn_const_string_t l, azn_const_string_t o, azn_attrlist_h_t in,
                               azn_attrlist_h_t* out) {
        table = Table;
        record(c, l, o, in, out);
        return answer("object");
    }
    static azn_status_t objectlist(azn_creds_h_t c, azn_const_string_t l, azn_const_string_t o, azn_attrlist_h_t in,
                                   azn_attrlist_h_t* out) {
        table = Table;
        record(c, l, o, in, out);
        return answer("objectlist");
    }
    static azn_status_t task(azn_creds_h_t c, azn_const_string_t l, azn_const_string_t t, azn_attrlist_h_t in,
                             azn_attrlist_h_t* out) {
        table = Table;
        record(c, l, t, in, out);
        // A result list the entry point makes stays with the copy.
        *out = 999;
        return answer("task");
    }
    static azn_status_t tasklist(azn_creds_h_t c, azn_const_string_t l, azn_attrlist_h_t in, azn_attrlist_h_t* out) {
        table = Table;
        record(c, l, "", in, out);
        return answer("tasklist");
    }
    static void record(azn_creds_h_t c, const char* l, const char* t, azn_attrlist_h_t in, azn_attrlist_h_t* out) {
        seen.creds = c;
        seen.locale = l;
        seen.text = t;
        seen.indata = in;
        seen.outdata = *out;
    }
    static constexpr webadmin_funcs_t funcs = {init, shutdown, object, objectlist, task, tasklist};
};

class Trampoline : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(KV_TEST_KXADMIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        seen = Seen{};
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    template <typename F>
    F entry(const char* name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

TEST_F(Trampoline, ForwardsEveryCallWithItsArgumentsAndIsRedirectedByASecondSetup) {
    auto setup = entry<webadmin_setup_fn>("webadmin_setup");
    auto init = entry<azn_service_initialize_t>("azn_service_initialize");
    auto shutdown = entry<azn_service_shutdown_t>("azn_service_shutdown");
    auto object = entry<azn_admin_get_object_t>("azn_admin_get_object");
    auto objectlist = entry<azn_admin_get_objectlist_t>("azn_admin_get_objectlist");
    auto task = entry<azn_admin_perform_task_t>("azn_admin_perform_task");
    auto tasklist = entry<azn_admin_get_tasklist_t>("azn_admin_get_tasklist");
    ASSERT_TRUE(setup && init && shutdown && object && objectlist && task && tasklist);

    setup(&Recorder<1>::funcs);
    char arg0[] = "kxadmin";
    char* argv[] = {arg0, nullptr};
    azn_attrlist_h_t info = 0;
    EXPECT_EQ(init(1, argv, 11, &info), 101u);
    EXPECT_EQ(seen.argc, 1);
    EXPECT_EQ(seen.argv, argv);
    EXPECT_EQ(seen.indata, 11u);
    EXPECT_EQ(seen.initInfo, &info);

    EXPECT_EQ(task(21, "de_DE", "show /app", 22, 23), 102u);
    EXPECT_EQ(seen.creds, 21u);
    EXPECT_EQ(seen.locale, "de_DE");
    EXPECT_EQ(seen.text, "show /app");
    EXPECT_EQ(seen.indata, 22u);
    EXPECT_EQ(seen.outdata, 23u);  // the address given holds the runtime's handle

    EXPECT_EQ(object(31, "C", "/Vortane/web1", 32, 33), 103u);
    EXPECT_EQ(seen.text, "/Vortane/web1");
    EXPECT_EQ(seen.outdata, 33u);
    EXPECT_EQ(objectlist(41, "C", "/Vortane/web1/app", 42, 43), 104u);
    EXPECT_EQ(seen.creds, 41u);
    EXPECT_EQ(seen.outdata, 43u);
    EXPECT_EQ(tasklist(51, "fr_FR", 52, 53), 105u);
    EXPECT_EQ(seen.locale, "fr_FR");
    EXPECT_EQ(seen.indata, 52u);
    EXPECT_EQ(seen.outdata, 53u);
    EXPECT_EQ(shutdown(), 106u);

    setup(&Recorder<2>::funcs);
    seen.calls.clear();
    init(0, nullptr, 0, nullptr);
    shutdown();
    object(1, "C", "x", 0, 1);
    objectlist(1, "C", "x", 0, 1);
    task(1, "C", "x", 0, 1);
    tasklist(1, "C", 0, 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"2:initialize", "2:shutdown", "2:object", "2:objectlist", "2:task",
                                                    "2:tasklist"}));
}

TEST_F(Trampoline, BeforeAnyTableEveryEntryAnswersNotInitialised) {
    // A fresh copy of the library: loaded under another name, so that the
    // table installed by the other test (same process) is not shared.
    const std::string copy = ::testing::TempDir() + "/libkxadmin-fresh-" + std::to_string(getpid()) + ".so";
    ASSERT_EQ(std::system(("cp '" KV_TEST_KXADMIN_LIBRARY "' '" + copy + "'").c_str()), 0);
    void* fresh = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fresh, nullptr) << dlerror();
    auto task = reinterpret_cast<azn_admin_perform_task_t>(dlsym(fresh, "azn_admin_perform_task"));
    auto tasklist = reinterpret_cast<azn_admin_get_tasklist_t>(dlsym(fresh, "azn_admin_get_tasklist"));
    auto init = reinterpret_cast<azn_service_initialize_t>(dlsym(fresh, "azn_service_initialize"));
    auto shutdown = reinterpret_cast<azn_service_shutdown_t>(dlsym(fresh, "azn_service_shutdown"));
    ASSERT_TRUE(task && tasklist && init && shutdown);
    EXPECT_EQ(task(1, "C", "list", 0, 0), WEBADMIN_NOT_INITIALIZED);
    EXPECT_EQ(tasklist(1, "C", 0, 0), WEBADMIN_NOT_INITIALIZED);
    EXPECT_EQ(init(0, nullptr, 0, nullptr), WEBADMIN_NOT_INITIALIZED);
    EXPECT_EQ(shutdown(), WEBADMIN_NOT_INITIALIZED);
    dlclose(fresh);
    std::remove(copy.c_str());
}

}  // namespace
