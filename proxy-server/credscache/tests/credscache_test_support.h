// Shared by the session-entry tests: a policy store and the authorization
// runtime over it (from the user-information tests), the entry's registry
// set up once, type names, and the configuration put back after each test.
#ifndef CREDSCACHE_TEST_SUPPORT_H
#define CREDSCACHE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../userinfo/tests/userinfo_test_support.h"
#include "authn/authn_type.h"
#include "credscache/KXCookieJar.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "http/http_request.h"
#include "kvtest/msg_capture.h"

namespace credscache_test {

constexpr unsigned kForms = 0x10;
constexpr unsigned kBasic = 0x20;

inline void setUpClasses() {
    kvtest::MessageCapture::get();
    unsigned long status = 0;
    KXCacheEntry::setup(&status);
    KXCredsCacheEntry::setup(&status);
    ASSERT_EQ(status, 0u);
    KXCookieJar::setup();
}

// A credential's string attribute, "<none>" when it has none.
inline std::string attribute(azn_creds_h_t creds, const char* name) {
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, name, &value) != 0 || value == nullptr)
        return "<none>";
    std::string out = value;
    azn_release_string(&value);
    return out;
}

// One element of a stored entry, as texts.
struct Row {
    std::string name;
    std::string instance;
    int policy;
    bool hasValue;
    std::string value;
};

inline std::vector<Row> rowsOf(const KXSerializedCacheEntry& stored) {
    std::vector<Row> out;
    const dv_vuruz_data_t* data = stored.getAllData();
    for (int i = 0; i < data->count; ++i) {
        const dv_vuruz_data_item_t& item = data->items[i];
        out.push_back({item.class_name != nullptr ? item.class_name : "",
                       item.instance_name != nullptr ? item.instance_name : "", item.change_policy,
                       item.value != nullptr, item.value != nullptr ? item.value : ""});
    }
    return out;
}

// The name without the common prefix.
inline std::string shortName(const std::string& name) {
    const std::string prefix = "com.bexolin.dv.";
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

class EntryTest : public userinfo_test::PolicyStoreTest {
  protected:
    void SetUp() override {
        userinfo_test::PolicyStoreTest::SetUp();
        setUpClasses();
        capture_ = &kvtest::MessageCapture::get();
        capture_->clear();
        // Session indexes from random bytes: no clock or hardware address.
        kxcfg.acnt_mgt_enable_secret_token_validation = 1;
    }
    void TearDown() override {
        for (KXCredsCacheEntry* e : entries_) delete e;
        userinfo_test::PolicyStoreTest::TearDown();
    }
    KXCredsCacheEntry* newEntry() {
        unsigned long st = 1;
        KXCredsCacheEntry* e = KXCredsCacheEntry::getNewEntry(&st);
        EXPECT_EQ(st, 0u);
        entries_.push_back(e);
        return e;
    }
    // A copy of a user's credential the entry may own.
    azn_creds_h_t credsFor(const std::string& user,
                           const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        azn_creds_h_t copy = 0;
        EXPECT_EQ(azn_creds_copy(userCreds(user, extra), &copy), 0u);
        return copy;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::vector<KXCredsCacheEntry*> entries_;
};

}  // namespace credscache_test

#endif
