// Records as they reach the routes: text prologs, XML records, code sets,
// standard streams and the attribute actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <string.h>

#include "bas_msgs.h"
#include "svc_test_support.h"

using namespace svctest;

namespace {

// The tests call this inside a child process, so the parent's library holds no registration that a
// later child would inherit.
kv_svc_handle_t register_tst() {
    unsigned long st = 0;
    return kv_svc_register(test_table(), "tst", &st);
}

// Ends the calling child with exit code 90 when the text is refused, which the parent then sees in
// the exit status. The status starts at 1, so a call that stores nothing counts as refused.
void route(const std::string& routing_text) {
    unsigned long st = 1;
    kv_svc_routing(routing_text.c_str(), &st);
    if (st != 0) _exit(90);
}

// Takes out each CDATA section, so that what is left is the markup a parser would act on. The lazy
// *? stops at the first ]]>, as a parser does, and [\s\S] also matches the newlines that a dot
// leaves out.
std::string strip_cdata(const std::string& xml) {
    return std::regex_replace(xml, std::regex("<!\\[CDATA\\[[\\s\\S]*?\\]\\]>"), "");
}

TEST(SvcRecord, TextPrologOnFileIsOneLine) {
    TempDir dir;
    std::string log = dir.file("msg.log");
    int st = run_child([&] {
        unsigned long s;
        kv_svc_set_progname("svctest", &s);
        route("ERROR:FILE:" + log);
        // The directories of the source path are dropped: /a/b/src.cpp is expected as src.cpp. The
        // "%s%d" gives the types of the two inserts, "disk" and 7.
        kv_svc_printf_withfile(register_tst(), "/a/b/src.cpp", 42, "%s%d", 0, svc_c_sev_error,
                               kWriteFailed, "disk", 7);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    // regex_match has to cover the whole line, so extra text at either end fails too. The name set
    // above stands where a child without one shows PID# and its process id.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("[^ ]+ 0x379A3001 svctest ERROR tst Main src\\.cpp 42 0x[0-9a-f]{8,16} "
                             "TSTST0001E   Writing disk failed with code 7")))
        << lines[0];
}

TEST(SvcRecord, StreamsPutThePrologOnItsOwnLine) {
    TempDir dir;
    std::string out = dir.file("out"), err = dir.file("err");
    int st = run_child(
        [&] {
            route("WARNING:STDOUT:-;STDERR:-");
            kv_svc_printf_withfile(register_tst(), "src.cpp", 9, "%d", 1, svc_c_sev_warning, kPlain,
                                   5);
        },
        out, err);
    ASSERT_TRUE(exited_ok(st));
    // One record goes to both streams, and on each the address ends the prolog line; in a file the
    // message follows on the same line.
    for (const std::string& path : {out, err}) {
        auto lines = read_lines(path);
        ASSERT_EQ(lines.size(), 2u) << path;
        EXPECT_TRUE(std::regex_match(
            lines[0], std::regex("[^ ]+ 0x379A3002 PID#[0-9]+ WARNING tst Other src\\.cpp 9 0x[0-9a-f]{8,16}")))
            << lines[0];
        EXPECT_EQ(lines[1], "TSTST0002I   Record 5");
    }
}

TEST(SvcRecord, DebugPrologAndLevels) {
    TempDir dir;
    std::string log = dir.file("dbg.log");
    int st = run_child([&] {
        kv_svc_handle_t h = register_tst();
        unsigned long s = 1;
        // Main.5 lets levels up to 5 through, so the calls at 5 and 1 give the two lines and the
        // call at 6 gives none. Other is not named and stays off.
        kv_svc_debug_routing(("tst:Main.5:FILE:" + log).c_str(), &s);
        if (s != 0) _exit(91);
        kv_svc__debug_withfile(h, "dir/d.cpp", 3, 0, 5, "five %s", "x");
        kv_svc__debug_withfile(h, "dir/d.cpp", 4, 0, 6, "six");
        kv_svc__debug_withfile(h, "dir/d.cpp", 5, 1, 1, "other sub-component is off");
        kv_svc__debug(h, 0, 1, "no file");
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    // A debug prolog keeps the path as given, dir/d.cpp, where a message record is cut to the file
    // name, and it has no message number after the time.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("[^ ]+ PID#[0-9]+ DEBUG5 tst Main dir/d\\.cpp 3 0x[0-9a-f]{8,16} five x")))
        << lines[0];
    EXPECT_NE(lines[1].find(" DEBUG1 tst Main ? 0 0x"), std::string::npos) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" no file"));
}

