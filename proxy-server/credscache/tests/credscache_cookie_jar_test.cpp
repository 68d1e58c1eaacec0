// The session cookie jar with back-end responses read by the real parser:
// stored and managed cookies, what the back-end request gets, logout's
// clearing cookies, the stored form and its damage, sharing, the separators
// a back end must not plant, and many requests of one session at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "credscache/KXCookieJar.h"
#include "credscache/KXCookieJarManager.h"
#include "dvweb/BufferInStream.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/session/KXSessionDataRegistry.h"
#include "dvweb/session/KXSessionDataTable.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "kvtest/msg_capture.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

// The process's registry of session items, which holds the jar's two. The
// jar's keys are class-wide: registering them in a registry of the test's
// own would renumber them under every session entry of the process.
KXSessionDataRegistry& jarRegistry() {
    static KXSessionDataRegistry* r = [] {
        unsigned long status = 1;
        KXCredsCacheEntry::setup(&status);
        EXPECT_EQ(status, 0u);
        return KXCredsCacheEntry::dataRegistry();
    }();
    return *r;
}

std::unique_ptr<HTTPResponse> backendResponse(const std::vector<std::string>& setCookies) {
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    for (const auto& c : setCookies) text += "Set-Cookie: " + c + "\r\n";
    text += "\r\n";
    auto response = std::make_unique<HTTPResponse>(0);
    BufferInStream in(text.data(), text.size(), false);
    HTTPParser parser(65536);
    EXPECT_EQ(parser.parseResponse(&in, response.get(), 0), 0u) << text;
    return response;
}

std::vector<std::string> names(CookieSet& set) {
    std::vector<std::string> out;
    CookieSetIterator it(set);
    while (it.moveNext())
        out.emplace_back(std::string(it.current()->name.view()) + "=" +
                         std::string(it.current()->value.view()));
    return out;
}

std::vector<std::string> sentCookies(KXCookieJar& jar, const char* junction, bool secure = true,
                                     const char* path = "/app/x") {
    HTTPRequest request;
    EXPECT_EQ(
        jar.prepareRequest(&request, "backend.example.com", path, junction, secure, false, false),
        0u);
    return names(request.cookies);
}

class CookieJarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        capture_->clear();
        KXCookieJar::setup();
        saved_ = kxcfg.junction_share_cookies;
        kxcfg.junction_share_cookies = 0;
        table_ = std::make_unique<KXSessionDataTable>(&jarRegistry());
        jar_ = new KXCookieJar(table_.get());
        ASSERT_EQ(ref_.set(jar_), 0u);
        manager_.loadFromConfig("JSESS*, keep-*", "LtpA*,track");
    }
    void TearDown() override {
        ref_.release();
        kxcfg.junction_share_cookies = saved_;
    }
    KXSessionData* storedItem() { return table_->getItemForKey(KXCookieJar::_qlvStoredCookiesKey); }
    KXSessionData* managedItem() {
        return table_->getItemForKey(KXCookieJar::_qlvManagedCookiesKey);
    }
    std::string serialize(KXSessionData* item) {
        const char* text = nullptr;
        unsigned long st = 1;
        item->serialize(&text, &st);
        EXPECT_EQ(st, 0u);
        std::string out = text != nullptr ? text : "<none>";
        item->serializeDone();
        return out;
    }

    kvtest::MessageCapture* capture_ = nullptr;
    std::unique_ptr<KXSessionDataTable> table_;
    KXCookieJar* jar_ = nullptr;
    KXCookieJar::Reference ref_;
    KXCookieJarManager manager_;
    int saved_ = 0;
};

TEST_F(CookieJarTest, StoredCookiesLeaveTheResponseAndGoBackThroughTheirJunctionOnly) {
    auto response = backendResponse({"JSESSIONID=abc; Path=/", "other=1; Path=/"});
    ASSERT_EQ(jar_->processResponse(&manager_, response.get(), "/app"), 0u);
    EXPECT_EQ(names(response->cookies), std::vector<std::string>{"other=1"});
    EXPECT_TRUE(storedItem()->hasChanged());
    EXPECT_EQ(sentCookies(*jar_, "/app"), std::vector<std::string>{"JSESSIONID=abc"});
    EXPECT_TRUE(sentCookies(*jar_, "/other").empty());
}

