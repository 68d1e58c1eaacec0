// The junction tables through the management interface: set-up from the
// database directory, look-ups, deletion and replacement under holds,
// reload, export and import.
#include <algorithm>
#include <map>
#include <atomic>
#include <thread>
#include <vector>

#include "jctfw_support.h"
#include "kv/fiber/fiber.h"
#include "kv/fiber/serving_threads.h"
#include "kvtest/serving_stall.h"
#include "kvtest/policy_store.h"
#include "junctions/jct_seams.h"

namespace jctfw {
namespace {

using TableSetup = InterfaceTest;

// Compares the whole directory with a single expected file, so a stray extra file fails the test
// as surely as a missing root file. The root junction's directory comes from the configured
// document root, which is why the fetched record must name docs_.
TEST_F(TableSetup, EmptyDirectoryGetsExactlyTheRootFile) {
    setup();
    junctionDb db(db_.c_str());
    char* rootFile = nullptr;
    // A status that should end as 0 starts at 1, so a call that never writes it fails the check
    // instead of passing by luck. Tests that expect an error start at 0 for the same reason.
    unsigned long st = 1;
    // The database chooses the file name for a point, so the test asks for it rather than spelling
    // the name out. The returned string belongs to the caller and is freed below.
    db.get_file_name("/", &rootFile, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(files(), std::vector<std::string>{std::filesystem::path(rootFile).filename()});
    std::free(rootFile);
    EXPECT_EQ(points(), std::vector<std::string>{"/"});
    // Kind 1 is the virtual-host table. It gets no default entry, unlike kind 0 with its root.
    EXPECT_TRUE(points(1).empty());
    Record rec;
    jct_fetch("/", 0, &rec.r, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(rec.r.type, JCT_TYPE_LOCAL);
    EXPECT_STREQ(rec.r.local.local_dir, docs_.c_str());
}

TEST_F(TableSetup, LoadsEveryJunctionWhenTheRootFileExists) {
    // With the root's definition already on disk, set-up loads the directory as it stands instead
    // of taking the path for a missing root, where the other junctions stay unloaded.
    writeDef("/", docs_.c_str());
    writeDef("/a", "/srv/a");
    writeDef("/a/b", "/srv/ab");
    setup();
    auto list = points();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"/", "/a", "/a/b"}));
}

TEST_F(TableSetup, MissingRootFileIsWrittenAndNothingElseLoaded) {
    writeDef("/a", "/srv/a");
    writeDef("/a/b", "/srv/ab");
    setup();
    EXPECT_EQ(points(), std::vector<std::string>{"/"});
    // The two definitions written above plus the root file that set-up added: the junctions left
    // out of the table keep their files.
    EXPECT_EQ(files().size(), 3u);
    // The next opening (a reload) loads all three.
    unsigned long st = 1;
    jct_reload(&st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(points().size(), 3u);
}

TEST_F(TableSetup, SkipsUnknownTypesAndDisabledLocalJunctions) {
    writeDef("/", docs_.c_str());
    writeDef("/weird", "/srv/w", 0, 9);
    writeDef("/kept", "/srv/k");
    setup();
    // The file format keeps no type it does not know, so such a file comes
    // back as a definition no factory builds: skipped with its message.
    EXPECT_TRUE(logged(QNFWA1214W) || logged(QNFWA1230E));
    auto list = points();
    EXPECT_EQ(std::count(list.begin(), list.end(), "/weird"), 0);
    EXPECT_EQ(std::count(list.begin(), list.end(), "/kept"), 1);

    unsigned long st = 0;
    jct_close(&st);
    // Codes from the first set-up are dropped here, so the message checked below can only come
    // from the second one.
    capture_->clear();
    kxcfg.junction_disable_local_junctions = 1;
    setup();
    EXPECT_TRUE(logged(QNFWA1257E));
    // Even the root is gone: it is a local junction too, so switching that kind off leaves the
    // table with no entry. SetUp puts the switch back to 0 for the next test.
    EXPECT_TRUE(points().empty());
}

TEST_F(TableSetup, LookupChoosesTheLongestMatchingPoint) {
    setup();
    for (const char* point : {"/a", "/a/b"}) {
        Record rec;
        fillLocal(rec, point, "/srv");
        unsigned long st = 1;
        jct_set(&rec.r, 0, &st);
        ASSERT_EQ(st, 0u) << point;
    }
    // A point matches only at the end of a path segment, and case counts. "/a/bc" begins with the
    // text "/a/b", but the next character is "c" and not "/", so the shorter "/a" wins. "/ab"
    // misses "/a" in the same way and falls to the root, as does "/A/b" because of its capital.
    const struct {
        const char* url;
        const char* point;
    } cases[] = {{"/a/b/c", "/a/b"}, {"/a/bc", "/a"},  {"/A/b", "/"}, {"/a", "/a"},
                 {"/a/b", "/a/b"},   {"/ab", "/"},      {"/", "/"},   {"/a/", "/a"}};
    for (const auto& c : cases) {
        Junction* j = nullptr;
        unsigned long st = 1;
        jct_lookup(c.url, &j, &st);
        ASSERT_EQ(st, 0u) << c.url;
        EXPECT_EQ(j->point(), c.point) << c.url;
        // A successful look-up leaves a hold on the junction. Each one has to be given back, or a
        // later delete or replacement of that junction would wait for it.
        jct_release(j);
    }
    Junction* j = nullptr;
    unsigned long st = 0;
    // A URL without a leading "/" does not fall back to the root junction. It gets the same status
    // as a point that does not exist, and there is no hold to release.
    jct_lookup("relative", &j, &st);
    EXPECT_EQ(st, QNFWA1201E);
}

TEST_F(TableSetup, BadRequestsOfTheInterface) {
    setup();
    unsigned long st = 0;
    jct_delete("/", 0, &st);
    EXPECT_EQ(st, QNFWA1220E);
    // The record starts zeroed, so its point is null. A null point, a null directory and a null
    // argument to jct_delete all give QNFWA1216E, while a point that is present but lacks its
    // leading "/" gives QNFWA1206E.
    Record noPoint;
    noPoint.r.type = JCT_TYPE_LOCAL;
    jct_set(&noPoint.r, 0, &st);
    EXPECT_EQ(st, QNFWA1216E);
    Record relative;
    fillLocal(relative, "app", "/srv");
    jct_set(&relative.r, 0, &st);
    EXPECT_EQ(st, QNFWA1206E);
    Record unknown;
    fillLocal(unknown, "/x", "/srv");
    unknown.r.type = 17;
    jct_set(&unknown.r, 0, &st);
    EXPECT_EQ(st, QNFWA1200E);
    Record noDir;
    // The null directory passes through dup unchanged, so the record has a good point and type and
    // fails on the directory alone.
    fillLocal(noDir, "/x", nullptr);
    jct_set(&noDir.r, 0, &st);
    EXPECT_EQ(st, QNFWA1216E);
    jct_delete(nullptr, 0, &st);
    EXPECT_EQ(st, QNFWA1216E);
    jct_delete("/none", 0, &st);
    EXPECT_EQ(st, QNFWA1201E);
    // Replacing the root junction is allowed.
    Record root;
    fillLocal(root, "/", "/srv/other");
    // The status still holds the error of the failed delete above, so reading 0 afterwards shows
    // that success is written too.
    jct_set(&root.r, 0, &st);
    EXPECT_EQ(st, 0u);
    Record back;
    jct_fetch("/", 0, &back.r, &st);
    EXPECT_STREQ(back.r.local.local_dir, "/srv/other");
}

TEST_F(TableSetup, DeleteOfAHeldJunctionWaitsAndTimesOut) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv"));
    unsigned long st = 1;
    Junction* held = nullptr;
    jct_lookup("/app/x", &held, &st);
    ASSERT_EQ(st, 0u);

    jct_current_table(0)->setDeleteTimeout(1);
    // This thread owns the hold that the delete waits for, so nothing can release it during the
    // call. Only the time-out can end the wait.
    jct_delete("/app", 0, &st);
    EXPECT_EQ(st, QNFWA1225E);
    EXPECT_TRUE(logged(QNFWA1212E));
    {
        // A delete that timed out must leave the junction listed and usable, since the second half
        // of the test deletes it again.
        auto stays = points();
        EXPECT_EQ(std::count(stays.begin(), stays.end(), "/app"), 1);
    }

    // Without a time-out the deletion completes once the hold ends.
    jct_current_table(0)->setDeleteTimeout(0);
    std::atomic<unsigned long> deleted{1};
    std::thread deleter([&] {
        unsigned long s = 1;
        jct_delete("/app", 0, &s);
        deleted = s;
    });
    // The waiter count shows that the deleter has reached its wait. Without this step the next
    // check could pass merely because the thread had not started yet.
    waitUntil([&] { return held->tableEntry()->waiters > 0; });
    EXPECT_EQ(deleted.load(), 1u);
    // The deletion may complete as soon as this hold ends, so the held pointer must not be used
    // after this line.
    jct_release(held);
    deleter.join();
    EXPECT_EQ(deleted.load(), 0u);
    auto list = points();
    EXPECT_EQ(std::count(list.begin(), list.end(), "/app"), 0);
    // The file went with it.
    Record gone;
    junctionDb db(db_.c_str());
    // Reads the directory through a separate database object, past the live table, so the failure
    // speaks for the file and not for the table entry.
    db.fetch_jct(&gone.r, const_cast<char*>("/app"), &st);
    EXPECT_NE(st, 0u);
}

TEST_F(TableSetup, ReplacingAHeldJunctionDeletesTheOldObjectAfterRelease) {
    setup();
    // The swap comes after set-up, so the root junction was already built by the earlier factory
    // and is not counted. Only junctions added from here on are CountingJunction objects.
    delete JunctionFactory::factory_;
    JunctionFactory::factory_ = new CompoundJunctionFactory();  // jct_close deletes it
    static_cast<CompoundJunctionFactory*>(JunctionFactory::factory_)->addFactory(new CountingFactory());
    // The counter is static and outlives a single test, so it has to be reset before use.
    CountingJunction::destroyed = 0;
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv/one"));
    unsigned long st = 1;
    Junction* held = nullptr;
    jct_lookup("/app", &held, &st);
    ASSERT_EQ(st, 0u);

    std::atomic<unsigned long> replaced{1};
    std::thread replacer([&] {
        Record second;
        fillLocal(second, "/app", "/srv/two");
        unsigned long s = 1;
        jct_set(&second.r, 0, &s);
        replaced = s;
    });
    waitUntil([&] { return held->tableEntry()->waiters > 0; });
    // The replacer is waiting at this point, and the old object must still be alive with its old
    // directory, because the holder may go on using it.
    EXPECT_EQ(CountingJunction::destroyed.load(), 0);
    EXPECT_EQ(static_cast<LocalJunction*>(held)->rootDirectory(), "/srv/one");
    jct_release(held);
    replacer.join();
    EXPECT_EQ(replaced.load(), 0u);
    // Exactly one: the old object. Its replacement is also a CountingJunction but is still in the
    // table.
    EXPECT_EQ(CountingJunction::destroyed.load(), 1);
    Record now;
    jct_fetch("/app", 0, &now.r, &st);
    EXPECT_STREQ(now.r.local.local_dir, "/srv/two");
}

TEST_F(TableSetup, ReloadWhileHeldAndASecondReloadIsRefused) {
    writeDef("/", docs_.c_str());
    writeDef("/app", "/srv/app");
    setup();
    Junction* held = nullptr;
    unsigned long st = 1;
    jct_lookup("/app/page", &held, &st);
    ASSERT_EQ(st, 0u);
    JunctionTable* before = jct_current_table(0);

    // The hold does not block a reload. A new table takes over at once, and the old one stays
    // behind as the prior table for as long as the junction taken from it is held.
    jct_reload(&st);
    EXPECT_EQ(st, 0u);
    JunctionTable* afterFirst = jct_current_table(0);
    EXPECT_NE(afterFirst, before);
    EXPECT_TRUE(jct_has_prior_table(0));
    EXPECT_FALSE(jct_has_prior_table(1));  // the virtual-host table was idle

    writeDef("/added", "/srv/added");
    // Only one prior table is kept per kind, so this reload is refused while the first is still in
    // use. The status stays 0, so a caller learns of the refusal only from the logged warning;
    // here the unchanged table pointer and the absent "/added" confirm it.
    jct_reload(&st);
    EXPECT_EQ(st, 0u);
    EXPECT_TRUE(logged(QNFAD0756W));
    EXPECT_EQ(jct_current_table(0), afterFirst);
    auto list = points();
    EXPECT_EQ(std::count(list.begin(), list.end(), "/added"), 0);

    // The held junction still works and its release frees the prior table.
    EXPECT_EQ(held->point(), "/app");
    // This was the last hold on the prior table. Both the table and the junction go with it, so
    // held is not touched again.
    jct_release(held);
    EXPECT_FALSE(jct_has_prior_table(0));
    // With no prior table in the way, the same call now succeeds and picks up the file that was
    // written before the refused attempt.
    jct_reload(&st);
    list = points();
    EXPECT_EQ(std::count(list.begin(), list.end(), "/added"), 1);
}

TEST_F(TableSetup, ExportThenImportReproducesTheFiles) {
    kxcfg.meta_info_version = dup("1.0.0");
    junctionDbArchive::setServerMetaInfo("1.0.0", nullptr);
    writeDef("/", docs_.c_str());
    writeDef("/a", "/srv/a");
    writeDef("/a/b", "/srv/ab");
    // A virtual-host junction has a label without a leading "/" as its point, and its flags send
    // it to the other table. The counts below are therefore three and one, not four.
    writeDef("shop", "/srv/shop", JCT_FLAG_VIRTUAL_HOST | JCT_FLAG_LOCAL_VHOST_HTTP, JCT_TYPE_LOCAL,
             "shop.example.com");
    setup();
    ASSERT_EQ(points().size(), 3u);
    ASSERT_EQ(points(1).size(), 1u);
    const std::string archive = root_ + "/export.arc";
    unsigned long st = 1;
    jct_export_archive(archive.c_str(), &st);
    ASSERT_EQ(st, 0u);

    // Maps each file name to its full bytes. Comparing two such maps catches a missing file, an
    // extra one, a changed name and a changed byte in one check.
    std::map<std::string, std::string> original;
    for (const auto& e : std::filesystem::directory_iterator(db_)) {
        std::ifstream in(e.path(), std::ios::binary);
        original[e.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    jct_close(&st);

    // A fresh server: its own empty database and the same document root.
    const std::string freshDb = root_ + "/fresh";
    std::filesystem::create_directories(freshDb);
    kxcfg.junction_junction_db = const_cast<char*>(freshDb.c_str());
    // Set-up writes a root file into the empty directory first, so the import meets an existing
    // "/" and must still end with the same bytes as the original.
    setup();
    jct_import_archive(archive.c_str(), nullptr, &st);
    ASSERT_EQ(st, 0u);
    std::map<std::string, std::string> imported;
    for (const auto& e : std::filesystem::directory_iterator(freshDb)) {
        std::ifstream in(e.path(), std::ios::binary);
        imported[e.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(imported, original);
    std::free(kxcfg.meta_info_version);
    kxcfg.meta_info_version = nullptr;
}

// A look-up that meets the junction while it is being deleted must let the
// deletion finish (it treats the entry as gone) instead of spinning on it
// with the table mutex held.
TEST_F(TableSetup, LookupDuringDeletionDoesNotStarveTheDeleter) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv"));
    JunctionTable* table = jct_current_table(0);
    Junction* exclusive = nullptr;
    // The exclusive hold makes both the reader and the deleter queue on the same entry, so that
    // they wake together when it ends.
    ASSERT_EQ(table->getJunctionExclusive("/app", &exclusive), 0u);
    JunctionTableEntry* entry = exclusive->tableEntry();

    std::atomic<unsigned long> lookedUp{1};
    std::thread reader([&] {
        Junction* j = nullptr;
        unsigned long s = table->getJunctionShared("/app", &j);
        // A reader that got in before the deletion must give its hold back, or the deleter would
        // wait for it and the join below would never return.
        if (s == 0) table->releaseJunction(j);
        lookedUp = s;
    });
    // Waiting for a count of exactly 1, and then 2, fixes the order of arrival: reader first,
    // deleter second. The entry is read only while the exclusive hold keeps it alive, since the
    // deletion may free it afterwards.
    waitUntil([&] { return entry->waiters == 1; });
    std::atomic<unsigned long> deleted{1};
    std::thread deleter([&] { deleted = table->removeJunction("/app", true); });
    waitUntil([&] { return entry->waiters == 2; });
    // Ending the exclusive hold wakes both; whichever runs first, both end.
    EXPECT_EQ(table->releaseJunction(exclusive), 0u);
    reader.join();
    deleter.join();
    // Both results are right. The reader either got its hold before the deletion or found the
    // junction gone; what matters is that neither thread hangs.
    EXPECT_TRUE(lookedUp == 0u || lookedUp == QNFWA1201E) << lookedUp;
    EXPECT_EQ(deleted.load(), 0u);
    Junction* gone = nullptr;
    EXPECT_EQ(table->getJunctionShared("/app", &gone), QNFWA1201E);
}

// Requests take and end shared holds without the table's exclusive lock,
// while an administrator takes exclusive holds and finally deletes the
// junction: no shared hold ever overlaps an exclusive one, every exclusive
// hold is granted, and the deletion waits for the last shared hold.
TEST_F(TableSetup, SharedHoldsOfManyThreadsNeverOverlapAnExclusiveHold) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv"));
    JunctionTable* table = jct_current_table(0);
    constexpr int kReaders = 6;
    std::atomic<int> sharedNow{0};
    std::atomic<bool> exclusiveNow{false};
    std::atomic<bool> overlap{false};
    std::atomic<bool> stop{false};
    std::atomic<long> holds{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                Junction* j = nullptr;
                // Once "/app" is deleted, the same URL can still match the root junction, so the
                // readers keep running until stop is set.
                if (table->getMatchingJunctionShared("/app/page", &j) != 0) continue;
                // The count goes up after the hold is granted and down before it is released, so a
                // non-zero value proves that a hold is in force. The exclusive flag is set and
                // cleared inside its hold in the same way, which rules out false alarms.
                ++sharedNow;
                if (exclusiveNow.load()) overlap = true;
                ++holds;
                --sharedNow;
                table->releaseJunction(j);
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        Junction* j = nullptr;
        ASSERT_EQ(table->getJunctionExclusive("/app", &j), 0u);
        exclusiveNow = true;
        // Each side first announces itself and then looks for the other. If two holds did overlap,
        // whichever side announced itself second would see the first, provided that one was still
        // announced.
        if (sharedNow.load() != 0) overlap = true;
        std::this_thread::yield();
        exclusiveNow = false;
        EXPECT_EQ(table->releaseJunction(j), 0u);
    }
    // The readers are still taking holds here, so the removal has to get through while new
    // requests keep arriving.
    EXPECT_EQ(table->removeJunction("/app", true), 0u);
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(overlap.load());
    // Guards against an empty pass: with no shared hold ever taken, there would have been nothing
    // to overlap.
    EXPECT_GT(holds.load(), 0);
    Junction* gone = nullptr;
    EXPECT_EQ(table->getJunctionShared("/app", &gone), QNFWA1201E);
}

// One serving thread for the test's requests.
struct OneServingThread {
    // With a count of one, all spawned requests share a single thread, so a request that blocks
    // instead of parking stops the others. The count is set before the threads are acquired, and
    // the destructor undoes the two steps in reverse.
    OneServingThread() {
        kv::fiber::ServingThreads::setCount(1);
        kv::fiber::ServingThreads::acquire();
    }
    ~OneServingThread() {
        kv::fiber::ServingThreads::release();
        kv::fiber::ServingThreads::setCount(0);
    }
};

// A request for a junction that an administration change holds parks until
// the change lets it go; the other requests of its serving thread go on.
TEST_F(TableSetup, ARequestForAJunctionAChangeHoldsParksAndItsThreadGoesOn) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv"));
    JunctionTable* table = jct_current_table(0);
    Junction* changing = nullptr;
    ASSERT_EQ(table->getJunctionExclusive("/app", &changing), 0u);
    unsigned long requestStatus = 1;
    // The three callbacks are the request that must wait, the test for whether it is waiting yet,
    // and the step that ends its wait. The exclusive hold taken above is what stalls the request,
    // and the last callback releases it.
    const kvtest::StallOutcome o = kvtest::serveBesideAStall(
        [&] {
            Junction* j = nullptr;
            requestStatus = table->getMatchingJunctionShared("/app/page", &j);
            if (requestStatus == 0) table->releaseJunction(j);
        },
        [&] { return changing->tableEntry()->waiters > 0; },
        [&] { EXPECT_EQ(table->releaseJunction(changing), 0u); });
    EXPECT_TRUE(o.otherServedMeanwhile()) << "the waiting request held its serving thread";
    EXPECT_EQ(requestStatus, 0u);
}

// A change made by a request waits for the holds of the junction to end,
// parked: a request of the same serving thread that holds the junction
// runs on, lets it go, and the change goes through.
TEST_F(TableSetup, AChangeMadeOnAServingThreadWaitsForTheRequestsOfItsOwnThread) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv"));
    JunctionTable* table = jct_current_table(0);
    // As a local of the test body, this is destroyed before TearDown closes the tables, so the
    // serving threads are released while the tables still exist.
    OneServingThread serving;
    std::atomic<Junction*> held{nullptr};
    std::atomic<bool> letGo{false};
    // No status is -1, so this value means that the change has not finished yet.
    std::atomic<long> changeStatus{-1};
    kv::fiber::ServingThreads::spawn([&] {
        Junction* j = nullptr;
        if (table->getMatchingJunctionShared("/app/page", &j) != 0) return;
        // Published only once the hold is in force. The test thread may then follow the pointer to
        // the table entry until letGo is set, because the junction cannot go away before that.
        held = j;
        while (!letGo.load()) kv::fiber::sleep_ms(1);  // its back end answers
        table->releaseJunction(j);
    });
    ASSERT_TRUE(kvtest::waitUntil([&] { return held.load() != nullptr; }, 30));
    kv::fiber::ServingThreads::spawn([&] {
        Junction* j = nullptr;
        // If this wait blocked the thread instead of parking, the holder could never wake from its
        // sleep to release the junction, and changeStatus would stay at -1.
        const unsigned long st = table->getJunctionExclusive("/app", &j);
        if (st == 0) table->releaseJunction(j);
        changeStatus = static_cast<long>(st);
    });
    // The result is kept and checked later instead of asserted here, so letGo is set in either
    // case and the holder can finish. The limit of 30 turns a hang into a failed check.
    const bool changeWaits = kvtest::waitUntil([&] { return held.load()->tableEntry()->waiters > 0; }, 30);
    letGo = true;
    const bool changed = kvtest::waitUntil([&] { return changeStatus.load() != -1; }, 30);
    EXPECT_TRUE(changeWaits);
    ASSERT_TRUE(changed) << "the change held the serving thread its junction's holder needs";
    EXPECT_EQ(changeStatus.load(), 0);
}

TEST_F(TableSetup, ReloadOfOneJunctionRereadsItsFile) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/app", "/srv/old"));
    unsigned long st = 1;
    Record changed;
    fillLocal(changed, "/app", "/srv/new");
    // Writes the definition to the database and leaves the live table alone, so the old directory
    // is still served until the reload by name.
    jct_update_db(&changed.r, 0, &st);
    ASSERT_EQ(st, 0u);
    Record active;
    jct_fetch("/app", 0, &active.r, &st);
    EXPECT_STREQ(active.r.local.local_dir, "/srv/old");  // only the file changed
    EXPECT_EQ(jct_reload_by_name("/app", 0), 0u);
    Record reloaded;
    jct_fetch("/app", 0, &reloaded.r, &st);
    EXPECT_STREQ(reloaded.r.local.local_dir, "/srv/new");
    EXPECT_EQ(jct_reload_by_name("/none", 0), QNFWA1201E);
    EXPECT_EQ(jct_reload_by_name(nullptr, 0), QNFWA1216E);
}