TEST(SvcRecord, LongSourcePathKeepsTheWholeProlog) {
    TempDir dir;
    std::string log = dir.file("long.log");
    // 1 + 1500 + 4 = 1505 characters. The address and the text come after the path, so a prolog
    // cut at a shorter length would lose them.
    std::string source = "/" + std::string(1500, 'p') + ".cpp";
    int st = run_child([&] {
        kv_svc_handle_t h = register_tst();
        unsigned long s;
        kv_svc_debug_routing(("tst:Main.1:FILE:" + log).c_str(), &s);
        kv_svc__debug_withfile(h, source.c_str(), 12, 0, 1, "after the path");
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" tst Main " + source + " 12 0x"), std::string::npos);
    EXPECT_TRUE(lines[0].ends_with(" after the path"));
}

TEST(SvcRecord, BriefLeavesThePrologOffDebugLinesOnly) {
    TempDir dir;
    std::string log = dir.file("brief.log");
    int st = run_child([&] {
        setenv("SVC_BRIEF", "1", 1);
        kv_svc_handle_t h = register_tst();
        unsigned long s;
        kv_svc_debug_routing(("tst:*.9:FILE:" + log).c_str(), &s);
        route("NOTICE:FILE:" + log);
        kv_svc__debug(h, 0, 2, "plain line %d", 1);
        kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0, svc_c_sev_notice, kPlain, 2);
        // The action bit drops the prolog for this one record; the notice before it keeps its
        // prolog although SVC_BRIEF is set.
        kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0, svc_c_sev_notice | svc_c_action_brief,
                               kPlain, 3);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "plain line 1");
    EXPECT_NE(lines[1].find(" NOTICE tst Main f.cpp 1 0x"), std::string::npos);
    EXPECT_EQ(lines[2], "TSTST0002I   Record 3");
}

TEST(SvcRecord, XmlMessageRecordLayout) {
    TempDir dir;
    std::string log = dir.file("msg.xml");
    int st = run_child([&] {
        unsigned long s;
        kv_svc_set_progname("svctest", &s);
        route("ERROR:XMLFILE:" + log);
        kv_svc_printf_withfile(register_tst(), "/src/w.cpp", 77, "%s%d", 0, svc_c_sev_error,
                               kWriteFailed, "disk", 7);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 14u);
    // The time and the thread change from run to run. Those two lines are matched by pattern below
    // and then overwritten with their # forms, so that one comparison can cover the whole record.
    std::vector<std::string> want = {
        "<Message Id=\"TSTST0001E\" Severity=\"ERROR\">",
        " <Time Millis=\"#\">#</Time>",
        " <Component>tst/Main</Component>",
        " <LogAttribs><KeyName><![CDATA[Message Number]]></KeyName> "
        "<Value><![CDATA[0x379A3001]]></Value></LogAttribs>",
        " <Source FileName=\"w.cpp\" Method=\"unknown\" Line=\"77\"></Source>",
        " <Process>svctest</Process>",
        " <Thread>#</Thread>",
        " <TranslationInfo Type=\"XPG4\" Catalog=\"kvtst.cat\" SetId=\"1\" MsgKey=\"379a3001\">",
        "  <Param><![CDATA[disk]]></Param>",
        "  <Param><![CDATA[7]]></Param>",
        " </TranslationInfo>",
        " <LogText><![CDATA[TSTST0001E   Writing disk failed with code 7 ]]></LogText>",
        "</Message>",
        "",
    };
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m,
                                 std::regex(" <Time Millis=\"([0-9]+)\">([^<]{23})</Time>")))
        << lines[1];
    EXPECT_EQ(m[1].str().size(), 13u);  // seconds since 1970 and three digits of milliseconds
    lines[1] = " <Time Millis=\"#\">#</Time>";
    ASSERT_TRUE(std::regex_match(lines[6], std::regex(" <Thread>0x[0-9a-f]{8,16}</Thread>")));
    lines[6] = " <Thread>#</Thread>";
    EXPECT_EQ(lines, want);
}

