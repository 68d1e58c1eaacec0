// The junction database directory: file names, layout on disk, the backup
// while writing, failures and the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "jct_db_support.h"
#include "junctions/junctionDb.h"
#include "kv_uuid.h"
#include "wad_msgs.h"

namespace {

using jct_test::AdmCapture;
using jct_test::Record;
using jct_test::TempDir;

// Hands the UUID to the library for its text form, copies that into a std::string and gives the
// library's buffer back through kv_uuid_string_free, not free. If no text was produced, the result
// is "".
std::string uuidText(const kv_uuid_t& u) {
    char* text = nullptr;
    unsigned long st = 0;
    kv_uuid_to_string(&u, &text, &st);
    std::string out = text != nullptr ? text : "";
    kv_uuid_string_free(&text, &st);
    return out;
}

// Asks the database which path it would use for a point, without touching the disk itself. The
// returned name belongs to the caller and is released with free. The status starts at 99, a marker
// put in before the call, so the value checked is one that the call has stored.
std::string fileNameOf(junctionDb& db, const char* point) {
    char* name = nullptr;
    unsigned long st = 99;
    db.get_file_name(point, &name, &st);
    EXPECT_EQ(st, JDB_OK) << point;
    std::string out = name != nullptr ? name : "";
    free(name);
    return out;
}

TEST(JctDbDirectory, TcpRecordIsOneFileInTheDocumentedLayout) {
    AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    Record rec;
    jct_test::fillTcp(rec, "/jct", "backend.example", 8080);
    // fillTcp set 0x2, so the flags are now 0x82.
    rec.r.ext.flags |= 0x80;  // one flag element
    // The server entry carries its own copy of the junction flags, and describe prints it. Reading
    // fills that copy from the junction, so leaving it at 0x2 here would make the comparison at
    // the end of the test fail.
    rec.r.ext.servers[0].jct_flags = rec.r.ext.flags;
    // With a umask of 0 the mode seen later is exactly the one the database asked for. Under a
    // umask such as 077, a file requested with 0666 would also end up as 0600 and the check would
    // prove nothing. The old mask goes back right after the write, before an assertion can leave
    // the test.
    const mode_t old = umask(0);
    unsigned long st = 99;
    db.add_jct(&rec.r, const_cast<char*>("/jct"), &st);
    umask(old);
    ASSERT_EQ(st, JDB_OK);

    // The base name is the base64 form of the point, here "/jct", plus ".xml". Comparing the whole
    // listing also shows that no backup or temporary file stays behind.
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"L2pjdA==.xml"});
    const std::string path = dir.file("L2pjdA==.xml");
    // The expected text fixes the element order, the tabs and the line ends. The UUID is spliced
    // in from the record, because fillTcp derives it from the port.
    const std::string expected =
        "<JUNCTION>\n"
        "\t<VERSION>7.0.0.0 (Build 121024)</VERSION>\n"
        "\t<NAME>/jct</NAME>\n"
        "\t<JUCTYPE>tcp</JUCTYPE>\n"
        "\t<HARDLIMIT>0</HARDLIMIT>\n"
        "\t<SOFTLIMIT>0</SOFTLIMIT>\n"
        "\t<BASICAUTH>filter</BASICAUTH>\n"
        "\t<CLIENTID>do not insert</CLIENTID>\n"
        "\t<REMOTEADDRESS/>\n"
        "\t<UUID>" +
        uuidText(rec.r.ext.servers[0].uuid) +
        "</UUID>\n"
        "\t<HOST>backend.example</HOST>\n"
        "\t<PORT>8080</PORT>\n"
        "\t<VIRTHOSTNM>vh.example</VIRTHOSTNM>\n"
        "\t<SERVERDN>null</SERVERDN>\n"
        "\t<URLQC>/cgi-bin/query_contents</URLQC>\n"
        "\t<OPERATIONALMODE>online</OPERATIONALMODE>\n"
        "\t<WHENTHROTTLED>0</WHENTHROTTLED>\n"
        "</JUNCTION>\n";
    EXPECT_EQ(jct_test::readFile(path), expected);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // The mask 0777 drops the file-type bits that stat returns together with the permissions.
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << "junction files hold secrets";

    Record back;
    db.fetch_jct(&back.r, const_cast<char*>("/jct"), &st);
    EXPECT_EQ(st, JDB_OK);
    // The records can be compared directly, without allowing for losses: fillTcp leaves the
    // unstored counters at zero and sets the proxy host to "", which is also what reading
    // produces.
    EXPECT_EQ(jct_test::describe(back.r), jct_test::describe(rec.r));
}

