// Routing: the grammar, file generations and limits, shared files, fork,
// debug routing from the environment, GOESTO, loaded routes, the routing
// file and the message save.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "bas_msgs.h"
#include "kvtest/planted_links.h"
#include "kvtest/rolled_listing.h"
#include "svc_test_support.h"

using namespace svctest;

namespace {

kv_svc_handle_t register_tst() {
    unsigned long st = 0;
    return kv_svc_register(test_table(), "tst", &st);
}

// Refused text ends the child with 90, a code the tests here use for nothing else. Tests of
// refused texts call kv_svc_routing themselves for that reason.
void route(const std::string& routing_text) {
    unsigned long st = 1;
    kv_svc_routing(routing_text.c_str(), &st);
    if (st != 0) _exit(90);
}

void record(kv_svc_handle_t h, unsigned int sev, int n) {
    kv_svc_printf_withfile(h, "r.cpp", 1, "%d", 0, sev, kPlain, n);
}

// The record numbers in a file, in order.
std::vector<int> numbers(const std::string& path) {
    std::vector<int> out;
    for (const std::string& line : read_lines(path)) {
        // Searches from the end, so the same word earlier in the line, in a path or program name,
        // does not mislead it. pos + 7 steps over "Record " with its space; a prolog on a line of
        // its own has no match and is skipped.
        size_t pos = line.rfind("Record ");
        if (pos != std::string::npos) out.push_back(std::stoi(line.substr(pos + 7)));
    }
    return out;
}

TEST(SvcRouting, LimitAndGenerationsRotateIntoNumberedFiles) {
    // Archives take the first free number; once all are taken the oldest
    // makes way, so that the archives always hold the newest records.
    struct Case {
        int records;
        std::vector<int> live, first, second;
    } const cases[] = {
        {4, {3, 4}, {1, 2}, {}},
        {7, {7}, {5, 6}, {3, 4}},
        {9, {9}, {5, 6}, {7, 8}},
        {11, {11}, {9, 10}, {7, 8}},
        {14, {13, 14}, {9, 10}, {11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        TempDir dir;
        std::string log = dir.file("t.log");
        int st = run_child([&] {
            // Three files of two records each, the live one and two archives, so .3 must not
            // appear. Traced for 7 records: record 3 moves 1 and 2 to .1, record 5 moves 3 and 4
            // to .2, and record 7 finds both taken, so 5 and 6 replace the oldest in .1 and 7
            // stands alone in the live file.
            route("ERROR:FILE.3.2:" + log);
            kv_svc_handle_t h = register_tst();
            for (int i = 1; i <= c.records; ++i) record(h, svc_c_sev_error, i);
        });
        ASSERT_TRUE(exited_ok(st));
        EXPECT_EQ(numbers(log), c.live);
        EXPECT_EQ(numbers(log + ".1"), c.first);
        EXPECT_EQ(numbers(log + ".2"), c.second);
        EXPECT_FALSE(exists(log + ".3"));
    }
}

// The file the standard streams go to (a daemon's output) rolls once a
// record leaves it holding its size, keeps the newest rolled files, and
// both streams go on in the new file; a size of 0 never rolls it.
TEST(SvcRouting, OutputFileRollsAndKeepsTheNewest) {
    struct Case {
        long long size;
        long kept;
    } const cases[] = {{300, 2}, {300, 0}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.kept);
        TempDir dir;
        const std::string out = dir.file("output.log");
        int st = run_child([&] {
            // Both streams on one open file, as a daemon's output is.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // dup2 gives both descriptors one open file, and the first descriptor is closed so
            // that no third one holds the old file after a roll.
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            route("NOTICE:STDERR:");
            kv_svc_output_file(out.c_str(), c.size, c.kept);
            kv_svc_handle_t h = register_tst();
            for (int i = 1; i <= 40; ++i) {
                record(h, svc_c_sev_notice, i);
                // Flushed on each turn, so that the line lands beside its record; left in the
                // buffer it could reach the file long after a roll.
                fprintf(stdout, "raw %d\n", i);
                fflush(stdout);
            }
        });
        ASSERT_TRUE(exited_ok(st));
        const kvtest::RolledListing files = kvtest::rolledListing(dir.path(), "output.log");
        EXPECT_EQ(files.others, std::vector<std::string>{"output.log"});
        if (c.size == 0) {
            EXPECT_TRUE(files.rolled.empty());
        } else if (c.kept > 0) {
            EXPECT_EQ(files.rolled.size(), static_cast<size_t>(c.kept));
        } else {
            // 0 kept removes nothing, and 40 records at 300 bytes a file roll more than twice.
            EXPECT_GE(files.rolled.size(), 3u);
        }
        // The newest: every record from the oldest kept one on is there,
        // and the raw output written after each record is beside it.
        std::vector<int> all;
        // The rolled files come before the live one, oldest first, so the numbers must run without
        // a gap: from 35, say, through 36 and on to 40.
        for (const std::string& line : kvtest::rolledAndLiveLines(files, out)) {
            const size_t pos = line.rfind("Record ");
            if (pos != std::string::npos) all.push_back(std::stoi(line.substr(pos + 7)));
        }
        ASSERT_FALSE(all.empty());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], all.front() + static_cast<int>(i));
        EXPECT_EQ(all.back(), 40);
        if (c.size == 0 || c.kept == 0) {
            EXPECT_EQ(all.front(), 1);
        } else {
            EXPECT_GT(all.front(), 1);
        }
        // The last raw line in the live file shows that standard output moved to the new file
        // along with standard error.
        EXPECT_EQ(read_lines(out).back(), "raw 40");
    }
}