TEST(SvcRecord, XmlTraceRecordLayout) {
    TempDir dir;
    std::string log = dir.file("dbg.xml");
    int st = run_child([&] {
        kv_svc_handle_t h = register_tst();
        unsigned long s;
        kv_svc_debug_routing(("tst:Other.9:XMLFILE:" + log).c_str(), &s);
        kv_svc__debug_withfile(h, "t.cpp", 8, 1, 5, "level %s", "five");
        kv_svc__debug_withfile(h, "t.cpp", 9, 1, 9, "max");
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    // Two records of ten lines: the first closes at index 8 with its empty line at 9, so the
    // second opens at index 10.
    ASSERT_EQ(lines.size(), 20u);
    // The level becomes a word, MID for 5 and MAX for 9, and the exact number is kept in the
    // Numeric Trace Level attribute.
    EXPECT_EQ(lines[0], "<Trace Level=\"MID\">");
    EXPECT_EQ(lines[2], " <Component>tst/Other</Component>");
    EXPECT_EQ(lines[3], " <Source FileName=\"t.cpp\" Method=\"unknown\" Line=\"8\"></Source>");
    EXPECT_EQ(lines[6],
              " <LogAttribs><KeyName><![CDATA[Numeric Trace Level]]></KeyName> "
              "<Value><![CDATA[5]]></Value></LogAttribs>");
    EXPECT_EQ(lines[7], " <LogText><![CDATA[level five ]]></LogText>");
    EXPECT_EQ(lines[8], "</Trace>");
    EXPECT_EQ(lines[10], "<Trace Level=\"MAX\">");
}

// Inserts, catalog texts, file and program names are outside text: none of
// them may end a CDATA section or an attribute early and forge markup.
TEST(SvcRecord, XmlRecordCannotBeForged) {
    TempDir dir;
    std::string log = dir.file("forge.xml");
    int st = run_child([&] {
        unsigned long s;
        // Holds the five characters that XML has named entities for, so one name checks each
        // escape.
        kv_svc_set_progname("p\"<x>&'", &s);
        route("WARNING:XMLFILE:" + log);
        kv_svc_handle_t h = register_tst();
        // Written as it is, this insert would close its section, add an element and open a new
        // section, and the record would still parse. That is why the test looks for the element
        // and not for broken XML.
        kv_svc_printf_withfile(h, "/d/a\"b<c>.cpp", 1, "%s%d", 0, svc_c_sev_warning, kWriteFailed,
                               "x]]><Forged/><![CDATA[", 1);
        kv_svc_printf_withfile(h, "f.cpp", 2, "", 0, svc_c_sev_warning, kOddId);
    });
    ASSERT_TRUE(exited_ok(st));
    std::string xml = read_file(log);
    EXPECT_NE(xml.find("<Process>p&quot;&lt;x&gt;&amp;&apos;</Process>"), std::string::npos);
    EXPECT_NE(xml.find("FileName=\"a&quot;b&lt;c&gt;.cpp\""), std::string::npos);
    // The Id is taken from the text of kOddId and escaped like the other attributes. A warning is
    // WARN here and WARNING in a text prolog.
    EXPECT_NE(xml.find("<Message Id=\"A&lt;B&gt;&amp;&quot;CDEW\" Severity=\"WARN\">"),
              std::string::npos);
    // Inside a section the word is plain text and may stay. Found outside one, it would be an
    // element.
    std::string outside = strip_cdata(xml);
    EXPECT_EQ(outside.find("Forged"), std::string::npos) << outside;
    // The split sections still carry the whole insert.
    EXPECT_NE(xml.find("<![CDATA[x]]]]><![CDATA[><Forged/><![CDATA[]]>"), std::string::npos);
}

TEST(SvcRecord, XmlParamsFollowTheConversions) {
    TempDir dir;
    std::string log = dir.file("p.xml");
    int st = run_child([&] {
        route("WARNING:XMLFILE:" + log);
        // The * takes the 3 as its precision, so 3 and "abcdef" make one insert, abc, and not two.
        kv_svc_printf_withfile(register_tst(), "f.cpp", 2, "%.*s", 0, svc_c_sev_warning, kPrecision,
                               3, "abcdef");
    });
    ASSERT_TRUE(exited_ok(st));
    std::string xml = read_file(log);
    EXPECT_NE(xml.find("  <Param><![CDATA[abc]]></Param>\n </TranslationInfo>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<![CDATA[TSTST0004W   Cut: abc ]]>"), std::string::npos);
}

TEST(SvcRecord, Utf8WriterKeepsUtf8AndNamesUnknownCodes) {
    TempDir dir;
    std::string text = dir.file("u.log"), xml = dir.file("u.xml");
    int st = run_child([&] {
        route("ERROR:UTF8FILE:" + text + ";XMLFILE:" + xml);
        kv_svc_handle_t h = register_tst();
        // The bytes are u with umlaut and sharp s, two each in UTF-8. The literal is split before
        // the e because a hex escape takes every hex digit after it, and \x9fe would be one value
        // too large for a char.
        kv_svc_printf_cs_withfile(h, "UTF8", "f.cpp", 1, "%s%d", 0, svc_c_sev_error, kWriteFailed,
                                  "Gr\xc3\xbc\xc3\x9f" "e", 2);
        // This number has no text in the tables, so the record names the number instead of being
        // lost.
        kv_svc_printf_cs_withfile(h, "UTF8", "f.cpp", 2, "", 0, svc_c_sev_error, kUnknown);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" TSTST0001E   Writing Gr\xc3\xbc\xc3\x9f" "e failed with code 2"));
    EXPECT_TRUE(lines[1].ends_with(" Unknown message 0x379a3fff")) << lines[1];
    std::string x = read_file(xml);
    EXPECT_NE(x.find("<Param><![CDATA[Gr\xc3\xbc\xc3\x9f" "e]]></Param>"), std::string::npos);
    EXPECT_NE(x.find("<LogText><![CDATA[Unknown message 0x379a3fff ]]></LogText>"),
              std::string::npos);
}

TEST(SvcRecord, XmlStandardOutput) {
    TempDir dir;
    std::string out = dir.file("out");
    int st = run_child(
        [&] {
            route("NOTICE:XMLSTDOUT:");
            kv_svc_printf_withfile(register_tst(), "f.cpp", 2, "%d", 0, svc_c_sev_notice, kPlain, 4);
        },
        out);
    ASSERT_TRUE(exited_ok(st));
    std::string x = read_file(out);
    EXPECT_TRUE(x.starts_with("<Message Id=\"TSTST0002I\" Severity=\"INFO\">\n")) << x;
    EXPECT_TRUE(x.ends_with("</Message>\n\n"));
}

TEST(SvcRecord, FatalWithExitEndsTheProcessAfterWriting) {
    TempDir dir;
    std::string log = dir.file("fatal.log");
    // gtest runs this statement in a child of its own rather than through run_child, so the
    // messages are defined inside it. The parent reads the log once that child is gone, which
    // shows that the record was written before the exit.
    EXPECT_EXIT(
        {
            define_test_messages();
            route("FATAL:FILE:" + log);
            kv_svc_printf_withfile(register_tst(), "f.cpp", 1, "%d", 0,
                                   svc_c_sev_fatal | svc_c_action_exit_bad, kPlain, 1);
            _exit(0);  // not reached when the exit action works
        },
        ::testing::ExitedWithCode(1), "");
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" TSTST0002I   Record 1"));
}

