// Virtual-host junctions: the host map and the partner rules of the
// virtual-host table.
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "authn/authn_cache.h"
#include "kvtest/replica_set_cache.h"
#include "jctfw_support.h"
#include "http/http_request.h"
#include "http/server/KxHost.h"
#include "junctions/HostMap.h"
#include "junctions/jct_seams.h"
#include "junctions/tarv_dirlist.h"

namespace jctfw {
namespace {

// Exercises virtual-host junctions through jct_set, jct_delete, jct_reload, HostMap::mapHost and
// the table object itself. The fixture turns a label, a host and a port kind into a record, adds
// it to table 1 and hands back the status, so a test can chain additions and expect refusals. In
// the partner tests the order of additions matters: the junction being partnered has to be in the
// table before the one that names it. Junctions obtained through hold() carry a shared hold, which
// the test gives back with jct_release.
struct VirtualHosts : InterfaceTest {
    void SetUp() override {
        InterfaceTest::SetUp();
        // Two tests call jct_close, write definitions into the database and run setup() again, so
        // that the tables come from what was stored rather than from additions.
        setup();
    }
    // plain: answers on HTTP; partner: the label it partners (-g).
    unsigned long addVhost(const char* label, const char* host, bool plain,
                           const char* partner = nullptr) {
        // Without the HTTP flag the junction answers on HTTPS. A call with plain false and partner
        // "shop" therefore sets the virtual-host and partnering flags and leaves the HTTP one out.
        uint32_t flags = JCT_FLAG_VIRTUAL_HOST | (plain ? JCT_FLAG_LOCAL_VHOST_HTTP : 0u) |
                         (partner != nullptr ? JCT_FLAG_VHOST_PARTNERING : 0u);
        Record rec;
        fillLocal(rec, label, "/srv/vh", flags, host);
        rec.r.partner = dup(partner);
        // Starts at a failure value, so a call that never reported its status could not pass for a
        // success.
        unsigned long st = 1;
        // The 1 picks the virtual-host table; the tests put regular junctions such as /app in with
        // 0.
        jct_set(&rec.r, 1, &st);
        return st;
    }
    std::string label(int webType, const char* host) {
        std::string out;
        return HostMap::mapHost(webType, host, &out) ? out : "(none)";
    }
    // Looks the table up afresh on each call, which keeps it right after a reload has put a new
    // table in place. The label has to be in the table, since callers use the pointer straight
    // away.
    Junction* hold(const char* label) {
        Junction* j = nullptr;
        EXPECT_EQ(jct_current_table(1)->getJunctionShared(label, &j), 0u);
        return j;
    }
};

TEST_F(VirtualHosts, HostsMapIgnoringCaseWithDefaultPorts) {
    ASSERT_EQ(addVhost("shop", "Shop.Example.com", true), 0u);
    ASSERT_EQ(addVhost("secure", "secure.example.com", false), 0u);
    ASSERT_EQ(addVhost("alt", "alt.example.com:8080", true), 0u);
    // Web type 1 is HTTP and 2 is HTTPS. A host stored without a port answers with or without the
    // default port of its own kind, so shop matches "SHOP.EXAMPLE.COM:80" but not port 8080. A
    // host stored with port 8080 answers only when the request names that port.
    const struct {
        int webType;
        const char* host;
        const char* label;
    } cases[] = {
        {1, "shop.example.com", "shop"},         {1, "SHOP.EXAMPLE.COM:80", "shop"},
        {2, "shop.example.com", "(none)"},       {1, "shop.example.com:8080", "(none)"},
        {2, "secure.example.com", "secure"},     {2, "Secure.Example.Com:443", "secure"},
        {1, "secure.example.com", "(none)"},     {1, "alt.example.com:8080", "alt"},
        {1, "alt.example.com", "(none)"},        {1, "other.example.com", "(none)"},
    };
    for (const auto& c : cases) EXPECT_EQ(label(c.webType, c.host), c.label) << c.host;

    // The map follows the table: a deleted junction no longer answers.
    unsigned long st = 1;
    jct_delete("alt", 1, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(label(1, "alt.example.com:8080"), "(none)");
    // And a reload points it at the new table.
    jct_reload(&st);
    EXPECT_EQ(label(1, "shop.example.com"), "shop");
}

TEST_F(VirtualHosts, PartnerRulesAreEnforced) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    ASSERT_EQ(addVhost("elsewhere", "elsewhere.example.com", false), 0u);
    // In order: a partner that does not exist, a partner with another host name, a junction
    // partnering itself, a partner on the same port kind, and a second junction for a host and
    // port already taken, the last one differing only in case.
    const struct {
        const char* label;
        const char* host;
        bool plain;
        const char* partner;
        unsigned long status;
    } refused[] = {
        {"shop-tls", "shop.example.com", false, "nothere", QNFWA1244E},
        {"shop-tls", "other.example.com", false, "shop", QNFWA1245E},
        {"shop", "shop.example.com", false, "shop", QNFWA1246E},
        {"shop-plain", "shop.example.com", true, "shop", QNFWA1252E},
        {"dup", "SHOP.example.com", true, nullptr, QNFWA1256E},
    };
    // The rows run one after another against the same junctions, so a refused addition must leave
    // nothing behind. The valid addition below reuses the label shop-tls that two rows were
    // refused with.
    for (const auto& c : refused) {
        EXPECT_EQ(addVhost(c.label, c.host, c.plain, c.partner), c.status) << c.label;
    }

    // A valid partnership records both ports on both sides.
    ASSERT_EQ(addVhost("shop-tls", "shop.example.com", false, "shop"), 0u);
    Junction* shop = hold("shop");
    Junction* tls = hold("shop-tls");
    // shop was added without a partner and learns of shop-tls from the later addition. Each side
    // records the port of the other: 443 on shop, 80 on shop-tls.
    EXPECT_EQ(shop->partnerLabel(), "shop-tls");
    EXPECT_EQ(shop->partnerPort(), 443);
    EXPECT_EQ(tls->partnerPort(), 80);
    // The partnering junction takes the object space of the junction it names, so both ports of
    // the host share the protected objects below /@shop.
    EXPECT_EQ(tls->objectSpaceName(), "/@shop");
    jct_release(shop);
    jct_release(tls);
    // One host name now leads to two labels, and the web type alone decides between them.
    EXPECT_EQ(label(1, "shop.example.com"), "shop");
    EXPECT_EQ(label(2, "shop.example.com"), "shop-tls");

    // shop already has a partner, and a junction can be partnered by one other at a time.
    EXPECT_EQ(addVhost("third", "shop.example.com", false, "shop"), QNFWA1253E);
    // The partnered junction may be replaced only by one of its own kind.
    EXPECT_EQ(addVhost("shop", "shop.example.com", false), QNFWA1254E);
    EXPECT_EQ(addVhost("shop", "new.example.com", true), QNFWA1255E);
    EXPECT_EQ(addVhost("shop", "shop.example.com", true, "shop-tls"), QNFWA1247E);

    unsigned long st = 1;
    // The partnered junction cannot go while shop-tls still names it. The partnering side has to
    // be deleted first, after which the same call succeeds.
    jct_delete("shop", 1, &st);
    EXPECT_EQ(st, QNFWA1250E);
    jct_delete("shop-tls", 1, &st);
    EXPECT_EQ(st, 0u);
    shop = hold("shop");
    // Deleting shop-tls clears both fields on shop, which makes it an ordinary junction again.
    EXPECT_EQ(shop->partnerLabel(), "");
    EXPECT_EQ(shop->partnerPort(), 0);
    jct_release(shop);
    jct_delete("shop", 1, &st);
    EXPECT_EQ(st, 0u);
}

TEST_F(VirtualHosts, PartnershipsSurviveAReload) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    ASSERT_EQ(addVhost("shop-tls", "shop.example.com", false, "shop"), 0u);
    unsigned long st = 1;
    jct_reload(&st);
    ASSERT_EQ(st, 0u);
    // Both junctions are looked up again after the reload, so these checks are made on what the
    // new table holds and not on objects from before it.
    Junction* shop = hold("shop");
    Junction* tls = hold("shop-tls");
    EXPECT_EQ(shop->partnerLabel(), "shop-tls");
    EXPECT_EQ(shop->partnerPort(), 443);
    EXPECT_EQ(tls->partnerPort(), 80);
    jct_release(shop);
    jct_release(tls);
}

TEST_F(VirtualHosts, IllegalPartnersInTheDatabaseAreSkipped) {
    unsigned long st = 0;
    // The one-sided pair has to be written straight into the database, because adding host-b
    // through jct_set would link both junctions.
    jct_close(&st);
    writeDef("/", docs_.c_str());
    writeDef("host-a", "/srv", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_LOCAL_VHOST_HTTP, JCT_TYPE_LOCAL,
             "a.example.com");
    {
        // Partners host-a, which records no partner.
        junctionDb db(db_.c_str());
        Record rec;
        fillLocal(rec, "host-b", "/srv", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_VHOST_PARTNERING,
                  "a.example.com");
        rec.r.partner = dup("host-a");
        db.add_jct(&rec.r, rec.r.jct_point, &st);
        ASSERT_EQ(st, 0u);
    }
    // Drops earlier messages, so that the one expected below can only come from the set-up that
    // follows.
    capture_->clear();
    setup();
    EXPECT_TRUE(logged(QNFWA1242E));
    // One bad definition does not stop the set-up: host-b is left out and host-a still serves.
    EXPECT_EQ(points(1), std::vector<std::string>{"host-a"});
}

TEST_F(VirtualHosts, RequestsFindTheirVirtualHostRecord) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    ASSERT_EQ(addVhost("shop-tls", "shop.example.com", false, "shop"), 0u);
    Record app;
    fillLocal(app, "/app", "/srv/app");
    unsigned long st = 1;
    jct_set(&app.r, 0, &st);
    ASSERT_EQ(st, 0u);

