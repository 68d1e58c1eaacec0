// Components fed by callbacks of the core, and the cache components.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kxstats_test_support.h"

namespace {

using kxstats_test::report;
using ::testing::HasSubstr;

// Checks components that fetch their figures through registered callbacks, and the caches that are
// fed by event functions. A test registers callbacks or fires events, reads the component by name
// through the core, and compares the report text and the lines added to the audit log.
// Registrations, totals and log files outlive a single test, so tests reset a component, note the
// log length beforehand or look at the last lines. A read also closes the audit interval in the
// cache components, which makes the number and order of reads matter.
class KxStatsCallbacks : public kxstats_test::StatsTest {};

int first_resets = 0;
int second_resets = 0;
void first_reset(void*) { ++first_resets; }
void second_reset(void*) { ++second_resets; }
// The callbacks return different constants, so a report shows which of them was asked.
void hits_7(int32_t* v) { *v = 7; }
void hits_9(int32_t* v) { *v = 9; }
void active_3(int32_t* v) { *v = 3; }
void total_10(int32_t* v) { *v = 10; }
// Appends at *count and raises it, so lines already placed by the component stay in front.
void pool_lines(kv_stats_record_t* lines, int* count) {
    // The text pointer travels in the integer value field. It is a heap copy, because it is later
    // handed to the registered free function.
    lines[*count] = {1, "pool %s", KV_STATS_VALUE_TEXT, static_cast<int64_t>(reinterpret_cast<intptr_t>(strdup("web")))};
    ++*count;
}
int freed = 0;
void free_pool_text(char* text) {
    ++freed;
    std::free(text);
}

// Relies on no earlier registration in this process: the first jmt report must still show 0, and
// the first queue callback must be the one kept.
TEST_F(KxStatsCallbacks, QueueAndThreadsKeepTheFirstCallbackJmtTheLast) {
    kx_stats_queue_register_reset(first_reset);
    kx_stats_queue_register_reset(second_reset);
    kv_stats_reset_by_name("kvweb.queue");
    EXPECT_EQ(first_resets, 1);
    EXPECT_EQ(second_resets, 0);

    kx_stats_threads_register_active(active_3);
    kx_stats_threads_register_total(total_10);
    kx_stats_threads_register_total(hits_9);  // ignored
    kx_stats_threads_register_perworklist(pool_lines);
    kx_stats_threads_register_free_string(free_pool_text);
    EXPECT_EQ(report("kvweb.threads"), "active\t : 3\ntotal\t : 10\npool web\n");
    // One text was handed out by pool_lines, so exactly one must come back.
    EXPECT_EQ(freed, 1);  // texts of the core go back to the core

    EXPECT_EQ(report("kvweb.jmt"), "hits\t : 0\n");  // before registration
    kx_stats_jmt_register_hits(hits_7);
    kx_stats_jmt_register_hits(hits_9);
    // With 7 registered first and 9 second, 9 shows that the later callback replaced the earlier
    // one.
    EXPECT_EQ(report("kvweb.jmt"), "hits\t : 9\n");
}

// Sets three fields and leaves the rest alone. The report shows 0 for failed closes and drained
// FDs, so the component has to pass in a cleared structure.
void drains(kx_stats_drains_stats* s) {
    s->maxDrainingFds = 4;
    s->bytesDrained = 4096;
    s->averageBytesDrained = 1024;
}

TEST_F(KxStatsCallbacks, DrainsReportNothingBeforeTheDrainStarts) {
    // Without an acquirer the component is registered but gives no lines, which differs from the
    // "<not registered>" text of report.
    EXPECT_EQ(report("kvweb.drains"), "");
    kx_stats_drains_register_stat_acquirer(drains);
    const std::string r = report("kvweb.drains");
    EXPECT_THAT(r, HasSubstr("max # of draining FDs  : 4\n# of failed closes     : 0\n"));
    EXPECT_THAT(r, HasSubstr("# of bytes drained     : 4096\n# of drained FDs       : 0\navg # of bytes drained : 1024\n"));
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 10);
}