TEST(SvcRecord, AbortAndExitActions) {
    // DISCARD writes nothing, yet the action still runs. Had it not, the child would end with code
    // 5, which none of the actions gives.
    EXPECT_EXIT(
        {
            route("ERROR:DISCARD:");
            kv_svc_printf_withfile(register_tst(), "f.cpp", 1, "", 0,
                                   svc_c_sev_error | svc_c_action_abort, kPlain, 1);
            _exit(5);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            route("ERROR:DISCARD:");
            kv_svc_printf_withfile(register_tst(), "f.cpp", 1, "", 0,
                                   svc_c_sev_error | svc_c_action_exit_ok, kPlain, 1);
            _exit(5);
        },
        ::testing::ExitedWithCode(0), "");
    // A NULL handle writes nothing and runs no action.
    EXPECT_EXIT(
        {
            kv_svc_printf_withfile(nullptr, "f.cpp", 1, "", 0, svc_c_sev_error | svc_c_action_abort,
                                   kPlain, 1);
            _exit(5);
        },
        ::testing::ExitedWithCode(5), "");
}

TEST(SvcRecord, StandardErrorCopyAndNoRoute) {
    TempDir dir;
    std::string log = dir.file("r.log"), err = dir.file("err");
    int st = run_child(
        [&] {
            route("ERROR:FILE:" + log);
            kv_svc_handle_t h = register_tst();
            kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0, svc_c_sev_error | svc_c_action_stderr,
                                   kPlain, 1);
            // noroute keeps this record out of the log while the copy to standard error stays.
            kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0,
                                   svc_c_sev_error | svc_c_action_stderr | svc_c_action_noroute,
                                   kPlain, 2);
        },
        "", err);
    ASSERT_TRUE(exited_ok(st));
    auto file_lines = read_lines(log);
    ASSERT_EQ(file_lines.size(), 1u);
    EXPECT_TRUE(file_lines[0].ends_with("Record 1"));
    auto err_lines = read_lines(err);
    ASSERT_EQ(err_lines.size(), 4u);
    EXPECT_EQ(err_lines[1], "TSTST0002I   Record 1");
    EXPECT_EQ(err_lines[3], "TSTST0002I   Record 2");
}

