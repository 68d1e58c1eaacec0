// The ICAP resources of the configuration: the stanzas that make a server,
// the URLs and values that are refused, and the table's keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/icap/ICAPServerTable.h"
#include "icap_test_support.h"
#include "kvtest/msg_capture.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Writes small configuration files and checks which ICAP servers a table makes of them, or which
// error it reports. Each test gets a temporary directory from the fixture, and read() puts its
// stanzas between two unrelated ones before handing the file to a new or reused table. Refusals
// are checked twice, by the returned status and by the text in the message capture, which is
// shared and so is cleared before the call under test. Values that end the process are run in a
// death test, and the table's key type is tested alone without the fixture.
class IcapConfig : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = &kvtest::MessageCapture::get();
        // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
        char pattern[] = "/tmp/icap_config_XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    unsigned long read(ICAPServerTable& table, const std::string& stanzas) {
        const std::string path = dir_ + "/vortaned.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the table reads it. Truncation lets one test call read() again with other
        // stanzas.
        std::ofstream(path, std::ios::trunc) << "[server]\nserver-name = web1\n" << stanzas << "[junction]\nio-buffer-size = 4096\n";
        return table.readConfiguration(path.c_str());
    }
    kvtest::MessageCapture* capture_ = nullptr;
    std::string dir_;
};

TEST_F(IcapConfig, StanzasMakeTheServers) {
    ICAPServerTable table;
    ASSERT_EQ(read(table,
                   "[ICAP:scan]\nURL = icap://127.0.0.1:1345/avscan\ntransaction = req\ntimeout = 30\n"
                   "[ICAP:adapt]\nURL = icap://127.0.0.1/respmod/x\ntransaction = rsp\ntimeout = 0\n"
                   "[ICAP:twice]\nURL = icap://127.0.0.1/first\ntransaction = rsp\ntimeout = 1\n"
                   "[ICAP:twice]\nURL = icap://127.0.0.1/second\ntransaction = req\ntimeout = 2\n"
                   "[ICAPX]\nURL = icap://127.0.0.1/none\n"),
              0u);
    // Five stanzas give three entries: the two named "twice" share one, and "ICAPX" lacks the
    // colon and is passed over, even though it has no transaction or timeout.
    EXPECT_EQ(table.entryCount(), 3u);
    const ICAPServer* scan = table.findServer("scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->kind(), ICAPServer::REQMOD);
    EXPECT_EQ(scan->host(), "127.0.0.1");
    EXPECT_EQ(scan->port(), "1345");
    EXPECT_EQ(scan->timeout(), 30u);
    EXPECT_EQ(scan->resolutions(), 1u) << "resolved at start-up";
    const ICAPServer* adapt = table.findServer("adapt");
    ASSERT_NE(adapt, nullptr);
    EXPECT_EQ(adapt->kind(), ICAPServer::RESPMOD);
    EXPECT_EQ(adapt->port(), "1344") << "the default port";
    EXPECT_EQ(adapt->url(), "icap://127.0.0.1/respmod/x");
    const ICAPServer* twice = table.findServer("twice");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->url(), "icap://127.0.0.1/second") << "the later stanza replaces the earlier";
    EXPECT_EQ(table.findServer("Scan"), nullptr) << "names are matched exactly";
    EXPECT_EQ(table.findServer("ICAPX"), nullptr);
    // Read once: a second reading changes nothing.
    EXPECT_EQ(read(table, ""), 0u);
    EXPECT_EQ(table.entryCount(), 3u);
}

