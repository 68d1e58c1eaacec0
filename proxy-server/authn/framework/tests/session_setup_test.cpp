// Start and stop of the session layer: the local cache from the [session]
// keys, the temporary cache only with a lifetime of at least 1, the
// instance label of a shared domain cookie, a distributed cache refused at
// start, and everything gone after auth_shutdown.
#include <gtest/gtest.h>

#include <string>

#include "authn/auth_init.h"
#include "authn/authn_cache.h"
#include "authn/instance_key.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "dvweb/session/KXTempSessionCache.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "webcore/dvwnbr.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

namespace {

class SessionSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        kvtest::MessageCapture::get();
        kx_config_reset();
        kxcfg.session_timeout = 3600;
        kxcfg.session_inactive_timeout = 600;
        kxcfg.session_max_entries = 100;
        kxcfg.session_standard_junction_replica_set = strdup("default");
        kxcfg.vortane_config_instance_name = strdup("default-vortaned-host1");
    }
    void TearDown() override {
        auth_shutdown();
        KXLocalCacheKey::instanceKey_ = "";
        KXLocalCacheKey::isIncrementingKey_ = 0;
        kx_config_reset();
    }
    static bool tempCacheRuns() {
        ZUTF8String_7_0_0 key;
        return authn_temp_session_cache().setCacheEntry("v", &key) == 0;
    }
};

TEST_F(SessionSetup, LocalCacheFromTheSessionKeysAndShutDownAfterwards) {
    struct Case {
        const char* name;
        int tempLifetime, incrementer, shared;
        bool tempCache;
    };
    const Case cases[] = {
        {"plain", 0, 0, 0, false},
        {"temporary sessions", 1, 0, 0, true},
        {"negative lifetime", -5, 0, 0, false},
        {"incrementing keys and a shared cookie", 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxcfg.session_temp_session_max_lifetime = c.tempLifetime;
        kxcfg.session_session_id_add_incrementer = c.incrementer;
        kxcfg.session_shared_domain_cookie = c.shared;
        unsigned long st = 1;
        EXPECT_EQ(auth_init(&st), 0u);
        EXPECT_NE(dynamic_cast<KXLocalCache*>(authn_cache_get()), nullptr);
        EXPECT_FALSE(authn_cache_is_remote());
        EXPECT_EQ(tempCacheRuns(), c.tempCache);
        EXPECT_EQ(KXLocalCacheKey::isIncrementingKey_, c.incrementer);
        std::string label;
        ASSERT_EQ(make_instance_key("default-vortaned-host1", nullptr, &label), 0u);
        EXPECT_EQ(std::string(KXLocalCacheKey::instanceKey_.view()), c.shared ? label : "");

        unsigned long keyStatus = 1;
        KXCacheKey* key = authn_cache_get_key("default", &keyStatus);
        EXPECT_EQ(keyStatus, 0u);
        free_session_id(&key);

        auth_shutdown();
        EXPECT_EQ(authn_cache_get(), nullptr);
        EXPECT_FALSE(tempCacheRuns());
        EXPECT_EQ(authn_cache_get_key("default", &keyStatus), nullptr);
        EXPECT_EQ(keyStatus, QNFNS1201E);
    }
}

TEST_F(SessionSetup, InstanceLabelsDependOnNameAndKeyOnly) {
    DVWNBRGetContext();
    std::string a1, a2, b, otherKey;
    ASSERT_EQ(make_instance_key("instance-a", nullptr, &a1), 0u);
    ASSERT_EQ(make_instance_key("instance-a", nullptr, &a2), 0u);
    ASSERT_EQ(make_instance_key("instance-b", nullptr, &b), 0u);
    ASSERT_EQ(make_instance_key("instance-a", "another-label-key-of-30-chars!", &otherKey), 0u);
    EXPECT_EQ(a1, a2);  // the same on every server and after a restart
    EXPECT_NE(a1, b);
    EXPECT_NE(a1, otherKey);
    EXPECT_EQ(a1.back(), ':');
    // "instance-a" and its NUL fill two 8-byte blocks: 16 bytes, 24 base64 characters.
    EXPECT_EQ(a1.size(), 25u);
    EXPECT_EQ(std::string(kDefaultInstanceLabelKey).size(), 30u);
}

void start_with_distributed_sessions() {
    kvtest::MessageCapture::get();
    unsigned long status = 0;
    kv_svc_routing("FATAL:STDERR:", &status);
    kv_svc_routing("ERROR:STDERR:", &status);
    kxcfg.session_vuruz_enabled = 1;
    authn_cache_init();
}

// Without a session client configuration no replica set can be joined:
// the start ends, naming the set that could not be joined.
TEST_F(SessionSetup, DistributedSessionsWithoutAJoinableReplicaSetEndTheStart) {
    EXPECT_EXIT(start_with_distributed_sessions(), ::testing::ExitedWithCode(1),
                "QNFNS1058E   Unable to join the replica set 'default'.*QNFNS1050E.*QNFWA0305E.*"
                "KXRemoteCache::makeRemoteCache.*authn_cache_init_remote");
}

}  // namespace
