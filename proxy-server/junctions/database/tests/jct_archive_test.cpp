// The junction archive: export, header check, remapping and import.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "jct_db_support.h"
#include "junctions/junctionDbArchive.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using jct_test::AdmCapture;
using jct_test::dup;
using jct_test::Record;
using jct_test::TempDir;

// Drives the junction archive through real files in a temporary directory and compares what comes
// back with what was written. Most tests fill records, write them with exportAll, sometimes edit
// the file's text, and read it again with importAll, which goes through optional remapping, header
// validation and iteration in that order. Records are compared through their textual description.
// The server version is static state of the archive class, so the fixture sets it before a test
// and clears it afterwards. Status variables start at 99 to show that the call really stored a
// result.
constexpr const char* kVersion = "7.0.0.0";

class JctArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        AdmCapture::get();
        junctionDbArchive::setServerMetaInfo(kVersion, nullptr);
        path_ = dir_.file("junctions.arc");
    }
    // The version is shared by all archive objects in the process, so it is cleared here and not
    // left set for whichever test runs next.
    void TearDown() override { junctionDbArchive::setServerMetaInfo(nullptr, nullptr); }

    // Three junctions of different kinds, secrets included.
    void buildThree(Record (&recs)[3]) {
        jct_test::fillTcp(recs[0], "/a", "a.example", 8080);
        recs[1].r.jct_point = dup("/l");
        recs[1].r.type = JCT_TYPE_LOCAL;
        // The blank, ampersand and angle brackets would break the tagged text of the archive if
        // they were written raw, so this value exercises escaping in both directions.
        recs[1].r.local.local_dir = dup("/srv/l & <x>");
        jct_test::fillTcp(recs[2], "/s", "s.example", 8080);
        // The type is held in the record, its extension and its server entry; all three must agree
        // for a consistent SSL junction.
        recs[2].r.type = recs[2].r.ext.type = recs[2].r.ext.servers[0].type = JCT_TYPE_SSL;
        recs[2].r.ext.flags = 0x400 | 0x10000;
        // The line feed inside the value matters because the archive is line based: written raw,
        // it would split the element over two lines.
        recs[2].r.ext.mutual_auth = dup("user\nsecret");
        recs[2].r.ext.servers[0].mutual_auth = dup("user\nsecret");
        recs[2].r.ext.servers[0].jct_flags = recs[2].r.ext.flags;
        recs[2].r.ext.ruvo_keyfile = dup("/k");
        recs[2].r.ext.ruvo_keyfile_pwd = dup("pw");
    }

    // Starts the archive over through create, then appends the records in order, so a repeated
    // call replaces the earlier content. The fatal assertions leave only this helper; the calling
    // test goes on.
    void exportAll(Record* recs, int count) {
        junctionDbArchive archive(path_.c_str());
        ASSERT_EQ(archive.create(), 0u);
        for (int i = 0; i < count; ++i) {
            unsigned long st = 99;
            archive.append_jct(&recs[i].r, &st);
            ASSERT_EQ(st, 0u);
        }
    }

    // Imports the archive; every record read is described in order. The
    // final status is returned through status.
    std::vector<std::string> importAll(unsigned long* status, jctRemapTable* remap = nullptr) {
        std::vector<std::string> out;
        junctionDbArchive archive(path_.c_str());
        // Remapping has to run on the same object that is read below, because the archive on disk
        // keeps its old ports.
        if (remap != nullptr) {
            *status = archive.remapFile(remap);
            if (*status != 0) return out;
        }
        *status = archive.validate();
        if (*status != 0) return out;
        ArchiveIFile* reader = nullptr;
        archive.iter_reset(&reader, status);
        if (*status != 0) return out;
        // The loop ends both at the end of the archive and at a bad block; only the status tells
        // them apart. Records read before a bad block stay in the result.
        for (;;) {
            // A fresh record for each pass keeps fields of the previous junction from showing up
            // in the next description.
            Record rec;
            if (!archive.iter_next(reader, &rec.r, status)) break;
            out.push_back(jct_test::describe(rec.r));
        }
        archive.iter_done(&reader);
        EXPECT_EQ(reader, nullptr);
        return out;
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(JctArchive, ExportThenImportGivesTheSameRecords) {
    Record recs[3];
    buildThree(recs);
    // With the mask cleared, the 0600 checked below must come from the export itself. A mask of
    // 077 would turn even a 0666 request into 0600 and hide a wrong mode.
    const mode_t old = umask(0);
    exportAll(recs, 3);
    umask(old);
    const std::string text = jct_test::readFile(path_);
    // A reverse search limited to position 0 is a "starts with" test: it yields 0 on a match and
    // npos otherwise.
    EXPECT_EQ(text.rfind("<META-INFO>\n\t<VERSION>7.0.0.0</VERSION>\n\t<TYPE>software</TYPE>\n"
                         "</META-INFO>\n<JUNCTION>\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
    struct stat sb {};
    ASSERT_EQ(stat(path_.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    unsigned long st = 99;
    const std::vector<std::string> back = importAll(&st);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], jct_test::describe(recs[i].r)) << i;
}

// With a count of 0 the null array is never touched and only the header is written. Reaching the
// end without any junction counts as success, not as an error.
TEST_F(JctArchive, HeaderOnlyImportsNothing) {
    exportAll(nullptr, 0);
    unsigned long st = 99;
    EXPECT_TRUE(importAll(&st).empty());
    EXPECT_EQ(st, 0u);
}

TEST_F(JctArchive, RemapChangesOnlyTheNamedJunction) {
    Record recs[3];
    buildThree(recs);
    exportAll(recs, 3);
    jctRemapTable table(true, 4);
    // The outer table is keyed by junction point, the inner one by old port with the new port as
    // value. Here "/a" goes from 8080 to 9090, while "/s" keeps its 8080 and the entry for "/zzz"
    // matches nothing.
    auto* forA = new hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>(true, 4);
    forA->put(ZUTF8String_7_0_0("8080"), new ZUTF8String_7_0_0("9090"));
    table.put(ZUTF8String_7_0_0("/a"), forA);
    auto* forAbsent = new hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>(true, 4);
    forAbsent->put(ZUTF8String_7_0_0("8080"), new ZUTF8String_7_0_0("1"));
    table.put(ZUTF8String_7_0_0("/zzz"), forAbsent);
    const std::string before = jct_test::readFile(path_);

    unsigned long st = 99;
    const std::vector<std::string> back = importAll(&st, &table);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(back.size(), 3u);
    // The expected record is changed by hand, so the comparison also shows that nothing but the
    // port differs.
    recs[0].r.ext.servers[0].port = 9090;
    EXPECT_EQ(back[0], jct_test::describe(recs[0].r));
    EXPECT_EQ(back[1], jct_test::describe(recs[1].r));
    EXPECT_EQ(back[2], jct_test::describe(recs[2].r));  // port 8080 too, but another junction
    EXPECT_EQ(jct_test::readFile(path_), before) << "the archive itself is never changed";
}

TEST_F(JctArchive, CarriageReturnLineEndsImportTheSame) {
    Record recs[3];
    buildThree(recs);
    exportAll(recs, 3);
    std::string text = jct_test::readFile(path_);
    std::string crlf;
    for (char c : text) {
        // Every line end becomes a pair, header lines included, so validation as well as block
        // reading must accept "\r\n".
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    jct_test::writeFile(path_, crlf);
    unsigned long st = 99;
    const std::vector<std::string> back = importAll(&st);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], jct_test::describe(recs[i].r)) << i;
}

TEST_F(JctArchive, BlocksLongerThanAndEndingOnTheReadBuffer) {
    // Measure the block of a record with a one-byte value, then size the
    // value so that the first block ends exactly on the buffer boundary.
    auto blockSize = [&](size_t valueLength) {
        Record probe;
        // The probe must be filled exactly like the first record below, apart from the value's
        // length, or the measured overhead would not apply to it.
        jct_test::fillTcp(probe, "/big", "h", 1);
        probe.r.ext.fsso_conf_file = dup(std::string(valueLength, 'v').c_str());
        exportAll(&probe, 1);
        const std::string text = jct_test::readFile(path_);
        return text.size() - text.find("<JUNCTION>");
    };
    const size_t one = blockSize(1);
    for (size_t total : {ifile::kReadBufferSize, ifile::kReadBufferSize * 2 + 100}) {
        SCOPED_TRACE(total);
        // One less than the measured size is the overhead around the value. If the probe block
        // took 301 bytes, the overhead would be 300 and a total of 4096 would need a value of 3796
        // bytes.
        const size_t valueLength = total - (one - 1);
        Record recs[2];
        jct_test::fillTcp(recs[0], "/big", "h", 1);
        recs[0].r.ext.fsso_conf_file = dup(std::string(valueLength, 'v').c_str());
        // The second junction shows that the reader picks up at the right byte after the long
        // block.
        jct_test::fillTcp(recs[1], "/after", "after.example", 2);
        exportAll(recs, 2);
        const std::string text = jct_test::readFile(path_);
        const size_t start = text.find("<JUNCTION>");
        // Guards the size arithmetic: the block, from its opening tag through the line feed after
        // its closing tag, must have exactly the intended length.
        ASSERT_EQ(text.find("</JUNCTION>\n", start) + strlen("</JUNCTION>\n") - start, total);
        unsigned long st = 99;
        const std::vector<std::string> back = importAll(&st);
        EXPECT_EQ(st, 0u);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0], jct_test::describe(recs[0].r));
        EXPECT_EQ(back[1], jct_test::describe(recs[1].r));
    }
}