TEST(JctDbDirectory, EveryPointMapsToOnePlainFileInTheDirectory) {
    AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    EXPECT_EQ(fileNameOf(db, "/"), dir.path() + "/Lw==.xml");
    EXPECT_EQ(fileNameOf(db, "/jct"), dir.path() + "/L2pjdA==.xml");
    // The points cover path traversal, nested slashes, the two special directory names, markup
    // characters, the empty string and multi-byte UTF-8. The empty point is valid; a null pointer
    // is refused, as UnwritableDirectoryAndOverlongPoints shows.
    const char* points[] = {"/../../etc/passwd",     "/a/b/c", "..", ".", "/?&<>", "",
                            "/\xc3\xbc/\xe2\x82\xac"};
    for (const char* point : points) {
        SCOPED_TRACE(point);
        const std::string name = fileNameOf(db, point);
        // rfind with position 0 is a prefix test: it gives 0 when the name starts with the
        // directory and npos otherwise.
        ASSERT_EQ(name.rfind(dir.path() + "/", 0), 0u);
        const std::string base = name.substr(dir.path().size() + 1);
        // Standard base64 has "/" among its digits, so an encoded name free of slashes has to be
        // checked; a slash would point into a subdirectory.
        EXPECT_EQ(base.find('/'), std::string::npos);
        EXPECT_NE(base, "..");
        EXPECT_NE(base, ".");
        char* back = nullptr;
        unsigned long st = 99;
        // The way back takes the full path as get_file_name returned it, and must give the same
        // bytes, including for the empty point.
        db.get_jct_point(name.c_str(), &back, &st);
        ASSERT_EQ(st, JDB_OK);
        EXPECT_STREQ(back, point);
        free(back);

        Record rec;
        jct_test::fillTcp(rec, point, "h", 1);
        db.add_jct(&rec.r, const_cast<char*>(point), &st);
        EXPECT_EQ(st, JDB_OK);
        EXPECT_TRUE(jct_test::fileExists(name));
    }
    // This is the path that would result from appending the raw point "/../../etc/passwd" to the
    // directory.
    EXPECT_FALSE(jct_test::fileExists(dir.path() + "/../../etc/passwd.xml"));
}

