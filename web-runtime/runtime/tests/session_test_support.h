// What the session cache tests share: a cache entry whose timers and flags
// are plain fields (the credential entry of the session layer implements
// them for real) with a settable owner and session policy, its factory, a
// data registry set up once, and a clock the tests move by hand.
#ifndef DVWEB_TESTS_SESSION_TEST_SUPPORT_H
#define DVWEB_TESTS_SESSION_TEST_SUPPORT_H

#include <atomic>
#include <ctime>
#include <functional>
#include <string>

#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXCacheEntry.h"
#include "dvweb/session/KXCacheEntryFactory.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/ses_cache.h"
#include "kvtest/msg_capture.h"

namespace sestest {

// The registry every test entry is built for: the entry's own two flags
// are registered before the first entry exists.
inline KXSessionDataRegistry& registry() {
    static KXSessionDataRegistry* r = [] {
        auto* made = new KXSessionDataRegistry();
        KXCacheEntry::setupData(made);
        return made;
    }();
    return *r;
}

class TestCacheEntry : public KXCacheEntry {
  public:
    explicit TestCacheEntry(KXSessionDataRegistry* reg = &registry()) : KXCacheEntry(reg) {}
    ~TestCacheEntry() override {
        if (onDestroy) onDestroy(this);
    }

    long getLifetimeTimeout(bool* isExplicit) override {
        if (isExplicit != nullptr) *isExplicit = lifetimeExplicit;
        return lifetime;
    }
    int getInactivityTimeout(bool* isExplicit) override {
        if (isExplicit != nullptr) *isExplicit = inactivityExplicit;
        return inactivity;
    }
    void setCreateTime(long t) override { createTime = t; }
    long getCreateTime() override { return createTime; }
    unsigned getIsInactive() override { return inactive; }
    void setIsInactive(unsigned v) override { inactive = v; }
    void setLifetimeTimeout(long expiry, bool isExplicit) override {
        lifetime = expiry;
        lifetimeExplicit = isExplicit;
    }
    void setInactivityTimeout(int seconds, bool isExplicit) override {
        inactivity = seconds;
        inactivityExplicit = isExplicit;
    }
    unsigned canReplicate() override { return 1; }
    void setUserAttribute(const ZUTF8String_7_0_0& name, const ZUTF8String_7_0_0& value,
                          bool) override {
        lastAttribute = std::string(name.view()) + "=" + std::string(value.view());
    }
    void getSessOwner(ZUTF8String_7_0_0* out) override {
        if (owner.empty()) {
            KXCacheEntry::getSessOwner(out);
        } else {
            *out = owner.c_str();
        }
    }
    int getMaxSessionPolicy() override {
        return hasPolicy ? policy : KXCacheEntry::getMaxSessionPolicy();
    }
    unsigned getAutoDisplaceSessions() override {
        return hasPolicy ? autoDisplace : KXCacheEntry::getAutoDisplaceSessions();
    }

    long lifetime = 0;
    bool lifetimeExplicit = false;
    int inactivity = 0;
    bool inactivityExplicit = false;
    long createTime = 0;
    unsigned inactive = 0;
    std::string lastAttribute;
    std::string owner;
    bool hasPolicy = false;
    int policy = 0;
    unsigned autoDisplace = 1;
    std::function<void(TestCacheEntry*)> onDestroy;
};

class TestCacheEntryFactory : public KXCacheEntryFactory {
  public:
    KXCacheEntry* getNewEntry(unsigned long* status) override {
        *status = 0;
        return new TestCacheEntry();
    }
};

// The clock of the session caches, moved by the tests. Installed for the
// life of the object; the system clock comes back afterwards.
class FakeClock {
  public:
    explicit FakeClock(long start = 1'700'000'000) {
        now_.store(start);
        ses_cache_set_clock(&FakeClock::read);
    }
    ~FakeClock() { ses_cache_set_clock(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    long now() const { return now_.load(); }
    void advance(long seconds) { now_.fetch_add(seconds); }
    void set(long t) { now_.store(t); }

  private:
    static time_t read() { return static_cast<time_t>(now_.load()); }
    static inline std::atomic<long> now_{0};
};

// Messages set up, the session trace components made.
inline void setUpSessions() {
    kvtest::MessageCapture::get();
    unsigned long status = 0;
    KXCache::setup(&status);
    KXCacheEntry::setup(&status);
    registry();
}

}  // namespace sestest

#endif
