// The manager: registration, the dump, the C interface, and memory
// debugging read through it.
#include <algorithm>
#include <sstream>

#include "config_test_fixture.h"
#include "webcore/kvw_config.h"
#include "zkn/zkn_caching_allocator.h"

extern "C" {
// This prototype repeats by hand the definition in config_c_reader.c, with no shared header
// between them. With C linkage a changed parameter would still link, so both places have to be
// edited together.
int c_read_entry(const kvw_config_interface_s* iface, const char* context, const char* stanza,
                 const char* qualifier, const char* key, int optional, char* out, size_t size);
int c_read_stanza(const kvw_config_interface_s* iface, const char* context, const char* stanza,
                  const char* qualifier, char* out, size_t size);
}

namespace {

using Manager = ConfigFileTest;

std::string entry(ZKNConfigMgr& mgr, const kvw_config_interface_s& iface, const char* stanza, const char* qualifier,
                  const char* key, int optional = 0) {
    // The reader stops at the buffer's size and reports no truncation, so a test value that
    // outgrows it would be compared in its cut form.
    char out[512];
    if (!c_read_entry(&iface, mgr.asContext(), stanza, qualifier, key, optional, out, sizeof out)) return "<none>";
    return out;
}

// Lines of a stanza read, sorted: the table's order is not the file's.
std::string stanza(ZKNConfigMgr& mgr, const kvw_config_interface_s& iface, const char* name, const char* qualifier) {
    char out[1024];
    if (!c_read_stanza(&iface, mgr.asContext(), name, qualifier, out, sizeof out)) return "<none>";
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Comparing the text before '=' alone, with a stable sort, keeps the values of one key in the
    // order they were returned: "a=1" stays before "a=2" because of that order and not because of
    // the digits.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, a.find('=')) < b.substr(0, b.find('=')); });
    std::string joined;
    for (const auto& l : lines) joined += l + ";";
    return joined;
}

TEST_F(Manager, CInterfaceReadsKeysInBothCommaModes) {
    // The file has a key on two lines, a key with nothing after '=', and a key in both the plain
    // and the qualified stanza. [n] has no qualified form, so that reading it with "www" has to
    // fall back.
    load("[m]\nlist = a, b\nlist = c\nempty =\nq = y\n[m:www]\nq = x\n[n]\nq = y\n");
    const auto& observe = ZKNConfigMgr::zkn_common_interface;
    const auto& ignore = ZKNConfigMgr::zkn_common_interface_ignore_commas;
    // Values of repeated lines follow one another: "a, b" is cut into two and "c" comes third.
    // With commas ignored, the line "a, b" stays one value and the result has two.
    EXPECT_EQ(entry(mgr_, observe, "m", nullptr, "list"), "a|b|c|");
    EXPECT_EQ(entry(mgr_, ignore, "m", nullptr, "list"), "a, b|c|");
    EXPECT_EQ(entry(mgr_, observe, "m", "www", "q"), "x|");
    EXPECT_EQ(entry(mgr_, observe, "n", "www", "q"), "y|");
    // An empty value still counts as found. Observing commas gives a list with no pieces, ignoring
    // them gives one piece of length zero, hence "" here and "|" below.
    EXPECT_EQ(entry(mgr_, observe, "m", nullptr, "empty"), "");
    EXPECT_EQ(entry(mgr_, ignore, "m", nullptr, "empty"), "|");
    EXPECT_TRUE(capture_->codes().empty());
    // An optional key that is missing returns false and logs nothing; the same read with optional
    // 0 returns false too, but logs one message that has the file's path in its text.
    EXPECT_EQ(entry(mgr_, observe, "m", nullptr, "missing", 1), "<none>");
    EXPECT_TRUE(capture_->codes().empty());
    EXPECT_EQ(entry(mgr_, observe, "m", nullptr, "missing", 0), "<none>");
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{0x35f020d3});
    EXPECT_NE(capture_->textOf(0x35f020d3).find(path_), std::string::npos);
    // Releasing a null array returns at once.
    ZKNConfigMgr::releaseEntryData(nullptr);
}