    const struct {
        int vhjFirst;
        int webType;
        const char* path;
        const char* host;
        const char* label;  // null: no record
    } cases[] = {
        {0, 1, "/cart", "Shop.Example.Com", "shop"},
        {0, 2, "/cart", "shop.example.com", "shop-tls"},
        {0, 1, "/app/page", "shop.example.com", nullptr},  // the regular junction wins
        {1, 1, "/app/page", "shop.example.com", "shop"},   // unless vhosts match first
        {0, 1, "/cart", "nobody.example.com", nullptr},
        {0, 1, "/cart", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The setting is global, so it is put back to 0 after the loop for the tests that run
        // later.
        kxcfg.junction_match_vhj_first = c.vhjFirst;
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl(c.path), 0u);
        if (c.host != nullptr) request.headers.put("host", c.host);
        // The caller owns the returned record, and the record keeps a hold on its junction for as
        // long as it lives.
        KxHost* record = jct_get_vhost_for(c.webType, &request);
        if (c.label == nullptr) {
            EXPECT_EQ(record, nullptr) << c.path << " " << (c.host ? c.host : "-");
            // Deleting null does nothing; the line matters when a record turned up against
            // expectation and its hold has to end.
            delete record;
            continue;
        }
        ASSERT_NE(record, nullptr) << c.path;
        EXPECT_EQ(record->junction->point(), c.label);
        // The host name reads in lower case even for the request that sent "Shop.Example.Com". The
        // second name is the rest from the first dot on.
        EXPECT_STREQ(record->hostName.getChars(), "shop.example.com");
        EXPECT_STREQ(record->secondName.getChars(), ".example.com");
        // Each junction answers on one port only, so the other port in the record comes from its
        // partner.
        EXPECT_EQ(record->httpPort, 80);
        EXPECT_EQ(record->httpsPort, 443);
        EXPECT_EQ(record->junction->getWorkerThreadCount(), 1u);
        // The pointer is taken out before the record goes. It stays valid afterwards because the
        // table still owns the junction.
        Junction* j = record->junction;
        delete record;  // gives the hold back
        EXPECT_EQ(j->getWorkerThreadCount(), 0u);
    }
    kxcfg.junction_match_vhj_first = 0;
}

