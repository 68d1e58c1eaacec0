// The session's stored form: which items an entry writes, in which order,
// with which instances, change policies and texts, and what reading them
// back does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "credscache/KXCredsCacheEntry.h"
#include "credscache_test_support.h"
#include "dvweb/BufferInStream.h"
#include "dvweb/session/KXSerializedCacheEntry.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "webcore/dvw_base64.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using credscache_test::EntryTest;
using credscache_test::Row;
using credscache_test::rowsOf;
using credscache_test::shortName;

// Any value, or none.
constexpr const char* kAny = "<any>";
// The row is there but carries no value. That is not the same as an empty text, which counts as a
// value of length zero.
constexpr const char* kNone = "<none>";

// One row of the stored form. The position in the list counts too, because expectRows compares
// index by index.
struct Expected {
    const char* name;
    const char* instance;
    int policy;
    const char* value;
};

// Compares names, instances, policies and values in order. The sizes must match first, as the loop
// uses the same index for both lists.
void expectRows(const std::vector<Row>& got, const std::vector<Expected>& want) {
    // On a mismatch the names received are listed, which shows the extra or missing row at once.
    ASSERT_EQ(got.size(), want.size()) << [&] {
        std::string names;
        for (const Row& r : got) names += shortName(r.name) + " ";
        return names;
    }();
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(shortName(got[i].name), want[i].name);
        EXPECT_EQ(got[i].instance, want[i].instance);
        EXPECT_EQ(got[i].policy, want[i].policy);
        // The markers are compared by their text and not by their address, so it does not matter
        // where the pointer came from.
        if (std::string(want[i].value) == kNone) {
            EXPECT_FALSE(got[i].hasValue) << got[i].value;
        } else if (std::string(want[i].value) != kAny) {
            EXPECT_TRUE(got[i].hasValue);
            EXPECT_EQ(got[i].value, want[i].value);
        } else {
            EXPECT_TRUE(got[i].hasValue);
        }
    }
}

std::vector<Row> serializeAll(KXCredsCacheEntry* entry) {
    KXSerializedCacheEntry out;
    // Starts at 1, so that the 0 expected below proves the call really set the status.
    unsigned long st = 1;
    entry->serializeAll(&out, &st);
    EXPECT_EQ(st, 0u);
    return rowsOf(out);
}

// Gives the tests one user and a ready-made authenticated entry. The tests write an entry out, or
// hand single items to deserialize, and check the rows, the status and the values that come back.
class StoredForm : public EntryTest {
  protected:
    void SetUp() override {
        EntryTest::SetUp();
        addUser("alice");
        start();
    }
    // An authenticated entry with values whose texts the table fixes.
    KXCredsCacheEntry* authenticated() {
        KXCredsCacheEntry* e = newEntry();
        e->setCredsNoCopy(credsFor("alice"));
        e->setAuthTypeUsed(credscache_test::kForms);
        e->setOrigAuthType(credscache_test::kBasic);
        // Written in hex: 26 is 1*16+10 and appears in the table as 0x1a.
        e->setMpaType(26);
        e->setLifetimeExtended(1);
        e->setOrigSessionKey("first-key");
        // A negative number keeps its sign in front of the hex form, so -1 becomes -0x1. The true
        // appears in a row of its own, custom-inactivity-timeout.
        e->setInactivityTimeout(-1, true);
        // The time ends up in the qx.expiry row and the flag in custom-lifetime-timeout, so one
        // setter feeds two rows.
        e->setLifetimeTimeout(0x1a, false);
        return e;
    }
};