TEST_F(TableSetup, ListingForAnAdministratorLeavesOutWhatItMayNotList) {
    setup();
    for (const char* point : {"/app", "/secret"}) {
        Record rec;
        fillLocal(rec, point, "/srv");
        unsigned long st = 1;
        jct_set(&rec.r, 0, &st);
        ASSERT_EQ(st, 0u);
    }
    // The administrator may list ("l") below the server, but not /secret.
    kvtest::PolicyStore policy;
    ASSERT_TRUE(policy.created());
    ASSERT_TRUE(policy.addUser("admin1"));
    // The order matters: each list is created, then filled, then attached, and all of it before
    // the policy store starts. "/secret" gets a list of its own, which replaces the one it would
    // inherit from above; that list grants "r" but not "l", so the junction drops out of the
    // listing.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"acl", "create", "listing"},
                                               {"acl", "set", "listing", "user", "admin1", "Tl"},
                                               {"acl", "attach", "/Vortane", "listing"},
                                               {"acl", "create", "hidden"},
                                               {"acl", "set", "hidden", "user", "admin1", "Tr"},
                                               {"acl", "attach", "/Vortane/web1/secret", "hidden"}}) {
        ASSERT_EQ(policy.ctl(args), 0) << args[0] << " " << args[1] << " " << args[2];
    }
    ASSERT_EQ(policy.start(), 0u);
    const azn_creds_h_t admin = policy.userCreds("admin1");
    ASSERT_NE(admin, 0u);
    char* savedName = kxcfg.server_server_name;
    // The server name is part of the object path that is checked for each junction, so it must
    // match the "web1" in the attached path. Otherwise the separate list on "/secret" would not
    // apply. TearDown does not reset this setting, so the test restores it at the end.
    kxcfg.server_server_name = const_cast<char*>("web1");
    std::vector<std::string> list;
    unsigned long st = 1;
    jct_list(admin, 0, true, &list, &st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(list, (std::vector<std::string>{"/", "/app"}));
    // The vector still holds "/" and "/app" from the call before, so an empty result also shows
    // that the call clears old entries.
    jct_list(admin, 0, false, &list, &st);  // local junctions left out
    EXPECT_TRUE(list.empty());
    // Someone without "l" sees nothing.
    const azn_creds_h_t anyone = policy.unauthCreds();
    jct_list(anyone, 0, true, &list, &st);
    // Lacking the right to list is no error: the caller gets status 0 and an empty list.
    EXPECT_EQ(st, 0u);
    EXPECT_TRUE(list.empty());
    kxcfg.server_server_name = savedName;
}

