// What the remote session cache's tests share: an entry with a few string
// items of its own (an owner that keys the user's concurrent sessions, a
// colour, a counter, a last-access time), its factory and registry, the
// stand-in session management server with a configuration for the cache,
// and caches made over it (each a replica of the one replica set).
#ifndef DVWEB_TESTS_SESSION_REMOTE_SUPPORT_H
#define DVWEB_TESTS_SESSION_REMOTE_SUPPORT_H

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dvvuruz/VUruz.h"
#include "dvweb/session/KXRemoteCache.h"
#include "dvweb/session/KXRemoteCacheConfig.h"
#include "dvweb/session/KXRemoteCacheKey.h"
#include "dvweb/session/KXStringSessionData.h"
#include "dvwsoap/dvwsoap_timing.h"
#include "session_test_support.h"
#include "vuruz_server.h"

namespace remotetest {

// Builds what a remote cache needs inside a test process: entries whose string items can be
// changed and marked, the registry that gives those items their keys, and a world object that
// starts the server and writes a configuration naming it. A test calls setUpRemote first, then
// makes a RemoteWorld, then asks it for a cache, or for a configuration to adjust before making
// one. Entries and caches share the one registry of the process.
inline constexpr const char* kOwnerClass = "com.bexolin.dv.qx.user-name";
inline constexpr const char* kColorClass = "com.bexolin.dv.test.color";
inline constexpr const char* kCountClass = "com.bexolin.dv.test.count";
inline constexpr const char* kLastAccessClass = "com.bexolin.dv.qx.last-access";

// Built once, on the first call, even if several threads arrive together, and never deleted, so it
// outlasts whatever refers to it. RemoteEntry looks its items up by the same pairs of strings that
// are registered here, so a new item needs a line here as well as in that constructor.
inline KXSessionDataRegistry& remoteRegistry() {
    static KXSessionDataRegistry* r = [] {
        auto* made = new KXSessionDataRegistry();
        KXCacheEntry::setupData(made);
        made->registerData(kOwnerClass, "qlv");
        made->registerData("com.bexolin.dv.qlv.concurrent-session-key-class", "qlv");
        made->registerData("com.bexolin.dv.qlv.concurrent-session-key-instance", "qlv");
        made->registerData(kColorClass, "test");
        made->registerData(kCountClass, "test");
        made->registerData(kLastAccessClass, "qlv");
        return made;
    }();
    return *r;
}

// The strings are declared ahead of the items built over them, so they are constructed first and
// destroyed last. Keep that order when adding an item.
class RemoteEntry : public sestest::TestCacheEntry {
  public:
    RemoteEntry()
        : sestest::TestCacheEntry(&remoteRegistry()),
          ownerItem_(&sessionData_, remoteRegistry().getKeyForData(kOwnerClass, "qlv"), 2, ownerText, true),
          keyClassItem_(&sessionData_,
                        remoteRegistry().getKeyForData("com.bexolin.dv.qlv.concurrent-session-key-class", "qlv"), 2,
                        keyClass_, true),
          keyInstanceItem_(&sessionData_,
                           remoteRegistry().getKeyForData("com.bexolin.dv.qlv.concurrent-session-key-instance", "qlv"),
                           2, keyInstance_, true),
          colorItem_(&sessionData_, remoteRegistry().getKeyForData(kColorClass, "test"), 2, color, true),
          countItem_(&sessionData_, remoteRegistry().getKeyForData(kCountClass, "test"), 2, count, true),
          lastAccessItem_(&sessionData_, remoteRegistry().getKeyForData(kLastAccessClass, "qlv"), 1, lastAccess, true) {
        createTime = static_cast<long>(std::time(nullptr));
        keyClass_ = kOwnerClass;
        keyInstance_ = "qlv";
        // A new entry has no owner, so the three owner items start out held back from serializing.
        // getSessOwner settles this again from ownerText.
        ownerItem_.setSkipSerialize(1);
        keyClassItem_.setSkipSerialize(1);
        keyInstanceItem_.setSkipSerialize(1);
    }

    // Assigning the string does not tell the item about it, so each setter of this kind also marks
    // its item as changed, after the new value is in place.
    void setColor(const char* value) {
        color = value;
        colorItem_.setHasChanged(1);
    }
    void setCount(const char* value) {
        count = value;
        countItem_.setHasChanged(1);
    }
    void setLastAccess(const char* value) {
        lastAccess = value;
        lastAccessItem_.setHasChanged(1);
    }
    // Marks nothing, unlike the setters above: the owner items are marked, and released for
    // serializing, when getSessOwner next runs.
    void setOwner(const char* user) { ownerText = user; }

