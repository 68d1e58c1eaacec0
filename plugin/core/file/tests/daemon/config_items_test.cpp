/*
 * Checks the configuration item loader and the domain and server names against real files. The
 * loader tests write a small stanza file to /tmp for each test and pass a table of rows, each
 * giving a type, a stanza, a key, a destination and a flag that lets the key be absent. The name
 * test writes two configuration files below the test's installation root and changes them between
 * steps. A process keeps the names it has read, so each state of the files is checked in a child
 * process, whose result number tells which check failed.
 */
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_base.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_path.h"
#include "zkn_log_capture.h"
#include "zkn_test_child.h"
#include "zkn_test_root.h"

namespace {

class ConfigItems : public testing::Test {
protected:
    void SetUp() override {
        // mkstemp fills in the X's in place, so the name must be a writable array, not a pointer
        // to a literal. It also creates the file; the descriptor is closed because the text goes
        // in through a stream that opens the same name.
        char name[] = "/tmp/zkn_items_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the test body runs. The value of big exceeds the 32-bit maximum of
        // 2147483647, so it would be cut if it passed through an int. The host key stands three
        // times in a row and once more after another key, which shows where a list ends.
        std::ofstream(path_) << "[server]\n"
                                "name = kvsarnikd\n"
                                "workers = 16\n"
                                "port = 7137\n"
                                "big = 5000000000\n"
                                "debug = TRUE\n"
                                "quiet = no\n"
                                "empty =\n"
                                "host = a\n"
                                "host = b\n"
                                "host = c\n"
                                "other = x\n"
                                "host = d\n"
                                "[empty-stanza]\n"
                                "[pairs]\n"
                                "k1 = v1\n"
                                "k2 =\n";
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string path_;
};

TEST_F(ConfigItems, LoadsEveryType) {
    auto& log = zkntest::LogCapture::get();
    char* name = nullptr;
    char* empty = nullptr;
    // Destinations start with values the load must change or must leave alone. A pointer of 1 that
    // ends up null proves that an absent string is written, and 42 in both keep and zeroed tells
    // the two short types apart: one leaves its value, the other stores 0.
    char* absent = reinterpret_cast<char*>(1);
    int16_t port = 0, keep = 42, zeroed = 42;
    int32_t workers = 0, debug = 0, quiet = 1, missingBool = 1;
    int64_t big = 0;
    char** hosts = nullptr;
    char** noHosts = nullptr;
    zknconfig_stanza_t pairs = {};
    // The count of -7 is a marker that no load would produce, so finding it afterwards shows that
    // the record was not written.
    zknconfig_stanza_t none = {-7, nullptr, nullptr};
    // The last field is 1 where the key may be absent. The no-such-stanza row has 0 there and
    // still does not fail the load, unlike a missing key. The final row has no destination: its
    // key is found and the value is dropped.
    zknconfig_item_t items[] = {
        {zknconfig_item_string, "server", "name", &name, 0},
        {zknconfig_item_text, "server", "empty", &empty, 0},
        {zknconfig_item_string, "server", "absent", &absent, 1},
        {zknconfig_item_short, "server", "port", &port, 0},
        {zknconfig_item_short_keep, "server", "absent", &keep, 1},
        {zknconfig_item_short, "server", "absent", &zeroed, 1},
        {zknconfig_item_int, "server", "workers", &workers, 0},
        {zknconfig_item_long, "server", "big", &big, 0},
        {zknconfig_item_bool, "server", "debug", &debug, 0},
        {zknconfig_item_bool, "server", "quiet", &quiet, 0},
        {zknconfig_item_bool, "server", "absent", &missingBool, 1},
        {zknconfig_item_list, "server", "host", &hosts, 0},
        {zknconfig_item_list, "server", "absent", &noHosts, 1},
        {zknconfig_item_stanza, "pairs", nullptr, &pairs, 0},
        {zknconfig_item_stanza, "no-such-stanza", nullptr, &none, 0},
        {zknconfig_item_int, "server", "workers", nullptr, 0},
    };
    ASSERT_EQ(zknconfig_item_load(path_.c_str(), items, sizeof items / sizeof items[0]), 1);
    EXPECT_TRUE(log.codes().empty());
    EXPECT_STREQ(name, "kvsarnikd");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(port, 7137);
    EXPECT_EQ(keep, 42);
    EXPECT_EQ(zeroed, 0);
    EXPECT_EQ(workers, 16);
    EXPECT_EQ(big, 5000000000LL);
    EXPECT_EQ(debug, 1);
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(missingBool, 0);
    std::vector<std::string> got;
    // A list is an array of strings closed by a null pointer, with no separate count.
    for (char** h = hosts; *h != nullptr; ++h) got.push_back(*h);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"})) << "the fourth one follows another key";
    // An absent list still comes back as an array, holding just the closing null, so callers can
    // walk it without a check and must release it like a full one.
    ASSERT_NE(noHosts, nullptr);
    EXPECT_EQ(noHosts[0], nullptr);
    ASSERT_EQ(pairs.count, 2);
    EXPECT_STREQ(pairs.entries[0].key, "k1");
    EXPECT_STREQ(pairs.entries[0].value, "v1");
    // The length leaves out the terminator: v1 counts as 2.
    EXPECT_EQ(pairs.entries[0].value_length, 2);
    EXPECT_STREQ(pairs.entries[1].value, "");
    // After a load the cursor stands one past the last entry, here entries + 2 for k1 and k2.
    EXPECT_EQ(pairs.cursor, pairs.entries + 2);
    EXPECT_EQ(none.count, -7) << "a missing stanza leaves the record untouched";
    // The results belong to the caller. Plain strings go to free, including the one for the empty
    // value, while lists and stanzas have release functions of their own.
    free(name);
    free(empty);
    zknconfig_free_list(hosts);
    zknconfig_free_list(noHosts);
    zknconfig_free_stanza(&pairs);
}

TEST_F(ConfigItems, ARequiredRowMissingStopsTheLoad) {
    auto& log = zkntest::LogCapture::get();
    int32_t workers = 0, after = 5;
    // The middle row names a key the file lacks and has 0 in the flag, so the load must stop
    // there. The file does hold port = 7137, so after would change from 5 if the third row were
    // still processed.
    zknconfig_item_t items[] = {
        {zknconfig_item_int, "server", "workers", &workers, 0},
        {zknconfig_item_int, "server", "required-key", nullptr, 0},
        {zknconfig_item_int, "server", "port", &after, 0},
    };
    EXPECT_EQ(zknconfig_item_load(path_.c_str(), items, 3), 0);
    EXPECT_EQ(workers, 16) << "rows before the failure stay loaded";
    EXPECT_EQ(after, 5);
    ASSERT_TRUE(log.has(DVZIC0211E));
    EXPECT_NE(log.textOf(DVZIC0211E).find("required-key"), std::string::npos);

    // The captured messages are dropped so that the next check sees those of the second load
    // alone. That load is given just the first row, which succeeded above, so its failure can come
    // from nothing but the path.
    log.clear();
    EXPECT_EQ(zknconfig_item_load("/nonexistent/kvsarnik.conf", items, 1), 0);
    EXPECT_TRUE(log.has(DVZIC0193E));
}

}  // namespace

namespace {

using zkntest::inChild;

TEST(DomainNames, ReadOnceFromTheBaseConfiguration) {
    const std::string kvPath = kv_get_path(zkn_get_kv_path());
    // The test is about to create and delete configuration files, so it stops here unless the path
    // begins with the test's own root. A call of rfind with position 0 compares at the start of
    // the string alone.
    ASSERT_EQ(kvPath.rfind(zkntest::installRoot(), 0), 0u) << kvPath;
    // This path ends in a slash and kvPath does not, which is why the file names below are joined
    // differently.
    const std::string etc = zkn_get_path(ZKN_ETC_DIR);
    ASSERT_EQ(system(("mkdir -p " + kvPath + "/etc " + etc).c_str()), 0);
    std::ofstream(kvPath + "/etc/kv.conf") << "[ssl]\nssl-local-domain = Default\n[management]\nmanagement-domain = Mgmt\n";
    std::ofstream(etc + "kvsarnik.conf") << "[aznapi-configuration]\nazn-server-name = kvsarnikd-host\n";
    EXPECT_EQ(inChild([&] {
                  if (std::string(zkn_get_dv_domain_name()) != "Default") return 1;
                  if (std::string(zkn_get_dv_management_domain_name()) != "Mgmt") return 2;
                  // The server name may be null, so it is tested before a string is built from it.
                  const char* azn = zkn_get_azn_server_name();
                  if (azn == nullptr || std::string(azn) != "kvsarnikd-host") return 3;
                  // Read once: later changes are not seen.
                  std::ofstream(kvPath + "/etc/kv.conf") << "[ssl]\nssl-local-domain = Other\n";
                  return std::string(zkn_get_dv_domain_name()) == "Default" ? 0 : 4;
              }),
              0);
    // With both files gone, the next child starts with nothing read. The two domain names then
    // come back as empty strings, but the server name comes back as null, so callers must treat
    // them differently.
    unlink((kvPath + "/etc/kv.conf").c_str());
    unlink((etc + "kvsarnik.conf").c_str());
    EXPECT_EQ(inChild([&] {
                  auto& log = zkntest::LogCapture::get();
                  if (std::string(zkn_get_dv_domain_name()) != "") return 1;
                  if (std::string(zkn_get_dv_management_domain_name()) != "") return 2;
                  if (zkn_get_azn_server_name() != nullptr) return 3;
                  return log.has(DVZIC0193E) ? 0 : 4;
              }),
              0);
    // The plug-in installed alone, as shipped: no base runtime (so no
    // kv.conf) and no server name. Both are optional: nothing is logged.
    std::ofstream(etc + "kvsarnik.conf") << "[aznapi-configuration]\ncache-refresh-interval = 60\n";
    EXPECT_EQ(inChild([&] {
                  auto& log = zkntest::LogCapture::get();
                  if (std::string(zkn_get_dv_domain_name()) != "") return 1;
                  if (zkn_get_azn_server_name() != nullptr) return 2;
                  return log.codes().empty() ? 0 : 3;
              }),
              0);
    unlink((etc + "kvsarnik.conf").c_str());
}

}  // namespace
