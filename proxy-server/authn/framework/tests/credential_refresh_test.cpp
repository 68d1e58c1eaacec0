// Refreshing the credentials of a user's running sessions over a real policy
// store and a real local session cache that tracks session owners.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "authn/authn_cache.h"
#include "authn/authn_refresh.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXLocalCache.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCacheConfig.h"
#include "zfc/ZArrayList.h"
#include "kvtest/authn_store.h"
#include "server/config/kx_config.h"
#include "password_login.h"
#include "settings_guard.h"
#include "wwa_msgs.h"

namespace {


// A configuration stanza owned by the test.
class Stanza {
  public:
    Stanza(kvlist_s_t* target, std::vector<std::pair<std::string, std::string>> entries)
        : target_(target), saved_(*target), texts_(std::move(entries)) {
        rows_.resize(texts_.size() + 1);
        for (size_t i = 0; i < texts_.size(); ++i) {
            rows_[i].name = texts_[i].first.data();
            rows_[i].value = texts_[i].second.data();
            rows_[i].nameLength = static_cast<uint32_t>(texts_[i].first.size());
            rows_[i].valueLength = static_cast<uint32_t>(texts_[i].second.size());
        }
        target_->count = static_cast<uint32_t>(texts_.size());
        target_->entries = rows_.data();
        target_->next = rows_.data() + texts_.size();
    }
    ~Stanza() { *target_ = saved_; }
    Stanza(const Stanza&) = delete;
    Stanza& operator=(const Stanza&) = delete;

  private:
    kvlist_s_t* target_;
    kvlist_s_t saved_;
    std::vector<std::pair<std::string, std::string>> texts_;
    std::vector<kvlist_entry_s_t> rows_;
};

// Every string value of the attribute, joined with ",".
std::string values(azn_creds_h_t creds, const char* name) {
    azn_attrlist_h_t list = 0;
    if (azn_creds_get_attrlist_for_subject(creds, 0, &list) != 0) return "<error>";
    unsigned int count = 0;
    azn_attrlist_name_get_num(list, name, &count);
    std::string out = count == 0 ? "<none>" : "";
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t v = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, i, &v) != 0) continue;
        out += std::string(i != 0 ? "," : "") + v;
        azn_release_string(&v);
    }
    azn_attrlist_delete(&list);
    return out;
}

// The local cache with one key put second into every session listing: a
// session that ended between the listing and the look-up.
class ListsAGhost : public KXCache {
  public:
    ListsAGhost(KXLocalCache* inner, KXCacheKey* ghost) : inner_(inner), ghost_(ghost) {}
    void addEntry(KXCacheKey* k, KXCacheEntry* e, long l, unsigned long* s) override { inner_->addEntry(k, e, l, s); }
    void findEntry(KXCacheKey* k, ExtendTimer x, KXCacheEntry** e, unsigned long* s) override {
        inner_->findEntry(k, x, e, s);
    }
    void maintainSessionPolicy(KXCacheEntry** e, unsigned long* s) override { inner_->maintainSessionPolicy(e, s); }
    void removeEntry(KXCacheEntry* e, unsigned long* s) override { inner_->removeEntry(e, s); }
    void removeEntriesByKey(ZArrayList_7_0_0* k, unsigned long* s) override { inner_->removeEntriesByKey(k, s); }
    void pushEntry(KXCacheEntry* e, KXCacheEntry* p, unsigned long* s) override { inner_->pushEntry(e, p, s); }
    void popEntry(KXCacheEntry* e, KXCacheEntry** o, unsigned long* s) override { inner_->popEntry(e, o, s); }
    void renameEntry(KXCacheEntry* e, KXCacheKey* k, unsigned long* s) override { inner_->renameEntry(e, k, s); }
    void reactivateEntry(KXCacheEntry* e, unsigned long* s) override { inner_->reactivateEntry(e, s); }
    void setEntryInactivityTimeout(KXCacheEntry* e, unsigned long* s) override {
        inner_->setEntryInactivityTimeout(e, s);
    }
    void unlockEntry(KXCacheEntry* e, KXCacheKey** k, unsigned long* s) override { inner_->unlockEntry(e, k, s); }
    void getSessionList(const char* owner, ZArrayList_7_0_0* out, unsigned long* s) override {
        inner_->getSessionList(owner, out, s);
        if (*s == 0) out->insertAt(1, ghost_->clone());
    }
    void flushLocalCache(unsigned long* s) override { inner_->flushLocalCache(s); }
    KXCacheKey* getNewKey(const char* r, unsigned long* s) override { return inner_->getNewKey(r, s); }
    void registerAuthFailure(const char* r, const char* u, const char* why, unsigned long* s) override {
        inner_->registerAuthFailure(r, u, why, s);
    }

  private:
    KXLocalCache* inner_;
    KXCacheKey* ghost_;
};