TEST_F(VirtualHosts, ObjectSpaceListingMergesJunctionPoints) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    // The points differ in depth on purpose: /deep is no junction itself, and /deep/one is only a
    // step on the way to /deep/one/two.
    for (const char* point : {"/app", "/deep/one/two", "/deep/other"}) {
        Record rec;
        fillLocal(rec, point, "/srv");
        unsigned long st = 1;
        jct_set(&rec.r, 0, &st);
        ASSERT_EQ(st, 0u);
    }
    // Copies the names into a map before the listing is freed, so the result does not depend on
    // the order of the entries or on their memory.
    auto listing = [](const char* path, unsigned long* st) {
        tarv_dirlist_s_t out{};
        tarv_dirlist_build(path, &out, st);
        std::map<std::string, int> entries;
        for (int i = 0; i < out.count; ++i) entries[out.entries[i].name] = out.entries[i].kind;
        tarv_dirlist_free(&out);
        return entries;
    };
    unsigned long st = 1;
    auto top = listing("/", &st);
    EXPECT_EQ(st, 0u);
    // /deep/one/two and /deep/other fold into a single directory entry, while the virtual host
    // shows up as its label with an @ in front.
    EXPECT_EQ(top, (std::map<std::string, int>{{"app", TARV_DIRLIST_JUNCTION},
                                               {"deep", TARV_DIRLIST_DIRECTORY},
                                               {"@shop", TARV_DIRLIST_JUNCTION}}));
    // A path that exists only as a prefix of junction points.
    auto deep = listing("/deep/", &st);
    EXPECT_EQ(st, 0u);
    // "one" is a directory because its junction lies a level further down; "other" is a junction
    // point itself.
    EXPECT_EQ(deep, (std::map<std::string, int>{{"one", TARV_DIRLIST_DIRECTORY},
                                                {"other", TARV_DIRLIST_JUNCTION}}));
    // The path lies inside the /app junction, so the status comes from looking below its
    // directory, where nothing of that name exists.
    auto none = listing("/app/nothing", &st);
    EXPECT_EQ(st, QNFWA1202E);
    EXPECT_TRUE(none.empty());

    const struct {
        const char* path;
        const char* normalised;
    } paths[] = {{"/app/x", "/app/x/"}, {"/app", "/app/"}, {"/other/y/", "/other/y/"},
                 {"/@shop/cart", "/@shop/cart/"}};
    // A closing slash is added once and not doubled. The text belongs to the caller and is
    // released with free.
    for (const auto& c : paths) {
        char* out = jct_normalise_path(c.path, &st);
        ASSERT_NE(out, nullptr) << c.path;
        EXPECT_STREQ(out, c.normalised);
        std::free(out);
    }
    // An @ label that is not in the virtual-host table is an error with a null result, unlike
    // /other/y/, which no added junction covers either.
    EXPECT_EQ(jct_normalise_path("/@nobody/x", &st), nullptr);
    EXPECT_EQ(st, QNFWA1201E);
}

