// Signing keys and session identifiers: the two forms and their shape, the
// keyed hash, validation against the current, a previous and an unknown
// key, the expiry of superseded keys, the identifier pool, and an
// identifier that outlives a key change broadcast by the server.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvdsess_test_support.h"
#include "dvvuruz/DVWQLVKeyTable.h"
#include "dvvuruz/DVWQLVSessionID.h"
#include "dvvuruz/DVWQLVSessionIDPool.h"
#include "webcore/dvw_base64.h"
#include "wds_msgs.h"

namespace {

using namespace dvdsess_test;
using ::testing::ElementsAre;

// The buffer bounds the input at 189 bytes, which become 252 characters and a terminator; the
// keys, blocks and hashes encoded here are far shorter.
std::string base64(const std::string& bytes) {
    char out[256];
    base64_std_encode2(bytes.data(), bytes.size(), out, nullptr);
    return out;
}

// Works mostly on a key table of its own, without a server, so that a test decides which key is
// current by the order of its addKey calls.
class KeysTest : public ClientTest {
protected:
    // The base runs first because it sets capture_, which the tests read. A failed assertion here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(DVWQLVSessionID::setUp()) << "no hardware address for session identifiers";
        ASSERT_EQ(keys_.initialize(600, "default", "proxy-a"), 0u);
    }
    void TearDown() override {
        keys_.shutdown();
        // The sweep interval is static and would otherwise carry over from the expiry test into
        // later ones.
        DVWQLVKeyTable::setSweepIntervalForTests(0);
        ClientTest::TearDown();
    }

    // A fresh identifier signed with the current key, in its external form.
    std::string made(std::uint32_t version = 0) {
        DVWQLVSessionID id;
        // Tests set internal_ before calling this, so identifiers made under one key differ only
        // in their version block, and those made under different keys also in their hash.
        EXPECT_EQ(id.import(internal_.c_str(), version), 0u);
        EXPECT_EQ(id.generate(&keys_), 0u);
        char out[97];
        EXPECT_EQ(id.exportExternal(out), 0u);
        return out;
    }
    // Imports, then validates, and returns the first failure. Both steps can answer QNFDS0315W, so
    // that status alone does not tell which one refused.
    unsigned long check(const std::string& external, bool signature, bool* old) {
        DVWQLVSessionID id;
        const unsigned long imported = id.importExternal(external.c_str());
        if (imported != 0) return imported;
        const unsigned long status = id.validate(signature, &keys_, old);
        // Read even when validation failed; after a failed import version_ keeps its earlier
        // value.
        version_ = id.sessionVersion();
        return status;
    }

    DVWQLVKeyTable keys_;
    std::string internal_;
    std::uint32_t version_ = 0;
};

TEST_F(KeysTest, FormsHaveTheirLengthsAndSeparators) {
    keys_.addKey(base64("first key").c_str(), 1, 0);
    DVWQLVSessionID id;
    ASSERT_EQ(id.generate(&keys_), 0u);
    // Room for the longest internal form that import accepts, 54 characters, and the terminator.
    char internal[55];
    char external[97];
    ASSERT_EQ(id.exportInternal(internal), 0u);
    ASSERT_EQ(id.exportExternal(external), 0u);
    EXPECT_EQ(std::strlen(internal), 52u);
    EXPECT_EQ(internal[51], '=');
    // Standard base64 has no underscore, so the separator cannot turn up inside the internal form.
    EXPECT_EQ(std::strchr(internal, '_'), nullptr);
    const std::string text = external;
    // 52 characters of internal form, a separator, 8 of version block, a separator and 28 of hash
    // make 90. Five bytes encode to 8 characters and twenty to 28, each ending in a single '='.
    ASSERT_EQ(text.size(), 90u);
    EXPECT_EQ(text.substr(0, 52), internal);
    EXPECT_EQ(text[52], '_');
    EXPECT_EQ(text[61], '_');
    EXPECT_EQ(text[60], '=');
    EXPECT_EQ(text[89], '=');
    // The hash is the peer's keyed SHA-1 over the internal form.
    unsigned char expected[20];
    // The raw key goes into the hash, whereas addKey was given its base64 text: the table decodes
    // what it receives.
    const std::string key = "first key";
    ASSERT_EQ(DVWQLVSessionID::keyedHash(reinterpret_cast<const unsigned char*>(key.data()), key.size(), internal, 52,
                                         expected),
              0u);
    EXPECT_EQ(text.substr(62), base64(std::string(reinterpret_cast<char*>(expected), 20)));
}