// The audit library's lost records since the component's last reset: a
// file it could not open and records a file would not take.
TEST_F(KxStatsCallbacks, AuditFilesCountTheLostRecordsSinceTheLastReset) {
    const std::string zero = "# of audit files not opened    : 0\n# of audit records not written : 0\n";
    kv_stats_reset_by_name("kvweb.audit");
    EXPECT_EQ(report("kvweb.audit"), zero);

    // A regular file used as a directory: opening plain/lost.log below it fails whatever the
    // user's rights are.
    const std::string plain = kxstats_test::audit_dir() + "/plain";
    {
        FILE* f = std::fopen(plain.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    unsigned long status = 0;
    KVAuditConfigureFile(("file path=" + plain + "/lost.log").c_str(), &status);
    ASSERT_EQ(status, 0u);
    // The failed open yields no sink and is the one unopened file counted below.
    EXPECT_EQ(DVAuditAttachSink2("kxstats.lost", 0, 0, "UTF8", "default-kxd", &status), nullptr);
    // On Linux /dev/full can be opened, but writes to it fail for lack of space. That gives a
    // valid sink whose records are lost.
    KVAuditConfigureFile("file path=/dev/full,rollover=0", &status);
    kv_audit_sink_t* full = DVAuditAttachSink2("kxstats.full", 0, 0, "UTF8", "default-kxd", &status);
    // The sink attached above still writes to /dev/full after this call, as the two lost records
    // show.
    KVAuditConfigureFile(nullptr, &status);
    ASSERT_NE(full, nullptr);
    // Two commits, each with a write that fails, make the count of 2.
    for (int i = 0; i < 2; ++i) {
        kv_audit_event_t* event = DVAuditEventStart(full, 120, 0, &status);
        ASSERT_NE(event, nullptr);
        KVLogEventCommit(event, 0, &status);
    }
    DVAuditDetachSink(full, &status);
    // Read after the detach: the losses belong to the component's count and do not vanish with the
    // sink.
    EXPECT_EQ(report("kvweb.audit"), "# of audit files not opened    : 1\n# of audit records not written : 2\n");
    kv_stats_reset_by_name("kvweb.audit");
    EXPECT_EQ(report("kvweb.audit"), zero);
    std::remove(plain.c_str());
}

// Stands in for the document cache. The record array comes from calloc, so figures not set here
// read as 0.
void doccache_get(uint32_t summary[6], int* caches, kx_stats_doccache_record** records, unsigned long* error) {
    // Slots hold 1 to 6, so each reported figure names its slot: Uncachable 1 is slot 0, General
    // Errors 4 is slot 3, Misses 5 is slot 4, and the audited misses 6 are slot 5.
    for (int i = 0; i < 6; ++i) summary[i] = static_cast<uint32_t>(i + 1);
    *caches = 2;
    *records = static_cast<kx_stats_doccache_record*>(std::calloc(2, sizeof(kx_stats_doccache_record)));
    (*records)[0].mimeType = "text/html";
    (*records)[0].hits = 5;
    (*records)[0].hitsSinceRead = 2;
    (*records)[1].mimeType = "image/*";
    (*records)[1].additionsSinceRead = 3;
    *error = 0;
}

// Reports a non-zero error with no records, for which the component must print nothing.
void doccache_failing(uint32_t*, int* caches, kx_stats_doccache_record** records, unsigned long* error) {
    *caches = 0;
    *records = nullptr;
    *error = 0x38cf038d;
}

TEST_F(KxStatsCallbacks, DocumentCacheReportsEveryMimeType) {
    ASSERT_EQ(kx_stats_doccache_setup(2, nullptr, doccache_get, "default-kxd"), 0u);
    const std::string r = report("kvweb.doccache");
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 37);
    EXPECT_THAT(r, HasSubstr("General Errors : 4\nUncachable     : 1\nPending Deletes: 3\nPending Size   : 2\n"
                             "Misses         : 5\nCache MIME type  : text/html\n"));
    // The report takes the total of 5 hits, while the audit record below takes the 2 hits since
    // the last read.
    EXPECT_THAT(r, HasSubstr("  Hits           : 5\n"));
    const std::vector<std::string> audit = kxstats_test::audit_lines("stats.kvweb.doccache");
    ASSERT_EQ(audit.size(), 7u);  // misses, then three per MIME type
    EXPECT_THAT(audit[0], HasSubstr("\"name\":\"document-cache misses\",\"description\":\"The number of times a URL "
                                    "is looked up in the document cache and not found.\",\"count\":6"));
    EXPECT_THAT(audit[1], HasSubstr("\"name\":\"document-cache hits\""));
    EXPECT_THAT(audit[1], HasSubstr("\"value\":2"));
    EXPECT_THAT(audit[1], HasSubstr("\"dvtrc nameinapp\":\"text/html\",\"dvtrc rsrc type\":\"mime-type\""));
    EXPECT_THAT(audit[5], HasSubstr("\"name\":\"document-cache additions\""));
    EXPECT_THAT(audit[5], HasSubstr("\"value\":3"));
    // Cleanup unregisters the name, so the second setup below can register it again with the
    // failing callback.
    kx_stats_doccache_cleanup();
    EXPECT_EQ(kv_stats_is_registered("kvweb.doccache"), 0);

    ASSERT_EQ(kx_stats_doccache_setup(1, nullptr, doccache_failing, "default-kxd"), 0u);
    EXPECT_EQ(report("kvweb.doccache"), "");
    kx_stats_doccache_cleanup();
}

TEST_F(KxStatsCallbacks, SessionCacheReadWritesTheIntervalAndKeepsTheTotals) {
    kv_stats_reset_by_name("kvweb.sescache");
    report("kvweb.sescache");  // start a fresh interval
    // Taken after the read above, which may itself have written records.
    const size_t before = kxstats_test::audit_lines("stats.kvweb.sescache").size();
    kx_stats_sescache_hit();
    kx_stats_sescache_hit();
    kx_stats_sescache_miss();
    kx_stats_sescache_add();
    kx_stats_sescache_lru_expired();
    const std::string totals = "hit\t : 2\nmiss\t : 1\nadd\t : 1\ndel\t : 0\ninactive : 0\nlifetime : 0\nLRU expired : 1\n";
    EXPECT_EQ(report("kvweb.sescache"), totals);
    std::vector<std::string> audit = kxstats_test::audit_lines("stats.kvweb.sescache");
    // Seven totals but four records: hits, misses, additions and deletions. The time-outs and LRU
    // expiry are not audited.
    ASSERT_EQ(audit.size(), before + 4);
    EXPECT_THAT(audit[before], HasSubstr("\"name\":\"session-cache hits\""));
    EXPECT_THAT(audit[before], HasSubstr("\"count\":2,\"units\":\"hits\",\"max\":2,\"min\":0,\"value\":2"));
    EXPECT_THAT(audit[before + 3], HasSubstr("\"name\":\"session-cache deletions\""));

    EXPECT_EQ(report("kvweb.sescache"), totals);
    audit = kxstats_test::audit_lines("stats.kvweb.sescache");
    ASSERT_EQ(audit.size(), before + 8);
    // The second read prints unchanged totals but writes four zero records, so an empty interval
    // is still audited here.
    for (size_t i = before + 4; i < audit.size(); ++i) EXPECT_THAT(audit[i], HasSubstr("\"value\":0"));
}

struct CacheCase {
    const char* component;
    const char* sink;
    const char* recordPrefix;
    // Must follow the order of the report lines, because the test expects the function at index i
    // to raise line i.
    void (*events[7])(void);
};

// Each cache's seven event functions feed its own totals, in report order.
TEST_F(KxStatsCallbacks, EachCacheCountsItsOwnEvents) {
    const CacheCase cases[] = {
        {"kvweb.certcallbackcache", "stats.kvweb.certcallbackcache", "certcallback-cache",
         {kx_stats_certcallbackcache_hit, kx_stats_certcallbackcache_miss, kx_stats_certcallbackcache_add,
          kx_stats_certcallbackcache_del, kx_stats_certcallbackcache_inactive_timeout,
          kx_stats_certcallbackcache_lifetime_timeout, kx_stats_certcallbackcache_lru_expired}},
        {"kvweb.usersessidcache", "stats.kvweb.usersessidcache", "usersessid-cache",
         {kx_stats_usersessidcache_hit, kx_stats_usersessidcache_miss, kx_stats_usersessidcache_add,
          kx_stats_usersessidcache_del, kx_stats_usersessidcache_inactive_timeout,
          kx_stats_usersessidcache_lifetime_timeout, kx_stats_usersessidcache_lru_expired}},
        {"kvweb.sescache", "stats.kvweb.sescache", "session-cache",
         {kx_stats_sescache_hit, kx_stats_sescache_miss, kx_stats_sescache_add, kx_stats_sescache_del,
          kx_stats_sescache_inactive_timeout, kx_stats_sescache_lifetime_timeout, kx_stats_sescache_lru_expired}},
    };
    // Two of these caches are not on the enabled list, yet their events count: the event functions
    // do not look at the switch.
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.component);
        kv_stats_reset_by_name(c.component);
        report(c.component);
        // Event i happens i + 1 times.
        for (int e = 0; e < 7; ++e) {
            // The inclusive bound gives e + 1 calls, from one hit up to seven LRU expiries.
            // Distinct counts expose two functions that are swapped.
            for (int k = 0; k <= e; ++k) c.events[e]();
        }
        EXPECT_EQ(report(c.component),
                  "hit\t : 1\nmiss\t : 2\nadd\t : 3\ndel\t : 4\ninactive : 5\nlifetime : 6\nLRU expired : 7\n");
        const std::vector<std::string> audit = kxstats_test::audit_lines(c.sink);
        ASSERT_GE(audit.size(), 4u);
        const char* kinds[] = {"hits", "misses", "additions", "deletions"};
        for (int i = 0; i < 4; ++i) {
            // Indexes from the end, so records left by other tests in the same log do not matter.
            const std::string& line = audit[audit.size() - 4 + static_cast<size_t>(i)];
            EXPECT_THAT(line, HasSubstr(std::string("\"name\":\"") + c.recordPrefix + " " + kinds[i] + "\""));
            // The comma ends the number; without it, value 1 would also match 10.
            EXPECT_THAT(line, HasSubstr("\"value\":" + std::to_string(i + 1) + ","));
        }
        kv_stats_reset_by_name(c.component);
        EXPECT_THAT(report(c.component), HasSubstr("hit\t : 0\n"));
    }
}