TEST_F(JctArchive, HeaderMustNameThisServer) {
    Record rec;
    jct_test::fillTcp(rec, "/a", "h", 1);
    std::string block;
    {
        exportAll(&rec, 1);
        const std::string text = jct_test::readFile(path_);
        // A genuinely exported block follows every header, so only the header can decide the
        // outcome.
        block = text.substr(text.find("<JUNCTION>"));
    }
    // The version is compared exactly, without trimming, and is reported ahead of the type: with
    // no header at all both are absent, yet the status is the one for the version.
    struct Case {
        const char* name;
        std::string header;
        unsigned long status;
    } cases[] = {
        {"matching",
         "<META-INFO>\n\t<VERSION>7.0.0.0</VERSION>\n\t<TYPE>software</TYPE>\n</META-INFO>\n", 0},
        {"no version", "<META-INFO>\n\t<TYPE>software</TYPE>\n</META-INFO>\n", QNFAD1057I},
        {"other version",
         "<META-INFO>\n\t<VERSION>6.1</VERSION>\n\t<TYPE>software</TYPE>\n</META-INFO>\n",
         QNFAD1057I},
        {"no type", "<META-INFO>\n\t<VERSION>7.0.0.0</VERSION>\n</META-INFO>\n", QNFAD1058I},
        {"other type",
         "<META-INFO>\n\t<VERSION>7.0.0.0</VERSION>\n\t<TYPE>appliance</TYPE>\n</META-INFO>\n",
         QNFAD1058I},
        {"version with a trailing blank",
         "<META-INFO>\n\t<VERSION>7.0.0.0 </VERSION>\n\t<TYPE>software</TYPE>\n</META-INFO>\n",
         QNFAD1057I},
        // Without the header's end the blocks' own VERSION lines count.
        {"unterminated header",
         "<META-INFO>\n\t<VERSION>7.0.0.0</VERSION>\n\t<TYPE>software</TYPE>\n", QNFAD1057I},
        {"no header", "", QNFAD1057I},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jct_test::writeFile(path_, c.header + block);
        junctionDbArchive archive(path_.c_str());
        EXPECT_EQ(archive.validate(), c.status);
    }
}