// Standard HMAC would first hash a key longer than its 64-byte block. Here the bytes after the
// 64th are dropped, so putting a library HMAC in place of keyedHash would change the signatures
// made with long keys.
TEST_F(KeysTest, AKeyOfEightyBytesHashesAsItsFirstSixtyFour) {
    const std::string key(80, 'k');
    unsigned char a[20], b[20];
    ASSERT_EQ(DVWQLVSessionID::keyedHash(reinterpret_cast<const unsigned char*>(key.data()), 80, "data", 4, a), 0u);
    ASSERT_EQ(DVWQLVSessionID::keyedHash(reinterpret_cast<const unsigned char*>(key.data()), 64, "data", 4, b), 0u);
    EXPECT_EQ(std::memcmp(a, b, 20), 0);
    // A shorter key is padded: not the same as the 64-byte one.
    ASSERT_EQ(DVWQLVSessionID::keyedHash(reinterpret_cast<const unsigned char*>(key.data()), 63, "data", 4, b), 0u);
    EXPECT_NE(std::memcmp(a, b, 20), 0);
}

TEST_F(KeysTest, ValidationByTheKeyThatSigned) {
    internal_ = std::string(51, 'A') + "=";
    keys_.addKey(base64("key three").c_str(), 3, 0);
    // Signed while key 3 is current; adding key 4 afterwards makes this the identifier with the
    // older key.
    const std::string byThree = made(7);
    keys_.addKey(base64("key four").c_str(), 4, 0);
    const std::string byFour = made(7);

    // Starts as true so that the first EXPECT_FALSE proves validate wrote it.
    bool old = true;
    EXPECT_EQ(check(byFour, true, &old), 0u);
    EXPECT_FALSE(old);
    EXPECT_EQ(version_, 7u);
    EXPECT_EQ(check(byThree, true, &old), 0u);
    EXPECT_TRUE(old);

    // Key 2 is unknown.
    DVWQLVKeyTable other;
    // A separate table signs with key 2, which keys_ has not been given.
    ASSERT_EQ(other.initialize(600, "default", "proxy-a"), 0u);
    other.addKey(base64("key two").c_str(), 2, 0);
    DVWQLVSessionID foreign;
    foreign.import(internal_.c_str(), 7);
    ASSERT_EQ(foreign.generate(&other), 0u);
    char text[97];
    foreign.exportExternal(text);
    // Cleared so that the single QNFDS0304E counted below belongs to this check.
    capture_->clear();
    EXPECT_EQ(check(text, true, nullptr), QNFDS0305E);
    EXPECT_EQ(countOf(QNFDS0304E), 1);
    // Without the signature check it decodes; with old-key wanted it is
    // older than the current key.
    EXPECT_EQ(check(text, false, &old), 0u);
    EXPECT_TRUE(old);

    // A key version above the current one is invalid.
    DVWQLVKeyTable behind;
    ASSERT_EQ(behind.initialize(600, "default", "proxy-a"), 0u);
    behind.addKey(base64("key two").c_str(), 2, 0);
    DVWQLVSessionID id;
    ASSERT_EQ(id.importExternal(byThree.c_str()), 0u);
    // With the signature check off, the refusal comes from the versions alone: the identifier
    // names key 3 and the table's current key is 2.
    EXPECT_EQ(id.validate(false, &behind, &old), QNFDS0315W);
    other.shutdown();
    behind.shutdown();
}

// The hash covers the internal form and not the block, so a new session version needs no new
// signature.
TEST_F(KeysTest, ChangingTheVersionBlockAloneKeepsTheSignature) {
    internal_ = std::string(51, 'B') + "=";
    keys_.addKey(base64("the key").c_str(), 5, 0);
    const std::string original = made(1);
    // The block of version 300 with key 5, put in place of the original's.
    const unsigned char block[5] = {0, 0, 1, 44, 5};
    // The first 53 characters are the internal form and its separator, and from 61 on come the
    // second separator and the hash. The block holds the version with its highest byte first, 1 *
    // 256 + 44 = 300, then the key version, which must stay 5 for the key to be found.
    const std::string changed = original.substr(0, 53) +
                                base64(std::string(reinterpret_cast<const char*>(block), 5)) + original.substr(61);
    EXPECT_EQ(check(changed, true, nullptr), 0u);
    EXPECT_EQ(version_, 300u);
    // A changed hash is not.
    std::string forged = original;
    // Position 70 is the ninth character of the hash, where all six bits count; in the last
    // character before '=' two bits are padding. The replacement differs from the original
    // whatever it was.
    forged[70] = forged[70] == 'A' ? 'B' : 'A';
    EXPECT_EQ(check(forged, true, nullptr), QNFDS0315W);
}

