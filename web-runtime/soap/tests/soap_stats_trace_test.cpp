// SOAP statistics through the statistics framework and the time texts they
// show; the trace component of a library user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "dvwsoap/DVWSOAPStats.h"
#include "kv/kv_stats.h"
#include "soap_client_support.h"

namespace {

using namespace soapclient;
using ::testing::HasSubstr;

std::string report(const char* name) {
    char* text = kv_stats_get_by_name(name);
    std::string out = text != nullptr ? text : "(not registered)";
    std::free(text);
    return out;
}

TEST(SoapStatsText, MillisecondsAsHoursMinutesSeconds) {
    struct Case {
        uint32_t milliseconds;
        const char* text;
    } cases[] = {
        {3600000u + 2 * 60000u + 3000u + 4u, "1:02:03.004"},
        {61000u, "1:01.000"},
        {999u, "0.999"},
        {0u, "0.000"},
        {59999u, "59.999"},
        {4294967295u, "1193:02:47.295"},
    };
    for (const Case& c : cases) {
        char* text = DVWSOAPStats::timeText(c.milliseconds);
        EXPECT_STREQ(text, c.text) << c.milliseconds;
        std::free(text);
    }
}

class SoapStatsTest : public SoapClientTest {
protected:
    const char* traceName() const override { return "kvweb.soap.stats"; }
};

TEST_F(SoapStatsTest, FourRecordsReadAndResetThroughTheFramework) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);

    EXPECT_EQ(report("kvweb.soap.stats"),
              "requests\t: 0\nmax-time\t: 0.000\navg-time\t: 0.000\ntotal-time\t: 0.000\n");
    // Statistics start off: nothing is counted.
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_THAT(report("kvweb.soap.stats"), HasSubstr("requests\t: 0\n"));

    ASSERT_EQ(kv_stats_on_by_name("kvweb.soap.stats"), 0u);
    service.command("next 0 delay=0.25");
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    const std::string counted = report("kvweb.soap.stats");
    EXPECT_THAT(counted, HasSubstr("requests\t: 2\n"));
    EXPECT_EQ(manager_.statistics()->maxTime() >= 250u, true) << counted;
    EXPECT_THAT(counted, ::testing::ContainsRegex("max-time\t: 0\\.(2[5-9]|[3-9][0-9])[0-9]\n"));

    ASSERT_EQ(kv_stats_reset_by_name("kvweb.soap.stats"), 0u);
    EXPECT_EQ(report("kvweb.soap.stats"),
              "requests\t: 0\nmax-time\t: 0.000\navg-time\t: 0.000\ntotal-time\t: 0.000\n");
    ASSERT_EQ(kv_stats_off_by_name("kvweb.soap.stats"), 0u);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_THAT(report("kvweb.soap.stats"), HasSubstr("requests\t: 0\n"));

    // The manager's end takes the statistics off the framework.
    manager_.shutdown();
    manager_.statistics()->shutdown();
    EXPECT_EQ(kv_stats_is_registered("kvweb.soap.stats"), 0);
}

TEST_F(SoapStatsTest, CallStartedBeforeStatisticsWereOnIsNotCounted) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    service.command("next 0 delay=0.5");
    std::thread slow([&] { EXPECT_EQ(callOnce(cluster, &trace_), 0u); });
    // Switched on while the slow call is on its way.
    while (service.operations(0).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kv_stats_on_by_name("kvweb.soap.stats"), 0u);
    slow.join();
    EXPECT_THAT(report("kvweb.soap.stats"), HasSubstr("requests\t: 0\n"));
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_THAT(report("kvweb.soap.stats"), HasSubstr("requests\t: 1\n"));
}

TEST(SoapTrace, LinesFollowTheComponentLevel) {
    DVWSOAPTrace unbound;
    EXPECT_EQ(unbound.trace(1, __FILE__, __LINE__, "nothing"), 0x308fa002u);
    DVWSOAPTrace trace;
    ASSERT_EQ(trace.initialize("kvweb.soap.levels"), 0u);
    // A second object of the same name shares the component.
    DVWSOAPTrace other;
    ASSERT_EQ(other.initialize("kvweb.soap.levels"), 0u);
    EXPECT_EQ(other.component(), trace.component());

    static std::vector<std::string>* lines = new std::vector<std::string>();
    lines->clear();
    kv_trace_set_writer([](const char*, const char*, int, int, const char* text, void*) { lines->push_back(text); },
                        nullptr);
    ASSERT_EQ(kv_trace_set_level_by_name("kvweb.soap.levels", 4), 0u);
    DVWSOAP_TRACE(&trace, 4, "shown %d", 4);
    DVWSOAP_TRACE(&trace, 5, "not shown %d", 5);
    ASSERT_EQ(kv_trace_set_level_by_name("kvweb.soap.levels", 9), 0u);
    DVWSOAP_TRACE(&other, 9, "shown %d", 9);
    kv_trace_set_writer(nullptr, nullptr);
    EXPECT_EQ(*lines, (std::vector<std::string>{"shown 4", "shown 9"}));
    other.shutdown();
    EXPECT_EQ(trace.level(), 9);  // the sharer's end leaves the component
    trace.shutdown();
    EXPECT_EQ(trace.level(), 0);
}

}  // namespace