TEST_F(Manager, CInterfaceReadsStanzasInBothCommaModes) {
    // Stanza s has a qualified form and t has none, so the same qualifier shows both replacement
    // and fall-back.
    load("[s]\na = 1, 2\nb =\n[s:q]\nc = 1\n[t]\nb = 2\n");
    const auto& observe = ZKNConfigMgr::zkn_common_interface;
    const auto& ignore = ZKNConfigMgr::zkn_common_interface_ignore_commas;
    // One line "a = 1, 2" becomes two records with the same name. A key with an empty value gives
    // one record whose value is a null pointer, which the C reader prints as "(null)".
    EXPECT_EQ(stanza(mgr_, observe, "s", nullptr), "a=1;a=2;b=(null);");
    EXPECT_EQ(stanza(mgr_, ignore, "s", nullptr), "a=1, 2;b=(null);");
    // The qualified stanza replaces the plain one, so a and b from [s] do not appear: loadStanza()
    // turns merging off when it is given a qualifier.
    EXPECT_EQ(stanza(mgr_, observe, "s", "q"), "c=1;");
    EXPECT_EQ(stanza(mgr_, observe, "t", "q"), "b=2;");
}

TEST_F(Manager, LibraryReaderReadsThroughTheTable) {
    load("[p3p-header]\naccess = nonident\n");
    char out[256];
    ASSERT_EQ(c_read_stanza(&ZKNConfigMgr::zkn_common_interface, mgr_.asContext(), "p3p-header", nullptr, out,
                            sizeof out),
              1);
    EXPECT_STREQ(out, "access=nonident\n");
}

TEST_F(Manager, FindAndReinitialize) {
    load("[s]\nk = 1\n");
    // Starting at -1 makes the 0 expected below proof that registerSchema() wrote the index.
    int index = -1;
    auto* schema = new ZKNConfigEntriesSchema("first");
    mgr_.registerSchema(schema, &index, false);
    EXPECT_EQ(index, 0);
    ZKNConfigSchema* found = nullptr;
    EXPECT_EQ(mgr_.findSchema(0, &found), 0u);
    EXPECT_EQ(found, schema);
    // One schema is registered, so index 1 is just past the end; it and a negative index give the
    // same error code.
    EXPECT_EQ(mgr_.findSchema(1, &found), 0x35f02002u);
    EXPECT_EQ(mgr_.findSchema(-1, &found), 0x35f02002u);
    load("[s]\nk = 2\n");  // deletes the schemas registered before
    EXPECT_EQ(mgr_.findSchema(0, &found), 0x35f02002u);
    ZKNConfigMgr other;
    // A failed initialize() leaves the manager without a file, the state that the next test shows
    // to be fatal for later calls.
    EXPECT_NE(other.initialize((dir_ + "/missing.conf").c_str()), 0u);
    EXPECT_EQ(other.m_file, nullptr);
}

TEST_F(Manager, UsingAManagerWithoutAFileStopsTheProcess) {
    ZKNConfigMgr empty;
    ZKNConfigSchema* found = nullptr;
    // The statement runs in a child process, which has to die with "m_file" in its error output;
    // this test process goes on.
    EXPECT_DEATH(empty.findSchema(0, &found), "m_file");
}