// Fixes the full list of rows and their order for an entry with a credential. A new item, or one
// registered at another place, makes this test fail.
TEST_F(StoredForm, AuthenticatedEntryWithoutTransientState) {
    KXCredsCacheEntry* e = authenticated();
    // kAny stands where the value differs from run to run: the credential, the user's UUID, the
    // session index and the two times.
    const std::vector<Expected> beforeOwner = {
        {"qx.credential", "qlv", 1, kAny},
        {"qx.auth-type", "qlv", 1, "formsPassword"},
        {"vortane.orig-auth-type", "vortane", 1, "basicAuthRFC2617"},
        {"vortane.mpa-type", "vortane", 1, "0x1a"},
        {"vortane.lifetime-extended", "vortane", 1, "true"},
        {"vortane.refresh-failover", "vortane", 0, "false"},
        {"vortane.orig-session-key", "vortane", 0, "first-key"},
        {"vortane.inactivity-timeout", "vortane", 1, "-0x1"},
        {"vortane.custom-inactivity-timeout", "vortane", 1, "true"},
        {"vortane.custom-lifetime-timeout", "vortane", 1, "false"},
        {"vortane.cookie-jar.stored-cookies", "vortane", 0, ""},
        {"vortane.cookie-jar.managed-cookies", "vortane", 0, "reset#;;;"},
        {"qlv.user-uuid", "qlv", 1, kAny},
        {"qx.expiry", "qlv", 1, "0x1a"},
        {"qlv.session-index", "qlv", 1, kAny},
        {"qx.version", "qlv", 1, "0x1"},
        {"qlv.class", "qlv", 1, "com.bexolin.dv.qx"},
        {"qlv.creation-time", "qlv", 0, kAny},
        {"qx.is-inactive", "qlv", 1, "false"},
        {"qx.last-access", "qlv", 0, kAny},
        {"vortane.multi-domain-session", "vortane", 1, "false"},
        {"vortane.flush-qlv-session", "vortane", 0, "false"},
    };
    expectRows(serializeAll(e), beforeOwner);

    // Once the owner is known, it and the concurrent-session key travel.
    ZUTF8String_7_0_0 owner;
    // Asking for the owner makes the entry remember it. The same entry wrote no user-name row a
    // moment ago and writes one from now on.
    e->getSessOwner(&owner);
    EXPECT_EQ(owner.view(), "alice");
    std::vector<Expected> withOwner = beforeOwner;
    // Index 12 is the place right after the managed cookies, which are at 11, and before the
    // user's UUID.
    withOwner.insert(withOwner.begin() + 12, {"qx.user-name", "qlv", 1, "alice"});
    // Counts in the list that already holds the row inserted above: expiry is at 14 by then, so
    // the pair lands between it and the session index. Swapping the two insertions would shift
    // both places.
    withOwner.insert(withOwner.begin() + 15,
                     {{"qlv.concurrent-session-key-class", "qlv", 1, "com.bexolin.dv.qx.user-name"},
                      {"qlv.concurrent-session-key-instance", "qlv", 1, "qlv"}});
    expectRows(serializeAll(e), withOwner);
}

// With the option off none of these rows may appear; with it on every one must, including those
// that have no value.
TEST_F(StoredForm, TransientStateOnlyWhenReplicated) {
    struct Case {
        int replicate;
        std::map<std::string, int> policies;  // transient rows and their change policies
    };
    const std::vector<std::string> transient = {"vortane.last-user-name",
                                                "vortane.step-up",
                                                "vortane.step-up-level",
                                                "vortane.orig-url",
                                                "vortane.req-cache-in-progress",
                                                "vortane.req-cache-status",
                                                "vortane.req-cache-request",
                                                "vortane.req-cache-body",
                                                "vortane.adi-url",
                                                "vortane.is-reprocessing",
                                                "vortane.reauth-required",
                                                "vortane.last-status",
                                                "vortane.failover-timestamp"};
    for (int replicate : {0, 1}) {
        SCOPED_TRACE(replicate);
        // Set before the entry is made, since the option decides whether a new entry has the
        // transient items at all.
        kxcfg.session_replicate_transient_session_state = replicate;
        KXCredsCacheEntry* e = authenticated();
        // These values are set in both rounds, so with the option off the rows are missing because
        // of the option and not for lack of a value.
        e->setLastUserName("Alice");
        e->setOrigUrl("/back");
        e->setAdiUrl("/adi");
        std::map<std::string, Row> byName;
        for (const Row& r : serializeAll(e)) byName[shortName(r.name)] = r;
        for (const std::string& name : transient) {
            SCOPED_TRACE(name);
            if (replicate == 0) {
                EXPECT_EQ(byName.count(name), 0u);
                continue;
            }
            // An assertion, because the lookup in the next line would otherwise quietly insert an
            // empty row into the map.
            ASSERT_EQ(byName.count(name), 1u);
            // is-reprocessing is the one transient row with change policy 2; the rest have 0.
            EXPECT_EQ(byName[name].policy, name == "vortane.is-reprocessing" ? 2 : 0);
        }
        if (replicate != 0) {
            EXPECT_EQ(byName["vortane.last-user-name"].value, "Alice");
            EXPECT_EQ(byName["vortane.step-up"].value, "false");
            EXPECT_EQ(byName["vortane.orig-url"].value, "/back");
            // No request was cached, so the row is written without a value instead of being left
            // out.
            EXPECT_FALSE(byName["vortane.req-cache-request"].hasValue);
            EXPECT_EQ(byName["vortane.last-status"].value, "0x0");
        }
        EXPECT_EQ(e->canReplicate(), 1u) << "a credential is always replicated";
    }
    kxcfg.session_replicate_transient_session_state = 0;
    KXCredsCacheEntry* unauthenticated = newEntry();
    // With neither a credential nor the option there is nothing to replicate.
    EXPECT_EQ(unauthenticated->canReplicate(), 0u);
}

