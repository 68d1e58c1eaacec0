// "terminate session" under each setting of "use-uri-encoded-session-id":
// percent-decoded first (the default, which is logged as such, and "yes"),
// or taken as written ("false"), where an escape is part of the identifier
// and so names no session.
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace {

// One value of the setting and the behaviour expected from it.
struct Setting {
    const char* name;
    const char* line;  // the key's line in [kvweb-plugins], or none
    // Whether "%41" in a command is turned into "A" before the session is looked up.
    bool decoded;
};

// Found by GoogleTest through the argument's namespace. Without it a failure would show the struct
// as raw bytes, pointers included.
void PrintTo(const Setting& s, std::ostream* out) { *out << s.name; }

class TerminateSession : public zkntest::VHostTest, public ::testing::WithParamInterface<Setting> {
protected:
    // The configuration under test is built from the parameter, and the host list is filled before
    // the task manager that is given a pointer to it.
    void SetUp() override {
        VHostTest::SetUp();
        ZKNTraceRegistry::initialize();
        locks_.initialize(32);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "branch"}, {"acl", "set", "branch", "group", "yt-admin", "Ts"},
                 {"acl", "attach", "/KVSarnik/a", "branch"}})
            ASSERT_EQ(policyctl(args), 0) << args[1];
        start();
        // The setting's line goes in before "[a]"; after that heading it would belong to the
        // host's stanza instead.
        load(std::string("[kvweb-plugins]\nvirtual-host = a\n") + GetParam().line +
             "[a]\nid = a\nbranch = a\n[http-method-perms]\n<default> = r\n");
        ASSERT_EQ(list_.initialize(&mgr), 0u);
        ASSERT_EQ(ZKNAdminTaskManager::init(&list_, &mgr), 0u);
        admin_ = credsOf("sec_warden");
    }
    // Sessions go first, while the locks and the clock they were given still exist, and the
    // manager goes before the host list.
    void TearDown() override {
        for (ZKNSession* s : sessions_) destroy(s);
        azn_creds_h_t handle = static_cast<azn_creds_h_t>(admin_);
        // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT; the handle is then
        // still 0 and there is nothing to delete.
        if (handle != 0) azn_creds_delete(&handle);
        ZKNAdminTaskManager::shutdown();
        list_.clear();
        VHostTest::TearDown();
    }
    // The returned handle is the caller's: admin_ is deleted in TearDown, the others are handed to
    // sessions.
    long credsOf(const char* user) {
        azn_authdefault2_t record{};
        record.user = const_cast<char*>(user);
        azn_buffer_desc buffer{sizeof record, &record};
        azn_creds_h_t creds = 0;
        EXPECT_EQ(azn_creds_create(&creds), 0u);
        EXPECT_EQ(azn_id_get_creds2(nullptr, nullptr, &buffer, creds), 0u) << user;
        return static_cast<long>(creds);
    }
    /* A session of sec_warden on the host, in the table; its identifier,
     * one without "_" (which would mark a server's name before it). */
    std::string logIn(ZKNSession** out) {
        // Retries until an identifier has no "_", at most 50 times. Rejected sessions stay logged
        // in until TearDown, and *out is always the latest one, so it matches the identifier
        // returned.
        for (int i = 0; i < 50; ++i) {
            const std::string id = newSession(out);
            if (id.find('_') == std::string::npos) return id;
        }
        return "";
    }
    std::string newSession(ZKNSession** out) {
        auto* s = new (nullptr) ZKNSession(&locks_, &clock_, 0, nullptr, nullptr);
        // Recorded before the lock is tried, so that TearDown destroys the session even if the
        // set-up below stops early.
        sessions_.push_back(s);
        *out = s;
        // An empty text holds no "_", so logIn() returns it at once and the test sees the failure.
        if (s->lock(true) != 0) return "";
        s->setCredential(credsOf("sec_warden"), false, true);
        s->createSessionID();
        ZKNStringRef id;
        s->getSessionID(&id);
        // Copied while the lock is held, because the reference may point into the session.
        const std::string text = zkntest::text(id);
        s->unlock();
        return text;
    }
    static void destroy(ZKNSession* s) {
        if (s->lock(true) != 0) return;
        ZKNSessionRef ref;
        ref.setSession(s);
        ref.destroySession();
    }
    unsigned long errcodeOf(const std::string& command) {
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&out);
        zkn_admin_perform_task(static_cast<azn_creds_h_t>(admin_), "C", command.c_str(), 0, out);
        // Starts as a value no case expects, so an answer without a code cannot pass for success,
        // which is 0.
        unsigned long errcode = ~0ul;
        azn_attrlist_get_entry_ulong_value(out, "kx-admin-errcode", 0, &errcode);
        azn_attrlist_delete(&out);
        return errcode;
    }

    ZKNLWLockMgr locks_;
    ZKNTime clock_{1};
    ZKNVirtualHostList list_;
    std::vector<ZKNSession*> sessions_;
    long admin_ = 0;
};

TEST_P(TerminateSession, TheIdentifierIsDecodedOrTakenAsWritten) {
    const bool decoded = GetParam().decoded;
    ZKNSession* first = nullptr;
    const std::string id = logIn(&first);
    ASSERT_FALSE(id.empty());
    // Its first character written as an escape.
    char escape[4];
    // Three characters and the terminator fill the array: "A" becomes "%41". The cast keeps a
    // negative char from being widened to eight hex digits.
    snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(id[0]));
    const std::string escaped = escape + id.substr(1);

    // "%zz" is not a valid escape. When decoding, that is an error of its own; taken as written,
    // the text is just an identifier that no session has.
    EXPECT_EQ(errcodeOf("terminate session abc%zz"), decoded ? DVZIC0998E : DVZIC0384E);
    EXPECT_EQ(errcodeOf("terminate session " + escaped), decoded ? 0ul : DVZIC0384E);
    // The object outlives its end in the table, so it can still be asked. Taken as written, the
    // escaped identifier must leave the session running.
    EXPECT_EQ(first->terminated(), decoded);
    // A second login, because the first session is already ended where escapes are decoded. An
    // identifier without escapes must work under each setting.
    ZKNSession* second = nullptr;
    const std::string other = logIn(&second);
    EXPECT_EQ(errcodeOf("terminate session " + other), 0ul);
    EXPECT_TRUE(second->terminated());

    size_t defaulted = 0;
    // Each matching warning adds 1. Three commands have run by now, so the expected 1 also shows
    // that the default is not logged again for each command.
    for (const std::string& t : texts(DVZIC0221W)) defaulted += t.find("use-uri-encoded-session-id") != std::string::npos;
    EXPECT_EQ(defaulted, std::string(GetParam().line).empty() ? 1u : 0u);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Settings, TerminateSession,
                         ::testing::Values(Setting{"absent", "", true},
                                           Setting{"yes", "use-uri-encoded-session-id = yes\n", true},
                                           Setting{"false", "use-uri-encoded-session-id = false\n", false}),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

}  // namespace
