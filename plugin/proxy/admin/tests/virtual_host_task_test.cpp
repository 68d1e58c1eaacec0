// A task done per virtual host by the handlers modules register under their
// hosts' names: the host chosen with "-vhost" or a positional word, every
// registered and configured host when none is named, and the refusals.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_admin_virtual_host_task.h"

namespace {

std::vector<std::string> g_calls;

class Handler : public ZKNAdminVirtualHostTaskHandler {
public:
    Handler(std::string name, unsigned long result = 0) : m_name(std::move(name)), m_result(result) {}
    unsigned long performTask(ZKNAdminTaskArguments&, long, char*, long, long out) override {
        g_calls.push_back(m_name);
        ZKNAdminTaskHandler::setResults(("did " + m_name).c_str(), out);
        return m_result;
    }

private:
    std::string m_name;
    unsigned long m_result;
};

struct Answer {
    std::vector<std::string> results;
    unsigned long errcode = 0;
};

Answer perform(const std::string& command) {
    g_calls.clear();
    azn_attrlist_h_t out = 0;
    azn_attrlist_create(&out);
    zkn_admin_perform_task(0, "C", command.c_str(), 0, out);
    Answer a;
    unsigned int n = 0;
    azn_attrlist_name_get_num(out, azn_admin_svc_results, &n);
    for (unsigned int i = 0; i < n; ++i) {
        azn_string_t v = nullptr;
        azn_attrlist_get_entry_string_value(out, azn_admin_svc_results, i, &v);
        a.results.emplace_back(v != nullptr ? v : "");
        azn_release_string(&v);
    }
    azn_attrlist_get_entry_ulong_value(out, "kx-admin-errcode", 0, &a.errcode);
    azn_attrlist_delete(&out);
    return a;
}

class VirtualHostTask : public zkntest::VHostTest {
protected:
    void SetUp() override {
        VHostTest::SetUp();
        start();
        load("[kvweb-plugins]\nvirtual-host = a\nvirtual-host = b\nunprotected-virtual-host = c\n"
             "[a]\nid = a\nbranch = a\n[b]\nid = b\nbranch = b\n[c]\nid = c\n"
             "[http-method-perms]\n<default> = r\n");
        ASSERT_EQ(list_.initialize(&mgr), 0u);
        ASSERT_EQ(ZKNAdminTaskManager::init(&list_, &mgr), 0u);
    }
    void TearDown() override {
        ZKNAdminTaskManager::shutdown();
        list_.clear();
        VHostTest::TearDown();
    }
    ZKNVirtualHostList list_;
};

TEST_F(VirtualHostTask, TheHostNamedOrEveryOne) {
    ZKNAdminVirtualHostTask all(ZKNStringRef("iota show [-vhost <vhost>]"), static_cast<int>(DVZIC0001E), true,
                                ZKN_TASK_VISIBLE, -1, nullptr);
    ZKNAdminVirtualHostTask one(ZKNStringRef("iota update [-vhost <vhost>]"), static_cast<int>(DVZIC0002E), false,
                                ZKN_TASK_VISIBLE, -1, nullptr);
    ZKNAdminVirtualHostTask byWord(ZKNStringRef("iota on <vhost>"), static_cast<int>(DVZIC0004E), false,
                                   ZKN_TASK_VISIBLE, 2, nullptr);
    // Without handlers the task on all hosts succeeds with nothing to say.
    const Answer empty = perform("iota show");
    EXPECT_EQ(empty.errcode, 0u);
    EXPECT_TRUE(empty.results.empty());

    const ZKNString a("a", 1), b("b", 1), c("c", 1), gone("gone", 4);
    ASSERT_EQ(all.addHandler(a, new Handler("show-a")), 0u);
    ASSERT_EQ(all.addHandler(b, new Handler("show-b")), 0u);
    ASSERT_EQ(all.addHandler(gone, new Handler("show-gone")), 0u);  // no such host: skipped
    ASSERT_EQ(one.addHandler(a, new Handler("update-a")), 0u);
    auto* failing = new Handler("on-b", DVZIC0054E);
    ASSERT_EQ(byWord.addHandler(b, failing), 0u);

    const Answer every = perform("iota show");
    EXPECT_EQ(every.errcode, 0u);
    std::vector<std::string> calls = g_calls;
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"show-a", "show-b"}));
    EXPECT_EQ(perform("iota show -vhost b").results, std::vector<std::string>{"did show-b"});
    EXPECT_EQ(perform("iota up -v a").results, std::vector<std::string>{"did update-a"});

    const struct {
        const char* command;
        unsigned long errcode;
    } refused[] = {
        {"iota update", DVZIC1004E},         // must name a host
        {"iota update -vhost nowhere", DVZIC1000I},
        {"iota update -vhost b", DVZIC1003E},  // the module is not active on b
        {"iota update -vhost A", DVZIC1000I},  // names compare exactly
        {"iota on a", DVZIC1003E},
        {"iota on b", DVZIC0054E},             // the handler's failure
    };
    for (const auto& r : refused) EXPECT_EQ(perform(r.command).errcode, r.errcode) << r.command;

    // Removing: another handler under the name changes nothing, the right
    // one goes (and is destroyed by the task).
    Handler stranger("stranger");
    EXPECT_EQ(byWord.removeHandler(b, &stranger), 0u);
    EXPECT_EQ(perform("iota on b").errcode, DVZIC0054E);
    EXPECT_EQ(byWord.removeHandler(b, failing), 0u);
    EXPECT_EQ(perform("iota on b").errcode, DVZIC1003E);
}

}  // namespace
