// The statistics the request road feeds, as the statistics service reads
// them: the daemon's manager over the real virtual-host list, the counter it
// installs, and real marshalled questions decided against a policy store.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "kv/kv_stats.h"
#include "road_rig.h"
#include "road_world.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "zkn/rh/zkn_proxy_request_handler.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_road_counter.h"

namespace {

std::string report(const char* name) {
    char* text = kv_stats_get_by_name(name);
    std::string result = text != nullptr ? text : "<not registered>";
    free(text);
    return result;
}

// Switched on by "stats": the first protected host's component times its
// requests and the authorization component counts the decisions; the
// second protected host's component stays off, and the unprotected host's
// requests are not decided.
TEST(RoadStatistics, HostRequestsAndDecisionsAreCounted) {
    zkntest::RoadWorld world("", "[aznapi-configuration]\nstats = kvsarnik.vhosts.0\nstats = kvsarnik.authz\n");
    ZKNVirtualHostList list;
    list.setRoadFactory(&ZKNProtectedHostRoad::create, nullptr);
    ASSERT_EQ(list.initialize(&world.configMgr), 0u);
    ASSERT_EQ(list.finalize(), 0u);
    ZKNStatsMgr stats;
    ASSERT_EQ(stats.initialize(world.configMgr, &list), 0u);
    ASSERT_EQ(stats.finalize(), 0u);
    ZKNStatsRoadCounter counter;
    ZKNRoadStatistics::install(&counter);
    ZKNProxyRequestHandler handler;
    ASSERT_EQ(handler.initialize(2, &list, nullptr, new ZKNWebReqQuestionFactory()), 0u);

    struct Case {
        const char* vhostId;
        const char* uri;
        int32_t code;
    } cases[] = {
        {"www-id", "/open/a.html", 1},   {"www-id", "/closed.html", 4}, {"www-id", "/closed/b.html", 4},
        {"lower-id", "/open/c.html", 1}, {"plain-id", "/any.html", 2},
    };
    for (const Case& c : cases) {
        zkntest::Ask ask;
        ask.vhostId = c.vhostId;
        ask.uri = c.uri;
        EXPECT_EQ(zkntest::send(handler, ask).code, c.code) << c.vhostId << c.uri;
    }
    ZKNRoadStatistics::install(nullptr);

    const std::string www = report("kvsarnik.vhosts.0");
    EXPECT_EQ(www.rfind("Virtual host                     : www\nRequests                         : 3\n", 0), 0u)
        << www;
    EXPECT_NE(www.find("Maximum request time             : "), std::string::npos) << www;
    EXPECT_EQ(report("kvsarnik.vhosts.1"), "") << "off: it reports nothing";
    EXPECT_EQ(report("kvsarnik.authz"),
              "Authorization decisions permitted: 2\nAuthorization decisions denied   : 2\n");
    EXPECT_EQ(report("kvsarnik.authn"), "");
    EXPECT_EQ(stats.shutdown(), 0u);
}

}  // namespace