TEST(JctDbDirectory, FileNamesThatAreNoJunctionFiles) {
    AdmCapture::get();
    // The test creates no files: get_jct_point is judged on the text of the name. The second case
    // gives a directory other than "/db" and is still accepted, so the leading path is dropped and
    // not compared with the database's own.
    junctionDb db("/db");
    // A null point stands for a refused name. ".xml" is not refused: nothing before the suffix
    // decodes to the empty point. The suffix is case-sensitive and must come last, and what
    // precedes it must be valid base64.
    struct Case {
        const char* name;
        unsigned long status;
        const char* point;
    } cases[] = {
        {"Lw==.xml", JDB_OK, "/"},
        {"/some/dir/L2pjdA==.xml", JDB_OK, "/jct"},
        {".xml", JDB_OK, ""},
        {"x.XML", JDB_BAD_NAME, nullptr},
        {"Lw==.xml.bak", JDB_BAD_NAME, nullptr},
        {"L2pj!A==.xml", JDB_BAD_NAME, nullptr},
        {"xml", JDB_BAD_NAME, nullptr},
        {"README", JDB_BAD_NAME, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null junk pointer, so the null expected for refused names must have been
        // stored by the call. The free at the end of the loop relies on that too.
        char* point = reinterpret_cast<char*>(1);
        unsigned long st = 99;
        db.get_jct_point(c.name, &point, &st);
        EXPECT_EQ(st, c.status);
        if (c.point == nullptr) {
            EXPECT_EQ(point, nullptr);
        } else {
            EXPECT_STREQ(point, c.point);
        }
        free(point);
    }
}

TEST(JctDbDirectory, ListingSkipsAndReportsWhatIsNoJunctionFile) {
    AdmCapture& capture = AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    Record rec;
    jct_test::fillTcp(rec, "/", "h", 1);
    unsigned long st = 99;
    db.add_jct(&rec.r, const_cast<char*>("/"), &st);
    ASSERT_EQ(st, JDB_OK);
    // Three entries that are no junction files, for different reasons: a wrong ending, no suffix
    // at all, and a proper suffix after text that does not decode.
    jct_test::writeFile(dir.file("Lw==.xml.bak"), "old");
    jct_test::writeFile(dir.file("README"), "notes");
    jct_test::writeFile(dir.file("L2pj!A==.xml"), "bad name");
    // Drops whatever the set-up logged, so the records compared below come from the listing.
    capture.clear();

    db.iter_start(&st);
    ASSERT_EQ(st, JDB_OK);
    std::vector<std::string> points;
    for (;;) {
        char* point = nullptr;
        db.iter_next_jct(&point, &st);
        // The end of the listing arrives as a status and has to be tested before the assertion.
        // Foreign files do not surface as a status here: the iterator logs them and moves on to
        // the next entry.
        if (st == JDB_NO_MORE) break;
        ASSERT_EQ(st, JDB_OK);
        points.push_back(point);
        free(point);
    }
    db.iter_done(&st);
    EXPECT_EQ(st, JDB_OK);
    EXPECT_EQ(points, std::vector<std::string>{"/"});
    std::vector<std::string> logged = capture.textsOf(QNFAD0336E);
    // Directory order is not fixed, so the messages are sorted before they are compared.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged,
              (std::vector<std::string>{"QNFAD0336E   Error reading junction file L2pj!A==.xml.",
                                        "QNFAD0336E   Error reading junction file Lw==.xml.bak.",
                                        "QNFAD0336E   Error reading junction file README."}));

    // A second listing after iter_done starts afresh.
    db.iter_start(&st);
    char* point = nullptr;
    // The first call must deliver a junction even when the directory order puts some of the
    // foreign files ahead of it.
    db.iter_next_jct(&point, &st);
    EXPECT_EQ(st, JDB_OK);
    free(point);
    db.iter_done(&st);
}

TEST(JctDbDirectory, ListingNeedsADirectory) {
    AdmCapture::get();
    TempDir dir;
    jct_test::writeFile(dir.file("plain"), "x");
    // A regular file and a missing path give the same status. The constructor accepts both; the
    // failure shows up in iter_start.
    for (const std::string& path : {dir.file("plain"), dir.file("missing")}) {
        junctionDb db(path.c_str());
        unsigned long st = 99;
        db.iter_start(&st);
        EXPECT_EQ(st, JDB_NO_DIRECTORY) << path;
        // iter_done may follow a failed iter_start; its status is not checked here.
        db.iter_done(&st);
    }
}