    // The owner (with the concurrent-session key) travels once there is one.
    void getSessOwner(ZUTF8String_7_0_0* out) override {
        // One value serves all three items, so the owner and its key class and instance travel
        // together or not at all. With "user0" skip is 0 and they are sent; with an empty owner it
        // is 1.
        const unsigned skip = ownerText.isEmpty() ? 1 : 0;
        for (KXSessionData* item : {static_cast<KXSessionData*>(&ownerItem_), static_cast<KXSessionData*>(&keyClassItem_),
                                    static_cast<KXSessionData*>(&keyInstanceItem_)}) {
            item->setHasChanged(1);
            item->setSkipSerialize(skip);
        }
        // A null out is allowed; the items have been brought up to date by then.
        if (out != nullptr) *out = ownerText;
    }

    ZUTF8String_7_0_0 ownerText, color, count, lastAccess;

  private:
    ZUTF8String_7_0_0 keyClass_, keyInstance_;
    KXStringSessionData ownerItem_, keyClassItem_, keyInstanceItem_, colorItem_, countItem_, lastAccessItem_;
};

class RemoteEntryFactory : public KXCacheEntryFactory {
  public:
    // The entry starts without owner, colour, count or last access. Status is written
    // unconditionally, so the pointer must be valid.
    KXCacheEntry* getNewEntry(unsigned long* status) override {
        *status = 0;
        return new RemoteEntry();
    }
};

// The null ends the list, so a further name goes before it.
inline const char* partitionNames[] = {"unauth", "auth", nullptr};

// The stand-in server and the configuration file of the caches.
class RemoteWorld {
  public:
    // The member count shapes both sides: with members = 2 the server gets two members and the
    // file two "server =" lines, one for each url.
    explicit RemoteWorld(size_t members = 1, std::vector<std::string> sets = {"default"}) {
        server = std::make_unique<kvtest::VuruzServer>(DV_VURUZ_SERVICE_NS,
                                                       std::vector<kvtest::VuruzServer::Member>(members), sets);
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/kv_remote_cache.XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "/tmp";
        path_ = dir_ + "/remote.conf";
        std::string text = "[aznapi-configuration]\nazn-server-name = test-server\n"
                           "[vuruz]\nvuruz-sess-id-pool-size = 4\nvuruz-cluster-name = qlv\n"
                           "[vuruz-cluster:qlv]\nresponse-by = 2\nhandle-pool-size = 4\ntimeout = 5\n"
                           "handle-idle-timeout = 300\n";
        for (size_t m = 0; m < members; ++m) text += "server = " + server->url(m) + "\n";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a cache can be made from it.
        std::ofstream(path_) << text;
    }
    ~RemoteWorld() {
        server.reset();
        (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Each call returns a separate configuration with a factory of its own, so a test may alter
    // fields for one cache without touching another. The default set is the one the server starts
    // with.
    KXRemoteCacheConfig config(const char* replica, std::vector<std::string> sets = {"default"}) {
        KXRemoteCacheConfig c;
        c.lifetime = 3600;
        c.inactivityTimeout = 600;
        c.maxEntries = 1000;
        c.replicaName = replica;
        c.replicaSets = std::move(sets);
        c.configFile = path_.c_str();
        c.factory = new RemoteEntryFactory();
        c.registry = &remoteRegistry();
        c.partitionNames = partitionNames;
        return c;
    }

    // A failure is recorded but does not stop the test, so the result may be null.
    std::unique_ptr<KXRemoteCache> cache(const char* replica) {
        KXRemoteCacheConfig c = config(replica);
        unsigned long status = 0;
        std::unique_ptr<KXRemoteCache> made(KXRemoteCache::makeRemoteCache(&c, &status));
        EXPECT_EQ(status, 0u);
        return made;
    }

    std::unique_ptr<kvtest::VuruzServer> server;

  private:
    std::string dir_, path_;
};

// Call before making entries or caches. Touching the registry last builds it here, ahead of the
// threads a test starts.
inline void setUpRemote() {
    sestest::setUpSessions();
    unsigned long status = 0;
    KXRemoteCache::setup(&status);
    EXPECT_EQ(status, 0u);
    KXRemoteCacheKey::setSoleKeyType(2);
    remoteRegistry();
}

// The condition is called repeatedly, so it must bear that. The steady clock keeps the limit
// unaffected by changes to the system time.
template <typename Condition>
bool eventually(Condition condition, int milliseconds = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the limit: with 25 ms the checks fall at about 0, 10 and 20, and this
    // one at about 30 catches a change made during the final sleep. It also means a limit of 0
    // still checks once.
    return condition();
}

}  // namespace remotetest

#endif
