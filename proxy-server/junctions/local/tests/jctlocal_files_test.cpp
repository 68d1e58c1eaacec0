// Local junctions over a real directory tree: building and converting,
// files and their headers, directories (redirect, index file, listing),
// conditional requests, PUT and DELETE on the file system, TRACE, OPTIONS,
// disabled methods, and requests that try to leave the root directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "dvweb/BufferStream.h"
#include "http/http_date.h"
#include "http/http_writer.h"
#include "kv/kv_stats.h"
#include "kx_stats.h"
#include "jctlocal_support.h"
#include "junctions/LocalResource.h"
#include "junctions/tarv_dirlist.h"

namespace {

using jctlocal::LocalJunctionTest;
using jctlocal::readFile;
using jctlocal::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

// These are compared with Outcome::status, the result of the junction's own steps, and not with
// the HTTP code in Outcome::code.
constexpr unsigned long kNotFound = QNFWA1064E;
constexpr unsigned long kNotImplemented = QNFWA1072E;
constexpr unsigned long kBadRequest = QNFWA1060E;

TEST_F(LocalJunctionTest, BuildsFromItsRecordAndConvertsBack) {
    // The zeroed record has a null local_dir, and buildFrom must refuse it.
    tarv_jct_s_t missingDir{};
    missingDir.jct_point = strdup("/nodir");
    missingDir.type = JCT_TYPE_LOCAL;
    LocalJunction refused("/nodir");
    EXPECT_EQ(refused.buildFrom(&missingDir), QNFWA1216E);
    jct_destroy(&missingDir);

    EXPECT_EQ(junction_->getProtocolFlag(), 4u);
    EXPECT_EQ(build("/plain", docs_, JCT_FLAG_LOCAL_VHOST_HTTP)->getProtocolFlag(), 2u);

    // convert fills an empty record, which the test then gives to jct_destroy like one it built
    // itself. The fixture's junction has no virtual host, so that field must stay null.
    tarv_jct_s_t converted{};
    ASSERT_EQ(junction_->convert(&converted), 0u);
    EXPECT_EQ(converted.type, static_cast<uint32_t>(JCT_TYPE_LOCAL));
    EXPECT_EQ(std::string(converted.local.local_dir), docs_);
    EXPECT_EQ(converted.local.virtual_host, nullptr);
    jct_destroy(&converted);
}

TEST_F(LocalJunctionTest, GetAndHeadOfAFile) {
    const auto get = serve("GET", "/files/hello.txt");
    ASSERT_EQ(get.status, 0u);
    EXPECT_EQ(get.objectName, "/files/hello.txt");
    EXPECT_EQ(get.permission, LOCAL_PERM_READ);
    EXPECT_EQ(get.code, 200u);
    EXPECT_EQ(get.body, "hello world");
    EXPECT_STREQ(get.header("content-type"), "text/plain");
    // "hello world" is 11 bytes long.
    EXPECT_STREQ(get.header("content-length"), "11");
    ASSERT_NE(get.header("last-modified"), nullptr);
    // Starting at -1 keeps a parse that stores nothing from looking like a real time. The header
    // carries whole seconds, which is why it can be compared with st_mtime exactly.
    int64_t modified = -1;
    EXPECT_TRUE(parse_http_date(get.header("last-modified"), nullptr, &modified));
    struct stat info {};
    ASSERT_EQ(stat((docs_ + "/hello.txt").c_str(), &info), 0);
    EXPECT_EQ(modified, static_cast<int64_t>(info.st_mtime));
    ASSERT_NE(get.header("date"), nullptr);  // the standard headers

    // HEAD must announce the length a GET would have, 11 for "<p>page</p>", and still send no
    // body.
    const auto head = serve("HEAD", "/files/page.html");
    ASSERT_EQ(head.status, 0u);
    EXPECT_EQ(head.code, 200u);
    EXPECT_STREQ(head.header("content-type"), "text/html");
    EXPECT_STREQ(head.header("content-length"), "11");
    EXPECT_EQ(head.body, "");

    // Unknown extension: the default type.
    writeFile(docs_ + "/data.bin", "xyz");
    EXPECT_STREQ(serve("GET", "/files/data.bin").header("content-type"), "application/octet-stream");

    EXPECT_EQ(serve("GET", "/files/missing.txt").status, kNotFound);
    // A link that stays inside the root is served like the file it names.
    EXPECT_EQ(serve("GET", "/files/alias.txt").body, "hello world");
}

// The target of a virtual host junction has no junction prefix: "/hello.txt" is looked up directly
// below the root, and the object name is formed as "/@" plus the junction's name plus the path.
TEST_F(LocalJunctionTest, VirtualHostJunctionNamesItsObjectSpace) {
    junction_ = build("shop", docs_, JCT_FLAG_VIRTUAL_HOST, "shop.example");
    EXPECT_STREQ(junction_->getVhVirtualHostname(nullptr), "shop.example");
    const auto out = serve("GET", "/hello.txt");
    ASSERT_EQ(out.status, 0u);
    EXPECT_EQ(out.objectName, "/@shop/hello.txt");
    EXPECT_EQ(out.body, "hello world");

    tarv_jct_s_t converted{};
    ASSERT_EQ(junction_->convert(&converted), 0u);
    EXPECT_STREQ(converted.local.virtual_host, "shop.example");
    EXPECT_EQ(converted.local.flags, JCT_FLAG_VIRTUAL_HOST);
    jct_destroy(&converted);
}

TEST_F(LocalJunctionTest, DirectoryWithoutSlashIsRedirected) {
    // The last two rows differ only in slashBeforeQuery. With 0 the slash goes after the whole
    // target, giving "/files/sub?x=1/"; with 1 it goes before the question mark, giving
    // "/files/sub/?x=1".
    const struct {
        int use302;
        int slashBeforeQuery;
        const char* target;
        uint32_t code;
        const char* location;
    } cases[] = {
        {0, 0, "/files/sub", 301, "/files/sub/"},
        {1, 0, "/files/sub", 302, "/files/sub/"},
        {0, 0, "/files/sub?x=1", 301, "/files/sub?x=1/"},
        {0, 1, "/files/sub?x=1", 301, "/files/sub/?x=1"},
    };
    for (const auto& c : cases) {
        // Both options are set for every row, so no row depends on the one before it.
        kxcfg.server_use_302_for_redirects = c.use302;
        kxcfg.server_slash_before_query_on_redirect = c.slashBeforeQuery;
        const auto out = serve("GET", c.target);
        ASSERT_EQ(out.status, 0u) << c.target;
        EXPECT_EQ(out.code, c.code) << c.target;
        EXPECT_EQ(out.bypassCache, 1) << c.target;
        ASSERT_NE(out.header("location"), nullptr) << c.target;
        // Only the end is compared, which leaves room for a scheme and host in front of the path.
        EXPECT_THAT(std::string(out.header("location")), ::testing::EndsWith(c.location)) << c.target;
    }
}

TEST_F(LocalJunctionTest, DirectoryServesItsIndexFileOrItsListing) {
    // The object name and permission follow what is really served. With an index file,
    // authorization sees that file and read permission; without one, it sees the directory itself
    // and list permission.
    const auto index = serve("GET", "/files/sub/");
    ASSERT_EQ(index.status, 0u);
    EXPECT_EQ(index.objectName, "/files/sub/index.html");
    EXPECT_EQ(index.permission, LOCAL_PERM_READ);
    EXPECT_EQ(index.body, "<p>index of sub</p>");

    const auto listing = serve("GET", "/files/list/");
    ASSERT_EQ(listing.status, 0u);
    EXPECT_EQ(listing.objectName, "/files/list/");
    EXPECT_EQ(listing.permission, LOCAL_PERM_LIST);
    EXPECT_EQ(listing.code, 200u);
    EXPECT_STREQ(listing.header("content-type"), "text/html");
    EXPECT_EQ(std::stoul(listing.header("content-length")), listing.body.size());
    const std::string& page = listing.body;
    EXPECT_THAT(page, ::testing::StartsWith("<HTML><HEAD><TITLE>Index of /files/list/</TITLE></HEAD>\r\n"
                                            "<BODY><H2>Index of directory /files/list/</H2>\r\n"));
    EXPECT_THAT(page, HasSubstr("<TR><TD><A HREF=\"..\"><IMG BORDER=0 SRC=\"/icons/back.gif\"></A></TD>"
                                "<TD><A HREF=\"..\">Up one level</A></TD><TD>-</TD><TD>Directory</TD></TR>\r\n"));
    // The two sizes sit on either side of a limit: a.txt has 1024 bytes and is shown in bytes,
    // while b.txt has 1025 and is shown as 1KB.
    EXPECT_THAT(page, HasSubstr("<A HREF=\"a.txt\">a.txt</A></TD><TD>1024</TD><TD>text/plain</TD></TR>\r\n"));
    EXPECT_THAT(page, HasSubstr("<A HREF=\"b.txt\">b.txt</A></TD><TD>1KB</TD><TD>text/plain</TD></TR>\r\n"));
    EXPECT_THAT(page, HasSubstr("<TR><TD><A HREF=\"d/\"><IMG BORDER=0 SRC=\"/icons/dir.gif\"></A></TD>"
                                "<TD><A HREF=\"d/\">d</A></TD><TD>-</TD><TD>Directory</TD></TR>\r\n"));
    // The ampersand in the file name must be escaped both in the link and in its text.
    EXPECT_THAT(page, HasSubstr("<A HREF=\"x&amp;y.txt\">x&amp;y.txt</A>"));
    EXPECT_THAT(page, ::testing::EndsWith("</TABLE></BODY></HTML>"));

    // The length for HEAD must be that of the generated page, although the page itself is not
    // sent.
    const auto head = serve("HEAD", "/files/list/");
    ASSERT_EQ(head.status, 0u);
    EXPECT_STREQ(head.header("content-length"), listing.header("content-length"));
    EXPECT_EQ(head.body, "");
}

TEST_F(LocalJunctionTest, ListingForTheObjectSpace) {
    tarv_dirlist_s_t listing{};
    ASSERT_EQ(junction_->listDir("/list", &listing), 0u);
    // The map sorts by name, so the test does not depend on the order in which the directory is
    // read. The names are copied into strings, which stay valid after the listing is freed.
    std::map<std::string, int32_t> kinds;
    for (int32_t i = 0; i < listing.count; ++i) kinds[listing.entries[i].name] = listing.entries[i].kind;
    tarv_dirlist_free(&listing);
    EXPECT_EQ(kinds, (std::map<std::string, int32_t>{{"a.txt", TARV_DIRLIST_FILE},
                                                    {"b.txt", TARV_DIRLIST_FILE},
                                                    {"d", TARV_DIRLIST_DIRECTORY},
                                                    {"x&y.txt", TARV_DIRLIST_FILE}}));
    // listDir takes paths relative to the junction's directory, without the "/files" prefix that
    // requests carry. A missing path and a path to a plain file fail with different statuses.
    EXPECT_EQ(junction_->listDir("/nothing", &listing), QNFWA1202E);
    EXPECT_EQ(junction_->listDir("/hello.txt", &listing), QNFWA1204E);
    // Paths that climb out, spelled or through a link, list nothing.
    EXPECT_EQ(junction_->listDir("/../outside", &listing), QNFYT0178E);
    EXPECT_EQ(junction_->listDir("/escape", &listing), QNFYT0178E);
    // After the free and four failed calls the listing must still be empty.
    EXPECT_EQ(listing.count, 0);
    tarv_dirlist_free(&listing);
}

TEST_F(LocalJunctionTest, IfModifiedSince) {
    // A date in 2100 is later than the file's modification time, so the file counts as unchanged.
    const auto later = serve("GET", "/files/hello.txt", "if-modified-since: Fri, 01 Jan 2100 00:00:00 GMT\r\n");
    ASSERT_EQ(later.status, 0u);
    EXPECT_EQ(later.code, 304u);
    EXPECT_STREQ(later.header("content-length"), "0");
    EXPECT_EQ(later.body, "");

    // With this option the 304 leaves out content-length. The date must also be understood with a
    // length parameter behind it; a 200 answer would have shown content-length 11.
    kxcfg.server_not_modified_no_entity_headers = 1;
    EXPECT_EQ(serve("GET", "/files/hello.txt", "if-modified-since: Fri, 01 Jan 2100 00:00:00 GMT; length=3\r\n")
                  .header("content-length"),
              nullptr);

    const auto earlier = serve("GET", "/files/hello.txt", "if-modified-since: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    EXPECT_EQ(earlier.code, 200u);
    EXPECT_EQ(earlier.body, "hello world");

    // A date that cannot be parsed fails the request; it is not passed over as if the header were
    // missing.
    EXPECT_EQ(serve("GET", "/files/hello.txt", "if-modified-since: whenever\r\n").status, QNFWA1089E);
}

TEST_F(LocalJunctionTest, PutCreatesAndReplacesFiles) {
    // Neither "new" nor "new/deeper" exists yet, so the PUT must create both. It answers 201 for a
    // new file, and the second PUT answers 200 for a replaced one.
    const auto created = serve("PUT", "/files/new/deeper/file.txt", "content-type: text/plain\r\n", "first");
    ASSERT_EQ(created.status, 0u);
    EXPECT_EQ(created.permission, LOCAL_PERM_MODIFY);
    EXPECT_EQ(created.code, 201u);
    // The answer to a PUT has a body, but no content-length header is set at this point.
    EXPECT_EQ(created.header("content-length"), nullptr);
    EXPECT_FALSE(created.body.empty());
    EXPECT_EQ(readFile(docs_ + "/new/deeper/file.txt"), "first");

    const auto replaced = serve("PUT", "/files/new/deeper/file.txt", "", "second, longer");
    ASSERT_EQ(replaced.status, 0u);
    EXPECT_EQ(replaced.code, 200u);
    EXPECT_EQ(readFile(docs_ + "/new/deeper/file.txt"), "second, longer");

    // A range or coding the proxy would not apply is refused untouched.
    EXPECT_EQ(serve("PUT", "/files/hello.txt", "content-range: bytes 0-1/11\r\n", "xx").status,
              kNotImplemented);
    EXPECT_EQ(readFile(docs_ + "/hello.txt"), "hello world");
}

// An upload whose body ends early (the client went away half-way) leaves
// the old file as it was, and no partial or temporary file behind.
TEST_F(LocalJunctionTest, CutUploadLeavesTheOldFileIntact) {
    const std::string half(5000, 'x');
    for (const char* target : {"/files/hello.txt", "/files/fresh.txt"}) {
        // The header text already holds content-length, so serve adds none: 10000 bytes are
        // announced and the stream ends after 5000. The loop covers a file that exists and one
        // that does not.
        const auto cut = serve("PUT", target, "content-length: 10000\r\n", half);
        EXPECT_NE(cut.status, 0u) << target;
    }
    EXPECT_EQ(readFile(docs_ + "/hello.txt"), "hello world");
    EXPECT_FALSE(std::filesystem::exists(docs_ + "/fresh.txt"));
    // The scan covers the directory of both targets, where a temporary upload file would be left.
    for (const auto& entry : std::filesystem::directory_iterator(docs_))
        EXPECT_EQ(entry.path().filename().string().find(".put-"), std::string::npos) << entry.path();

    // A whole body replaces it at once.
    const auto whole = serve("PUT", "/files/hello.txt", "content-length: 5000\r\n", half);
    ASSERT_EQ(whole.status, 0u);
    EXPECT_EQ(whole.code, 200u);
    EXPECT_EQ(readFile(docs_ + "/hello.txt"), half);
}

TEST_F(LocalJunctionTest, DeleteRemovesOrMovesToTheTrash) {
    const auto removed = serve("DELETE", "/files/hello.txt");
    ASSERT_EQ(removed.status, 0u);
    EXPECT_EQ(removed.permission, LOCAL_PERM_DELETE);
    EXPECT_EQ(removed.code, 200u);
    EXPECT_FALSE(std::filesystem::exists(docs_ + "/hello.txt"));
    // The second DELETE finds nothing, which shows that the first really removed the file.
    EXPECT_EQ(serve("DELETE", "/files/hello.txt").status, kNotFound);

    std::string trash = top_ + "/trash";
    std::filesystem::create_directories(trash);
    // The configuration only points at the string's buffer, so trash must live until the last
    // DELETE below has been served.
    kxcfg.content_delete_trash_dir = trash.data();
    ASSERT_EQ(serve("DELETE", "/files/page.html").status, 0u);
    EXPECT_FALSE(std::filesystem::exists(docs_ + "/page.html"));
    EXPECT_EQ(readFile(trash + "/page.html"), "<p>page</p>");

    // A directory that is not empty stays.
    EXPECT_NE(serve("DELETE", "/files/list").status, 0u);
    EXPECT_TRUE(std::filesystem::exists(docs_ + "/list/a.txt"));
}

TEST_F(LocalJunctionTest, TraceEchoesTheRequest) {
    const auto trace = serve("TRACE", "/files/hello.txt", "x-probe: one\r\n");
    ASSERT_EQ(trace.status, 0u);
    EXPECT_EQ(trace.code, 200u);
    EXPECT_STREQ(trace.header("content-type"), "message/http");
    EXPECT_THAT(trace.body, ::testing::StartsWith("TRACE /files/hello.txt HTTP/1.1\r\n"));
    EXPECT_THAT(trace.body, HasSubstr("x-probe: one\r\n"));
    // The echoed request is the body, so the length must match the echo and not the 11 bytes of
    // the file.
    EXPECT_EQ(std::stoul(trace.header("content-length")), trace.body.size());

    // A TRACE with a body is refused, and the reason must also reach the message log.
    EXPECT_EQ(serve("TRACE", "/files/hello.txt", "", "body").status, kBadRequest);
    EXPECT_FALSE(capture_->textOf(QNFWA1117E).empty());
    EXPECT_EQ(serve("TRACE", "/files/missing").status, kNotFound);
}

TEST_F(LocalJunctionTest, OptionsNamesTheAllowedMethods) {
    writeFile(docs_ + "/run.sh", "#!/bin/sh\necho\n", 0755);
    // A null allow marks a row whose request must fail, and for those only the status is checked.
    // POST is offered just for the executable run.sh. Even a content-length of 0 is enough for
    // OPTIONS to be refused.
    const struct {
        const char* target;
        const char* head;
        unsigned long status;
        const char* allow;
    } cases[] = {
        {"/files/hello.txt", "", 0, "HEAD, GET, PUT, DELETE, TRACE, OPTIONS"},
        {"/files/run.sh", "", 0, "HEAD, GET, PUT, POST, DELETE, TRACE, OPTIONS"},
        {"/files/missing", "", kNotFound, nullptr},
        {"/files/hello.txt", "content-length: 0\r\n", kBadRequest, nullptr},
    };
    for (const auto& c : cases) {
        const auto out = serve("OPTIONS", c.target, c.head);
        EXPECT_EQ(out.status, c.status) << c.target;
        if (c.allow != nullptr) {
            EXPECT_EQ(out.code, 200u);
            EXPECT_STREQ(out.header("allow"), c.allow) << c.target;
            EXPECT_EQ(out.body, "");
        }
    }
    // The server as a whole: no file is looked at, not even the root's.
    auto star = build("/", top_ + "/no-such-root");
    junction_ = std::move(star);
    const auto out = serve("OPTIONS", "/*");
    ASSERT_EQ(out.status, 0u);
    EXPECT_STREQ(out.header("allow"), "HEAD, GET, PUT, DELETE, TRACE, OPTIONS");
}

TEST_F(LocalJunctionTest, DisabledAndUnknownMethods) {
    // This set is a global of its own and not a field of kxcfg, so TearDown would not put it back;
    // the test has to restore the pointer itself.
    kx_method_set* saved = kx_disabled_local_methods;
    kx_disabled_local_methods = new kx_method_set(true, 29);
    parse_string_into_hash_table("PUT,TRACE", kx_disabled_local_methods);
    EXPECT_EQ(serve("PUT", "/files/x.txt", "", "data").status, kNotImplemented);
    // The refusal must come before anything is written.
    EXPECT_FALSE(std::filesystem::exists(docs_ + "/x.txt"));
    EXPECT_EQ(serve("TRACE", "/files/hello.txt").status, kNotImplemented);
    EXPECT_EQ(serve("GET", "/files/hello.txt").status, 0u);
    delete kx_disabled_local_methods;
    kx_disabled_local_methods = saved;

    // A method the junction does not know and a POST to a file that is no program fail with two
    // different statuses.
    EXPECT_EQ(serve("PATCH", "/files/hello.txt").status, QNFWA1058E);
    EXPECT_EQ(serve("POST", "/files/hello.txt", "", "a=b").status, QNFWA1065E);
}

TEST_F(LocalJunctionTest, RequestsNeverLeaveTheRootDirectory) {
    // The first four targets climb out with "..", with the dots or the slashes percent-encoded
    // (%2e is a dot, %2f a slash), so a check made before decoding would miss them. The last two
    // go through symbolic links, one to the outside directory and one to the file in it.
    const char* targets[] = {
        "/files/%2e%2e/outside/secret.txt",
        "/files/..%2f..%2foutside%2fsecret.txt",
        "/files/sub%2f..%2f..%2foutside%2fsecret.txt",
        "/files/sub/%2e%2e/%2e%2e/outside/secret.txt",
        "/files/escape/secret.txt",
        "/files/leak.txt",
    };
    for (const char* target : targets) {
        // DELETE is among the methods because reaching the file would then destroy it; reading
        // secret.txt after the loop shows that it survived.
        for (const char* method : {"GET", "HEAD", "DELETE"}) {
            const auto out = serve(method, target);
            EXPECT_NE(out.status, 0u) << method << " " << target;
            EXPECT_THAT(out.body, Not(HasSubstr("top secret"))) << method << " " << target;
        }
    }
    EXPECT_EQ(readFile(outside_ + "/secret.txt"), "top secret");
    EXPECT_EQ(serve("GET", "/files/leak.txt").status, JCT_ACCESS_DENIED);

    // Writing through a link, to a file that does not exist yet, is refused
    // as well: the file would be made where the link points.
    EXPECT_NE(serve("PUT", "/files/dangling.txt", "", "planted").status, 0u);
    EXPECT_NE(serve("PUT", "/files/escape/planted.txt", "", "planted").status, 0u);
    EXPECT_FALSE(std::filesystem::exists(outside_ + "/made-through-link.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside_ + "/planted.txt"));

    // A junction that has no directory yet serves nothing at all (its
    // paths must not become absolute ones).
    junction_ = std::make_unique<LocalJunction>("/files");
    EXPECT_EQ(serve("GET", "/files" + outside_ + "/secret.txt").status, JCT_ACCESS_DENIED);
}

}  // namespace

namespace {

// The tests move this clock by hand, so the measured times are exact and need no waiting.
int64_t g_statsNow = 0;
int64_t statsClock() { return g_statsNow; }

// The junction's statistics component times every request it serves: from
// when the junction goes to work until the answer has been written.
TEST_F(LocalJunctionTest, StatisticsComponentCountsAndTimesTheRequests) {
    kx_stats_jct_t* stats = junction_->statsComponent();
    ASSERT_NE(stats, nullptr);
    // Counting is switched on before the first request, as the figures below must include both.
    kx_stats_jct_on(stats);
    kx_stats_set_clock(statsClock);
    g_statsNow = 1000000;
    for (int64_t took : {250, 50}) {
        const auto out = serve("GET", "/files/hello.txt");
        ASSERT_EQ(out.status, 0u);
        // serve handles the request but does not write the answer, so the response still holds its
        // link to the statistics.
        EXPECT_EQ(out.response->jctStats, stats);
        // The clock moves between handling and writing, which makes the step the whole time
        // measured for this request.
        g_statsNow += took;
        BufferStream sink;
        HTTPWriter writer;
        EXPECT_EQ(writer.writeResponse(out.response.get(), &sink), 0u);
        // Writing the answer ends the timing and clears the link, so one request cannot be counted
        // twice.
        EXPECT_EQ(out.response->jctStats, nullptr);
    }
    // The test's clock is taken out again so that later tests do not run on a time that stands
    // still.
    kx_stats_set_clock(nullptr);
    char* text = kv_stats_get_by_name(kx_stats_jct_component_name(stats));
    ASSERT_NE(text, nullptr);
    const std::string figures = text;
    std::free(text);
    EXPECT_THAT(figures, HasSubstr("reqs\t : 2\n")) << figures;
    // The two requests took 250 and 50 clock units: the largest is 0.250, the sum 300 gives 0.300,
    // and half of it gives the average 0.150.
    EXPECT_THAT(figures, HasSubstr("max\t : 0.250\navg\t : 0.150\ntotal\t : 0.300\n")) << figures;
    kx_stats_jct_off(stats);
}

}  // namespace