// The dump of the fixture file, its time line left out, compared with the
// golden file; secrets are masked.
TEST_F(Manager, DumpMatchesTheGoldenFile) {
    // KV_TEST_SOURCE_DIR has to be set to the directory that contains plugin/.
    const std::string data = std::string(getenv("KV_TEST_SOURCE_DIR")) + "/plugin/config_mgr/tests/data/";
    ASSERT_EQ(mgr_.initialize((data + "kvsarnik.conf").c_str()), 0u);
    auto* server = new ZKNConfigEntriesSchema("server");
    server->setQualifier("www");
    using Row = std::tuple<const char*, bool, const char*>;
    // Each row is a key, whether it is looked up in the qualified stanza first, and its default,
    // null for none. The order matters: the array of typed values further down is matched to these
    // rows by position.
    for (auto [key, qualified, fallback] :
         {Row{"enabled", false, "no"}, Row{"workers", true, "4"}, Row{"name", false, nullptr},
          Row{"tuning", true, nullptr}, Row{"levels", false, nullptr}, Row{"server-pwd", false, nullptr},
          Row{"ssl-keyfile-stash", false, nullptr}, Row{"timeout", true, "30"}}) {
        auto* e = new ZKNConfigSchemaEntry;
        e->set("server", key, qualified, fallback);
        server->addEntry(e);
    }
    // Passing true validates the schema against the file during registration, and getStatus() then
    // gives the outcome.
    mgr_.registerSchema(server, nullptr, true);
    EXPECT_EQ(server->getStatus(), 0u);
    auto* modules = new ZKNConfigLCPStanzaSchema("modules");
    modules->stanzaName.set("modules", -1);
    modules->setQualifier("www");
    mgr_.registerSchema(modules, nullptr, false);
    char** values = nullptr;
    // The same read is done twice, which registers two equal schemas; the golden file has to agree
    // with what the dump makes of such repeats.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ZKNConfigMgr::loadEntryObserveCommas(mgr_.asContext(), "server", nullptr, "levels", &values, 0));
        ZKNConfigMgr::releaseEntryData(values);
    }
    auto* long_name = new ZKNConfigEntriesSchema(std::string(70, 'n').c_str());
    mgr_.registerSchema(long_name, nullptr, false);

    // Typed values through the same schema.
    ZKNConfigBoolean enabled;
    ZKNConfigInt workers;
    ZKNConfigString name;
    ZKNConfigMVString tuning;
    ZKNConfigMVInt levels;
    ZKNConfigLCPString pwd, stash;
    ZKNConfigInt timeout;
    // One object per row of the server schema, in row order. Moving a row without moving its
    // object would load a key into a value of another type.
    ZKNConfigData* all[] = {&enabled, &workers, &name, &tuning, &levels, &pwd, &stash, &timeout};
    // With -1 in place of an index, one call loads the whole array; the checks below reach from
    // the first object to the eighth.
    ASSERT_EQ(server->loadData(all, -1), 0u);
    EXPECT_TRUE(enabled.getValue());
    EXPECT_EQ(workers.getValue(), 8);
    EXPECT_STREQ(name.getValue(), "main server");
    EXPECT_STREQ(tuning.getValue().getData(), "qualified");
    EXPECT_EQ(levels.entries(), 3);
    EXPECT_EQ(timeout.getValue(), 30);
    // The value 30 alone would not tell a default from a line in the file, so the origin is
    // checked as well.
    EXPECT_TRUE(timeout.isFromDefault());

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_EQ(mgr_.dump(out), 0u);
    // The stream must be closed before text and size are used, since open_memstream() brings them
    // up to date on a flush or close. The buffer then belongs to the test, which copies and frees
    // it.
    fclose(out);
    std::string dump(text, size);
    free(text);
    // Drop the time line.
    const size_t first = dump.find('\n');
    // Removes the second line with its newline. For "ab\ncd\nef", first is 2 and the next newline
    // is at 5, so erase(3, 3) leaves "ab\nef".
    dump.erase(first + 1, dump.find('\n', first + 1) - first);
    std::ifstream golden(data + "kvsarnik_dump.golden");
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(dump, expected.str());
    // Checked apart from the golden file, so that a golden file regenerated with a secret in it
    // would still fail here.
    EXPECT_EQ(dump.find("not-for-logs"), std::string::npos);
}

TEST_F(Manager, MemoryDebuggingReadsStanzaDebug) {
    const std::string data = std::string(getenv("KV_TEST_SOURCE_DIR")) + "/plugin/config_mgr/tests/data/";
    ASSERT_EQ(mgr_.initialize((data + "kvsarnik.conf").c_str()), 0u);
    // The instance is shared by the whole process, so it is cleared before use, and again at the
    // end so that no later test sees these flags.
    ZKNMemDebug::instance.clear();
    ASSERT_EQ(ZKNMemDebug::instance.initialize(&mgr_), 0u);
    struct Case {
        uint32_t type;
        uint32_t flags;
    } cases[] = {{0x35f02f20, 0x4000000 | 0x10000000},  // proxy.request
                 {0x35f02f32, 0x10000000},              // proxy.module.forms.session-data
                 {0x35f02f41, 0x10000000}};             // plugin.urc
    // The type is printed in hexadecimal on failure, to be found in the table above as it is
    // written there.
    for (const Case& c : cases) EXPECT_EQ(ZKNMemDebug::instance.flags(c.type), c.flags) << std::hex << c.type;
    ZKNMemDebug::instance.clear();
}

}  // namespace