TEST_F(IcapConfig, RefusedUrls) {
    const std::string longPath(2048, 'p');
    const std::vector<std::string> urls = {
        "icap://127.0.0.1",       "icap://127.0.0.1:13x4/scan", "http://127.0.0.1/scan",
        "icap://:1344/scan",      "icap://127.0.0.1:/scan",     "ICAP://127.0.0.1/scan",
        "icap://127.0.0.1/" + longPath,
    };
    for (const std::string& url : urls) {
        // A new table for each URL, because a table reads its configuration only once and a reused
        // one would return 0 without looking at the next URL.
        ICAPServerTable table;
        capture_->clear();
        EXPECT_EQ(read(table, "[ICAP:bad]\nURL = " + url + "\ntransaction = req\ntimeout = 30\n"), QNFWA1087E)
            << url;
        EXPECT_FALSE(capture_->textOf(QNFWA1087E).empty()) << url;
    }
    // The longest URL whose request line fits 2047 bytes is taken.
    const std::string fits = "icap://127.0.0.1/" + std::string(2047 - 7 - 11 - 17, 'p');
    ICAPServerTable table;
    EXPECT_EQ(read(table, "[ICAP:long]\nURL = " + fits + "\ntransaction = req\ntimeout = 30\n"), 0u);
}

TEST_F(IcapConfig, MissingEntriesEndTheStart) {
    const struct {
        const char* missing;
        std::string stanza;
    } cases[] = {
        {"URL", "[ICAP:scan]\ntransaction = req\ntimeout = 30\n"},
        {"transaction", "[ICAP:scan]\nURL = icap://127.0.0.1/x\ntimeout = 30\n"},
        {"timeout", "[ICAP:scan]\nURL = icap://127.0.0.1/x\ntransaction = rsp\n"},
    };
    for (const auto& c : cases) {
        ICAPServerTable table;
        capture_->clear();
        // The status returned and the message logged have different codes; it is the logged one
        // that names the stanza and the missing entry.
        EXPECT_EQ(read(table, c.stanza), QNFYT0166E) << c.missing;
        const std::string text = capture_->textOf(QNFYT0156E);
        EXPECT_NE(text.find("ICAP:scan"), std::string::npos) << text;
        EXPECT_NE(text.find(c.missing), std::string::npos) << text;
    }
}

TEST_F(IcapConfig, UnreadableFileIsReported) {
    ICAPServerTable table;
    capture_->clear();
    const std::string path = dir_ + "/missing.conf";
    EXPECT_NE(table.readConfiguration(path.c_str()), 0u);
    EXPECT_NE(capture_->textOf(QNFYT0752E).find(path), std::string::npos);
}

using IcapConfigDeathTest = IcapConfig;

// The suffix DeathTest makes googletest run this suite before the others. The exit(0) is reached
// only if read() returns, so a value that is accepted, or refused with a mere status, fails the
// expected exit code of 1. The values are close misses: "REQ" differs from "req" only in case, and
// "30s" starts with a valid number.
TEST_F(IcapConfigDeathTest, MalformedValuesAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* stanza : {"[ICAP:scan]\nURL = icap://127.0.0.1/x\ntransaction = REQ\ntimeout = 30\n",
                               "[ICAP:scan]\nURL = icap://127.0.0.1/x\ntransaction = req\ntimeout = 30s\n"}) {
        EXPECT_EXIT(
            {
                ICAPServerTable table;
                read(table, stanza);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), "")
            << stanza;
    }
}

TEST(IcapTableKey, HashOfTheTextsBytesAsSignedChars) {
    // The expected values follow from hash = hash * 33 ^ byte in 32 bits, starting at 5381: 's'
    // (115) gives 177573 ^ 115 = 177622. The byte 0xe9 enters as -23, so its sign bits flip the
    // upper bits too; taken as 233 it would give another hash.
    const struct {
        const char* text;
        uint32_t hash;
    } cases[] = {{"", 5381u}, {"scan", 0x7c798e1au}, {"\xe9t\xe9", 0x0b86f551u}};
    for (const auto& c : cases) EXPECT_EQ(ICAPServerTable::TableKey(c.text).hash(), c.hash) << c.text;
    const ICAPServerTable::TableKey borrowed("scan");
    const ICAPServerTable::TableKey copy(borrowed);
    // Compares the addresses of the two texts, while the next check compares their contents.
    EXPECT_NE(copy.text(), borrowed.text()) << "a copy owns its text";
    EXPECT_TRUE(copy == borrowed);
    // A null text equals nothing, not even another null text.
    EXPECT_FALSE(ICAPServerTable::TableKey(nullptr) == ICAPServerTable::TableKey(nullptr));
}

}  // namespace