class CredentialRefresh : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("dana", "dana-pw-1");
        ASSERT_EQ(policyctl({"group", "add", "staff"}), 0);
        ASSERT_EQ(policyctl({"group", "member", "staff", "dana"}), 0);
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        unsigned long st = 0;
        KXLocalCache::setup(&st);
        KXCacheEntry::setup(&st);
        KXCredsCacheEntry::setup(&st);
    }
    void TearDown() override {
        authn_refresh_shutdown();
        authn_cache_use(nullptr, false);
        cache_.reset();
        AuthnStore::TearDown();
    }

    void useCache(bool trackOwners) {
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        config.trackOwners = trackOwners ? 1 : 0;
        static const char* names[] = {"unauth", "auth", nullptr};
        config.cacheNames = names;
        unsigned long st = 0;
        cache_.reset(KXLocalCache::makeLocalCache(&config, &st));
        ASSERT_EQ(st, 0u);
        authn_cache_use(cache_.get(), false);
    }

    // dana's login with a session attribute of its own.
    azn_creds_h_t danaLogin() {
        azn_creds_h_t creds = authn_test::password_login("dana", "dana-pw-1");
        azn_attrlist_h_t list = 0;
        azn_attrlist_create(&list);
        azn_attrlist_add_entry(list, "tagvalue_team", "blue");
        azn_attrlist_add_entry(list, "session_note", "old");
        azn_creds_h_t out = 0;
        EXPECT_EQ(azn_creds_modify(creds, nullptr, list, &out), 0u);
        azn_attrlist_delete(&list);
        azn_creds_delete(&creds);
        return out;
    }

    // A session of dana's recorded under its owner; its key.
    std::unique_ptr<KXCacheKey> addSession() {
        unsigned long st = 0;
        std::unique_ptr<KXCacheKey> key(cache_->getNewKey("default", &st));
        key->initKey(2, nullptr, 0, &st);
        key->setCacheIndex(1);
        auto* entry = new KXCredsCacheEntry();
        entry->setCredsNoCopy(danaLogin());
        cache_->addEntry(key.get(), entry, 0, &st);
        EXPECT_EQ(st, 0u);
        KXCredsCacheEntry* held = entry;
        cache_entry_check_policy(&held, &st);
        EXPECT_EQ(st, 0u);
        cache_->unlockEntry(held, nullptr, &st);
        return key;
    }

    std::string sessionAttribute(KXCacheKey* key, const char* name, unsigned* refreshFailover = nullptr) {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &st);
        if (entry == nullptr) return "<no session>";
        const std::string value = values(entry->getCredsNoCopy(), name);
        if (refreshFailover != nullptr) *refreshFailover = entry->getRefreshFailover();
        cache_entry_release(entry, nullptr, &st);
        return value;
    }

    bool logged(unsigned long code) {
        for (unsigned long c : capture_->codes()) {
            if (c == code) return true;
        }
        return false;
    }

    authn_test::SettingsGuard settings_;
    std::unique_ptr<KXLocalCache> cache_;
};

TEST_F(CredentialRefresh, EverySessionOfTheUserIsRebuiltAndAVanishedOneIsReported) {
    useCache(true);
    Stanza rules(&kxcfg.credential_refresh_attributes_stanza, {{"tagvalue_*", "preserve"}});
    authn_refresh_init();
    std::vector<std::unique_ptr<KXCacheKey>> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(addSession());
    // The middle session ends; the listing still names it.
    unsigned long st = 0;
    KXCredsCacheEntry* gone = cache_entry_lookup(keys[1].get(), KXCache::EXTEND_NONE, &st);
    ASSERT_NE(gone, nullptr);
    cache_entry_delete(gone, 0, nullptr, &st);
    ListsAGhost ghostly(cache_.get(), keys[1].get());
    authn_cache_use(&ghostly, false);
    // A group given after the logins shows in every refreshed credential.
    ASSERT_EQ(policyctl({"group", "add", "late"}), 0);
    ASSERT_EQ(policyctl({"group", "member", "late", "dana"}), 0);
    reload();

    unsigned long status = 1;
    authn_refresh_user("Dana", &status);
    EXPECT_EQ(status, QNFWA2041E);
    EXPECT_TRUE(logged(QNFWA2041E));
    for (size_t i : {0u, 2u}) {
        unsigned refresh = 0;
        EXPECT_EQ(sessionAttribute(keys[i].get(), "tagvalue_team", &refresh), "blue") << i;
        EXPECT_EQ(refresh, 1u) << i;
        EXPECT_EQ(sessionAttribute(keys[i].get(), "session_note"), "<none>") << i;
        EXPECT_NE(sessionAttribute(keys[i].get(), azn_cred_groups).find("late"), std::string::npos) << i;
    }
    authn_cache_use(cache_.get(), false);
}

TEST_F(CredentialRefresh, UserAndConfigurationFailures) {
    // No owner tracking.
    useCache(false);
    authn_refresh_init();
    unsigned long status = 0;
    authn_refresh_user("dana", &status);
    EXPECT_EQ(status, QNFWA2040E);
    authn_refresh_user("", &status);
    EXPECT_EQ(status, QNFWA2038E);
    authn_refresh_user(nullptr, &status);
    EXPECT_EQ(status, QNFWA2038E);

    // Tracking, but nobody logged in.
    useCache(true);
    authn_refresh_user("dana", &status);
    EXPECT_EQ(status, QNFWA2042W);
}

TEST_F(CredentialRefresh, AnInvalidDispositionStopsStartUp) {
    Stanza rules(&kxcfg.credential_refresh_attributes_stanza, {{"tagvalue_*", "keep"}});
    EXPECT_EXIT(authn_refresh_init(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
