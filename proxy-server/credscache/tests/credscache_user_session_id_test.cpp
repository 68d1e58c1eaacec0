// User session identifiers against a real local session cache: writing and
// reading back, the replica set, ending the named session, malformed and
// forged identifiers, and what a back end learns from one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "authn/authn_cache.h"
#include "credscache/user_session_id.h"
#include "credscache_test_support.h"
#include "dvweb/session/KXCacheKey.h"
#include "dvweb/session/KXLocalCache.h"
#include "wad_msgs.h"
#include "webcore/dvw_base64.h"
#include "wwa_msgs.h"

namespace {

using credscache_test::EntryTest;

// Cuts at the first underscore, which is unambiguous because the standard base64 alphabet has
// none. A replica set suffix such as ":shop" stays on the result, and text without an underscore
// comes back whole.
std::string partB(const std::string& id) {
    const std::size_t underscore = id.find('_');
    return underscore == std::string::npos ? id : id.substr(underscore + 1);
}

// The bytes are copied with their length, not as a C string, because the decoded parts contain
// NULs. The decoder's buffer belongs to the caller and is freed here.
std::string decode(const std::string& text) {
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
    base64_std_decode(text.data(), text.size(), &bytes, &length);
    std::string out(reinterpret_cast<char*>(bytes), length);
    std::free(bytes);
    return out;
}

std::string encode(const std::string& bytes) {
    char* text = base64_std_encode(bytes.data(), bytes.size());
    std::string out = text;
    std::free(text);
    return out;
}

// Four bytes, highest first: 4 gives 00 00 00 04, and 0x1004 gives 00 00 10 04.
std::string be32(std::uint32_t n) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xff));
    return out;
}

std::string internalId(KXCacheKey* key, int* type) {
    const unsigned char* id = nullptr;
    int length = 0;
    key->getInternalId(type, &id, &length);
    return std::string(reinterpret_cast<const char*>(id), static_cast<std::size_t>(length));
}

// Gives each test its own local cache and registers it for the free functions under test, which
// take no cache argument.
class UserSessionId : public EntryTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        addUser("alice");
        start();
        kxcfg.server_server_name = const_cast<char*>("web-1");
        kxcfg.session_standard_junction_replica_set = const_cast<char*>("default");
        KXLocalCacheConfig config;
        config.lifetime = 3600;
        config.inactivityTimeout = 600;
        // Static, so the null-terminated name array outlives this function.
        static const char* names[] = {"sessions", nullptr};
        config.cacheNames = names;
        // Starts non-zero, so a call that never writes its status fails the check below.
        unsigned long st = 1;
        cache_.reset(KXLocalCache::makeLocalCache(&config, &st));
        ASSERT_EQ(st, 0u);
        authn_cache_use(cache_.get(), false);
    }
    void TearDown() override {
        // Must come before the reset, or the registered pointer would outlive the cache.
        authn_cache_use(nullptr, false);
        cache_.reset();
        kxcfg.server_server_name = nullptr;
        kxcfg.session_standard_junction_replica_set = nullptr;
        EntryTest::TearDown();
    }
    // A logged-in session in the cache, released; its key.
    std::unique_ptr<KXCacheKey> login(const char* replicaSet = "default") {
        unsigned long st = 1;
        std::unique_ptr<KXCacheKey> key(cache_->getNewKey(replicaSet, &st));
        // Type 4 is the number the round-trip test finds again in bytes 4 to 7 of the decoded
        // record.
        key->initKey(4, nullptr, 0, &st);
        key->setCacheIndex(0);
        EXPECT_EQ(st, 0u);
        // Made with new instead of newEntry(), so it is not in entries_ and the base TearDown does
        // not delete an entry that was given to the cache.
        auto* entry = new KXCredsCacheEntry();
        entry->setCredsNoCopy(credsFor("alice"));
        cache_->addEntry(key.get(), entry, 0, &st);
        EXPECT_EQ(st, 0u);
        // The entry is still held after addEntry; without this release, later lookups would meet a
        // session in use.
        cache_->unlockEntry(entry, nullptr, &st);
        return key;
    }
    std::string idOf(KXCacheKey* key, bool switchUser = false) {
        ZUTF8String_7_0_0 out;
        unsigned long st = 1;
        user_ses_get_string_for_sess(key, switchUser, &out, &st);
        EXPECT_EQ(st, 0u);
        return std::string(out.view());
    }
    // Judges by the returned entry alone and ignores the status. A found entry comes back held, so
    // it is unlocked before returning.
    bool present(KXCacheKey* key) {
        unsigned long st = 0;
        KXCredsCacheEntry* entry = cache_entry_lookup(key, KXCache::EXTEND_NONE, &st);
        if (entry != nullptr) cache_->unlockEntry(entry, nullptr, &st);
        return entry != nullptr;
    }

    std::unique_ptr<KXLocalCache> cache_;
};