// Adding virtual-host junctions from several threads while requests map
// hosts: the table consults the map under its mutex while the map's rebuild
// reads the table, and neither may wait for the other.
TEST_F(VirtualHosts, ConcurrentAddsAndLookupsAllComplete) {
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    std::atomic<bool> adding{true};
    std::thread reader([&] {
        while (adding.load()) {
            std::string out;
            // The answer is ignored, since h0-0 may or may not have been added yet. What counts is
            // that the call returns.
            HostMap::mapHost(1, "h0-0.example.com", &out);
        }
    });
    std::vector<std::thread> adders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // shared counter is captured by reference.
        adders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string label = "h" + std::to_string(t) + "-" + std::to_string(i);
                if (addVhost(label.c_str(), (label + ".example.com").c_str(), true) != 0) ++failures;
            }
        });
    }
    for (auto& a : adders) a.join();
    // The reader is stopped after the last addition, so look-ups overlap the whole of the adding.
    adding = false;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            const std::string label = "h" + std::to_string(t) + "-" + std::to_string(i);
            // The local variable hides the fixture's method of the same name, hence the this
            // pointer.
            EXPECT_EQ(this->label(1, (label + ".example.com").c_str()), label);
        }
}

// A junction whose memory, once deleted, reads as garbage and is never
// handed out again: a use after its table deleted it crashes rather than
// passing unnoticed.
struct ScribbledJunction : LocalJunction {
    using LocalJunction::LocalJunction;
    // Runs after the destructor and frees nothing, so the 0xa5 bytes stay in place for the rest of
    // the process.
    static void operator delete(void* memory, size_t size) { std::memset(memory, 0xa5, size); }
};

// Removes a label from inside the table's change notification (listeners
// may call back into the table).
struct RemoveOnChange : JunctionTableListener {
    JunctionTable* table = nullptr;
    std::string label;
    bool armed = false;
    // Still 1 after the addition would mean that the listener never ran.
    unsigned long status = 1;
    void junctionTableChanged(JunctionTable*) override {
        if (!armed) return;
        // Disarmed before the call, because the removal changes the table too and may notify this
        // listener again.
        armed = false;
        status = table->removeJunction(label.c_str(), false);
    }
};

TEST_F(VirtualHosts, JunctionRemovedDuringTheAddsNotificationIsNotUsedAfterwards) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    JunctionTable* table = jct_current_table(1);
    RemoveOnChange listener;
    listener.table = table;
    listener.label = "shop-tls";
    table->addJunctionTableListener(&listener);
    Record rec;
    fillLocal(rec, "shop-tls", "/srv/vh", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_VHOST_PARTNERING,
              "shop.example.com");
    rec.r.partner = dup("shop");
    auto* added = new ScribbledJunction("shop-tls");
    ASSERT_EQ(added->buildFrom(&rec.r), 0u);
    // Armed only now, so earlier notifications pass by and the one for this addition does the
    // removal.
    listener.armed = true;
    // The addition reports success although the junction is already gone when the call returns, so
    // the pointer must not be used from here on.
    EXPECT_EQ(table->addJunction(added), 0u);
    // The listener lives on the stack and has to leave the table before the test ends.
    table->removeJunctionTableListener(&listener);
    EXPECT_EQ(listener.status, 0u);
    // The partnership was made before the listener ran, and its removal
    // ended it again.
    Junction* j = nullptr;
    EXPECT_EQ(table->getJunctionShared("shop-tls", &j), QNFWA1201E);
    Junction* shop = hold("shop");
    EXPECT_EQ(shop->partnerLabel(), "");
    EXPECT_EQ(shop->partnerPort(), 0);
    jct_release(shop);
}