// Calls the audit functions directly, without events or a report, and checks how their arguments
// land in the records.
TEST_F(KxStatsCallbacks, QueueAndThreadRecords) {
    kx_stats_queue_audit(1, 2, 3, 40, 500, "web");
    const std::vector<std::string> q = kxstats_test::audit_lines("stats.kvweb.queue");
    ASSERT_GE(q.size(), 5u);
    EXPECT_THAT(q[q.size() - 5], HasSubstr("\"name\":\"queue waits\""));
    // The last numeric argument, 500, fills count, max, min and value alike.
    EXPECT_THAT(q.back(), HasSubstr("\"name\":\"queue time\",\"description\":\"The maximum time an entry was "
                                    "queued\",\"count\":500,\"units\":\"milliSeconds\",\"max\":500,\"min\":500,"
                                    "\"value\":500,\"aggregation\":\"average\""));
    EXPECT_THAT(q.back(), HasSubstr("\"dvtrc nameinapp\":\"web\",\"dvtrc rsrc type\":\"queueGroup\""));
    kx_stats_threads_audit(6, "web");
    // Here count is 1 and the 6 threads are the value: one observation of 6, not six observations.
    EXPECT_THAT(kxstats_test::audit_lines("stats.kvweb.threads").back(),
                HasSubstr("\"count\":1,\"units\":\"threads\",\"max\":6,\"min\":6,\"value\":6"));
}

}  // namespace