TEST_F(UserSessionId, RoundTripAndTheSwitchUserBit) {
    std::unique_ptr<KXCacheKey> key = login();
    int type = 0;
    const std::string id = internalId(key.get(), &type);
    for (bool switchUser : {false, true}) {
        SCOPED_TRACE(switchUser);
        const std::string text = idOf(key.get(), switchUser);
        // The explicit length 6 takes in the five characters of "web-1" and the terminating NUL.
        EXPECT_EQ(decode(text.substr(0, text.find('_'))), std::string("web-1", 6))
            << "server name and NUL";
        const std::string record = decode(partB(text));
        // The kind sits in the second four-byte field. With the switch-user bit it is 4 | 0x1000 =
        // 0x1004, without it plain 4.
        EXPECT_EQ(record.substr(4, 4), be32(4u | (switchUser ? 0x1000u : 0u)));
        KXCacheKey* back = nullptr;
        unsigned long st = 1;
        // The reader gets only the part after the underscore and returns a new key that the caller
        // deletes.
        user_ses_get_sess_for_string(partB(text).c_str(), &back, &st);
        ASSERT_EQ(st, 0u);
        int backType = 0;
        EXPECT_EQ(internalId(back, &backType), id);
        EXPECT_EQ(backType, 4) << "the switch-user bit is dropped";
        EXPECT_EQ(back->getReplicaSet().view(), "default");
        EXPECT_TRUE(present(back));
        delete back;
    }
}

TEST_F(UserSessionId, ABackEndCannotReadTheSessionKeyFromIt) {
    std::unique_ptr<KXCacheKey> key = login();
    int type = 0;
    const std::string id = internalId(key.get(), &type);
    const std::string text = idOf(key.get());
    EXPECT_EQ(text.find(id), std::string::npos);
    EXPECT_EQ(decode(partB(text)).find(id), std::string::npos);
    // The cookie is a second form of the key, so it is searched for separately from the internal
    // id.
    ZUTF8String_7_0_0 cookie;
    key->getCookieFromKey(&cookie);
    EXPECT_EQ(decode(partB(text)).find(std::string(cookie.view())), std::string::npos);

    // Two identifiers of one session differ, and both find it.
    const std::string again = idOf(key.get());
    // Because the texts differ each time, comparing identifiers as strings cannot tell whether
    // they name the same session.
    EXPECT_NE(again, text);
    for (const std::string& t : {text, again}) {
        KXCacheKey* back = nullptr;
        unsigned long st = 1;
        user_ses_get_sess_for_string(partB(t).c_str(), &back, &st);
        ASSERT_EQ(st, 0u);
        EXPECT_TRUE(present(back));
        delete back;
    }
}

TEST_F(UserSessionId, TheReplicaSetSuffixAndItsDefault) {
    // Has to be set before idOf(), since it decides whether the suffix is written.
    kxcfg.session_user_session_ids_include_replica_set = 1;
    std::unique_ptr<KXCacheKey> key = login("shop");
    const std::string text = idOf(key.get());
    // Guards the subtraction below, which would wrap around on a shorter text.
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text.substr(text.size() - 5), ":shop");
    struct Case {
        std::string given;
        const char* replicaSet;
        bool found;
    };
    const std::string cut = partB(text).substr(0, partB(text).find(':'));
    // Without its suffix the identifier still parses with status 0, but the key falls to
    // "default". The session was stored under "shop", so the lookup misses: the replica set is
    // part of what finds an entry.
    const Case cases[] = {{partB(text), "shop", true}, {cut, "default", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        KXCacheKey* back = nullptr;
        unsigned long st = 1;
        user_ses_get_sess_for_string(c.given.c_str(), &back, &st);
        ASSERT_EQ(st, 0u);
        EXPECT_EQ(back->getReplicaSet().view(), c.replicaSet);
        EXPECT_EQ(present(back), c.found);
        delete back;
    }
}

