// The plug-in core on its real link to the scripted test daemon over real
// IPC objects: configuration fetched at start, web requests answered as the
// script says, and a dead daemon turned into the default 503 response.
#include <sys/wait.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "../../plugin/core/tests/fake_daemon.h"
#include "../../msg/tests/core_views.h"
#include "pic_msgs.h"
#include "support/fake_request_model.h"
#include "support/ipc_fixture.h"
#include "zkn/core/zkn_core.h"
#include "zkn/core/zkn_proxyif_daemon_link.h"
#include "zkn/msg/zkn_proxyif_message.h"

namespace {

using zkntest::FakeTransaction;

class CoreOverIPC : public zkntest::IPCFixture {
protected:
    void SetUp() override {
        cleanupInterval = 1;
        maxLifetime = 2;
        IPCFixture::SetUp();
    }
    static bool hasOp(const FakeTransaction& t, const std::string& op) {
        for (const auto& o : t.journal.ops)
            if (o == op) return true;
        return false;
    }
    RecordingLog log;
    FakeLocalConfig local;  // no hosts of its own: every host comes from the daemon
};

TEST_F(CoreOverIPC, ConfigurationAndWebRequestsComeFromTheDaemon) {
    ASSERT_TRUE(startDaemon("code 3\necho-token\n"
                            "post-uri vh1:/form 10\nvhost-flags vh1 3\nurc 0 0\n"
                            "vhost vh1 /b1 8 r POST rw\n"));
    ZKNProxyIFDaemonLink link(conf);
    ZKNCore core("Apache20ModSSL", &link, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    EXPECT_EQ(counts()[zkn_msg_config_req], 4) << "post URIs, flags, hosts and cache settings";
    auto hosts = coreview::hosts(core.virtualHosts());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(coreview::text(hosts[0]->getBranch()), "/b1");
    EXPECT_TRUE(coreview::grants(hosts[0]->getPermMap()->getPerms(ZKNStringRef("POST")), "rw"));

    FakeTransaction t;
    t.request.uri = "/app/page";
    ASSERT_EQ(core.handleReq(&t), 0u);
    EXPECT_EQ(t.getResult(), zkn_send_rsp_to_client);
    EXPECT_EQ(t.request.headers["X-Token"], "/app/page") << "the script's command reached the request";
    EXPECT_EQ(counts()[zkn_msg_web_req], 1);
    core.shutdown();
}

TEST_F(CoreOverIPC, DeadDaemonGivesTheDefault503) {
    ASSERT_TRUE(startDaemon("code 1\nvhost vh1 /b1 8 r\nurc 0 0\n"));
    ZKNProxyIFDaemonLink link(conf);
    ZKNCore core("Apache20ModSSL", &link, &local);
    ASSERT_EQ(core.initialize("default", &log), 0u);
    FakeTransaction live;
    ASSERT_EQ(core.handleReq(&live), 0u);
    EXPECT_EQ(live.getResult(), zkn_continue);

    stopDaemon(SIGKILL);
    // The wait is bounded by the daemon's own limits (here a few seconds);
    // the generous guard only keeps a hang from blocking the run.
    FakeTransaction dead;
    auto done = std::async(std::launch::async, [&] { return core.handleReq(&dead); });
    ASSERT_EQ(done.wait_for(std::chrono::minutes(3)), std::future_status::ready) << "the request hangs";
    EXPECT_EQ(done.get(), 0u);
    EXPECT_EQ(dead.getResult(), zkn_send_default_rsp_to_client);
    EXPECT_TRUE(hasOp(dead, "rsp.setCode 503"));
    core.shutdown();
}

TEST_F(CoreOverIPC, NoDaemonObjectsFailInitialize) {
    ZKNProxyIFDaemonLink link(conf);
    ZKNCore core("Apache20ModSSL", &link, &local);
    EXPECT_EQ(core.initialize("default", &log), DVZIC0523E);
    EXPECT_FALSE(core.isInitialized());
}

}  // namespace