TEST(SvcRouting, GenerationsArchiveTheExistingFileWhenTheRouteIsBuilt) {
    TempDir dir;
    std::string log = dir.file("old.log");
    { std::ofstream(log) << "from before\n"; }
    int st = run_child([&] {
        // The file exists when the route is built, so it becomes .1 whole and the first record
        // starts a new live file.
        route("ERROR:FILE.2.0:" + log);
        record(register_tst(), svc_c_sev_error, 1);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(read_file(log + ".1"), "from before\n");
    EXPECT_EQ(numbers(log), (std::vector<int>{1}));
}

// Every program's logs go through the file routes, and a program may
// write them as root in a directory another account owns: a link or a
// second name the account planted at a log's name, or in place of the
// directory, is never written through, and archiving a log renames and
// removes in the log's own directory only. The records then go where the
// route falls back to; the log file the account left alone is written.
TEST(SvcRouting, AFileRouteNeverWritesThroughAPlantedLink) {
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    TempDir base;
    ::chmod(base.path().c_str(), 0755);
    // The log directory is one level below a directory that the account also owns, so the account
    // can swap the whole directory as well as names inside it.
    const std::string account = base.file("var"), dir = account + "/log";
    links.own(account);
    links.own(dir);
    struct Route {
        const char* name;
        std::string text;  // the route, for the log named "victim"
    } const routes[] = {
        {"a plain file", "ERROR:FILE:" + dir + "/victim"},
        // Archived when the route is built, and again past two records.
        {"generations", "ERROR:FILE.3.2:" + dir + "/victim"},
        {"a UTF-8 file", "ERROR:UTF8FILE:" + dir + "/victim"},
    };
    for (const Route& r : routes) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(r.name) + ", " + planting.name);
            links.plant(planting.how, dir, "victim");
            const int st = run_child([&] {
                route(r.text);
                kv_svc_handle_t h = register_tst();
                // Five records pass the limit of two twice, so the generations route is also tried
                // past its limit while the planted name is in place.
                for (int i = 1; i <= 5; ++i) record(h, svc_c_sev_error, i);
            });
            EXPECT_TRUE(exited_ok(st));
            EXPECT_EQ(links.victimChanged(), "");
            links.clear(planting.how, dir, "victim");
            // Archives left by one planting would change which number the next one takes.
            for (int i = 1; i <= 3; ++i) std::remove((dir + "/victim." + std::to_string(i)).c_str());
        }
        // As installed, the log is written.
        const int st = run_child([&] {
            route(r.text);
            record(register_tst(), svc_c_sev_error, 7);
        });
        ASSERT_TRUE(exited_ok(st));
        // Without this check a route that refused every file in that directory would pass the
        // test.
        EXPECT_EQ(numbers(dir + "/victim"), (std::vector<int>{7}));
        std::remove((dir + "/victim").c_str());
    }
}