TEST_F(UserSessionId, TerminatingTheNamedSession) {
    std::unique_ptr<KXCacheKey> key = login();
    const std::string text = idOf(key.get());
    // The whole identifier is accepted too: its server part is dropped.
    EXPECT_EQ(user_id_remove_creds_cache_entry(text.c_str()), 0u);
    EXPECT_FALSE(present(key.get()));
    // The identifier is still well formed, so the result is the code for a session not found, not
    // the QNFAD0342E that malformed text gets.
    EXPECT_EQ(user_id_remove_creds_cache_entry(partB(text).c_str()), QNFAD0345E);

    std::unique_ptr<KXCacheKey> second = login();
    EXPECT_EQ(user_id_remove_creds_cache_entry(partB(idOf(second.get())).c_str()), 0u);
    EXPECT_FALSE(present(second.get()));
}

TEST_F(UserSessionId, MalformedOrForgedIdentifiers) {
    std::unique_ptr<KXCacheKey> key = login();
    const std::string good = decode(partB(idOf(key.get())));
    // The record starts with 24 bytes: three four-byte numbers (the second the kind, the third n)
    // and a 12-byte field. The remaining n bytes are the sealed field.
    const std::uint32_t n = static_cast<std::uint32_t>(good.size() - 24);
    std::string flipped = good;
    // Byte 30 is the seventh byte of the sealed field. Flipping one bit keeps every length right,
    // so the length checks cannot be what rejects it.
    flipped[30] = static_cast<char>(flipped[30] ^ 0x01);
    std::string otherKind = good;
    // Byte 7 is the low byte of the kind, so 4 becomes 6 while the sealed bytes stay untouched.
    otherKind[7] = static_cast<char>(otherKind[7] ^ 0x02);
    const std::string header = be32(0) + be32(4);
    // Each record aims at one check. "n = 0" is 4 + 4 + 4 + 12 + 1 = 25 bytes, just enough to pass
    // the minimum size, and "n = 301" really carries 301 bytes, so its length agrees and the upper
    // bound must refuse it.
    const struct Case {
        const char* name;
        std::string record;
    } cases[] = {
        {"under 25 bytes", good.substr(0, 24)},
        {"n = 0", header + be32(0) + std::string(12, '\0') + "x"},
        {"n = 301", header + be32(301) + std::string(12, '\0') + std::string(301, 'x')},
        {"negative kind", be32(0) + be32(0x80000004u) + be32(n) + good.substr(12)},
        {"length does not match", good.substr(0, good.size() - 1)},
        {"sealed field changed", flipped},
        {"kind changed beside the seal", otherKind},
        {"a plain key as older writers made it",
         header + be32(8) + std::string(12, '\0') + "abcdefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXCacheKey* back = nullptr;
        // Starts at 0 here, so the expected error can only come from the call.
        unsigned long st = 0;
        user_ses_get_sess_for_string(encode(c.record).c_str(), &back, &st);
        EXPECT_EQ(st, QNFAD0342E);
        EXPECT_EQ(back, nullptr);
    }
    EXPECT_EQ(user_id_remove_creds_cache_entry("!!"), QNFAD0342E);
    // None of the rejected identifiers ended the real session.
    EXPECT_TRUE(present(key.get()));
}

TEST_F(UserSessionId, TheCredentialGetsItsIdentifierOnce) {
    std::unique_ptr<KXCacheKey> key = login();
    azn_creds_h_t creds = userCreds("alice");
    add_user_ses_id_to_creds(creds, false, key.get());
    const std::string first = credscache_test::attribute(creds, "tagvalue_user_session_id");
    ASSERT_NE(first, "<none>");
    // A fresh identifier would differ from the first, all the more with the switch-user flag now
    // true, so equality shows that the existing attribute was kept.
    add_user_ses_id_to_creds(creds, true, key.get());
    EXPECT_EQ(credscache_test::attribute(creds, "tagvalue_user_session_id"), first);

    ZUTF8String_7_0_0 out;
    unsigned long st = 0;
    // A null key is reported through the status.
    user_ses_get_string_for_sess(nullptr, false, &out, &st);
    EXPECT_EQ(st, QNFWA0150E);
}

}  // namespace