// Several threads add and remove the same partnering label while requests
// hold it: nothing is used after its deletion (run under ThreadSanitizer
// too), every hold ends, and the partnership ends consistent.
TEST_F(VirtualHosts, AddingAndRemovingOneLabelFromSeveralThreads) {
    ASSERT_EQ(addVhost("shop", "shop.example.com", true), 0u);
    JunctionTable* table = jct_current_table(1);
    std::atomic<bool> running{true};
    std::thread requests([&] {
        while (running.load()) {
            Junction* j = nullptr;
            // Not finding the label is normal here, since other threads keep deleting it.
            if (table->getJunctionShared("shop-tls", &j) != 0) continue;
            // A junction that can be found must already know its partner, so the partnership has
            // to be made before the label becomes visible.
            EXPECT_EQ(j->partnerLabel(), "shop");
            table->releaseJunction(j);
        }
    });
    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::atomic<int> added{0};
    std::vector<std::thread> admins;
    for (int t = 0; t < kThreads; ++t) {
        admins.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Neighbouring threads do opposite things in each round: in round 0 threads 0 and
                // 2 add while 1 and 3 delete. That makes 120 attempts of each kind.
                if ((t + i) % 2 == 0) {
                    if (addVhost("shop-tls", "shop.example.com", false, "shop") == 0) ++added;
                } else {
                    unsigned long st = 0;
                    // The status is not checked, since another thread may have deleted the label
                    // first.
                    jct_delete("shop-tls", 1, &st);
                }
            }
        });
    }
    for (auto& a : admins) a.join();
    running = false;
    requests.join();
    EXPECT_GT(added.load(), 0);
    Junction* tls = nullptr;
    // Scheduling decides whether the label exists at the end. Both outcomes are accepted, as long
    // as shop agrees with the one that came about.
    const bool present = table->getJunctionShared("shop-tls", &tls) == 0;
    Junction* shop = hold("shop");
    EXPECT_EQ(shop->partnerLabel(), present ? "shop-tls" : "");
    // The count of 1 is the hold taken just above; a hold left over from the threads would make it
    // higher.
    EXPECT_EQ(shop->tableEntry()->sharedCount.load(), 1u);
    jct_release(shop);
    if (present) {
        EXPECT_EQ(tls->partnerPort(), 80);
        EXPECT_EQ(tls->tableEntry()->sharedCount.load(), 1u);
        jct_release(tls);
        unsigned long st = 1;
        jct_delete("shop-tls", 1, &st);
        EXPECT_EQ(st, 0u);
    }
}

// Under the distributed session cache a virtual-host junction needs a
// replica set: set-up gives an old definition without one its virtual
// hostname's replica set and writes it back; jct_set refuses it.
TEST_F(VirtualHosts, ReplicaSetsUnderDistributedSessions) {
    unsigned long st = 0;
    jct_close(&st);
    writeDef("/", docs_.c_str());
    writeDef("shop", "/srv", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_LOCAL_VHOST_HTTP, JCT_TYPE_LOCAL,
             "shop.example.com");
    kvtest::ReplicaSetCache remoteCache("shop.example.com");
    // The cache has to be in place before setup(), which is where an old definition is given its
    // replica set.
    authn_cache_use(&remoteCache, true);
    setup();
    EXPECT_EQ(points(1), std::vector<std::string>{"shop"});
    {
        // Reads the database and not the table, which shows that the replica set was stored and
        // not merely kept in memory.
        junctionDb db(db_.c_str());
        Record stored;
        db.fetch_jct(&stored.r, const_cast<char*>("shop"), &st);
        ASSERT_EQ(st, 0u);
        EXPECT_STREQ(stored.r.replica_set, "shop.example.com");
    }
    capture_->clear();
    EXPECT_EQ(addVhost("other", "other.example.com", true), QNFAD0753E);
    EXPECT_TRUE(logged(QNFAD0752E));
    // Takes the cache out of use before the local object it points to is destroyed.
    authn_cache_use(nullptr, false);
}

}  // namespace
}  // namespace jctfw