TEST(SvcRouting, RoutesNamingOnePathShareIt) {
    TempDir dir;
    std::string log = dir.file("shared.log"), other = dir.file("other.log");
    int st = run_child([&] {
        route("ERROR:FILE:" + log);
        // The path stands twice in one list, and record 2 is written twice; sharing the open file
        // does not merge the entries.
        route("WARNING:FILE:" + log + ";FILE:" + log);
        kv_svc_handle_t h = register_tst();
        record(h, svc_c_sev_error, 1);
        record(h, svc_c_sev_warning, 2);
        route("WARNING:FILE:" + other);  // ERROR still holds the file
        record(h, svc_c_sev_error, 3);
        record(h, svc_c_sev_warning, 4);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(numbers(log), (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(numbers(other), (std::vector<int>{4}));
}

TEST(SvcRouting, ModeIsSetAndDashLeavesIt) {
    TempDir dir;
    std::string a = dir.file("a.log"), b = dir.file("b.log");
    int st = run_child([&] {
        // Fixes what a mode left alone comes to: 0666 without the bits of 022 is 0644. The umask
        // belongs to the child, so the test process keeps its own.
        umask(022);
        route("ERROR:FILE:" + a + ":0600;FILE:" + b + ":-");
        record(register_tst(), svc_c_sev_error, 1);
    });
    ASSERT_TRUE(exited_ok(st));
    struct stat sa, sb;
    ASSERT_EQ(stat(a.c_str(), &sa), 0);
    ASSERT_EQ(stat(b.c_str(), &sb), 0);
    EXPECT_EQ(sa.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST(SvcRouting, ProcessIdPathFollowsTheChildAfterFork) {
    TempDir dir;
    // %ld becomes the id of the process that writes, so parent and child get files of their own.
    std::string pattern = dir.file("p.%ld.log");
    std::string pid_file = dir.file("pids");
    int st = run_child([&] {
        route("ERROR:FILE:" + pattern + ";FILE:" + dir.file("common.log"));
        kv_svc_handle_t h = register_tst();
        // Written before the fork, so the parent's file is already open in the child, which must
        // still change to its own path for record 2.
        record(h, svc_c_sev_error, 1);
        pid_t child = fork();
        if (child == 0) {
            record(h, svc_c_sev_error, 2);
            // _exit skips the destructors and exit handlers that the child copied from its parent.
            _exit(0);
        }
        // Waiting puts record 2 ahead of record 3 in the common file.
        waitpid(child, nullptr, 0);
        record(h, svc_c_sev_error, 3);
        std::ofstream(pid_file) << getpid() << " " << child << "\n";
    });
    ASSERT_TRUE(exited_ok(st));
    long parent = 0, child = 0;
    std::istringstream(read_file(pid_file)) >> parent >> child;
    EXPECT_EQ(numbers(dir.file("p." + std::to_string(parent) + ".log")), (std::vector<int>{1, 3}));
    EXPECT_EQ(numbers(dir.file("p." + std::to_string(child) + ".log")), (std::vector<int>{2}));
    EXPECT_EQ(numbers(dir.file("common.log")), (std::vector<int>{1, 2, 3}));
}

TEST(SvcRouting, DebugRoutingFromTheEnvironmentPerSubComponent) {
    TempDir dir;
    std::string log = dir.file("d.log"), out = dir.file("out");
    int st = run_child(
        [&] {
            // Set before the registration, so the handle can take its levels from it. The text
            // names the component in capitals and still matches tst.
            setenv("SVC_TST_DBG", ("TST:Main.5,Other.2:FILE:" + log).c_str(), 1);
            setenv("SVC_PIC_DBG", "pic:*.9:STDOUT:", 1);
            kv_svc_handle_t h = register_tst();
            kv_svc__debug(h, 0, 5, "main five");
            kv_svc__debug(h, 0, 6, "main six");
            kv_svc__debug(h, 1, 2, "other two");
            kv_svc__debug(h, 1, 3, "other three");
            if (kv_svc__debug_fillin2(h, 0) != 5) _exit(91);
            unsigned long s;
            kv_svc_init(0, &s);
            // 17 is the last index of the 18 sub-components of pic, so it also checks that the *
            // reaches the end of the table.
            kv_svc__debug(kv_zkn_svc_handle, 17, 9, "stats nine");
        },
        out);
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("[^ ]+ PID#[0-9]+ DEBUG5 tst Main \\? 0 0x[0-9a-f]+ main five")))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" other two"));
    auto out_lines = read_lines(out);
    ASSERT_EQ(out_lines.size(), 2u);
    EXPECT_NE(out_lines[0].find(" DEBUG9 pic KVZKN Stats Constants ? 0 0x"), std::string::npos);
    EXPECT_EQ(out_lines[1], "stats nine");
}

// Status 0 marks a text that has to be accepted, so the table holds good texts too, whatever the
// name says.
struct BadRouting {
    const char* routing_text;
    unsigned long status;
};

TEST(SvcRouting, RoutingWordsAndFields) {
    // The rules in the table: a severity word may be shortened, as E and NOTICE_V are, or be *;
    // the destination needs its colon even with nothing after it; FILE takes both numbers or
    // neither; and empty items between semicolons are skipped.
    const BadRouting cases[] = {
        {"X:STDERR:", kv_s_svc_bad_routing},
        {":STDERR:", kv_s_svc_bad_routing},
        {"ERROR", kv_s_svc_bad_routing},
        {"ERROR:STDERR", kv_s_svc_bad_routing},
        {"ERROR::STDERR:", kv_s_svc_bad_routing},
        {"ERROR:STDOUT:;NOCOLON", kv_s_svc_bad_routing},
        {"ERROR:FILE.3:/nonexistent/x.log", kv_s_svc_bad_routing},
        {"ERROR:FILE.3.x:/nonexistent/x.log", kv_s_svc_bad_routing},
        {"ERROR:FILE..5:/nonexistent/x.log", kv_s_svc_bad_routing},
        {"E:STDERR:", 0},
        {"NOTICE_V:DISCARD:-", 0},
        {"*:STDERR:", 0},
        {"WARNING:STDERR:;;;DISCARD:", 0},
    };
    for (const BadRouting& c : cases) {
        int st = run_child([&] {
            // Preset so that an untouched status cannot pass for 0.
            unsigned long s = 12345;
            kv_svc_routing(c.routing_text, &s);
            _exit(s == c.status ? 0 : 1);
        });
        EXPECT_TRUE(exited_ok(st)) << c.routing_text;
    }
}

TEST(SvcRouting, RoutesBeforeABadOneStay) {
    TempDir dir;
    std::string log = dir.file("kept.log");
    int st = run_child([&] {
        unsigned long s;
        // The items are applied one after another: the file route is in force by the time BROKEN
        // is refused, and stays.
        kv_svc_routing(("ERROR:FILE:" + log + ";BROKEN").c_str(), &s);
        if (s != kv_s_svc_bad_routing) _exit(91);
        record(register_tst(), svc_c_sev_error, 1);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(numbers(log), (std::vector<int>{1}));
}

TEST(SvcRouting, DebugLevelErrorsKeepEarlierItems) {
    struct Case {
        const char* routing_text;
        unsigned long status;
        int main_level;
    };
    // Items are applied from left to right. With tst:Main.5,Nope.3 Main keeps its 5 although Nope
    // is refused; with tst:*.4,Main.7 the later item raises Main from 4 to 7. A level of 10 is
    // refused, as is a name without a level, and tst:Other.3 leaves Main at 0.
    const Case cases[] = {
        {"tst", kv_s_svc_bad_routing, 0},
        {"tst:Main.5,Nope.3:DISCARD:", kv_s_svc_bad_routing, 5},
        {"tst:Main.x", kv_s_svc_bad_routing, 0},
        {"tst:Main.10", kv_s_svc_bad_routing, 0},
        {"tst:Main", kv_s_svc_bad_routing, 0},
        {"tst:*.4,Main.7", 0, 7},
        {"tst:Other.3", 0, 0},
    };
    for (const Case& c : cases) {
        int st = run_child([&] {
            kv_svc_handle_t h = register_tst();
            unsigned long s = 12345;
            kv_svc_debug_routing(c.routing_text, &s);
            if (s != c.status) _exit(1);
            _exit(kv_svc__debug_fillin2(h, 0) == c.main_level ? 0 : 2);
        });
        EXPECT_TRUE(exited_ok(st)) << c.routing_text << " " << WEXITSTATUS(st);
    }
}

TEST(SvcRouting, LevelChangeCallbacksAndPluginComponents) {
    static std::vector<std::string> seen;
    int st = run_child([&] {
        unsigned long s;
        kv_svc_register_callbacks(
            [](const char* comp, kv_svc_subcomp_t*) { seen.push_back(std::string("reg ") + comp); },
            nullptr,
            [](const char* comp, const char* sub, unsigned int, unsigned int level) {
                seen.push_back(std::string(comp) + "/" + sub + "=" + std::to_string(level));
            },
            &s);
        kv_svc_init(0, &s);
        kv_svc_table_info_t info;
        kv_svc_inq_table("pic", &info, &s);
        if (info.count != 18) _exit(91);
        kv_svc_inq_table("pco", &info, &s);
        if (info.count != 6 || strcmp(info.table[5].sc_name, "Config Usage") != 0) _exit(92);
        kv_svc_debug_set_levels("pco:Config GUI.4", &s);
        // The nocb form sets the level without the callback, so the wanted list has no entry for
        // Common.
        kv_svc_debug_set_levels_nocb("pco:Common.2", &s);
        std::vector<std::string> want = {"reg pic", "reg pco", "pco/Config GUI=4"};
        if (seen != want) _exit(93);
        kv_svc_unregister_callbacks(nullptr, nullptr, nullptr, &s);
        if (s != kv_s_svc_callbacks_not_found) _exit(94);
        // For an unknown name the count becomes 0, so a caller that loops over the table does
        // nothing.
        kv_svc_inq_table("nope", &info, &s);
        if (s != kv_s_svc_unknown_component || info.count != 0) _exit(95);
    });
    EXPECT_TRUE(exited_ok(st)) << WEXITSTATUS(st);
}

TEST(SvcRouting, GoestoFollowsAndStopsAtALoop) {
    TempDir dir;
    std::string fatal = dir.file("fatal.log"), loop = dir.file("loop.log");
    int st = run_child([&] {
        route("FATAL:FILE:" + fatal);
        route("ERROR:GOESTO:FATAL");
        // WARNING and NOTICE point at each other. Record 2 is written once to the file, goes on to
        // NOTICE and stops when that leads back to WARNING; record 3 enters at NOTICE and is
        // written once on its way through WARNING.
        route("WARNING:FILE:" + loop + ";GOESTO:NOTICE");
        route("NOTICE:GOESTO:WARNING");
        // A severity that leads to itself has no destination left, so record 4 reaches neither
        // file and the call still returns.
        route("NOTICE_VERBOSE:GOESTO:NOTICE_VERBOSE");
        kv_svc_handle_t h = register_tst();
        record(h, svc_c_sev_error, 1);
        record(h, svc_c_sev_warning, 2);
        record(h, svc_c_sev_notice, 3);
        record(h, svc_c_sev_notice_verbose, 4);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(numbers(fatal), (std::vector<int>{1}));
    EXPECT_EQ(numbers(loop), (std::vector<int>{2, 3}));
}

TEST(SvcRouting, OverlongPathIsRefusedNotCut) {
    TempDir dir;
    std::string err = dir.file("err");
    std::string sub = dir.file("d");
    std::filesystem::create_directory(sub);
    // The lengths add up to 520 + 1 + 3 = 524 characters however long the temporary directory's
    // name is.
    std::string target = sub + "/" + std::string(520 - sub.size(), 'a') + "%ld";
    int st = run_child(
        [&] {
            unsigned long s;
            kv_svc_routing(("ERROR:FILE:" + target).c_str(), &s);
            if (s != kv_s_svc_bad_routing) _exit(91);
            record(register_tst(), svc_c_sev_error, 1);
        },
        "", err);
    ASSERT_TRUE(exited_ok(st)) << WEXITSTATUS(st);
    EXPECT_TRUE(std::filesystem::is_empty(sub));
    EXPECT_EQ(numbers(err), (std::vector<int>{1}));  // the route's fallback
}

// A loaded route that records what the library hands it.
std::string g_events;
// Hands back the address of g_events as its own data, so that lr_print can tell whether the
// library returns the same pointer.
void lr_open(const char* name, const char* args, void*, void** open_data, int* success) {
    g_events += std::string("open ") + name + " " + args + ";";
    *open_data = &g_events;
    *success = 1;
}
// Formats the text with the record's arguments, cut at 255 characters, and puts a ? before it when
// open_data is not the pointer from lr_open.
void lr_print(void*, void* open_data, kv_svc_record_t* rec, va_list args) {
    char buf[256];
    vsnprintf(buf, sizeof buf, rec->text, args);
    g_events += std::string("print") + (open_data == &g_events ? " " : " ?") + buf + ";";
}
// Adds "none" when no open data comes along, which is what the expected events show for a removal.
void lr_close(const char* name, void*, void* open_data, int*) {
    g_events += std::string("close ") + name + (open_data == nullptr ? " none" : "") + ";";
}

TEST(SvcRouting, LoadedRouteRegisteredAfterTheListIsBuilt) {
    TempDir dir;
    std::string err = dir.file("err"), events = dir.file("events");
    int st = run_child(
        [&] {
            // MYROUTE is unknown at this point, yet the text is accepted and kept with its
            // argument until the route is added.
            route("ERROR:MYROUTE:argument");
            setenv("SVC_WARNING", "MYROUTE:from-env", 1);
            kv_svc_handle_t h = register_tst();
            record(h, svc_c_sev_error, 1);    // waits: standard error
            record(h, svc_c_sev_warning, 2);  // filled from the environment: dropped
            unsigned long s;
            // Opens each entry that waits under this name, first ERROR with "argument" and then
            // WARNING with "from-env"; both print afterwards, and the removal gives a single
            // close.
            kv_svc_add_route("MYROUTE", nullptr, lr_open, lr_print, lr_close, &s);
            if (s != 0) _exit(91);
            record(h, svc_c_sev_error, 3);
            record(h, svc_c_sev_warning, 4);
            kv_svc_remove_route("MYROUTE", &s);
            if (s != 0) _exit(92);
            record(h, svc_c_sev_error, 5);  // back to standard error
            kv_svc_remove_route("MYROUTE", &s);
            if (s != kv_s_svc_bad_routing) _exit(93);
            std::ofstream(events) << g_events;
        },
        "", err);
    ASSERT_TRUE(exited_ok(st)) << WEXITSTATUS(st);
    EXPECT_EQ(numbers(err), (std::vector<int>{1, 5}));
    EXPECT_EQ(read_file(events),
              "open MYROUTE argument;open MYROUTE from-env;"
              "print TSTST0002I   Record 3;print TSTST0002I   Record 4;"
              "close MYROUTE none;");
}

TEST(SvcRouting, RoutingFileAppliesLinesUntilTheFirstBadOne) {
    TempDir dir;
    std::string rf = dir.file("routing"), a = dir.file("a.log"), b = dir.file("b.log"),
                c = dir.file("c.log"), err = dir.file("err");
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // child reads it.
    std::ofstream(rf) << "# routing for the test\n"
                      << "\n"
                      << "  ERROR:FILE:" << a << "  \n"
                      << "debug tst:Main.3:FILE:" << b << "\n"
                      << "BOGUS:STDERR:\n"
                      << "WARNING:FILE:" << c << "\n";
    int st = run_child(
        [&] {
            unsigned long s;
            kv_svc_handle_t h = register_tst();
            kv_svc_routing_file(rf.c_str(), &s);
            // The fifth line stops the reading: comment and empty lines count, as the :5: in the
            // message shows. The lines before it stay in force, and the WARNING line after it is
            // not applied.
            if (s != kv_s_svc_bad_routing) _exit(91);
            record(h, svc_c_sev_error, 1);
            record(h, svc_c_sev_warning, 2);
            kv_svc__debug(h, 0, 3, "Record 3");
            // A missing file named in a call is an error; one named by the environment is not.
            kv_svc_routing_file(dir.file("missing").c_str(), &s);
            if (s == 0) _exit(92);
        },
        "", err);
    ASSERT_TRUE(exited_ok(st)) << WEXITSTATUS(st);
    EXPECT_EQ(numbers(a), (std::vector<int>{1}));
    EXPECT_EQ(numbers(b), (std::vector<int>{3}));
    EXPECT_FALSE(exists(c));
    std::string e = read_file(err);
    EXPECT_NE(e.find(rf + ":5: "), std::string::npos) << e;
    EXPECT_EQ(numbers(err), (std::vector<int>{2}));  // WARNING kept its default
}

TEST(SvcRouting, RoutingFileFromTheEnvironmentComesBeforeTheEnvironment) {
    TempDir dir;
    std::string rf = dir.file("routing"), a = dir.file("a.log"), b = dir.file("b.log");
    std::ofstream(rf) << "ERROR:FILE:" << a << "\n";
    int st = run_child([&] {
        // ERROR stands in both places and the file wins. WARNING is absent from the file, so the
        // variable fills it.
        setenv("KV_SVC_ROUTING_FILE", rf.c_str(), 1);
        setenv("SVC_ERROR", ("FILE:" + b).c_str(), 1);
        setenv("SVC_WARNING", ("FILE:" + b).c_str(), 1);
        kv_svc_handle_t h = register_tst();
        record(h, svc_c_sev_error, 1);
        record(h, svc_c_sev_warning, 2);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(numbers(a), (std::vector<int>{1}));
    EXPECT_EQ(numbers(b), (std::vector<int>{2}));
}

// The routing file named by the environment is optional: a missing one says
// nothing and leaves the built-in routes.
TEST(SvcRouting, MissingRoutingFileFromTheEnvironmentIsSilent) {
    TempDir dir;
    std::string err = dir.file("err");
    int st = run_child(
        [&] {
            setenv("KV_SVC_ROUTING_FILE", dir.file("no-such-routing").c_str(), 1);
            kv_svc_handle_t h = register_tst();
            record(h, svc_c_sev_error, 1);
        },
        "", err);
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(read_file(err).find("no-such-routing"), std::string::npos) << read_file(err);
    EXPECT_EQ(numbers(err), (std::vector<int>{1}));  // ERROR on standard error, as built in
}

TEST(SvcRouting, InquireRoutings) {
    TempDir dir;
    std::string out = dir.file("out");
    int st = run_child(
        [&] {
            setenv("SVC_WARNING", "STDOUT:", 1);
            unsigned long s;
            kv_svc_routing("ERR:DISCARD:", &s);
            // No component xyz is registered; its text is stored and listed all the same.
            kv_svc_debug_routing("xyz:*.3:STDERR:", &s);
            kv_svc_string_array_t a;
            // 0 asks for the severity routes and 1, below, for the debug routes. The caller owns
            // the strings and the array, and frees the strings first, since the array holds their
            // addresses.
            kv_svc_inq_routings(&a, 0, &s);
            for (unsigned i = 0; i < a.count; ++i) {
                printf("%s\n", a.list[i]);
                free(a.list[i]);
            }
            free(a.list);
            kv_svc_inq_routings(&a, 1, &s);
            for (unsigned i = 0; i < a.count; ++i) {
                printf("%s\n", a.list[i]);
                free(a.list[i]);
            }
            free(a.list);
        },
        out);
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(read_lines(out),
              (std::vector<std::string>{"FATAL:STDERR:", "ERROR:DISCARD:", "WARNING:STDOUT:",
                                        "NOTICE:DISCARD:", "NOTICE_VERBOSE:DISCARD:",
                                        "xyz:*.3:STDERR:"}));
}

TEST(SvcRouting, MessageSaveArguments) {
    struct Case {
        unsigned int mask;
        int mode;
        int reserved;
        unsigned long status;
    };
    // The mask goes up to 31, five bits, the mode is 0 or 1, and the reserved argument has to be
    // 0. Each bad row breaks one of these alone.
    const Case cases[] = {
        {32, 0, 0, kv_s_svc_bad_msgsave_args}, {0, 2, 0, kv_s_svc_bad_msgsave_args},
        {0, -1, 0, kv_s_svc_bad_msgsave_args}, {0, 0, 1, kv_s_svc_bad_msgsave_args},
        {31, 1, 0, 0},                         {0, 0, 0, 0},
    };
    // In a child, as every test here: starting the save sets the library up,
    // and a test process set up once hands its children the environment it
    // read then, not the one they set.
    TempDir dir;
    const std::string answers = dir.file("answers");
    int st = run_child([&] {
        std::ofstream out(answers);
        for (const Case& c : cases) {
            out << kv_svc_msgsave_start(c.mask, c.mode, c.reserved) << "\n";
            // Ends a save that did start, so that the next case does not meet a running one.
            kv_svc_msgsave_stop(1);
        }
    });
    ASSERT_TRUE(exited_ok(st));
    const std::vector<std::string> got = read_lines(answers);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(std::stoul(got[i]), c.status) << c.mask << " " << c.mode << " " << c.reserved;
    }
}

TEST(SvcRouting, MessageSaveModes) {
    TempDir dir;
    std::string log = dir.file("s.log"), marks = dir.file("marks");
    int st = run_child([&] {
        route("ERROR:FILE:" + log);
        kv_svc_handle_t h = register_tst();
        // Mode 0 holds the records back: the count taken before the first print is 0.
        kv_svc_msgsave_start(0, 0, 0);
        record(h, svc_c_sev_error, 1);
        record(h, svc_c_sev_error, 2);
        std::ofstream(marks) << numbers(log).size();
        kv_svc_msgsave_print(-1);
        kv_svc_msgsave_stop(0);
        kv_svc_msgsave_print(-1);  // the list stays after stop without clear
        kv_svc_msgsave_clear(-1);
        kv_svc_msgsave_print(-1);
        // Mode 1 lets record 3 through to the log as it is written. stop(1) clears the list, so
        // the last print adds nothing, and the log ends with a single 3.
        kv_svc_msgsave_start(0, 1, 0);
        record(h, svc_c_sev_error, 3);
        kv_svc_msgsave_stop(1);
        kv_svc_msgsave_print(-1);
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(read_file(marks), "0");
    EXPECT_EQ(numbers(log), (std::vector<int>{1, 2, 1, 2, 3}));
}

TEST(SvcRouting, ProgramNameIsSetOnce) {
    int st = run_child([&] {
        unsigned long s;
        // The 40 characters are cut to the first 31, and the later call changes nothing.
        kv_svc_set_progname("first-program-name-that-is-forty-chars!!", &s);
        kv_svc_set_progname("second", &s);
        _exit(strcmp(kv_svc_get_progname(), "first-program-name-that-is-fort") == 0 ? 0 : 1);
    });
    EXPECT_TRUE(exited_ok(st));
}

TEST(SvcRouting, AfterStopListsRefillFromTheStore) {
    TempDir dir;
    std::string log = dir.file("x.log"), dbg = dir.file("d.log");
    int st = run_child([&] {
        route("ERROR:FILE:" + log);
        kv_svc_handle_t h = register_tst();
        unsigned long s;
        kv_svc_debug_routing(("tst:Main.9:FILE:" + dbg).c_str(), &s);
        record(h, svc_c_sev_error, 1);
        kv_svc__debug(h, 0, 1, "Record 1");
        // Drops the lists that were built. The ERROR list is built again from the stored text, so
        // record 2 still reaches the log.
        kv_svc__fini();
        record(h, svc_c_sev_error, 2);
        kv_svc__debug(h, 0, 1, "Record 2");  // filled handle: empty list until set again
    });
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(numbers(log), (std::vector<int>{1, 2}));
    EXPECT_EQ(numbers(dbg), (std::vector<int>{1}));
}

}  // namespace
