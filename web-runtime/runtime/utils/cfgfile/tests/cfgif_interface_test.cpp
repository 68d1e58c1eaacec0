#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/kvweb_cfgif.h"
#include "webcore/webmsg.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> to_vector(char** values) {
    std::vector<std::string> out;
    for (char** v = values; v != nullptr && *v != nullptr; ++v) out.emplace_back(*v);
    return out;
}

class ConfigInterface : public ::testing::Test {
protected:
    void SetUp() override {
        kvwrte_msg_init("cfgif_tests", nullptr);
        char templ[] = "/tmp/kvcfgifXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/vortaned.conf";
        std::ofstream(path_) << "[junction]\n"
                                "plain-only = p\n"
                                "both = from-plain\n"
                                "[junction:web1]\n"
                                "qualified-only = q\n"
                                "both = from-web1\n"
                                "list = 1\nlist = 2\nlist = 3\n"
                                "[empty]\n";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Loads through a table; "<none>" when nothing was found.
    std::string load(const kvw_config_interface_s* table, const char* qualifier, const char* key,
                     int optional = 1) {
        char** values = reinterpret_cast<char**>(1);
        const bool found = table->load_entry(path_.c_str(), "junction", qualifier, key, &values, optional);
        if (!found) {
            EXPECT_EQ(values, nullptr);
            return "<none>";
        }
        std::string joined;
        for (const auto& v : to_vector(values)) joined += (joined.empty() ? "" : ",") + v;
        table->release_entry_data(values);
        return joined;
    }

    template <typename Fn>
    static std::string stderr_of(Fn fn) {
        ::testing::internal::CaptureStderr();
        fn();
        std::fflush(stderr);
        return ::testing::internal::GetCapturedStderr();
    }

    std::string dir_, path_;
};

TEST_F(ConfigInterface, QualifiedStanzaFallsBackToThePlainOne) {
    const kvw_config_interface_s* plain = kvweb_get_config_interface();
    const kvw_config_interface_s* qualified = kvweb_get_qualified_config_interface();
    ASSERT_NE(plain, qualified);
    EXPECT_EQ(kvweb_get_config_interface(), plain);  // one table per process
    const struct {
        const kvw_config_interface_s* table;
        const char* qualifier;
        const char* key;
        const char* expected;
    } cases[] = {
        {plain, "web1", "qualified-only", "q"},
        {qualified, "web1", "qualified-only", "q"},
        {qualified, "web1", "plain-only", "p"},
        {plain, nullptr, "plain-only", "p"},
        {plain, "web1", "plain-only", "<none>"},
        {qualified, "web1", "both", "from-web1"},
        {qualified, "web2", "both", "from-plain"},  // no such qualified stanza
        {qualified, nullptr, "both", "from-plain"},
        {qualified, "web1", "list", "1,2,3"},
        {qualified, "web1", "missing", "<none>"},
        {plain, nullptr, "qualified-only", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.table, c.qualifier, c.key), c.expected)
            << (c.table == plain ? "plain " : "qualified ") << (c.qualifier ? c.qualifier : "-") << " " << c.key;
    }
}

TEST_F(ConfigInterface, OnlyThePlainAttemptReportsAMissingEntry) {
    const kvw_config_interface_s* qualified = kvweb_get_qualified_config_interface();
    // Found in the plain stanza: the missing qualified stanza says nothing.
    std::string err = stderr_of([&] { EXPECT_EQ(load(qualified, "web2", "both", 0), "from-plain"); });
    EXPECT_THAT(err, Not(HasSubstr("QNFYT0155E")));
    EXPECT_THAT(err, Not(HasSubstr("QNFYT0156E")));
    // Missing everywhere: one report, for the plain stanza.
    err = stderr_of([&] { EXPECT_EQ(load(qualified, "web2", "nokey", 0), "<none>"); });
    EXPECT_THAT(err, HasSubstr("Configuration item missing (junction, nokey)"));
    EXPECT_THAT(err, Not(HasSubstr("junction:web2")));
    // Optional: no report at all.
    err = stderr_of([&] { EXPECT_EQ(load(qualified, "web2", "nokey", 1), "<none>"); });
    EXPECT_THAT(err, Not(HasSubstr("QNFYT0156E")));
}

TEST_F(ConfigInterface, WholeStanzas) {
    const kvw_config_interface_s* table = kvweb_get_qualified_config_interface();
    kvw_stanza_pair_t* pairs = nullptr;
    ASSERT_TRUE(table->load_stanza(path_.c_str(), "junction", "web1", &pairs));
    std::vector<std::string> seen;
    for (kvw_stanza_pair_t* p = pairs; p->name != nullptr; ++p) seen.push_back(std::string(p->name) + "=" + p->value);
    EXPECT_EQ(seen, (std::vector<std::string>{"qualified-only=q", "both=from-web1", "list=1", "list=2", "list=3"}));
    table->release_stanza_data(pairs);

    ASSERT_TRUE(table->load_stanza(path_.c_str(), "empty", nullptr, &pairs));
    EXPECT_EQ(pairs[0].name, nullptr);
    EXPECT_EQ(pairs[0].value, nullptr);
    table->release_stanza_data(pairs);

    // A whole stanza has no fall-back.
    pairs = reinterpret_cast<kvw_stanza_pair_t*>(1);
    EXPECT_FALSE(table->load_stanza(path_.c_str(), "junction", "web2", &pairs));
    EXPECT_EQ(pairs, nullptr);
    table->release_stanza_data(nullptr);
    table->release_entry_data(nullptr);
}

}  // namespace
