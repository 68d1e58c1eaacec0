// The daemon's unprotected-resource cache over a policy store made with
// policyctl: its settings, the database built from the hosts' branches,
// the version on web answers, the version answer as the plug-in reads it,
// and rebuilds on policy updates while questions are answered.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_road.h"
#include "vhost/zkn_virtual_host_list.h"
#include "vhost_fixture.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/msg/zkn_urc_version_question.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn_proxy_unprot_resource_cache_config.h"
#include "zkn_proxy_urc_version_request_handler.h"
#include "zkn_unprot_resource_cache_manager.h"

namespace {

using Entries = std::map<std::string, std::string>;  // object -> action set
using Database = std::vector<std::pair<std::string, Entries>>;

/* What a version answer carried: the version and, when sent, the database. */
struct AnswerView {
    std::vector<unsigned char> version;
    bool hasDB = false;
    Database db;
};

// Entries go into a map, so a comparison does not depend on their order within a branch. The
// branches stay in a vector, so their order does count.
Database flatten(const ZKNProxyUnprotResourceCacheDB& db) {
    Database out;
    for (const auto& host : db) {
        Entries entries;
        for (const auto& e : host.branchDB) entries[e.objectName] = e.unprotPerms;
        out.emplace_back(host.branch, entries);
    }
    return out;
}

/* One version question with the plug-in's version; the answer, written
 * over writer, is the caller's on success. */
unsigned long question(ZKNProxyURCVersionRequestHandler& handler, ZKNSharedMemAllocator& writer,
                       const std::vector<unsigned char>& theirs, ZKNProxyIFMessage** answer) {
    ZKNURCVersionQuestion q;
    ZKNEpochVersion version;
    // set() gets a bare pointer and no length, so theirs must hold ZKNEpochVersion::Size bytes,
    // which is 20 in these tests.
    version.set(theirs.data());
    q.setVersion(&version);
    *answer = nullptr;
    return handler.handleRequest(&q, answer, &writer);
}

// Time for the manager under test, moved by hand so that age checks give the same result on each
// run.
time_t g_now = 1000;
time_t testClock() { return g_now; }

// Two protected hosts, www and shop, and one unprotected host, open. The expected databases below
// hold a branch for www and one for shop, in this order, and none for open.
const char kHosts[] =
    "[kvweb-plugins]\nvirtual-host = www\nvirtual-host = shop\nunprotected-virtual-host = open\n"
    "[www]\nid = site-a\n[shop]\nid = site-b\n[open]\nid = site-c\n"
    "[http-method-perms]\n<default> = r\n";

// Fixture for a manager over real host and settings objects. A test usually fills the policy store
// with pop(), calls start() for the policy runtime, then build(), and then updateMasterCache() or
// finalize() for the first database. build() alone leaves the version counter at 0 and the cache
// without a database.
class URCManager : public zkntest::VHostTest {
protected:
    void SetUp() override {
        VHostTest::SetUp();
        // A test may have moved the clock, so each one starts again at 1000.
        g_now = 1000;
    }
    void TearDown() override {
        // The manager was given a raw pointer to the list, so it has to go before the list does,
        // and both before the base fixture is torn down.
        manager.reset();
        list.reset();
        VHostTest::TearDown();
    }
    /* The hosts, the settings and a manager over them, initialised. */
    void build(const std::string& settings = "[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 30\n") {
        buildHosts(std::string(kHosts) + settings);
        manager = std::make_unique<ZKNUnprotResourceCacheManager>(list.get(), &config);
        // Set ahead of initialize(), so that the manager runs on the test's time from its start.
        manager->setClockForTest(testClock);
        ASSERT_EQ(manager->initialize(), 0);
        // Messages from loading the hosts and settings are dropped, so later counts cover just
        // what the test itself provokes.
        capture_->clear();
    }
    // Separate from build() for tests that need other hosts. The text is loaded first because both
    // the list and the settings read it through mgr.
    void buildHosts(const std::string& text) {
        load(text);
        list = std::make_unique<ZKNVirtualHostList>();
        list->setRoadFactory(zkntest::TestRoad::create, &script);
        ASSERT_EQ(list->initialize(&mgr), 0u);
        ASSERT_EQ(config.initialize(&mgr), 0u);
    }
    // Creates a policy and attaches it to one object. For example, pop("open", {"UNPROTECTED=*"},
    // "/KVSarnik/www/pub") runs "pop create open --attribute UNPROTECTED=*" and then "pop attach
    // /KVSarnik/www/pub open". An attribute may be given more than once, which the test for two
    // values relies on.
    void pop(const std::string& name, std::vector<std::string> attributes, const std::string& object) {
        std::vector<std::string> args{"pop", "create", name};
        for (auto& a : attributes) {
            args.push_back("--attribute");
            args.push_back(a);
        }
        ASSERT_EQ(policyctl(args), 0) << name;
        ASSERT_EQ(policyctl({"pop", "attach", object, name}), 0) << object;
    }
    // Copies the database while the read lock is held, so the result stays valid when a rebuild
    // replaces it. No database and an empty one both come back as an empty vector.
    Database current() {
        ZKNProxyUnprotResourceCache* cache = manager->getCache();
        EXPECT_EQ(cache->readLock(), 0);
        Database out = cache->getDB() != nullptr ? flatten(*cache->getDB()) : Database();
        cache->unlock();
        return out;
    }
    // The counter part of the version: 0 after initialize(), and one higher after each build of
    // the database.
    int32_t counter() {
        ZKNProxyUnprotResourceCache* cache = manager->getCache();
        cache->readLock();
        const int32_t out = cache->version().counter();
        cache->unlock();
        return out;
    }
    // The whole version as 20 bytes: the first 16 are the epoch, which differs for each manager
    // start, and the counter follows them.
    std::vector<unsigned char> masterVersion() {
        std::vector<unsigned char> out(ZKNEpochVersion::Size);
        ZKNProxyUnprotResourceCache* cache = manager->getCache();
        cache->readLock();
        cache->version().get(out.data());
        cache->unlock();
        return out;
    }
    /* Asks the version question with the plug-in's version; on success the
     * answer is read back element by element. */
    unsigned long ask(ZKNProxyURCVersionRequestHandler& handler, const std::vector<unsigned char>& theirs,
                      AnswerView* view, int bufferSize = 1 << 16) {
        ZKNLocalMem mem;
        EXPECT_EQ(mem.create(nullptr, 0, bufferSize), 0u);
        ZKNSharedMemAllocator writer;
        writer.initialize(&mem, 0, bufferSize);
        ZKNProxyIFMessage* answer = nullptr;
        const unsigned long status = question(handler, writer, theirs, &answer);
        if (status != 0) {
            // A refused question must not leave a message behind, as the caller would have nothing
            // to tell it that one needs deleting.
            EXPECT_EQ(answer, nullptr);
            return status;
        }
        EXPECT_EQ(answer->getType(), zkn_msg_urc_version_answer);
        EXPECT_EQ(answer->marshal(writer), 0u);
        // The marshalled bytes stay in mem, so the message can be released before they are read
        // back.
        answer->deleteMe();
        ZKNSharedMemIterator reader;
        EXPECT_EQ(reader.initialize(writer), 0u);
        ZKNProxyIFMsgBuffer v;
        EXPECT_EQ(ZKNProxyIFMessage::readValue(reader, &v), 0u);
        view->version.assign(v.get().getData(), v.get().getData() + v.get().getLen());
        // A database shows just by more elements following the version. A sent database without
        // branches would therefore look the same as none sent.
        view->hasDB = reader.hasMoreElements();
        view->db.clear();
        // Reads in the order of the answer: a branch name, the number of its entries, then that
        // many name and value pairs, repeated until the elements run out. A wrong count would make
        // the next read start at the wrong element.
        while (reader.hasMoreElements()) {
            ZKNProxyIFMsgString branch;
            ZKNProxyIFMsgInt count;
            EXPECT_EQ(ZKNProxyIFMessage::readValue(reader, &branch), 0u);
            EXPECT_EQ(ZKNProxyIFMessage::readValue(reader, &count), 0u);
            Entries entries;
            for (int i = 0; i < count.get(); ++i) {
                ZKNProxyIFMsgNameValue nv;
                EXPECT_EQ(ZKNProxyIFMessage::readValue(reader, &nv), 0u);
                entries[zkntest::text(nv.getName())] = zkntest::text(nv.getValue());
            }
            view->db.emplace_back(zkntest::text(branch.get()), entries);
        }
        return 0;
    }