// A filter decides by its return value: 0 drops the record, and the 1 of keep_all lets it go on.
unsigned char drop_all(kv_svc_record_t*, va_list) { return 0; }
unsigned char keep_all(kv_svc_record_t*, va_list) { return 1; }
// Gives 0 for "ok" and 77 for other arguments; 77 coming back from kv_svc_filter shows that the
// status is the control's own.
void control(const char* a, const char*, unsigned long* status) {
    *status = strcmp(a, "ok") == 0 ? 0 : 77;
}

TEST(SvcRecord, FilterDropsTheRecordAndItsExitAction) {
    TempDir dir;
    std::string log = dir.file("f.log");
    int st = run_child([&] {
        route("FATAL:FILE:" + log);
        kv_svc_handle_t h = register_tst();
        unsigned long s;
        kv_svc_define_filter(h, drop_all, nullptr, &s);
        // The filter runs before the exit action. If the action ran for a dropped record, the
        // child would end here with a failing code and the checks below would not be reached.
        kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0, svc_c_sev_fatal | svc_c_action_exit_bad,
                               kPlain, 1);
        // The filter above was set without a control function, so a known component still gives an
        // error.
        kv_svc_filter("tst", "ok", "", &s);
        if (s != kv_s_svc_no_filter_control) _exit(92);
        kv_svc_define_filter(h, keep_all, control, &s);
        kv_svc_filter("tst", "bad", "", &s);
        if (s != 77) _exit(93);
        kv_svc_filter("nope", "ok", "", &s);
        if (s != kv_s_svc_unknown_component) _exit(94);
        // FATAL without an exit action bit writes and returns, so the child ends normally.
        kv_svc_printf_withfile(h, "f.cpp", 1, "%d", 0, svc_c_sev_fatal, kPlain, 2);
    });
    ASSERT_TRUE(exited_ok(st)) << st;
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("Record 2"));
}



// A message whose inserts include a system error number shows the error's
// text right after the number, whichever conversion carries it; the
// catalog text itself is unchanged.
TEST(SvcRecord, ErrnoInsertsShowTheirText) {
    constexpr unsigned long kFirst = 0x379a3010;
    static const kv_msg_table_row_t rows[] = {
        {kFirst, "TSTST0016E   Could not fork (errno %d)"},
        {kFirst + 1, "TSTST0017E   Could not open %s (%.*s, %ld)"},
        {kFirst + 2, "TSTST0018E   Unlink of %s failed (%d)"},
        {kFirst + 3, "TSTST0019E   Positional %1$s (%2$d)"},
        {kFirst + 4, "TSTST0020E   Plain %d"},
    };
    // Each pair is a message number and the position, from 1, of the insert that holds an error
    // number. For kFirst + 1 it is 3 although four arguments are passed: .* takes 2 and "abc" as
    // one insert, after "f", so the %ld is the third.
    static const kv_msg_errno_arg_t errnoArgs[] = {{kFirst, 1}, {kFirst + 1, 3}, {kFirst + 2, 2}, {kFirst + 3, 2}};
    // The endings are built with strerror, because the texts depend on the platform. ENOENT gives
    // 2 with its text in brackets, -1 stays bare, and so does the 2 of the positional format,
    // although its message is listed above. The last message is not listed, so its number stays
    // bare as well.
    const struct {
        std::function<void(kv_svc_handle_t)> write;
        std::string expected;
    } cases[] = {
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst, EAGAIN); },
         std::string("Could not fork (errno ") + std::to_string(EAGAIN) + " (" + strerror(EAGAIN) + "))"},
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst + 1, "f", 2, "abc", 13L); },
         std::string("Could not open f (ab, 13 (") + strerror(13) + "))"},
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst + 2, "/x", ENOENT); },
         std::string("Unlink of /x failed (2 (") + strerror(ENOENT) + "))"},
        // Not an error number: shown as it is.
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst + 2, "/x", -1); }, "Unlink of /x failed (-1)"},
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst + 3, "p", 2); }, "Positional p (2)"},
        {[](kv_svc_handle_t h) { KV_SVC_MSG(h, 0, svc_c_sev_error, kFirst + 4, 2); }, "Plain 2"},
    };
    TempDir dir;
    const std::string log = dir.file("errno.log");
    int st = run_child([&] {
        unsigned long s = 0;
        kv_msg_define_msg_table(rows, sizeof rows / sizeof rows[0], &s);
        kv_msg_define_errno_args(errnoArgs, sizeof errnoArgs / sizeof errnoArgs[0]);
        route("ERROR:FILE:" + log);
        kv_svc_handle_t h = register_tst();
        for (const auto& c : cases) c.write(h);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::EndsWith(cases[i].expected)) << i;
}

}  // namespace
