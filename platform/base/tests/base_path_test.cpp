#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kv/kv_base.h"

namespace {

// Sets KV_INSTALL_ROOT for one test and puts back what was there.
class RootOverride {
public:
    explicit RootOverride(const char* value) {
        const char* old = std::getenv(KV_INSTALL_ROOT_ENV);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) {
            setenv(KV_INSTALL_ROOT_ENV, value, 1);
        } else {
            unsetenv(KV_INSTALL_ROOT_ENV);
        }
    }
    ~RootOverride() {
        if (had_) {
            setenv(KV_INSTALL_ROOT_ENV, old_.c_str(), 1);
        } else {
            unsetenv(KV_INSTALL_ROOT_ENV);
        }
    }

private:
    bool had_ = false;
    std::string old_;
};

struct PathCase {
    const char* root;
    const char* in;
    const char* out;  // nullptr: no installed place
};

TEST(KvGetPath, MapsDefaultPathsBelowTheRoot) {
    const PathCase cases[] = {
        {"", "/opt/kvweb/etc/x.conf", "/opt/kvweb/etc/x.conf"},
        {"/tmp/r", "/opt/kvweb/etc/x.conf", "/tmp/r/opt/kvweb/etc/x.conf"},
        {"/tmp/r/", "/var/kvweb/log", "/tmp/r/var/kvweb/log"},
        {"/tmp/r", "/opt/Quellmark", "/tmp/r/opt/Quellmark"},
        {"/tmp/r", "/etc/zel.conf", "/tmp/r/etc/zel.conf"},
        {"/tmp/r", "#kv_undefined_kv_qcd_root", nullptr},
        {"/tmp/r", "relative/path", nullptr},
        {"/tmp/r", "", nullptr},
    };
    for (const auto& c : cases) {
        RootOverride root(c.root);
        const char* got = kv_get_path(c.in);
        if (c.out == nullptr) {
            EXPECT_EQ(got, nullptr) << c.root << " " << c.in;
        } else {
            ASSERT_NE(got, nullptr) << c.root << " " << c.in;
            EXPECT_STREQ(got, c.out) << c.root << " " << c.in;
        }
    }
    EXPECT_EQ(kv_get_path(nullptr), nullptr);
}

TEST(KvGetPath, EarlierResultsStayValidAfterTheRootChanges) {
    const char* first;
    {
        RootOverride root("/one");
        first = kv_get_path("/opt/kvweb");
    }
    RootOverride root("/two");
    EXPECT_STREQ(kv_get_path("/opt/kvweb"), "/two/opt/kvweb");
    EXPECT_STREQ(first, "/one/opt/kvweb");
}

// Paths from configuration files move with the root only when they lie in
// one of the product's default trees.
TEST(KvMapConfiguredPath, MovesOnlyPathsOfTheDefaultTrees) {
    const PathCase cases[] = {
        {"/tmp/r", "/var/kvweb/keytab/vortane.p12", "/tmp/r/var/kvweb/keytab/vortane.p12"},
        {"/tmp/r", "/opt/kvweb", "/tmp/r/opt/kvweb"},
        {"/tmp/r", "/opt/Quellmark/etc/kv.conf", "/tmp/r/opt/Quellmark/etc/kv.conf"},
        {"/tmp/r", "/opt/kvweb-other/x", "/opt/kvweb-other/x"},
        {"/tmp/r", "/tmp/r/opt/kvweb/docs", "/tmp/r/opt/kvweb/docs"},
        {"/tmp/r", "/etc/passwd", "/etc/passwd"},
        {"/tmp/r", "docs", "docs"},
        {"", "/var/kvweb/log/x.pid", "/var/kvweb/log/x.pid"},
        {"/tmp/r", "", ""},
    };
    for (const auto& c : cases) {
        RootOverride root(c.root);
        EXPECT_STREQ(kv_map_configured_path(c.in), c.out) << c.root << " " << c.in;
    }
    EXPECT_EQ(kv_map_configured_path(nullptr), nullptr);
}

}  // namespace