    // The list gets a pointer to script, and the manager gets pointers to list and config. Members
    // are destroyed in reverse order, so this declaration order keeps each user shorter-lived than
    // what it points to, even without TearDown().
    zkntest::RoadScript script;
    std::unique_ptr<ZKNVirtualHostList> list;
    ZKNProxyUnprotResourceCacheConfig config;
    std::unique_ptr<ZKNUnprotResourceCacheManager> manager;
};

// Checks the status, the resulting settings and the logged message for each configuration text.
// With "enabled = no" the missing interval brings no warning, because the interval is not read
// while the cache is off. An interval of 3 or 0 is raised to 5 with a warning, whereas -1 is
// refused and leaves the cache off.
TEST_F(URCManager, SettingsTable) {
    const struct {
        const char* text;
        uint32_t status;
        bool enabled;
        long interval;
        unsigned long logged;  // 0: nothing
        const char* loggedText;
    } cases[] = {
        {"", 0, false, 30, DVZIC0221W, "enabled"},
        {"[unprotected-resource-cache]\nenabled = no\n", 0, false, 30, 0, nullptr},
        {"[unprotected-resource-cache]\nenabled = yes\n", 0, true, 30, DVZIC0221W, "max-poll-interval"},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 12\n", 0, true, 12, 0, nullptr},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 5\n", 0, true, 5, 0, nullptr},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 3\n", 0, true, 5, DVZIC1160W, "5 seconds"},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 0\n", 0, true, 5, DVZIC1160W, "5 seconds"},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = -1\n", DVZIC0220E, false, 30, DVZIC0219E,
         "'-1'"},
        {"[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = soon\n", DVZIC0220E, false, 30, 0, nullptr},
        {"[unprotected-resource-cache]\nenabled = perhaps\n", DVZIC0220E, false, 30, 0, nullptr},
    };
    for (const auto& c : cases) {
        load(c.text);
        capture_->clear();
        ZKNProxyUnprotResourceCacheConfig settings;
        EXPECT_EQ(settings.initialize(&mgr), c.status) << c.text;
        EXPECT_EQ(settings.enabled(), c.enabled) << c.text;
        // The interval is compared just for an enabled cache; in the other rows the column merely
        // shows the default.
        if (c.enabled) {
            EXPECT_EQ(settings.maxPollInterval(), c.interval) << c.text;
        }
        if (c.logged != 0) {
            const std::string logged = capture_->textOf(c.logged);
            EXPECT_NE(logged.find(c.loggedText), std::string::npos) << c.text << ": " << logged;
            EXPECT_NE(logged.find("unprotected-resource-cache"), std::string::npos) << logged;
        }
        // Rows whose keys are given, or whose interval is not read, must not warn about defaults.
        if (c.logged != DVZIC0221W) {
            EXPECT_EQ(count(DVZIC0221W), 0u) << c.text;
        }
        // Each row registers the schema again with the same mgr, so mgr is shut down in between.
        mgr.shutdown();
    }
}

