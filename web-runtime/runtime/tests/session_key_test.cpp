// Local cache keys: generated identifiers, session cookie values read and
// written with and without an instance key, merging a shared cookie.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "dvweb/session/KXLocalCacheKey.h"
#include "session_test_support.h"
#include "webcore/dvw_base64.h"
#include "wns_msgs.h"

namespace {

// Sets the class-wide instance key (and the counter switch) for one test.
class SharedCookie {
  public:
    explicit SharedCookie(const char* instanceKey, int incrementing = 0) {
        KXLocalCacheKey::instanceKey_ = instanceKey;
        KXLocalCacheKey::isIncrementingKey_ = incrementing;
    }
    // The two values are static and shared by the keys of the whole process, so they are put back
    // here. A destructor does this even when a failed ASSERT leaves the test early.
    ~SharedCookie() {
        KXLocalCacheKey::instanceKey_ = "";
        KXLocalCacheKey::isIncrementingKey_ = 0;
    }
};

class SesCacheKey : public ::testing::Test {
  protected:
    void SetUp() override { sestest::setUpSessions(); }
};

// The 64 characters are those of base64 with '-' in place of '/'. None of them is '_', '|' or ':',
// which divide a cookie value, so an identifier cannot break up the cookie that carries it.
bool inAlphabet(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Copies the identifier by its reported length rather than up to a null character. A null argument
// to getInternalId leaves out that result, here the key type.
std::string identifierOf(KXLocalCacheKey& key) {
    const unsigned char* id = nullptr;
    int length = 0;
    key.getInternalId(nullptr, &id, &length);
    return id != nullptr
               ? std::string(reinterpret_cast<const char*>(id), static_cast<size_t>(length))
               : "";
}

TEST_F(SesCacheKey, GeneratedIdentifiersAreFreshAndUseThePlusMinusAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        KXLocalCacheKey key("");
        unsigned long status = 1;
        // A null identifier makes initKey generate one. Its 48 characters are 36 bytes in base64
        // without padding, as 36 * 4 / 3 = 48.
        key.initKey(1, nullptr, 0, &status);
        ASSERT_EQ(0u, status);
        const std::string id = identifierOf(key);
        ASSERT_EQ(48u, id.size());
        ASSERT_TRUE(inAlphabet(id)) << id;
        EXPECT_EQ(1u, key.isNewKey());
        seen.insert(id);
    }
    EXPECT_EQ(1000u, seen.size());
}

TEST_F(SesCacheKey, IncrementingIdentifiersCarryACounter) {
    SharedCookie counting("", 1);
    auto counterOf = [](KXLocalCacheKey& key) {
        const std::string id = identifierOf(key);
        unsigned char raw[48];
        size_t length = 0;
        mime64_decode2(id.data(), id.size(), raw, &length);
        EXPECT_EQ(36u, length);
        // Bytes 32 to 35 hold the counter, lowest byte first: 01 02 00 00 would read as 1 + 2 *
        // 256 = 513.
        return static_cast<unsigned>(raw[32]) | static_cast<unsigned>(raw[33]) << 8 |
               static_cast<unsigned>(raw[34]) << 16 | static_cast<unsigned>(raw[35]) << 24;
    };
    KXLocalCacheKey a("");
    KXLocalCacheKey b("");
    unsigned long status = 0;
    a.makeRandomKey(&status);
    b.makeRandomKey(&status);
    EXPECT_EQ(counterOf(a) + 1, counterOf(b));
    // At 6 bits a character, 42 characters cover 252 bits, less than the 256 of the 32 bytes
    // before the counter. The difference must therefore lie in that part and not in the counting.
    EXPECT_NE(identifierOf(a).substr(0, 42), identifierOf(b).substr(0, 42));
}

TEST_F(SesCacheKey, CookieValuesWithoutAnInstanceKey) {
    struct Case {
        const char* cookie;
        unsigned long status;
        bool logged;
        int type;
        int index;
        const char* id;
    };
    // A value is a leading 1, the key type, the cache index and the identifier, joined by '_'. A
    // value with another start, or with nothing after "1_", ends in QNFNS1073I and is not logged.
    // A bad number, one too large for an int, or a missing identifier ends in QNFNS1054E and is
    // logged. After either, the key has type 0, index -1 and no identifier.
    const Case cases[] = {
        {"1_1_0_abc", 0, false, 1, 0, "abc"},
        {"1_64_-1_xyz", 0, false, 64, -1, "xyz"},
        {"1_", QNFNS1073I, false, 0, -1, ""},
        {"2_1_0_abc", QNFNS1073I, false, 0, -1, ""},
        {"abc", QNFNS1073I, false, 0, -1, ""},
        {"", QNFNS1073I, false, 0, -1, ""},
        {"1_x_y_abc", QNFNS1054E, true, 0, -1, ""},
        {"1_1_y_abc", QNFNS1054E, true, 0, -1, ""},
        {"1_1_0", QNFNS1054E, true, 0, -1, ""},
        {"1_99999999999_0_abc", QNFNS1054E, true, 0, -1, ""},
    };
    for (const Case& tc : cases) {
        auto& capture = kvtest::MessageCapture::get();
        capture.route({"NOTICE"});
        KXLocalCacheKey key("rs");
        unsigned long status = 99;
        key.initKeyFromCookie(tc.cookie, &status);
        EXPECT_EQ(tc.status, status) << tc.cookie;
        EXPECT_EQ(tc.logged, !capture.codes().empty()) << tc.cookie;
        // No row expects -9, so an output that was left unwritten shows up.
        int type = -9;
        int length = -9;
        key.getInternalId(&type, nullptr, &length);
        EXPECT_EQ(tc.type, type) << tc.cookie;
        EXPECT_EQ(tc.index, key.getCacheIndex()) << tc.cookie;
        EXPECT_EQ(tc.id, identifierOf(key)) << tc.cookie;
        EXPECT_EQ(static_cast<int>(std::string(tc.id).size()), length) << tc.cookie;
        if (status == 0) {
            ZUTF8String_7_0_0 back;
            key.getCookieFromKey(&back);
            EXPECT_EQ(tc.cookie, std::string(back.view()));
        }
    }
}

TEST_F(SesCacheKey, CookieValuesWithAnInstanceKey) {
    SharedCookie shared("web1:");
    struct Case {
        const char* cookie;
        unsigned long status;
        int index;
        const char* id;
    };
    // A section is instance key, value and closing '|', and it counts only at the start or right
    // after another '|'. So "web1:" is not found inside "xweb1:", and a section without its
    // closing '|' is treated as absent. QNFNS1054E is for a section that is found but holds a bad
    // number.
    const Case cases[] = {
        {"web2:1_1_0_other|web1:1_1_1_mine|", 0, 1, "mine"},
        {"web1:1_1_1_mine|web2:1_1_0_other|", 0, 1, "mine"},
        {"web2:1_1_0_other|", QNFNS1073I, -1, ""},
        {"web1:1_1_1_mine", QNFNS1073I, -1, ""},
        {"web1:|", QNFNS1073I, -1, ""},
        {"xweb1:1_1_1_theirs|", QNFNS1073I, -1, ""},  // another instance's key ends with ours
        {"web1:2_1_1_mine|", QNFNS1073I, -1, ""},
        {"web1:1_a_1_mine|", QNFNS1054E, -1, ""},
    };
    for (const Case& tc : cases) {
        KXLocalCacheKey key("");
        unsigned long status = 99;
        key.initKeyFromCookie(tc.cookie, &status);
        EXPECT_EQ(tc.status, status) << tc.cookie;
        EXPECT_EQ(tc.index, key.getCacheIndex()) << tc.cookie;
        EXPECT_EQ(tc.id, identifierOf(key)) << tc.cookie;
        if (status == 0) {
            // The cookie text is the whole shared value.
            ZUTF8String_7_0_0 back;
            key.getCookieFromKey(&back);
            EXPECT_EQ(tc.cookie, std::string(back.view()));
        }
    }
}

// A request's session cookie is read where it arrived, in the middle of its
// line: the key read from that slice is the one read from the value alone.
TEST_F(SesCacheKey, ACookieValueReadWhereItLiesGivesTheKeyOfItsText) {
    struct Case {
        const char* instance;
        const char* cookie;
    };
    const Case cases[] = {
        {"", "1_1_0_abc"},           {"", "1_64_-1_xyz"},      {"", "1_"},
        {"", "2_1_0_abc"},           {"", ""},                 {"", "1_x_y_abc"},
        {"", "1_1_0"},               {"", "1_99999999999_0_abc"},
        {"web1:", "web2:1_1_0_other|web1:1_1_1_mine|"},        {"web1:", "web1:1_1_1_mine"},
        {"web1:", "xweb1:1_1_1_theirs|"},                      {"web1:", "web1:1_a_1_mine|"},
    };
    for (const Case& tc : cases) {
        SharedCookie shared(tc.instance);
        // What follows the value in the line would change it if it were read.
        const std::string line = std::string(tc.cookie) + "7_|web1:1_1_2_later|; theme=dark";
        // The slice has no null character at its end; the line runs straight on. For "1_1_0" a
        // reader that went too far would see "1_1_07_|web1:" and take index 7 instead of refusing
        // the missing identifier.
        const std::string_view slice(line.data(), std::string_view(tc.cookie).size());
        KXLocalCacheKey fromText("rs");
        KXLocalCacheKey fromSlice("rs");
        unsigned long textStatus = 99;
        unsigned long sliceStatus = 99;
        fromText.initKeyFromCookie(tc.cookie, &textStatus);
        fromSlice.initKeyFromCookieText(slice, &sliceStatus);
        EXPECT_EQ(textStatus, sliceStatus) << tc.cookie;
        int textType = -9, sliceType = -9;
        fromText.getInternalId(&textType, nullptr, nullptr);
        fromSlice.getInternalId(&sliceType, nullptr, nullptr);
        EXPECT_EQ(textType, sliceType) << tc.cookie;
        EXPECT_EQ(fromText.getCacheIndex(), fromSlice.getCacheIndex()) << tc.cookie;
        EXPECT_EQ(identifierOf(fromText), identifierOf(fromSlice)) << tc.cookie;
        // Refused keys are compared too, so both ways of reading must leave the same state behind
        // after an error.
        ZUTF8String_7_0_0 textBack, sliceBack;
        fromText.getCookieFromKey(&textBack);
        fromSlice.getCookieFromKey(&sliceBack);
        EXPECT_EQ(std::string(textBack.view()), std::string(sliceBack.view())) << tc.cookie;
    }
}

TEST_F(SesCacheKey, CookieFromAGeneratedKey) {
    for (const char* instance : {"", "web1:"}) {
        SharedCookie shared(instance);
        KXLocalCacheKey key("");
        unsigned long status = 0;
        key.initKey(1, nullptr, 0, &status);
        // The index is the third part of the value, so with "web1:" the expected text is
        // "web1:1_1_0_", the identifier and "|".
        key.setCacheIndex(0);
        ZUTF8String_7_0_0 cookie;
        key.getCookieFromKey(&cookie);
        const std::string expected =
            std::string(instance) + "1_1_0_" + identifierOf(key) + (*instance ? "|" : "");
        EXPECT_EQ(expected, std::string(cookie.view()));
        // Read back by another key, it names the same session.
        KXLocalCacheKey read("");
        read.initKeyFromCookie(cookie.getChars(), &status);
        EXPECT_EQ(0u, status);
        EXPECT_EQ(0, read.compare(key));
    }
}

TEST_F(SesCacheKey, MergingASharedCookie) {
    struct Case {
        const char* instance;
        const char* old;
        const char* newPart;
        const char* merged;
    };
    // The section with our instance key is cut out wherever it stands and the new one goes to the
    // end; the others keep their order. The "xweb1:" section stays, since its key merely ends like
    // ours. Without an instance key the old value is dropped as a whole.
    const Case cases[] = {
        {"web1:", "web2:1_1_0_A|web1:1_1_0_OLD|web3:1_1_0_C|", "web1:1_1_1_NEW|",
         "web2:1_1_0_A|web3:1_1_0_C|web1:1_1_1_NEW|"},
        {"web1:", "web2:1_1_0_A|web1:1_1_0_OLD|", "web1:1_1_1_NEW|",
         "web2:1_1_0_A|web1:1_1_1_NEW|"},
        {"web1:", "web1:1_1_0_OLD|web2:1_1_0_A|", "web1:1_1_1_NEW|",
         "web2:1_1_0_A|web1:1_1_1_NEW|"},
        {"web1:", "web1:1_1_0_OLD|", "web1:1_1_1_NEW|", "web1:1_1_1_NEW|"},
        {"web1:", "web2:1_1_0_A|", "web1:1_1_1_NEW|", "web2:1_1_0_A|web1:1_1_1_NEW|"},
        {"web1:", "xweb1:1_1_0_A|", "web1:1_1_1_NEW|", "xweb1:1_1_0_A|web1:1_1_1_NEW|"},
        {"web1:", "", "web1:1_1_1_NEW|", "web1:1_1_1_NEW|"},
        {"", "1_1_0_OLD", "1_1_1_NEW", "1_1_1_NEW"},
    };
    for (const Case& tc : cases) {
        SharedCookie shared(tc.instance);
        // The old content must vanish: the merged text replaces what the string held and is not
        // added to it.
        ZUTF8String_7_0_0 out("stale");
        KXLocalCacheKey::mergeCookie(tc.old, tc.newPart, &out);
        EXPECT_EQ(tc.merged, std::string(out.view())) << tc.old;
    }
}

TEST_F(SesCacheKey, KeysThatDifferOnlyByReplicaSet) {
    unsigned long status = 0;
    KXLocalCacheKey a("east");
    a.initKey(1, reinterpret_cast<const unsigned char*>("same-id"), 7, &status);
    KXLocalCacheKey b("west");
    b.initKey(1, reinterpret_cast<const unsigned char*>("same-id"), 7, &status);
    EXPECT_NE(0, a.compare(b));
    // Swapping the two keys must flip the sign, as sorting by compare depends on it.
    EXPECT_EQ(-b.compare(a), a.compare(b));
    // The hash leaves out the replica set. Unequal keys may share a hash, but a matching hash
    // alone then does not prove that two keys are equal.
    EXPECT_EQ(a.hash(), b.hash());
    const unsigned char* keyA = nullptr;
    const unsigned char* keyB = nullptr;
    int lengthA = 0;
    int lengthB = 0;
    a.getSesCacheIndex(nullptr, &keyA, &lengthA);
    b.getSesCacheIndex(nullptr, &keyB, &lengthB);
    // The look-up key joins identifier and replica set with ':', so one identifier used in two
    // replica sets gives two different look-up keys.
    EXPECT_EQ("same-id:east",
              std::string(reinterpret_cast<const char*>(keyA), static_cast<size_t>(lengthA)));
    EXPECT_EQ("same-id:west",
              std::string(reinterpret_cast<const char*>(keyB), static_cast<size_t>(lengthB)));

    // A copy is equal, and builds its own look-up key.
    std::unique_ptr<KXCacheKey> copy(a.cloneKey());
    EXPECT_EQ(0, copy->compare(a));
    EXPECT_TRUE(copy->equals(a));
    const unsigned char* keyCopy = nullptr;
    int lengthCopy = 0;
    copy->getSesCacheIndex(nullptr, &keyCopy, &lengthCopy);
    // The differing address shows that the copy has its own buffer and does not point into the
    // original, which may be destroyed first.
    EXPECT_NE(keyA, keyCopy);
    EXPECT_EQ(lengthA, lengthCopy);
    // The cache index is part of a key's identity too.
    copy->setCacheIndex(1);
    EXPECT_NE(0, copy->compare(a));
}


// Identifiers and look-up keys of every length, whether they fit the key's
// own room or not, read back whole; a key set again, longer then shorter,
// reads the new identifier only.
TEST_F(SesCacheKey, IdentifiersAndLookUpKeysOfAnyLengthReadBackWhole) {
    const std::string longReplica(200, 'r');
    struct Case {
        size_t idLength;
        const std::string* replica;
    };
    const std::string shortReplica = "east";
    // The lengths sit on either side of 64 and, for the look-up key, of 128: ":east" adds 5
    // characters, so 122 gives 127 and 123 gives 128. The long replica set turns even a
    // 1-character identifier into a 202-character look-up key.
    const Case cases[] = {{1, &shortReplica},  {48, &shortReplica}, {63, &shortReplica},
                          {64, &shortReplica}, {300, &shortReplica}, {1, &longReplica},
                          {122, &shortReplica}, {123, &shortReplica}, {48, &longReplica}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.idLength) + " characters, replica set of " + std::to_string(c.replica->size()));
        std::string id;
        for (size_t i = 0; i < c.idLength; ++i) id += static_cast<char>('a' + i % 26);
        KXLocalCacheKey key(c.replica->c_str());
        // One key object is set three times: for length 48 the identifiers have 48, 51 and 1
        // characters. The last would reveal leftovers of the longer ones, or a look-up key built
        // earlier and not renewed.
        for (const std::string& given : {id, std::string("x") + id + "yz", std::string("q")}) {
            unsigned long status = 0;
            key.initKey(1, reinterpret_cast<const unsigned char*>(given.data()), static_cast<int>(given.size()),
                        &status);
            ASSERT_EQ(status, 0u);
            EXPECT_EQ(identifierOf(key), given);
            const unsigned char* lookup = nullptr;
            int length = 0;
            key.getSesCacheIndex(nullptr, &lookup, &length);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(lookup), static_cast<size_t>(length)),
                      given + ":" + *c.replica);
        }
        // The copy is taken while the key holds the short "q" after longer texts, so it must carry
        // over the present identifier and length.
        std::unique_ptr<KXCacheKey> copy(key.cloneKey());
        EXPECT_EQ(0, copy->compare(key));
    }
}

}  // namespace