TEST(JctDbDirectory, FetchDeleteAndRootTest) {
    AdmCapture& capture = AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    unsigned long st = 99;
    Record rec;
    // A missing definition is an ordinary answer for fetch and delete: they report it through the
    // status and log nothing, which the empty capture confirms.
    db.fetch_jct(&rec.r, const_cast<char*>("/none"), &st);
    EXPECT_EQ(st, JDB_NO_FILE);
    db.delete_jct("/none", &st);
    EXPECT_EQ(st, JDB_NO_FILE);
    EXPECT_TRUE(capture.records().empty());

    // test_root answers through the status, with one value for a missing root junction and another
    // for an existing one.
    db.test_root(&st);
    EXPECT_EQ(st, JDB_NO_ROOT);
    Record root;
    jct_test::fillTcp(root, "/", "h", 1);
    db.add_jct(&root.r, const_cast<char*>("/"), &st);
    db.test_root(&st);
    EXPECT_EQ(st, JDB_ROOT_EXISTS);
    // The file for "/" exists and is sound, but there is no record to fill, which counts as a read
    // failure.
    db.fetch_jct(nullptr, const_cast<char*>("/"), &st);
    EXPECT_EQ(st, JDB_READ_FAILED);

    // A file with the backup name is planted by hand to show that delete_jct removes the
    // definition and leaves its neighbour alone.
    jct_test::writeFile(dir.file("Lw==.xml.bak"), "kept");
    db.delete_jct("/", &st);
    EXPECT_EQ(st, JDB_OK);
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"Lw==.xml.bak"});
}

TEST(JctDbDirectory, UnreadableFilesReport8AndNameTheFile) {
    AdmCapture& capture = AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    // The texts fail at different stages: broken XML, well-formed XML with the wrong root, a
    // local-junction element inside a tcp junction, and a file without any root element.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"malformed", "<JUNCTION>\n\t<NAME>/bad</JUNCTION>\n"},
        {"other root", "<ROUTE>\n</ROUTE>\n"},
        {"wrong type element",
         "<JUNCTION>\n\t<JUCTYPE>tcp</JUCTYPE>\n\t<DFSLOCDIR>/d</DFSLOCDIR>\n</JUNCTION>\n"},
        {"empty", ""},
    };
    const std::string path = dir.file("L2JhZA==.xml");  // "/bad"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing for each case lets the check below demand exactly one message, not a growing
        // list.
        capture.clear();
        jct_test::writeFile(path, c.text);
        Record rec;
        unsigned long st = 99;
        db.fetch_jct(&rec.r, const_cast<char*>("/bad"), &st);
        EXPECT_EQ(st, JDB_READ_FAILED);
        // Here the message carries the full path, whereas the listing test expects the bare file
        // name.
        EXPECT_EQ(
            capture.textsOf(QNFAD0336E),
            std::vector<std::string>{"QNFAD0336E   Error reading junction file " + path + "."});
    }
}

TEST(JctDbDirectory, ReplacingADefinitionLeavesNoBackup) {
    AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    unsigned long st = 99;
    Record first;
    jct_test::fillTcp(first, "/app", "one.example", 1);
    db.add_jct(&first.r, const_cast<char*>("/app"), &st);
    Record second;
    jct_test::fillTcp(second, "/app", "two.example", 2);
    // Adding a point that already exists is no error: the new definition takes the place of the
    // old one.
    db.add_jct(&second.r, const_cast<char*>("/app"), &st);
    EXPECT_EQ(st, JDB_OK);
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"L2FwcA==.xml"});
    Record back;
    db.fetch_jct(&back.r, const_cast<char*>("/app"), &st);
    EXPECT_STREQ(back.r.ext.servers[0].host, "two.example");
}