TEST_F(KeysTest, BadShapesAreRefused) {
    internal_ = std::string(51, 'C') + "=";
    keys_.addKey(base64("k").c_str(), 1, 0);
    const std::string good = made(0);
    // Cut at the fixed offsets of a 90-character identifier: 8 characters from 53 and 28 from 62.
    const std::string block = good.substr(53, 8);
    const std::string hash = good.substr(62);
    struct Case {
        const char* name;
        std::string text;
        bool accepted;  // the shape, not the signature
    };
    // The rows stand on both sides of each limit: an internal form of 54 or 55 characters,
    // separators 9 or 10 apart, a hash of 28 or 29 characters.
    const Case table[] = {
        {"first separator at 54", std::string(54, 'a') + "_" + block + "_" + hash, true},
        {"first separator at 55", std::string(55, 'a') + "_" + block + "_" + hash, false},
        {"separators 9 apart", good.substr(0, 52) + "_" + block + "_" + hash, true},
        {"separators 10 apart", good.substr(0, 52) + "_" + block + "x_" + hash, false},
        {"hash text of 28", good.substr(0, 62) + std::string(28, 'h'), true},
        {"hash text of 29", good.substr(0, 62) + std::string(29, 'h'), false},
        {"no separator", good.substr(0, 52), false},
        {"one separator", good.substr(0, 61), false},
        {"empty", "", false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        DVWQLVSessionID id;
        // Only the import runs, so made-up text such as 28 times 'h' passes as long as its shape
        // fits.
        EXPECT_EQ(id.importExternal(c.text.c_str()), c.accepted ? 0u : QNFDS0315W);
    }
    // Version blocks and hashes that do not decode to their sizes.
    EXPECT_EQ(check(good.substr(0, 53) + "AAAA=_" + hash, false, nullptr), QNFDS0315W);
    // "AAAA" stands for 3 bytes where a hash has 20.
    EXPECT_EQ(check(good.substr(0, 62) + "AAAA=", true, nullptr), QNFDS0315W);
    // Internal forms: 54 characters are taken, 55 are not.
    DVWQLVSessionID id;
    EXPECT_EQ(id.import(std::string(54, 'i').c_str(), 0), 0u);
    EXPECT_EQ(id.import(std::string(55, 'i').c_str(), 0), QNFDS0315W);
}

TEST_F(KeysTest, ComparisonIgnoresTheVersionBlock) {
    internal_ = std::string(51, 'D') + "=";
    keys_.addKey(base64("k").c_str(), 1, 0);
    const std::string one = made(1);
    const std::string two = made(2);
    DVWQLVSessionID a, b;
    ASSERT_EQ(a.importExternal(one.c_str()), 0u);
    ASSERT_EQ(b.importExternal(two.c_str()), 0u);
    // Versions 1 and 2 give different blocks, but both identifiers carry the same internal form
    // and, being signed with key 1, the same hash.
    EXPECT_EQ(a.validate(b), 0u);
    internal_ = std::string(51, 'E') + "=";
    const std::string other = made(1);
    // Importing again replaces what b held. The version is 1 as in a, so the internal form and its
    // hash are what differ.
    ASSERT_EQ(b.importExternal(other.c_str()), 0u);
    EXPECT_EQ(a.validate(b), QNFDS0315W);
}

TEST_F(KeysTest, AnEmptyTableHasNoCurrentKey) {
    int version = 0;
    DVWQLVKeyTable::KeyView key;
    EXPECT_EQ(keys_.getCurrentKey(&key, &version), QNFDS0306E);
    EXPECT_EQ(keys_.getCurrentKeyVersion(&version), QNFDS0306E);
    // One message from each of the two calls above.
    EXPECT_EQ(countOf(QNFDS0323E), 2);
    // Not found leaves the lock free: a writer goes on.
    EXPECT_EQ(keys_.getKey(9, &key), QNFDS0305E);
    EXPECT_EQ(keys_.addKey(base64("k").c_str(), 1, 0), 0u);
}

TEST_F(KeysTest, ASupersededKeyExpiresAfterTheKeyTimeButTheCurrentOneNever) {
    // Set before initialize, so that the table sweeps every 50 ms from its start.
    DVWQLVKeyTable::setSweepIntervalForTests(50);
    DVWQLVKeyTable table;
    // A key time of 1 second keeps the wait for key 1 short.
    ASSERT_EQ(table.initialize(1, "default", "proxy-a"), 0u);
    table.addKey(base64("one").c_str(), 1, 0);
    table.addKey(base64("two").c_str(), 2, 0);
    EXPECT_THAT(table.versions(), ElementsAre(2, 1));
    EXPECT_TRUE(eventually([&] { return table.versions() == std::vector<int>{2}; }));
    // Some four sweeps pass, and key 2 has to survive them because nothing has superseded it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_THAT(table.versions(), ElementsAre(2));
    // A key older than the lifetime on the server goes at once; once keys
    // never expire, nothing goes.
    table.addKey(base64("three").c_str(), 3, 5);
    EXPECT_TRUE(eventually([&] { return table.versions() == std::vector<int>{3}; }));
    table.setKeysNeverExpire();
    table.addKey(base64("four").c_str(), 4, 5);
    // About six sweeps, in which key 3 would have gone the way of key 2 if expiry were still on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(table.versions(), ElementsAre(4, 3));
    table.shutdown();
}

TEST_F(KeysTest, APoolOfOneNeverMakesIdentifiersAhead) {
    keys_.addKey(base64("k").c_str(), 1, 0);
    DVWQLVSessionIDPool pool;
    ASSERT_EQ(pool.initialize(1, &keys_), 0u);
    for (int i = 0; i < 3; ++i) {
        DVWQLVSessionID id;
        ASSERT_EQ(pool.getSessionID(&id), 0u);
        EXPECT_TRUE(id.hasExternal());
        EXPECT_EQ(id.sessionVersion(), 0u);
    }
    // Gives background work time to show itself before the counters are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pool.generatedCount(), 0);
    EXPECT_EQ(pool.readyCount(), 0);
    pool.shutdown();

    // A larger pool refills after its first miss, and clear empties it.
    DVWQLVSessionIDPool larger;
    ASSERT_EQ(larger.initialize(8, &keys_), 0u);
    DVWQLVSessionID id;
    ASSERT_EQ(larger.getSessionID(&id), 0u);
    // The call above found nothing ready and started the refill, which runs in the background and
    // therefore has to be awaited.
    EXPECT_TRUE(eventually([&] { return larger.readyCount() == 8; }));
    ASSERT_EQ(larger.clear(), 0u);
    // Holds only because clear starts no refill of its own.
    EXPECT_EQ(larger.readyCount(), 0);
    // Both pools use keys_, so they are shut down here, before TearDown shuts down the table.
    larger.shutdown();
}

// Through the client and the stand-in: an identifier signed before the
// server changes keys still validates, as signed by an older key.
TEST_F(KeysTest, AnIdentifierSignedBeforeAKeyChangeStillValidates) {
    kvtest::VuruzServer server(DV_VURUZ_SERVICE_NS, std::vector<kvtest::VuruzServer::Member>(1));
    ASSERT_TRUE(server.started());
    ClientConfig config(configText({server.url(0)}));
    dv_vuruz_client_t client = newClient();
    // Taken from the fixture because the client may still call it after this body has returned.
    Recorder& recorder = newRecorder();
    const dv_vuruz_callbacks_t callbacks = recorder.callbacks();
    dv_vuruz_rs_t rs = nullptr;
    ASSERT_EQ(dv_vuruz_join_replica_set(client, "proxy-a", "default", config.config(), &callbacks, 600, &rs), 0u);
    char external[97];
    ASSERT_EQ(dv_vuruz_generate_session_id(rs, std::string(51, 'F').append("=").c_str(), 4, external), 0u);
    ASSERT_TRUE(server.newKey());
    // The new key arrives by broadcast, some time after newKey returns. Going on earlier would
    // find the old key still current and old would be 0.
    ASSERT_TRUE(eventually([&] { return object(rs)->keyTable().versions().size() == 2; }));
    char internal[55];
    unsigned int version = 0;
    int old = 0;
    EXPECT_EQ(dv_vuruz_validate_session_id(rs, external, 1, internal, &version, &old), 0u);
    EXPECT_EQ(old, 1);
    EXPECT_EQ(version, 4u);
    EXPECT_EQ(std::string(internal), std::string(51, 'F') + "=");
    char fresh[97];
    // Signs the internal form that validation returned, now with the new key, so the same session
    // has two valid external forms.
    ASSERT_EQ(dv_vuruz_generate_session_id(rs, internal, 4, fresh), 0u);
    EXPECT_EQ(dv_vuruz_validate_session_id(rs, fresh, 1, nullptr, nullptr, &old), 0u);
    EXPECT_EQ(old, 0);
    // The internal forms are equal, but different keys signed them and the hashes differ:
    // comparison does not recognise an identifier across a key change.
    EXPECT_EQ(dv_vuruz_validate_session_id_by_compare(rs, external, fresh), QNFDS0315W);
}

}  // namespace
