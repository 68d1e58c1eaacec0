// Shared set-up of the statistics tests: one library set-up per process
// (components keep their trace registration for the process's life), audit
// sinks in a private directory, and a settable clock.
#ifndef KXSTATS_TEST_SUPPORT_H
#define KXSTATS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kx_stats.h"

namespace kxstats_test {

inline int64_t fake_now = 0;
inline int64_t fake_clock() { return fake_now; }

inline const std::string& audit_dir() {
    static const std::string dir = [] {
        char templ[] = "/tmp/kxstatsXXXXXX";
        const char* made = mkdtemp(templ);
        const std::string d = made != nullptr ? made : "";
        setenv("KV_AUDIT_DIR", d.c_str(), 1);
        // Entries with text after a blank count by their first word.
        static char http[] = "kvweb.http  on at start";
        static char sescache[] = "kvweb.sescache";
        static char* names[] = {http, sescache, nullptr};
        kx_stats_setup(2, "default-kxd", names);
        return d;
    }();
    return dir;
}

inline std::vector<std::string> audit_lines(const char* sink) {
    std::ifstream in(audit_dir() + "/" + sink + ".log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::string report(const char* component) {
    char* text = kv_stats_get_by_name(component);
    std::string out = text != nullptr ? text : "<not registered>";
    std::free(text);
    return out;
}

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        audit_dir();
        kx_stats_set_clock(fake_clock);
        fake_now = 1000000;
    }
    void TearDown() override { kx_stats_set_clock(nullptr); }
};

}  // namespace kxstats_test

#endif
