// The junction mapping table over a live junction table: what the mapping
// file may hold, the load failures with their messages, case-insensitive
// shell-pattern matching in file order, and entries that count only while
// their junction exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jctjmt_support.h"
#include "kx_stats.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

namespace {

using jctjmt::MapTest;

class JmtTable : public MapTest {
  protected:
    void SetUp() override {
        MapTest::SetUp();
        if (HasFatalFailure()) return;
        resetJmtHits();
    }
};

TEST_F(JmtTable, MapsGoodLinesAndSkipsCommentsMalformedLinesAndTheUnendedLast) {
    writeMap("# which pages belong to which junction\n"
             "/app   /app.html\n"
             "/app\t*.JS\n"
             "   lonely\n"
             "\n"
             "/other /other/*   extra words are ignored\n"
             "/app /[abc]?.gif\n"
             "/app /" + std::string(1024, 'x') + "\n"
             "/app /ignored.html");
    setup();
    addLocal("/app", docs_.c_str());
    addLocal("/other", docs_.c_str());

    struct Case {
        std::string path;
        const char* point;
    };
    const std::vector<Case> cases = {
        {"/app.html", "/app"},
        {"/APP.HTML", "/app"},  // the path is lower-cased before matching
        {"/lib/Menu.js", "/app"},
        {"/other/deep/page", "/other"},
        {"/b1.gif", "/app"},
        {"/d1.gif", ""},
        {"/bb1.gif", ""},
        {"/ignored.html", ""},  // after the last line feed
        {"/" + std::string(1024, 'x'), ""},  // a word too long spoils its line
        {"/elsewhere", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mapped(c.path.c_str()), c.point) << c.path;
    EXPECT_EQ(getJmtHits(nullptr), 5u);
    int32_t hits = -1;
    getJmtHits(&hits);
    EXPECT_EQ(hits, 5);
    // The statistics component reports and resets the same counter.
    kv_stats_record_t lines[4] = {};
    int count = 0;
    kx_stats_jmt_get(nullptr, lines, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(lines[0].value, 5);
    kx_stats_jmt_reset(nullptr);
    EXPECT_EQ(getJmtHits(nullptr), 0u);
    char* point = strdup("stale");
    char* given = point;
    EXPECT_FALSE(jmt_request_resolve(nullptr, &point));
    EXPECT_EQ(point, nullptr);
    std::free(given);
}

TEST_F(JmtTable, FirstValidEntryInFileOrderWins) {
    writeMap("/missing /xy*\n"
             "/first /x*\n"
             "/second /xy*z\n");
    setup();
    addLocal("/first", docs_.c_str());
    addLocal("/second", docs_.c_str());
    addLocal("/missing-not", docs_.c_str());
    EXPECT_EQ(mapped("/xyz"), "/first");
}

TEST_F(JmtTable, LoadFailuresKeepThePreviousTableAndSayWhy) {
    writeMap("/app /kept.html\n");
    setup();
    addLocal("/app", docs_.c_str());
    ASSERT_EQ(mapped("/kept.html"), "/app");

    struct Case {
        const char* name;
        std::string text;  // written to the file; "<dir>" makes it a directory
        unsigned long status;
        unsigned long logged;  // 0: nothing
    };
    const std::vector<Case> cases = {
        {"one malformed line", "lonely\n", QNFWM1464I, QNFWM1466I},
        {"malformed lines only", "a\n\nb\n", QNFWM1464I, QNFWM1466I},
        {"same pattern twice", "/app /x\n/other /X\n", QNFWM1469I, QNFWM1465I},
        {"unreadable", "<dir>", QNFWM1461E, QNFWM1468I},
        {"missing", "<none>", QNFWM1467I, QNFWM1467I},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(mapFile_);
        if (c.text == "<dir>") {
            std::filesystem::create_directories(mapFile_);
        } else if (c.text != "<none>") {
            writeMap(c.text);
        }
        capture_->clear();
        EXPECT_EQ(reload(), c.status) << c.name;
        EXPECT_TRUE(logged(c.logged)) << c.name;
        if (c.logged != QNFWM1467I) {
            EXPECT_NE(capture_->textOf(c.logged).find(mapFile_), std::string::npos) << c.name;
        }
        EXPECT_EQ(mapped("/kept.html"), "/app") << c.name << ": the previous table stays";
    }
}

TEST_F(JmtTable, CommentOnlyOrEmptyFileLoadsAnEmptyTable) {
    writeMap("/app /kept.html\n");
    setup();
    addLocal("/app", docs_.c_str());
    for (const char* text : {"# nothing mapped yet\n", "#\n", ""}) {
        writeMap("/app /kept.html\n");
        ASSERT_EQ(reload(), 0u);
        ASSERT_EQ(mapped("/kept.html"), "/app");
        writeMap(text);
        EXPECT_EQ(reload(), 0u) << text;
        EXPECT_EQ(mapped("/kept.html"), "") << text;
        EXPECT_FALSE(JuncMapTable::junctionInTable("/app")) << text;
    }
}

TEST_F(JmtTable, MalformedLineNextToAGoodOneIsSkipped) {
    writeMap("lonely\n/app /a.html\n");
    setup();
    addLocal("/app", docs_.c_str());
    EXPECT_EQ(mapped("/a.html"), "/app");
}

TEST_F(JmtTable, JunctionsCreatedDeletedAndReloadedAreHeard) {
    writeMap("/late /late.html\n");
    setup();
    EXPECT_EQ(mapped("/late.html"), "");
    EXPECT_FALSE(JuncMapTable::junctionInTable("/late"));

    addLocal("/late", docs_.c_str());
    EXPECT_EQ(mapped("/late.html"), "/late");
    EXPECT_TRUE(JuncMapTable::junctionInTable("/late"));
    EXPECT_FALSE(JuncMapTable::junctionInTable("/lat"));
    EXPECT_FALSE(JuncMapTable::junctionInTable("/late/"));

    unsigned long st = 1;
    jct_delete("/late", 0, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(mapped("/late.html"), "");
    EXPECT_FALSE(JuncMapTable::junctionInTable("/late"));

    // A reload of the junctions gives the map a new table to follow.
    addLocal("/late", docs_.c_str());
    jct_reload(&st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(mapped("/late.html"), "/late");
    jct_delete("/late", 0, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(mapped("/late.html"), "") << "the map still listens to the old table";
}

TEST_F(JmtTable, ClearEmptiesAndLoadRefills) {
    writeMap("/app /a.html\n");
    setup();
    addLocal("/app", docs_.c_str());
    ASSERT_EQ(mapped("/a.html"), "/app");
    unsigned long st = 1;
    jct_jmt_clear(&st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(mapped("/a.html"), "");
    EXPECT_FALSE(JuncMapTable::junctionInTable("/app"));
    EXPECT_EQ(reload(), 0u);
    EXPECT_EQ(mapped("/a.html"), "/app") << "a reload marks the junctions that exist";
}

TEST_F(JmtTable, NoMappingFileConfiguredMapsNothingQuietly) {
    kxcfg.junction_jmt_map = nullptr;
    setup();
    addLocal("/app", docs_.c_str());
    EXPECT_EQ(mapped("/app.html"), "");
    EXPECT_FALSE(logged(QNFWM1467I));
}

TEST_F(JmtTable, WithoutATableNothingMaps) {
    EXPECT_EQ(JuncMapTable::instance(), nullptr);
    EXPECT_EQ(mapped("/a.html"), "");
    EXPECT_FALSE(JuncMapTable::junctionInTable("/app"));
    EXPECT_EQ(reload(), 0u);
}

}  // namespace
