// Handles and their tables, and whole records when threads and processes
// write to one file at once.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>

#include "bas_msgs.h"
#include "svc_test_support.h"

using namespace svctest;

namespace {

TEST(SvcHandle, TranslateReplacesDescriptionsFromTheCatalog) {
    const char* nls = getenv("KV_TEST_NLS_DIR");
    ASSERT_NE(nls, nullptr);
    TempDir dir;
    std::string out = dir.file("out");
    int st = run_child(
        [&] {
            setenv("NLSPATH", (std::string(nls) + "/C/%N").c_str(), 1);
            // A message number of 0 marks a text to keep, as the Plain row shows; the row of null
            // names ends the table.
            static kv_svc_subcomp_t rows[] = {
                {"Common", "placeholder", 0x35f02fc0, 0},
                {"Plain", "stays", 0, 0},
                {"HTTP", "x", 0x35f02fc1, 0},
                {nullptr, nullptr, 0, 0},
            };
            kv_svc_subcomp_table_t table = {0, rows};
            // Starts at 1, so the 0 in the expected line proves that the call stored its status.
            unsigned long s = 1;
            kv_svc__translate(&table, &s);
            printf("%lu %d %s %s %s\n", s, table.translated, rows[0].sc_descr, rows[1].sc_descr,
                   rows[2].sc_descr);
        },
        out);
    ASSERT_TRUE(exited_ok(st));
    EXPECT_EQ(read_file(out), "0 1 kvsarnik.general stays kvsarnik.http\n");
}

TEST(SvcHandle, RegisterAndUnregister) {
    int st = run_child([] {
        // Static storage lets the callback below use the vector without a capture, since a
        // capturing lambda does not convert to a plain function pointer.
        static std::vector<std::string> events;
        unsigned long s;
        kv_svc_register_callbacks(
            nullptr,
            [](const char* comp, kv_svc_subcomp_t*) { events.push_back(std::string("un ") + comp); },
            nullptr, &s);
        kv_svc_handle_t a = kv_svc_register(test_table(), "aaa", &s);
        kv_svc_handle_t b = kv_svc_register(test_table(), "bbb", &s);
        if (kv_svc__component_to_handle("bbb") != b) _exit(91);
        // Both registrations pass test_table(), and the lookup by table has to give the first
        // handle, not the latest.
        if (kv_svc__table_to_handle(test_table()) != a) _exit(92);
        kv_svc_string_array_t names;
        kv_svc_inq_components(&names, &s);
        if (names.count != 2 || strcmp(names.list[1], "bbb") != 0) _exit(93);
        // The array alone is freed, while the strings in a list from kv_svc_inq_routings are freed
        // one by one as well.
        free(names.list);
        kv_svc_unregister(a, &s);
        if (kv_svc__component_to_handle("aaa") != nullptr) _exit(94);
        if (events != std::vector<std::string>{"un aaa"}) _exit(95);
        // With a level in the low bits the level names the record: error | 7 reads DEBUG7, not
        // ERROR.
        if (strcmp(kv_svc_inq_sev_name(svc_c_sev_notice_verbose), "NOTICE_VERBOSE") != 0 ||
            strcmp(kv_svc_inq_sev_name(svc_c_sev_error | 7), "DEBUG7") != 0)
            _exit(96);
    });
    EXPECT_TRUE(exited_ok(st)) << WEXITSTATUS(st);
}

// Records from several threads and from a second process on one file must
// each stay one whole line.
TEST(SvcHandle, ConcurrentWritersKeepRecordsWhole) {
    TempDir dir;
    std::string log = dir.file("busy.log");
    constexpr int kThreads = 4, kEach = 200;
    int st = run_child([&] {
        unsigned long s;
        kv_svc_routing(("ERROR:FILE:" + log).c_str(), &s);
        kv_svc_handle_t h = kv_svc_register(test_table(), "tst", &s);
        auto burst = [h] {
            for (int i = 0; i < kEach; ++i)
                kv_svc_printf_withfile(h, "c.cpp", 1, "%s%d", 0, svc_c_sev_error, kWriteFailed,
                                       "a-rather-long-insert-to-make-the-line-longer", i);
        };
        // Forks before a thread exists, since a fork copies the calling thread and no other. Both
        // processes then run four threads on the route and handle set up above.
        pid_t other = fork();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(burst);
        for (auto& t : threads) t.join();
        // The second process leaves after its joins, so its 800 records are written by the time
        // waitpid returns.
        if (other == 0) _exit(0);
        waitpid(other, nullptr, 0);
    });
    ASSERT_TRUE(exited_ok(st));
    auto lines = read_lines(log);
    // 2 * 4 * 200 = 1600 lines; a record broken in two or run into its neighbour changes the count
    // or fails the pattern below.
    EXPECT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kEach));
    std::regex whole("[^ ]+ 0x379A3001 PID#[0-9]+ ERROR tst Main c\\.cpp 1 0x[0-9a-f]+ TSTST0001E   "
                     "Writing a-rather-long-insert-to-make-the-line-longer failed with code "
                     "[0-9]+");
    for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