// Authentication type 0 has no name to write, so its row goes out without a value, and the reader
// must take that as 0 and not as leave unchanged.
TEST_F(StoredForm, AuthTypeZeroTravelsWithoutValueAndReadsBackAsZero) {
    KXCredsCacheEntry* e = authenticated();
    e->setAuthTypeUsed(0);
    KXSerializedCacheEntry out;
    unsigned long st = 1;
    e->serializeAll(&out, &st);
    ASSERT_EQ(st, 0u);
    bool seen = false;
    for (const Row& r : rowsOf(out)) {
        if (shortName(r.name) == "qx.auth-type") {
            // Tells a row without a value from a row that is missing altogether.
            seen = true;
            EXPECT_FALSE(r.hasValue);
        }
    }
    EXPECT_TRUE(seen);
    KXCredsCacheEntry* copy = newEntry();
    // Preset to something other than 0, so that the 0 read back can only come from the stored
    // form.
    copy->setAuthTypeUsed(credscache_test::kBasic);
    copy->deserialize(out.getAllData(), &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(copy->getAuthTypeUsed(), 0u);
    // The original type was set separately by authenticated() and must survive the 0 in the other
    // row.
    EXPECT_EQ(copy->getOrigAuthType(), credscache_test::kBasic);
    ZUTF8String_7_0_0 name;
    copy->getAznUserName(name);
    EXPECT_EQ(name.view(), "alice") << "the credential came along";
}

// Feeds one item at a time into an entry that is already logged in and checks the resulting
// status.
TEST_F(StoredForm, BadItemTexts) {
    struct Case {
        const char* name;
        const char* instance;
        const char* value;
        unsigned long status;
    };
    // Numbers may be decimal or hex, so 26 and 0x1a both read as 26, but the whole text must be a
    // number and a trailing blank is refused. A truth value must be spelt as in the stored form,
    // so yes is refused. An unknown name is passed over with status 0.
    const Case cases[] = {
        {"com.bexolin.dv.vortane.mpa-type", "vortane", "26 ", EINVAL},
        {"com.bexolin.dv.vortane.mpa-type", "vortane", "0x1a", 0},
        {"com.bexolin.dv.vortane.mpa-type", "vortane", "26", 0},
        {"com.bexolin.dv.vortane.lifetime-extended", "vortane", "yes", EINVAL},
        {"com.bexolin.dv.qx.version", "qlv", "0x2", QNFNS1070E},
        {"com.bexolin.dv.qx.version", "qlv", "1", 0},
        {"com.bexolin.dv.newer.item", "vortane", "whatever", 0},
        {"com.bexolin.dv.qx.credential", "qlv", "not a credential", QNFYT0202E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        KXCredsCacheEntry* e = newEntry();
        // The credential is there beforehand so that the last case can show it being removed, not
        // just never arriving.
        e->setCredsNoCopy(credsFor("alice"));
        e->clearHasChanged();
        // The structure has non-const text pointers, hence the casts.
        dv_vuruz_data_item_t item{const_cast<char*>(c.name), const_cast<char*>(c.instance), 0, -1,
                                  const_cast<char*>(c.value)};
        dv_vuruz_data_t data{1, &item};
        unsigned long st = 0;
        e->deserialize(&data, &st);
        // Here EINVAL in the table only means some error; the other statuses must match exactly.
        if (c.status == EINVAL) {
            EXPECT_NE(st, 0u);
        } else {
            EXPECT_EQ(st, c.status);
        }
        if (std::string(c.name).find("mpa-type") != std::string::npos && c.status == 0) {
            EXPECT_EQ(e->getMpaType(), 26);
        }
        if (c.status == QNFYT0202E) {
            // A credential that cannot be imported must not leave the old one in force.
            EXPECT_FALSE(e->hasCreds()) << "no credential after a bad one";
        }
    }
}

// Request and body travel in two separate rows. The test first checks the head by itself and then
// reads both rows into a second entry.
TEST_F(StoredForm, ACachedPostTravelsAsItsHeadPlusTheBody) {
    kxcfg.session_replicate_transient_session_state = 1;
    KXCredsCacheEntry* e = authenticated();
    // The Content-Length of 7 is the length of a=1&b=2. The parser gets the full text, body
    // included, while the request row must end with the head.
    std::string text =
        "POST /app/form?x=1 HTTP/1.1\r\nHost: www.example.com\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\na=1&b=2";
    BufferInStream in(text.data(), text.size(), false);
    auto* request = new HTTPRequest();
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseRequest(&in, request, 0), 0u);
    // The entry takes the object itself and no copy is made, so the test does not delete the
    // request.
    e->setReqCacheRequestNoCopy(request);
    char* body = static_cast<char*>(std::malloc(7));
    std::memcpy(body, "a=1&b=2", 7);
    e->setReqCacheBodyNoCopy(new BufferInStream(body, 7, true));

    KXSerializedCacheEntry out;
    unsigned long st = 1;
    e->serializeAll(&out, &st);
    ASSERT_EQ(st, 0u);
    std::string head;
    for (const Row& r : rowsOf(out)) {
        if (shortName(r.name) == "vortane.req-cache-request") {
            unsigned char* decoded = nullptr;
            std::size_t length = 0;
            // The row holds base64 text. The decoder allocates its result, which is released with
            // free below.
            base64_std_decode(r.value.c_str(), r.value.size(), &decoded, &length);
            // Copied by its length, so the decoded bytes need no terminating zero.
            head.assign(reinterpret_cast<char*>(decoded), length);
            std::free(decoded);
        }
    }
    EXPECT_EQ(head.rfind("POST /app/form?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_EQ(head.find("a=1&b=2"), std::string::npos) << "the head only";

    KXCredsCacheEntry* copy = newEntry();
    copy->deserialize(out.getAllData(), &st);
    ASSERT_EQ(st, 0u);
    ASSERT_TRUE(copy->hasReqCacheRequest());
    EXPECT_EQ(copy->getReqCacheRequestNoCopy()->method.view(), "POST");
    // Asked before the body is taken, because taking hands it over to the caller, who then deletes
    // it.
    EXPECT_EQ(copy->getReqCacheBodyLen(), 7u);
    BufferInStream* gotBody = copy->takeReqCacheBody();
    EXPECT_EQ(std::string(gotBody->bufferData(), gotBody->bufferLength()), "a=1&b=2");
    delete gotBody;
}

// A request or body that cannot be restored must give an error and leave neither of them in the
// entry.
TEST_F(StoredForm, RequestAndBodyItemsThatDoNotDecode) {
    kxcfg.session_replicate_transient_session_state = 1;
    struct Case {
        const char* name;
        const char* value;
        unsigned long status;
    };
    // base64 of "not an http request" (no head end) and of nothing at all.
    const Case cases[] = {
        {"com.bexolin.dv.vortane.req-cache-request", "bm90IGFuIGh0dHAgcmVxdWVzdA==", 1},
        {"com.bexolin.dv.vortane.req-cache-request", "====", QNFWA0150E},
        {"com.bexolin.dv.vortane.req-cache-body", "", QNFWA0150E},
        {"com.bexolin.dv.vortane.req-cache-body", "YQ==", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        KXCredsCacheEntry* e = newEntry();
        dv_vuruz_data_item_t item{const_cast<char*>(c.name), const_cast<char*>("vortane"), 0, -1,
                                  const_cast<char*>(c.value)};
        dv_vuruz_data_t data{1, &item};
        unsigned long st = 0;
        e->deserialize(&data, &st);
        if (c.status == 1) {
            EXPECT_NE(st, 0u);
        } else {
            EXPECT_EQ(st, c.status);
        }
        // Holds for every failing case, whichever of the two rows was the bad one: nothing half
        // read may stay behind.
        if (c.status != 0) {
            EXPECT_FALSE(e->hasReqCacheRequest());
            EXPECT_FALSE(e->hasReqCacheBody());
        }
    }
}

}  // namespace