TEST_F(TableSetup, RemappingServerRelativeUrls) {
    setup();
    ASSERT_NO_FATAL_FAILURE(addLocal("/my app", "/srv"));
    unsigned long st = 1;
    Junction* j = nullptr;
    jct_lookup("/my app/x", &j, &st);
    ASSERT_EQ(st, 0u);
    char* prefix = nullptr;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int length = -1;
    // The URL starts with "/", so it is relative to the server and needs the junction point put in
    // front. The prefix comes back with its space encoded as "%20", in memory that the caller
    // frees.
    EXPECT_TRUE(jct_remap_url(j, "/page", 5, -1, &prefix, &length));
    EXPECT_STREQ(prefix, jct_get_jct_point(j));
    EXPECT_STREQ(prefix, "/my%20app");
    EXPECT_STREQ(jct_get_encoded_jct_point(j), "%2Fmy%20app");  // cookie paths encode "/" too
    EXPECT_EQ(length, 0);
    std::free(prefix);
    // A local junction has no scheme of its own; other schemes are refused.
    EXPECT_FALSE(jct_remap_url(j, "backend/page", 12, -1, &prefix, &length));
    // The text is 12 characters long, and 7 is the index of its "/". The refusal is the same with
    // that index as with -1.
    EXPECT_FALSE(jct_remap_url(j, "backend/page", 12, 7, &prefix, &length));
    jct_release(j);
    jct_lookup("/", &j, &st);
    // A server-relative URL already lies under the root, so there is no prefix to add and the call
    // returns false.
    EXPECT_FALSE(jct_remap_url(j, "/page", 5, -1, &prefix, &length));  // the root junction
    jct_release(j);
}

}  // namespace
}  // namespace jctfw
