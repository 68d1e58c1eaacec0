// A protected host whose module manager cannot start its session time-out
// thread: the host's start fails with the manager's status and the host is
// left out, the hosts that need no such thread still come up, and a reload
// once threads can be made again brings it back.
#include <errno.h>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "road_world.h"
#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn_log_capture.h"
#include "zkn_module_mgr.h"

namespace {

TEST(ProtectedHostStart, TimeoutThreadThatCannotStartLeavesTheHostOut) {
    zkntest::RoadWorld world;
    auto& log = zkntest::LogCapture::get();
    struct Reset {
        ~Reset() { ZKNModuleMgr::testHooks() = ZKNModuleMgr::TestHooks(); }
    } reset;
    ZKNModuleMgr::testHooks().threadCreateError = [] { return EAGAIN; };
    ZKNVirtualHostList list;
    list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
    EXPECT_EQ(list.initialize(&world.configMgr), 0x35f02140u);
    EXPECT_TRUE(log.has(DVZIC0321E));
    ZKNVirtualHost* host = nullptr;
    EXPECT_NE(list.findByName(ZKNStringRef("www"), &host), 0u) << "the protected host is left out";
    EXPECT_EQ(list.findByName(ZKNStringRef("plain"), &host), 0u) << "an unprotected host runs no such thread";

    ZKNModuleMgr::testHooks().threadCreateError = nullptr;
    EXPECT_EQ(list.reload(&world.configMgr, nullptr), 0u);
    EXPECT_EQ(list.findByName(ZKNStringRef("www"), &host), 0u);
}

}  // namespace