TEST(JctDbDirectory, FailedWriteKeepsTheLastGoodDefinition) {
    AdmCapture& capture = AdmCapture::get();
    TempDir dir;
    junctionDb db(dir.path().c_str());
    unsigned long st = 99;
    Record good;
    jct_test::fillTcp(good, "/app", "good.example", 1);
    db.add_jct(&good.r, const_cast<char*>("/app"), &st);
    ASSERT_EQ(st, JDB_OK);
    const std::string path = dir.file("L2FwcA==.xml");
    // The exact bytes are kept, so later checks show that the old file is unchanged, not merely
    // readable.
    const std::string goodText = jct_test::readFile(path);

    // No record to write: reported, and the previous file is back.
    capture.clear();
    db.add_jct(nullptr, const_cast<char*>("/app"), &st);
    EXPECT_EQ(st, JDB_WRITE_FAILED);
    EXPECT_EQ(capture.textsOf(QNFAD0336E).size(), 1u);
    EXPECT_EQ(jct_test::readFile(path), goodText);
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"L2FwcA==.xml"});

    // The disk fills up half way through a long definition.
    const int childStatus = jct_test::runWithFileSizeLimit(600, [&] {
        // This body runs in the forked child. What it does to the disk is visible to the parent,
        // but its memory and captured messages are not, so the status travels back as the exit
        // code.
        Record big;
        jct_test::fillTcp(big, "/app", "big.example", 2);
        // 4000 characters in one element are far beyond the limit of 600 bytes, so the write has
        // to fail part way. The string is allocated because the record releases it.
        big.r.ext.fsso_conf_file = jct_test::dup(std::string(4000, 'f').c_str());
        unsigned long s = 0;
        db.add_jct(&big.r, const_cast<char*>("/app"), &s);
        return static_cast<int>(s);
    });
    EXPECT_EQ(childStatus, static_cast<int>(JDB_WRITE_FAILED));
    EXPECT_EQ(jct_test::readFile(path), goodText);
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"L2FwcA==.xml"});

    // A new junction whose write fails leaves no partial file.
    db.add_jct(nullptr, const_cast<char*>("/new"), &st);
    EXPECT_EQ(st, JDB_WRITE_FAILED);
    // Only the "/app" file is listed: with no earlier version to restore, the failed write of
    // "/new" must leave nothing.
    EXPECT_EQ(jct_test::listDir(dir.path()), std::vector<std::string>{"L2FwcA==.xml"});
}

TEST(JctDbDirectory, UnwritableDirectoryAndOverlongPoints) {
    AdmCapture& capture = AdmCapture::get();
    TempDir dir;
    jct_test::writeFile(dir.file("notadir"), "x");
    // A path below a regular file cannot be opened by any user. Removing write permission instead
    // would not stop a test run as root.
    junctionDb blocked(dir.file("notadir").c_str());
    Record rec;
    jct_test::fillTcp(rec, "/x", "h", 1);
    unsigned long st = 99;
    blocked.add_jct(&rec.r, const_cast<char*>("/x"), &st);
    EXPECT_EQ(st, JDB_WRITE_FAILED);
    EXPECT_EQ(capture.textsOf(QNFAD0336E).size(), 1u);

    capture.clear();
    junctionDb db(dir.path().c_str());
    // The point has 301 bytes, which base64 turns into 404 characters (101 groups of 4), or 408
    // with ".xml". Common file systems allow 255 bytes in a name.
    const std::string longPoint = "/" + std::string(300, 'p');
    // The record still names "/x"; the refusal follows from the point passed as an argument.
    db.add_jct(&rec.r, const_cast<char*>(longPoint.c_str()), &st);
    EXPECT_EQ(st, JDB_BAD_NAME);
    Record back;
    db.fetch_jct(&back.r, const_cast<char*>(longPoint.c_str()), &st);
    EXPECT_EQ(st, JDB_BAD_NAME);
    db.delete_jct(longPoint.c_str(), &st);
    EXPECT_EQ(st, JDB_BAD_NAME);
    db.add_jct(&rec.r, nullptr, &st);
    EXPECT_EQ(st, JDB_BAD_NAME);
    // One message for each refused call: the long point in add, fetch and delete, then the null
    // point. Bad points use this message, while failures on a file use QNFAD0336E.
    EXPECT_EQ(capture.textsOf(QNFAD0335E).size(), 4u);
    EXPECT_EQ(capture.textsOf(QNFAD0335E)[0],
              "QNFAD0335E   Error reading junction point " + longPoint + ".");
}

}  // namespace
