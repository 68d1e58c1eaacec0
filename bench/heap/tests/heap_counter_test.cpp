// The LD_PRELOAD heap counter loaded into a probe that makes a known set of
// heap calls: each entry point counts its calls and bytes under its own
// kind, releases of nothing and refused requests count nothing, a forked
// child counts in a file of its own from zero, and the reader the bench
// script uses reads the file's layout as the counter writes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "kvtest/program_run.h"

namespace {

namespace fs = std::filesystem;

// The counter and the probe, and the reader's directory.
const std::string kBuild = KV_HEAP_TEST_BUILD_DIR;
const std::string kSource = KV_HEAP_TEST_SOURCE_DIR;

struct Dir {
    std::string path;
    Dir() {
        char pattern[] = "/tmp/kv_heap_counter_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Dir() { fs::remove_all(path); }
};

kvtest::ProgramResult probe(const std::string& what, const std::string& dir) {
    kvtest::ProgramRun how;
    how.extra = {{"LD_PRELOAD", kBuild + "/libkvbench_heap_counter.so"}, {"KV_HEAP_COUNTER_DIR", dir}};
    return kvtest::runProgram({kBuild + "/kvbench_heap_probe", what}, how);
}

using Counts = std::map<std::string, std::pair<unsigned long long, unsigned long long>>;

Counts parse(const std::string& out) {
    Counts c;
    std::istringstream in(out);
    std::string kind;
    unsigned long long calls = 0, bytes = 0;
    while (in >> kind >> calls >> bytes) c[kind] = {calls, bytes};
    return c;
}

struct Case {
    const char* what;
    Counts expected;  // kinds not named: no call
};

TEST(HeapCounter, EachEntryPointCountsItsCallsAndBytes) {
    const Case cases[] = {
        // 10 x 100, new[] of 25 ints, an aligned 64 and a nothrow 8.
        {"new", {{"new", {13, 1172}}, {"delete", {13, 0}}}},
        // free(nullptr) releases nothing.
        {"malloc", {{"malloc", {1, 10}}, {"calloc", {1, 12}}, {"free", {2, 0}}}},
        // realloc(nullptr, n) and a growth count as allocations of their
        // new size; realloc to 0 is a release.
        {"realloc", {{"realloc", {2, 4016}}, {"free", {1, 0}}}},
        // The refused alignment counts nothing.
        {"aligned", {{"aligned", {2, 640}}, {"free", {2, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        const kvtest::ProgramResult r = probe(c.what, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        const Counts got = parse(r.out);
        ASSERT_EQ(got.size(), 7u) << r.out;
        for (const auto& [kind, seen] : got) {
            const auto wanted = c.expected.count(kind) ? c.expected.at(kind) : std::make_pair(0ull, 0ull);
            EXPECT_EQ(seen, wanted) << kind;
        }
    }
}

// The child of a fork starts from nothing in its own file, and the bench
// script's reader finds both processes with the child's calls as made.
TEST(HeapCounter, ForkedChildCountsApartAndTheReaderReadsTheLayout) {
    Dir dir;
    const kvtest::ProgramResult r = probe("fork", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string child = r.out.substr(0, r.out.find('\n'));
    ASSERT_TRUE(fs::exists(dir.path + "/heap." + child)) << r.out;

    const kvtest::ProgramResult snapshot = kvtest::runProgram(
        {"/usr/bin/env", "python3", kSource + "/heap_counts.py", "snapshot", dir.path},
        kvtest::ProgramRun{});
    ASSERT_EQ(snapshot.status, 0) << snapshot.err;
    const std::string entry = "\"" + child + "\": {\"pid\": " + child +
                              ", \"calls\": {\"malloc\": 1, \"calloc\": 0, \"realloc\": 0, \"aligned\": 0, "
                              "\"new\": 0, \"free\": 1, \"delete\": 0}, \"bytes\": {\"malloc\": 7, ";
    EXPECT_NE(snapshot.out.find(entry), std::string::npos) << snapshot.out;
    // The parent's own file is read too (what the C++ library's start
    // allocated, at least).
    EXPECT_EQ(std::count(snapshot.out.begin(), snapshot.out.end(), '{'), 1 + 2 * 3) << snapshot.out;
}

}  // namespace