// Checks which objects get an entry and with which action set. In the second row www has no policy
// of its own and takes "r" from /KVSarnik. Its child private has a policy without the attribute,
// which gives an empty set and not the inherited "r". In the third row shop takes "x" from
// /KVSarnik, which is nearer than "r" from the root.
TEST_F(URCManager, DatabaseFromTheHostsBranches) {
    const struct {
        const char* what;
        std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> pops;  // name, attributes, object
        Database expected;
    } cases[] = {
        {"no policy anywhere: each branch alone with an empty set",
         {},
         {{"/KVSarnik/www", {{"/KVSarnik/www", ""}}}, {"/KVSarnik/shop", {{"/KVSarnik/shop", ""}}}}},
        {"objects with and without the attribute; the branch inherits from above",
         {{"top", {"UNPROTECTED=r"}, "/KVSarnik"},
          {"open", {"UNPROTECTED=*"}, "/KVSarnik/www/pub"},
          {"plain", {"other=1"}, "/KVSarnik/www/private"}},
         {{"/KVSarnik/www", {{"/KVSarnik/www", "r"}, {"/KVSarnik/www/pub", "*"}, {"/KVSarnik/www/private", ""}}},
          {"/KVSarnik/shop", {{"/KVSarnik/shop", "r"}}}}},
        {"a branch with its own policy gets no extra entry; the nearest policy wins",
         {{"top", {"UNPROTECTED=r"}, "/"}, {"own", {"UNPROTECTED=[g]T"}, "/KVSarnik/www"},
          {"shopping", {"UNPROTECTED=x"}, "/KVSarnik"}},
         {{"/KVSarnik/www", {{"/KVSarnik/www", "[g]T"}}}, {"/KVSarnik/shop", {{"/KVSarnik/shop", "x"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Run by hand so that policies of one row are gone before the next. The framework's own
        // SetUp() and TearDown() still enclose the whole loop, so the calls stay paired.
        TearDown();
        SetUp();
        for (const auto& [name, attributes, object] : c.pops) pop(name, attributes, object);
        start();
        build();
        ASSERT_EQ(manager->updateMasterCache(), 0);
        EXPECT_EQ(current(), c.expected);
        // One build on a new manager takes the counter from 0 to 1, which also shows that build()
        // did not build a database itself.
        EXPECT_EQ(counter(), 1);
    }
}

// The policy carries "r" and then "*". The entry must hold "r" alone, not a union or the last
// value, and the warning must name the object so that an administrator can find it.
TEST_F(URCManager, TwoUnprotectedValuesWarnAndTheFirstIsUsed) {
    pop("twice", {"UNPROTECTED=r", "UNPROTECTED=*"}, "/KVSarnik/www/a");
    start();
    build();
    ASSERT_EQ(manager->updateMasterCache(), 0);
    // Index 0 is the www branch, as the branches follow the order of the hosts.
    EXPECT_EQ(current()[0].second.at("/KVSarnik/www/a"), "r");
    EXPECT_NE(capture_->textOf(DVZIC1156W).find("/KVSarnik/www/a"), std::string::npos);
}

// With no protected host there is no branch to list. The build still succeeds, and an answer then
// carries the version without a database.
TEST_F(URCManager, OnlyUnprotectedHostsGiveAnEmptyDatabase) {
    start();
    buildHosts("[kvweb-plugins]\nunprotected-virtual-host = open\n[open]\nid = site-c\n"
               "[http-method-perms]\n<default> = r\n[unprotected-resource-cache]\nenabled = yes\n");
    manager = std::make_unique<ZKNUnprotResourceCacheManager>(list.get(), &config);
    ASSERT_EQ(manager->initialize(), 0);
    ASSERT_EQ(manager->updateMasterCache(), 0);
    EXPECT_TRUE(current().empty());
    EXPECT_EQ(ZKNUnprotResourceCacheManager::dumpDB(ZKNProxyUnprotResourceCacheDB()), "URC Master Cache:\n\tEMPTY");

    ZKNProxyURCVersionRequestHandler handler;
    handler.initialize(0, manager->getCache(), new ZKNURCVersionQuestionFactory());
    AnswerView view;
    ASSERT_EQ(ask(handler, std::vector<unsigned char>(20, 0), &view), 0u);
    EXPECT_EQ(view.version, masterVersion());
    EXPECT_FALSE(view.hasDB);
}

// dumpDB is static and takes the database as an argument, so no manager or policy store is needed.
// An empty action set prints as "<>", which keeps it distinct from a missing entry.
TEST_F(URCManager, DumpNamesEveryBranchAndEntry) {
    ZKNProxyUnprotResourceCacheDB db{{"/b", {{"/b", ""}, {"/b/x", "r"}}}};
    EXPECT_EQ(ZKNUnprotResourceCacheManager::dumpDB(db),
              "URC Master Cache:\n\tBranch Database for /b\n\t\tEntry: /b <>\n\t\tEntry: /b/x <r>");
}

// Checks when the database travels with the version: not before the first build, not to a plug-in
// that holds the same version, but to one whose counter or epoch differs.
TEST_F(URCManager, VersionAnswers) {
    pop("open", {"UNPROTECTED=*"}, "/KVSarnik/www/pub");
    start();
    build();
    ZKNProxyURCVersionRequestHandler handler;
    handler.initialize(0, manager->getCache(), new ZKNURCVersionQuestionFactory());

    // Before any database: the version alone, whatever the plug-in holds.
    AnswerView view;
    ASSERT_EQ(ask(handler, std::vector<unsigned char>(20, 0), &view), 0u);
    EXPECT_EQ(view.version, masterVersion());
    EXPECT_FALSE(view.hasDB);

    ASSERT_EQ(manager->updateMasterCache(), 0);
    const std::vector<unsigned char> master = masterVersion();
    std::vector<unsigned char> otherCounter = master, otherEpoch = master;
    // Byte 16 is the first after the epoch, so this changes the counter alone. Byte 3 on the next
    // line lies within the epoch. Each copy thus differs from the master in one part.
    otherCounter[16] ^= 1;
    otherEpoch[3] ^= 0x40;
    const Database expected{{"/KVSarnik/www", {{"/KVSarnik/www", ""}, {"/KVSarnik/www/pub", "*"}}},
                            {"/KVSarnik/shop", {{"/KVSarnik/shop", ""}}}};
    const struct {
        const char* what;
        std::vector<unsigned char> theirs;
        bool sent;
    } cases[] = {{"same version", master, false},
                 {"other counter", otherCounter, true},
                 {"same counter, other epoch (a restarted daemon)", otherEpoch, true}};
    for (const auto& c : cases) {
        ASSERT_EQ(ask(handler, c.theirs, &view), 0u) << c.what;
        // The answer carries the daemon's version in each case, also when the plug-in's was
        // different, since that is what the plug-in will hold afterwards.
        EXPECT_EQ(view.version, master) << c.what;
        EXPECT_EQ(view.hasDB, c.sent) << c.what;
        if (c.sent) {
            EXPECT_EQ(view.db, expected) << c.what;
        }
    }

    // The plug-in's own reader installs what was sent.
    ZKNLocalMem mem;
    // ask() reads answers by hand, so this part sends the question itself and leaves the
    // marshalled bytes to the plug-in's unmarshaller. That ties the writing side to the real
    // reading side.
    ASSERT_EQ(mem.create(nullptr, 0, 1 << 16), 0u);
    ZKNSharedMemAllocator writer;
    writer.initialize(&mem, 0, 1 << 16);
    ZKNProxyIFMessage* answer = nullptr;
    ASSERT_EQ(question(handler, writer, std::vector<unsigned char>(20, 0), &answer), 0u);
    ASSERT_EQ(answer->marshal(writer), 0u);
    answer->deleteMe();
    ZKNSharedMemIterator reader;
    ASSERT_EQ(reader.initialize(writer), 0u);
    ZKNUnprotResourceCache pluginCache;
    ZKNURCAnswerContext context;
    context.cache = &pluginCache;
    ZKNURCVersionAnswerUnmarshaller in;
    ASSERT_EQ(in.unmarshal(reader, &context), 0u);
    unsigned char installed[20];
    pluginCache.getVersion().get(installed);
    EXPECT_EQ(std::vector<unsigned char>(installed, installed + 20), master);
    ZKNString branch("/KVSarnik/www", -1);
    // The two entries are /KVSarnik/www itself and /KVSarnik/www/pub.
    EXPECT_EQ(pluginCache.size(&branch), 2);
}

// The 20 object names alone take 450 characters, ten of 22 and ten of 23, so the answer cannot fit
// in the 256 bytes given to ask(). The handler must then fail with DVZIC0012E, log each of the two
// messages once and leave no answer.
TEST_F(URCManager, AnswerTooBigForTheWorkerIsRefused) {
    for (int i = 0; i < 20; ++i) pop("p" + std::to_string(i), {"UNPROTECTED=r"}, "/KVSarnik/www/object-" + std::to_string(i));
    start();
    build();
    ASSERT_EQ(manager->updateMasterCache(), 0);
    ZKNProxyURCVersionRequestHandler handler;
    handler.initialize(0, manager->getCache(), new ZKNURCVersionQuestionFactory());
    AnswerView view;
    EXPECT_EQ(ask(handler, std::vector<unsigned char>(20, 0), &view, 256), DVZIC0012E);
    EXPECT_EQ(count(DVZIC0544E), 1u);
    EXPECT_EQ(count(DVZIC1155E), 1u);
    // The lock was released: a rebuild still goes through.
    EXPECT_EQ(manager->updateMasterCache(), 0);
}

// The build happens at 1000 with an interval of 10, so checkCacheAge() is true up to and including
// 1010 and false from 1011. This matches the plug-in's poll timer, which is not yet due at exactly
// the interval's end.
TEST_F(URCManager, VersionTravelsDuringThePollIntervalAfterABuild) {
    start();
    build("[unprotected-resource-cache]\nenabled = yes\nmax-poll-interval = 10\n");
    EXPECT_FALSE(manager->checkCacheAge());  // no build yet
    ASSERT_EQ(manager->updateMasterCache(), 0);
    const struct {
        time_t after;
        bool sent;
    } cases[] = {{0, true}, {9, true}, {10, true}, {11, false}, {100, false}};
    for (const auto& c : cases) {
        g_now = 1000 + c.after;
        EXPECT_EQ(manager->checkCacheAge(), c.sent) << c.after;
    }
}

// Runs four asking threads against rebuilds triggered by policy changes, to show that a question
// gets an answer while the database is being replaced. The final counter shows that no update was
// lost.
TEST_F(URCManager, PolicyUpdatesRebuildWhileQuestionsAreAnswered) {
    pop("open", {"UNPROTECTED=*"}, "/KVSarnik/www/pub");
    start();
    build();
    // finalize() registers for policy updates and also makes the first build, which is why the
    // counter is 1 without a call to updateMasterCache().
    ASSERT_EQ(manager->finalize(), 0);
    EXPECT_EQ(zkn_urc_manager_this, manager.get());
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(current()[0].second.at("/KVSarnik/www/pub"), "*");

    ZKNProxyURCVersionRequestHandler handler;
    handler.initialize(0, manager->getCache(), new ZKNURCVersionQuestionFactory());
    std::atomic<bool> stop{false};
    // The threads count in atomics, and the main thread checks the totals after joining them.
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            // Memory and writer belong to one thread; the handler, the manager and its cache are
            // what the threads share.
            ZKNLocalMem mem;
            mem.create(nullptr, 0, 1 << 16);
            while (!stop.load()) {
                ZKNSharedMemAllocator writer;
                writer.initialize(&mem, 0, 1 << 16);
                ZKNProxyIFMessage* answer = nullptr;
                if (question(handler, writer, std::vector<unsigned char>(20, 0), &answer) != 0 || answer == nullptr) {
                    ++wrong;
                    continue;
                }
                answer->deleteMe();
                // Reads the build time while rebuilds may be changing it, so this access is
                // exercised under concurrency too.
                manager->checkCacheAge();
                ++answered;
            }
        });
    // Each store edit and reload calls the registered callback.
    ASSERT_EQ(policyctl({"pop", "create", "closed", "--attribute", "other=1"}), 0);
    // Even rounds attach "open" and odd ones "closed", so the last round, i = 5, leaves "closed".
    // Round 0 attaches the policy already in place, yet its reload counts as a rebuild like the
    // others.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(policyctl({"pop", "attach", "/KVSarnik/www/pub", i % 2 == 1 ? "closed" : "open"}), 0);
        reload();
    }
    // Has to come before the joins, since the threads loop until they see it.
    stop = true;
    for (auto& t : askers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Without this, threads that had not answered a single question would still pass the check on
    // wrong.
    EXPECT_GT(answered.load(), 0);
    // One build from finalize() plus one for each of the six reloads.
    EXPECT_EQ(counter(), 7);
    EXPECT_EQ(current()[0].second.at("/KVSarnik/www/pub"), "");  // the last attach: "closed"

    // shutdown() must undo the registration and clear the global pointer; otherwise the reload
    // below could reach this manager through the callback.
    EXPECT_EQ(manager->shutdown(), 0u);
    EXPECT_EQ(zkn_urc_manager_this, nullptr);
    reload();  // no longer registered: nothing changes
    EXPECT_EQ(counter(), 7);
}

// initialize() publishes the manager in zkn_urc_manager_this before finalize() registers it. When
// the registration is refused, finalize() has to take the pointer back, so that nothing finds a
// manager that gets no updates.
TEST_F(URCManager, RefusedRegistrationLeavesTheManagerUnreachable) {
    build();  // the runtime is not started: it refuses the registration
    EXPECT_EQ(zkn_urc_manager_this, manager.get());
    EXPECT_EQ(manager->finalize(), static_cast<int>(DVZIC1159E));
    EXPECT_EQ(count(DVZIC1158W), 1u);
    EXPECT_EQ(zkn_urc_manager_this, nullptr);
}

// A new manager starts its counter at 0 again, so counters from two daemon runs can coincide. The
// new epoch is what tells a plug-in's old version from the current one.
TEST_F(URCManager, EachStartMakesANewEpoch) {
    start();
    build();
    const std::vector<unsigned char> first = masterVersion();
    // The first manager goes before the second is made, because both use the one global
    // zkn_urc_manager_this.
    manager.reset();
    manager = std::make_unique<ZKNUnprotResourceCacheManager>(list.get(), &config);
    ASSERT_EQ(manager->initialize(), 0);
    const std::vector<unsigned char> second = masterVersion();
    // Just the 16 epoch bytes are compared, as the counter is 0 in both versions.
    EXPECT_NE(std::vector<unsigned char>(first.begin(), first.begin() + 16),
              std::vector<unsigned char>(second.begin(), second.begin() + 16));
    EXPECT_EQ(counter(), 0);
}

}  // namespace