TEST_F(CookieJarTest, ResponseCasesOfAStoredCookie) {
    struct Case {
        const char* name;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<std::string> sent;
        bool changedBySecond;
    };
    const Case cases[] = {
        {"max-age 0 removes it",
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=a; Path=/; Max-Age=0"},
         {},
         true},
        {"expired removes it",
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=a; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT"},
         {},
         true},
        {"same value twice: one copy, no change",
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=a"},
         false},
        {"new value replaces",
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=b; Path=/"},
         {"JSESSIONID=b"},
         true},
        {"name case ignored",
         {"JSESSIONID=a; Path=/"},
         {"jsessionid=b; Path=/"},
         {"jsessionid=b"},
         true},
        {"other path is another cookie",
         {"JSESSIONID=a; Path=/"},
         {"JSESSIONID=b; Path=/app"},
         {"JSESSIONID=a", "JSESSIONID=b"},
         true},
        {"an expired new cookie is not stored", {}, {"keep-me=1; Max-Age=0"}, {}, false},
        {"attributes of today's servers",
         {},
         {"keep-it=1; Path=/; SameSite=Lax; Partitioned; HttpOnly"},
         {"keep-it=1"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXSessionDataTable table(&jarRegistry());
        KXCookieJar::Reference ref;
        auto* jar = new KXCookieJar(&table);
        ASSERT_EQ(ref.set(jar), 0u);
        auto first = backendResponse(c.first);
        jar->processResponse(&manager_, first.get(), "/app");
        table.clearHasChanged();
        auto second = backendResponse(c.second);
        jar->processResponse(&manager_, second.get(), "/app");
        EXPECT_TRUE(second->cookies.count() == 0) << "the browser never gets a stored cookie";
        EXPECT_EQ(table.getItemForKey(KXCookieJar::_qlvStoredCookiesKey)->hasChanged() != 0,
                  c.changedBySecond);
        EXPECT_EQ(sentCookies(*jar, "/app", true, "/app/page"), c.sent);
    }
}

TEST_F(CookieJarTest, SecureCookiesOnlyForSecureClientsAndExpiredOnesAreDropped) {
    auto response =
        backendResponse({"JSESSIONID=s; Path=/; Secure",
                         "keep-short=1; Path=/; Expires=Wed, 01 Jan 2031 00:00:00 GMT"});
    jar_->processResponse(&manager_, response.get(), "/app");
    EXPECT_EQ(sentCookies(*jar_, "/app", false), std::vector<std::string>{"keep-short=1"});
    EXPECT_EQ(sentCookies(*jar_, "/app", true),
              (std::vector<std::string>{"JSESSIONID=s", "keep-short=1"}));
    // Paths are matched against the request path.
    auto scoped = backendResponse({"keep-scoped=1; Path=/deep"});
    jar_->processResponse(&manager_, scoped.get(), "/app");
    EXPECT_EQ(sentCookies(*jar_, "/app", true, "/other").size(), 2u);
}

TEST_F(CookieJarTest, SharingSendsCookiesOfOneJunctionToAnother) {
    kxcfg.junction_share_cookies = 1;
    auto response = backendResponse({"JSESSIONID=shared; Path=/"});
    jar_->processResponse(&manager_, response.get(), "/a");
    EXPECT_EQ(sentCookies(*jar_, "/b"), std::vector<std::string>{"JSESSIONID=shared"});
    EXPECT_EQ(jar_->storedCookieCount("all"), 1);
}

TEST_F(CookieJarTest, ManagedCookiesAreClearedAtLogout) {
    auto response =
        backendResponse({"LTPAtoken=x; Path=/app; Domain=.example.com", "track=1; Path=/"});
    jar_->processResponse(&manager_, response.get(), "/app");
    EXPECT_EQ(response->cookies.count(), 2) << "managed cookies still reach the browser";
    EXPECT_EQ(jar_->managedCookieCount(), 2);

    Cookie* copy = nullptr;
    ASSERT_EQ(jar_->getManagedCookie("LTPAtoken", &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->domain.view(), ".example.com");
    delete copy;
    ASSERT_EQ(jar_->getManagedCookie("ltpatoken", &copy), 0u);
    EXPECT_EQ(copy, nullptr) << "exact name only";

    HTTPResponse logout(0);
    ASSERT_EQ(jar_->resetManagedCookies(&logout), 0u);
    ASSERT_EQ(logout.cookies.count(), 2);
    const Cookie* clearing = logout.cookies.getByName("LTPAtoken");
    ASSERT_NE(clearing, nullptr);
    EXPECT_EQ(clearing->path.view(), "/app");
    EXPECT_EQ(clearing->domain.view(), ".example.com");
    EXPECT_EQ(clearing->maxAge.view(), "0");
    EXPECT_EQ(clearing->value.view(), "");
    EXPECT_EQ(jar_->managedCookieCount(), 2) << "the managed set is kept";
}

TEST_F(CookieJarTest, ClientCookiesAndTheProxysOwnCookiesAreManaged) {
    std::string text = "GET / HTTP/1.1\r\nHost: a\r\nCookie: track=1; unrelated=2\r\n\r\n";
    BufferInStream in(text.data(), text.size(), false);
    HTTPRequest request;
    HTTPParser parser(65536);
    ASSERT_EQ(parser.parseRequest(&in, &request, 0), 0u);
    ASSERT_EQ(jar_->processClientRequest(&manager_, &request), 0u);
    EXPECT_EQ(jar_->managedCookieCount(), 1);
    Cookie own;
    own.name = "PD-S-SESSION-ID";
    own.value = "v";
    ASSERT_EQ(jar_->manageCookie(nullptr, &own), 0u) << "no manager: no pattern check";
    EXPECT_EQ(jar_->managedCookieCount(), 2);
}

TEST_F(CookieJarTest, ClearStoredCookiesEmptiesTheJunctionAndTheRequest) {
    auto response = backendResponse({"JSESSIONID=a; Path=/"});
    jar_->processResponse(&manager_, response.get(), "/app");
    HTTPRequest request;
    auto* sent = new Cookie();
    sent->name = "jsessionid";
    sent->value = "stale";
    request.cookies.put(sent, alwaysAppend);
    ASSERT_EQ(jar_->clearStoredCookies("/app", &manager_, &request), 0u);
    EXPECT_EQ(request.cookies.count(), 0);
    EXPECT_EQ(jar_->storedCookieCount("/app"), 0);
}

TEST_F(CookieJarTest, StoredFormRoundTrips) {
    auto response = backendResponse({"JSESSIONID=a; Path=/", "keep-x=\"q v\"; Path=/p; Secure",
                                     "LTPAtoken=t; Path=/; Domain=.example.com"});
    jar_->processResponse(&manager_, response.get(), "/app");
    const std::string stored = serialize(storedItem());
    const std::string managed = serialize(managedItem());
    EXPECT_EQ(stored.rfind("/app#", 0), 0u) << stored;
    EXPECT_NE(stored.find(";;"), std::string::npos);
    EXPECT_EQ(stored.substr(stored.size() - 3), ";;;");
    EXPECT_EQ(managed.rfind("reset#LTPAtoken=t", 0), 0u) << managed;

    KXSessionDataTable other(&jarRegistry());
    KXCookieJar::Reference ref;
    auto* copy = new KXCookieJar(&other);
    ASSERT_EQ(ref.set(copy), 0u);
    unsigned long st = 1;
    other.getItemForKey(KXCookieJar::_qlvStoredCookiesKey)->deserialize(stored.c_str(), &st);
    EXPECT_EQ(st, 0u);
    other.getItemForKey(KXCookieJar::_qlvManagedCookiesKey)->deserialize(managed.c_str(), &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(serialize(other.getItemForKey(KXCookieJar::_qlvStoredCookiesKey)), stored);
    EXPECT_EQ(serialize(other.getItemForKey(KXCookieJar::_qlvManagedCookiesKey)), managed);
    EXPECT_EQ(sentCookies(*copy, "/app", true, "/p/x"),
              (std::vector<std::string>{"JSESSIONID=a", "keep-x=\"q v\""}));
}

TEST_F(CookieJarTest, StoredFormEdgesAndDamage) {
    struct Case {
        const char* text;
        int kind;  // 0 stored, 1 managed
        unsigned long status;
        int storedAfter;  // cookies under "/app"
        int managedAfter;
    };
    const Case cases[] = {
        {"reset#;;;", 1, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"/app#a=1;;b=2;;;", 0, 0, 2, 0},
        {"/app#a=1;;b=2;;;/other#c=3", 0, QNFWA1981W, 2, 0},  // cookies read so far stay
        {"/app", 0, QNFWA1981W, 0, 0},
        {"reset#x=1;;;reset#y=2;;;", 1, 0, 0, 2},
        // A text no jar writes (it would start with a separator) is passed over.
        {"reset#; Comment=c;;x=1;;;", 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        capture_->clear();
        KXSessionDataTable table(&jarRegistry());
        KXCookieJar::Reference ref;
        auto* jar = new KXCookieJar(&table);
        ASSERT_EQ(ref.set(jar), 0u);
        KXSessionData* item = table.getItemForKey(c.kind == 0 ? KXCookieJar::_qlvStoredCookiesKey
                                                              : KXCookieJar::_qlvManagedCookiesKey);
        unsigned long st = 1;
        item->deserialize(c.text, &st);
        EXPECT_EQ(st, c.status);
        if (c.status != 0) {
            EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{QNFWA1981W});
        }
        EXPECT_EQ(jar->storedCookieCount("/app"), c.storedAfter);
        EXPECT_EQ(jar->managedCookieCount(), c.managedAfter);
        // The lock was given back: a writer gets it.
        EXPECT_EQ(jar->manageCookie(nullptr, nullptr), 0u);
    }
}

TEST_F(CookieJarTest, ABackEndCannotPlantCookiesThroughTheSeparators) {
    // A quoted value may hold ";": kept as it is, the text would read back
    // as a cookie of another junction.
    auto response = backendResponse({"JSESSIONID=\"x;;;/admin#evil=1\"; Path=/",
                                     "keep-ok=1; Path=/", "LTPAtoken=\"a;;b\"; Path=/"});
    jar_->processResponse(&manager_, response.get(), "/app");
    EXPECT_EQ(jar_->storedCookieCount("/app"), 1);
    EXPECT_EQ(jar_->managedCookieCount(), 0);
    EXPECT_EQ(names(response->cookies).size(), 1u) << "the planted stored cookie is dropped";
    const std::vector<unsigned long> warned{QNFWA2990W, QNFWA2990W};
    EXPECT_EQ(capture_->codes(), warned);
    const std::string stored = serialize(storedItem());
    EXPECT_EQ(stored.find("/admin"), std::string::npos) << stored;
}

TEST_F(CookieJarTest, ManyRequestsOfOneSessionAtOnce) {
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    std::atomic<int> sentSome{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KXCookieJar::Reference mine;
            ASSERT_EQ(mine.set(jar_), 0u);
            for (int i = 0; i < 50; ++i) {
                if (t % 2 == 0) {
                    auto response =
                        backendResponse({"JSESSIONID=" + std::to_string(i) + "; Path=/",
                                         "keep-" + std::to_string(t) +
                                             "=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
                                         "track=" + std::to_string(i)});
                    mine.get()->processResponse(&manager_, response.get(), "/app");
                } else {
                    HTTPRequest request;
                    mine.get()->prepareRequest(&request, "backend.example.com", "/x", "/app", true,
                                               false, false);
                    if (request.cookies.count() > 0) sentSome.fetch_add(1);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(jar_->storedCookieCount("/app"), 1);
    EXPECT_EQ(jar_->referenceCount(), 1);
}

TEST(CookieJarManager, PatternsIgnoreCase) {
    KXCookieJarManager manager;
    manager.loadFromConfig(",JSESS*,, Keep-?? ,", nullptr);
    EXPECT_TRUE(manager.shouldStoreCookie("jsessionid"));
    EXPECT_TRUE(manager.shouldStoreCookie("JSESSIONID"));
    EXPECT_TRUE(manager.shouldStoreCookie("KEEP-ab"));
    EXPECT_FALSE(manager.shouldStoreCookie("keep-abc"));
    EXPECT_FALSE(manager.shouldManageCookie("jsessionid"));
    EXPECT_FALSE(manager.hasManagePatterns());
}

}  // namespace