TEST_F(JctArchive, BadBlocksAndTrailingText) {
    Record recs[3];
    buildThree(recs);
    exportAll(recs, 2);
    const std::string good = jct_test::readFile(path_);
    // The count is the number of junctions delivered before the failure. Two good blocks followed
    // by a bad one give 2 together with an error, so a caller must check the status even when
    // records arrived.
    struct Case {
        const char* name;
        std::string text;
        size_t imported;
        unsigned long status;
    } cases[] = {
        {"trailing empty lines", good + "\n\n\r\n", 2, 0},
        {"trailing text", good + "garbage\n", 2, QNFAD0387E},
        {"malformed block", good + "<JUNCTION>\n\t<NAME>/x</JUNCTION>\n", 2, QNFAD0387E},
        {"unknown element", good + "<JUNCTION>\n\t<SIZE>3</SIZE>\n</JUNCTION>\n", 2, QNFAD0387E},
        {"bad first block",
         good.substr(0, good.find("<JUNCTION>")) + "<JUNCTION>\n\t<A/>\n</JUNCTION>\n", 0,
         QNFAD0387E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jct_test::writeFile(path_, c.text);
        unsigned long st = 99;
        EXPECT_EQ(importAll(&st).size(), c.imported);
        EXPECT_EQ(st, c.status);
    }
}

TEST_F(JctArchive, UnopenableArchive) {
    // The parent directories do not exist, so neither writing nor reading can open the file. Each
    // operation reports this by itself, and the reader pointer stays null.
    path_ = dir_.file("missing/dir/junctions.arc");
    junctionDbArchive archive(path_.c_str());
    EXPECT_EQ(archive.create(), QNFAD0386E);
    unsigned long st = 99;
    Record rec;
    jct_test::fillTcp(rec, "/a", "h", 1);
    archive.append_jct(&rec.r, &st);
    EXPECT_EQ(st, QNFAD0386E);
    EXPECT_EQ(archive.validate(), QNFAD0386E);
    ArchiveIFile* reader = nullptr;
    archive.iter_reset(&reader, &st);
    EXPECT_EQ(st, QNFAD0386E);
    EXPECT_EQ(reader, nullptr);
    jctRemapTable table(true, 1);
    EXPECT_EQ(archive.remapFile(&table), QNFAD0386E);
}

TEST_F(JctArchive, NoConfiguredVersionRefusesExportAndImport) {
    junctionDbArchive::setServerMetaInfo(nullptr, nullptr);
    junctionDbArchive archive(path_.c_str());
    // The version is checked before the file is touched: create leaves no file behind, and
    // validate reports the missing version although the archive does not exist either.
    EXPECT_EQ(archive.create(), QNFYT0156E);
    EXPECT_FALSE(jct_test::fileExists(path_));
    EXPECT_EQ(archive.validate(), QNFYT0156E);
}

TEST_F(JctArchive, FailedAppendIsReportedAndCutOff) {
    Record recs[3];
    buildThree(recs);
    exportAll(recs, 1);
    const std::string before = jct_test::readFile(path_);

    unsigned long st = 99;
    // This object appends to the existing archive without calling create, which would start the
    // file over.
    junctionDbArchive archive(path_.c_str());
    archive.append_jct(nullptr, &st);
    EXPECT_EQ(st, QNFAD0386E);
    EXPECT_EQ(jct_test::readFile(path_), before);

    // The 5000-byte value cannot fit into the 100 bytes left under the limit, so the write fails
    // partway. The lambda turns its check into 0 or 1, which comes back as the status.
    const int childStatus = jct_test::runWithFileSizeLimit(before.size() + 100, [&] {
        Record big;
        jct_test::fillTcp(big, "/big", "h", 1);
        big.r.ext.fsso_conf_file = dup(std::string(5000, 'b').c_str());
        junctionDbArchive a(path_.c_str());
        unsigned long s = 0;
        a.append_jct(&big.r, &s);
        return s == QNFAD0386E ? 0 : 1;
    });
    EXPECT_EQ(childStatus, 0);
    // The partly written block must be gone; left in place, it would make the next import end with
    // an error after the first junction.
    EXPECT_EQ(jct_test::readFile(path_), before);
    const std::vector<std::string> back = importAll(&st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(back.size(), 1u);
}

// Offsets count from the start of the line: in the PORT line the tab and the six-character tag put
// the data at 7. Length is in raw characters, so "a&amp;b" counts 7, not 3.
TEST(JctArchiveLocate, ElementTextInALine) {
    struct Case {
        const char* line;
        int start;
        int length;
    } cases[] = {
        {"\t<PORT>8080</PORT>\n", 7, 4},
        {"\t<YTSSL/>\n", -1, 0},
        {"<JUNCTION>\n", 10, 0},
        {"no tags\n", -1, 0},
        {"\t<NAME>a&amp;b</NAME>\r\n", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int start = -1, length = -1;
        junctionDbArchive::locateData(c.line, &start, &length);
        EXPECT_EQ(length, c.length);
        // The start is compared only when there is data; for an empty result the length of 0 is
        // what counts.
        if (c.length > 0) {
            EXPECT_EQ(start, c.start);
        }
    }
}

}  // namespace
