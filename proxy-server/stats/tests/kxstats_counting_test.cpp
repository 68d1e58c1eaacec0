// The counting components: authentication, authorization, HTTP/HTTPS and
// junctions, and the library-wide rules.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kxstats_test_support.h"

namespace {

using kxstats_test::fake_now;
using kxstats_test::report;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the components that count and time events, the list deciding which of them start switched
// on, and the numbering of junctions. Tests fire events, move fake_now by hand to give timers
// exact lengths, then compare the report and the audit log. All tests share one library set-up per
// process, so they reset a component before expecting exact totals, and compare the audit log with
// its earlier length. The last test does the same counting from several threads.
class KxStatsCounting : public kxstats_test::StatsTest {};

// Moves the clock instead of sleeping, so the sample is exactly ms long.
void timed_authn(uint32_t ms) {
    kx_stats_timer_t timer{};
    kx_stats_authn_time_start(&timer);
    fake_now += ms;
    kx_stats_authn_time_stop(timer);
}

TEST_F(KxStatsCounting, AuthenticationIntervalIsReportedAndAuditedOncePerRead) {
    kv_stats_reset_by_name("kvweb.authn");
    const size_t before = kxstats_test::audit_lines("stats.kvweb.authn").size();
    kx_stats_authn_authn_pass();
    kx_stats_authn_authn_pass();
    kx_stats_authn_authn_fail();
    kx_stats_authn_passwd_exp();
    timed_authn(7);
    timed_authn(3);
    timed_authn(9);
    // The samples 7, 3 and 9 add up to 19; 19 / 3 is cut to 6 ms, hence 0.006.
    EXPECT_EQ(report("kvweb.authn"),
              "pass\t : 2\nfail\t : 1\npwd exp\t : 1\nmax\t : 0.009\navg\t : 0.006\ntotal\t : 0.019\n");
    std::vector<std::string> audit = kxstats_test::audit_lines("stats.kvweb.authn");
    // One record for the whole read: passes, failures and expired passwords appear in the report
    // but get no record.
    ASSERT_EQ(audit.size(), before + 1);
    const std::string& record = audit.back();
    EXPECT_THAT(record, HasSubstr("\"event\":120"));
    EXPECT_THAT(record, HasSubstr("\"instance\":\"default-kxd\""));
    EXPECT_THAT(record, HasSubstr("\"name\":\"Average Time per Authentication\""));
    EXPECT_THAT(record, HasSubstr("\"count\":3,\"units\":\"ms\",\"max\":9,\"min\":3,\"value\":6,"
                                  "\"aggregation\":\"average\""));
    EXPECT_THAT(record, Not(HasSubstr("\"data\"")));  // no resource

    // The next interval starts empty: a read without samples writes nothing.
    report("kvweb.authn");
    EXPECT_EQ(kxstats_test::audit_lines("stats.kvweb.authn").size(), before + 1);
    timed_authn(20);
    report("kvweb.authn");
    audit = kxstats_test::audit_lines("stats.kvweb.authn");
    ASSERT_EQ(audit.size(), before + 2);
    // A minimum of 20 shows that the 3 of the first interval was dropped with it.
    EXPECT_THAT(audit.back(), HasSubstr("\"count\":1,\"units\":\"ms\",\"max\":20,\"min\":20,\"value\":20"));
}

TEST_F(KxStatsCounting, TimerRules) {
    kv_stats_reset_by_name("kvweb.authn");
    kx_stats_timer_t never{};
    kx_stats_authn_time_stop(never);  // never started: nothing counted
    // Total follows max directly: with no samples there is no average line.
    EXPECT_THAT(report("kvweb.authn"), HasSubstr("max\t : 0.000\ntotal\t : 0.000\n"));

    timed_authn(50);
    kx_stats_timer_t timer{};
    kx_stats_authn_time_start(&timer);
    // The elapsed time would be negative. The maximum so far, 50, is counted in its place, so two
    // samples total 100 and average 50.
    fake_now -= 1000;  // the clock is set back
    kx_stats_authn_time_stop(timer);
    // The second sample counts as the maximum so far.
    EXPECT_THAT(report("kvweb.authn"), HasSubstr("max\t : 0.050\navg\t : 0.050\ntotal\t : 0.100\n"));
}

// Needs no fixture, since the function depends on neither the clock nor the components.
TEST(KxStatsDuration, TextForms) {
    // 3723004 is 1 h, 2 min, 3 s and 4 ms. Hours are left out when zero, and the leading minutes
    // then lose their padding: 61005 gives 1:01.005.
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {
        {3723004, "max\t : 1:02:03.004"},
        {61005, "max\t : 1:01.005"},
        {999, "max\t : 0.999"},
        {0, "max\t : 0.000"},
        {3600000, "max\t : 1:00:00.000"},
    };
    for (const auto& c : cases) {
        char* text = kx_stats_duration_text("max\t", c.ms);
        EXPECT_STREQ(text, c.text);
        // The caller owns the returned text and releases it with free.
        std::free(text);
    }
}

TEST_F(KxStatsCounting, HttpReportOmitsTheAverageOfAnUntimedClass) {
    kv_stats_reset_by_name("kvweb.http");
    kx_stats_http_req();
    kx_stats_http_req();
    kx_stats_timer_t timer{};
    kx_stats_http_time_start(&timer, 0);
    fake_now += 1500;
    kx_stats_http_time_stop(&timer, 0);
    // Stopping the started timer again with an unknown class must leave both known classes
    // unchanged.
    kx_stats_http_time_stop(&timer, 2);  // no such class
    kx_stats_http_write_fail();
    EXPECT_EQ(report("kvweb.http"),
              "reqs\t : 2\nmax-worker\t : 1.500\navg-worker\t : 1.500\ntotal-worker\t : 1.500\n"
              "max-vortane\t : 0.000\ntotal-vortane\t : 0.000\nwrite-fail\t : 1\n");
    EXPECT_THAT(report("kvweb.https"), HasSubstr("reqs\t : 0\n"));  // counters of its own
}

TEST_F(KxStatsCounting, EnabledListDecidesWhichComponentsStartOn) {
    EXPECT_EQ(kx_stats_enabled("kvweb.http"), 1);  // listed with text after a blank
    // The list entry is cut at its first blank but the name asked for is not, so the full entry
    // text finds nothing.
    EXPECT_EQ(kx_stats_enabled("kvweb.http  on at start"), 0);
    // A match needs the whole word: kvweb.http on the list does not switch on kvweb.https.
    EXPECT_EQ(kx_stats_enabled("kvweb.https"), 0);
    EXPECT_EQ(kx_stats_enabled(nullptr), 0);
    EXPECT_EQ(_kx_stats_http_enabled, 1);
    // Gives the switch a known state first, as another test may have changed it.
    kx_stats_https_off();
    EXPECT_EQ(_kx_stats_https_enabled, 0);
    EXPECT_EQ(kv_stats_on_by_name("kvweb.https"), 0u);
    EXPECT_EQ(_kx_stats_https_enabled, 1);
    EXPECT_EQ(kv_stats_off_by_name("kvweb.https"), 0u);
    EXPECT_EQ(_kx_stats_https_enabled, 0);
    EXPECT_EQ(_kx_stats_sescache_enabled, 1);
    EXPECT_EQ(_kx_stats_usersessidcache_enabled, 0);
}

TEST_F(KxStatsCounting, EveryComponentOfTheSetUpIsRegistered) {
    for (const char* name : {"kvweb.authn", "kvweb.authz", "kvweb.http", "kvweb.https", "kvweb.threads",
                             "kvweb.queue", "kvweb.jmt", "kvweb.sescache", "kvweb.drains",
                             "kvweb.certcallbackcache", "kvweb.usersessidcache", "kvweb.audit"}) {
        // The name is added to the message because the loop hides which component failed.
        EXPECT_EQ(kv_stats_is_registered(name), 1) << name;
    }
    EXPECT_EQ(kv_stats_is_registered("kvweb.doccache"), 0);  // the document cache sets itself up
}

TEST_F(KxStatsCounting, JunctionsAreNumberedPerKindAndReportTheirInterval) {
    kx_stats_jct_t* a = kx_stats_jct_create("/app", 0);
    kx_stats_jct_t* b = kx_stats_jct_create("/other", 0);
    kx_stats_jct_t* v = kx_stats_jct_create("www.example.com", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(v, nullptr);
    // A copy, because the name lives inside the object and is still needed after the delete.
    const std::string nameA = kx_stats_jct_component_name(a);
    ASSERT_EQ(nameA.rfind("kvweb.jct.", 0), 0u);
    // The prefix kvweb.jct. is 10 characters long, so the number starts at index 10. Tests work
    // relative to n because earlier junctions may have used numbers.
    const unsigned long n = std::stoul(nameA.substr(10));
    EXPECT_EQ(std::string(kx_stats_jct_component_name(b)), "kvweb.jct." + std::to_string(n + 1));
    EXPECT_EQ(std::string(kx_stats_jct_component_name(v)).rfind("kvweb.vhj.", 0), 0u);

    // Not on the enabled list: off, and a reset leaves it off.
    EXPECT_EQ(kx_stats_jct_is_on(a), 0);
    kv_stats_reset_by_name(nameA.c_str());
    EXPECT_EQ(kx_stats_jct_is_on(a), 0);
    kv_stats_on_by_name(nameA.c_str());
    EXPECT_EQ(kx_stats_jct_is_on(a), 1);

    kx_stats_jct_req(a);
    kx_stats_jct_req(a);
    kx_stats_jct_reprocess(a);
    kx_stats_timer_t timer{};
    kx_stats_jct_time_start(a, &timer);
    fake_now += 250;
    kx_stats_jct_time_stop(a, &timer);
    // The timer is valid and started, so the missing object alone stops the count.
    kx_stats_jct_time_stop(nullptr, &timer);  // no object: nothing

    const size_t before = kxstats_test::audit_lines("stats.kvweb.jct").size();
    EXPECT_EQ(report(nameA.c_str()), "[/app]\nreqs\t : 2\nmax\t : 0.250\navg\t : 0.250\ntotal\t : 0.250\n");
    std::vector<std::string> audit = kxstats_test::audit_lines("stats.kvweb.jct");
    ASSERT_EQ(audit.size(), before + 3);
    EXPECT_THAT(audit[before], HasSubstr("\"name\":\"Time per Request per Junction\""));
    EXPECT_THAT(audit[before], HasSubstr("\"count\":250,\"units\":\"ms\",\"max\":250,\"min\":0,\"value\":250,"
                                         "\"aggregation\":\"addition\""));
    EXPECT_THAT(audit[before], HasSubstr("\"data\":{\"dvtrc nameinapp\":\"[/app]\",\"dvtrc rsrc type\":\"junction\"}"));
    EXPECT_THAT(audit[before + 1], HasSubstr("\"name\":\"Number of Requests Across Junction\""));
    EXPECT_THAT(audit[before + 1], HasSubstr("\"value\":2"));
    // The third record carries the single reprocessing event, which has no line in the report.
    EXPECT_THAT(audit[before + 2], HasSubstr("\"value\":1"));
    // The interval was cleared by the read; the totals stay.
    report(nameA.c_str());
    audit = kxstats_test::audit_lines("stats.kvweb.jct");
    EXPECT_THAT(audit.back(), HasSubstr("\"value\":0"));
    EXPECT_THAT(report(nameA.c_str()), HasSubstr("reqs\t : 2\n"));

    // A reset clears the figures and keeps the switch.
    kv_stats_reset_by_name(nameA.c_str());
    EXPECT_EQ(kx_stats_jct_is_on(a), 1);
    EXPECT_THAT(report(nameA.c_str()), HasSubstr("reqs\t : 0\n"));

    // This junction is still switched on, so the delete also goes through switching off; the other
    // two are off.
    kx_stats_jct_delete(a);
    EXPECT_EQ(kv_stats_is_registered(nameA.c_str()), 0);
    kx_stats_jct_delete(b);
    kx_stats_jct_delete(v);
    kx_stats_jct_delete(nullptr);
    // Numbers are never reused.
    kx_stats_jct_t* c = kx_stats_jct_create("/third", 0);
    // Junctions a and b took n and n + 1, and deleting them frees neither number. The virtual host
    // junction took none from this series.
    EXPECT_EQ(std::string(kx_stats_jct_component_name(c)), "kvweb.jct." + std::to_string(n + 2));
    kx_stats_jct_delete(c);
}

// Counting from many threads loses nothing.
TEST_F(KxStatsCounting, ConcurrentCountsAreExact) {
    kv_stats_reset_by_name("kvweb.authz");
    kv_stats_reset_by_name("kvweb.sescache");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20000; ++i) {
                kx_stats_authz_pass();
                kx_stats_sescache_hit();
            }
        });
    }
    // Reports are read after the join, when no count is still under way.
    for (auto& t : threads) t.join();
    EXPECT_EQ(report("kvweb.authz"), "pass\t : 160000\nfail\t : 0\n");
    EXPECT_THAT(report("kvweb.sescache"), HasSubstr("hit\t : 160000\n"));
    // Leaves no large total behind for later tests.
    kv_stats_reset_by_name("kvweb.sescache");
}

}  // namespace
