/*
 * Builds P3P headers from small configuration files and compares the resulting text and status.
 * build() writes a stanza to a private directory and passes the library's own load and release
 * functions to kvw_p3p_header_config. The last test supplies hand-written functions instead, to
 * see that a loaded stanza is released even on failure. The builder returns allocated text, which
 * its caller frees.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "webcore/kvw_config.h"
#include "webcore/kvw_p3p.h"
#include "wwm_msgs.h"

namespace {

// A configuration file in a private directory, read through the library's
// own configuration interface.
class P3pHeader : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/p3p_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/proxy.conf";
    }
    void TearDown() override {
        // rmdir removes only empty directories, so the file goes first. If a test wrote none, the
        // failing unlink does no harm.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Writes [p3p-header] with the given body and returns the header built
    // from it (or "<NULL>"); *status gets the result.
    std::string build(const std::string& body, unsigned long* status,
                      const char* stanza = "p3p-header") {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. The "access = all" of the other stanza must not reach the
        // header.
        std::ofstream(path_) << "[other]\naccess = all\n\n[p3p-header]\n" << body << "\n";
        // Non-null at first, so a null afterwards shows that the builder wrote it.
        char* header = reinterpret_cast<char*>(1);
        *status = kvw_p3p_header_config(&iface_, path_.c_str(), stanza, nullptr, &header);
        if (header == nullptr) return "<NULL>";
        std::string out(header);
        free(header);
        return out;
    }

    kvw_config_interface_s iface_{kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                  kvw_release_stanza_data};
    std::string dir_, path_;
};

TEST_F(P3pHeader, WordsBecomeCompactPolicyTokens) {
    // A choice after the colon becomes a suffix letter: opt-in gives "i", opt-out "o", always "a".
    // Thus "develop:opt-in" becomes "DEVi", and "individual-analysis" without a choice stays
    // "IVA". The p3p-element texts are copied in front of the CP part, each followed by a comma
    // and a blank.
    struct Case {
        const char* body;
        const char* header;
    } cases[] = {
        {"access = nonident\npurpose = admin\npurpose = develop:opt-in", "CP=\"NOI ADM DEVi\""},
        {"p3p-element = policyref=\"/w3c/p3p.xml\"\ndisputes = yes",
         "policyref=\"/w3c/p3p.xml\", CP=\"DSP\""},
        {"p3p-element = a\np3p-element = b", "a, b, "},  // prefix alone keeps its ", "
        {"recipient = ours\nrecipient = public:always\npurpose = individual-decision:opt-out\n"
         "purpose = individual-analysis\nnon-identifiable = true\nremedies = law\n"
         "retention = business-practices\ncategories = other-category",
         "CP=\"OUR PUBa IVDo IVA NID LAW BUS OTC\""},
    };
    for (const auto& c : cases) {
        unsigned long st = 1;
        EXPECT_EQ(build(c.body, &st), c.header) << c.body;
        EXPECT_EQ(st, 0u) << c.body;
    }
}

TEST_F(P3pHeader, WordsWithoutTokensGiveNoHeader) {
    unsigned long st = 1;
    // Both words are valid but add no token, so this is a success without a header, unlike a
    // stanza that configures nothing.
    EXPECT_EQ(build("disputes = no\nnon-identifiable = false", &st), "<NULL>");
    EXPECT_EQ(st, 0u);
}

TEST_F(P3pHeader, BadConfigurationFailsWhole) {
    // One bad line spoils the whole stanza: the first body starts with a valid entry, and still no
    // partial header comes out.
    const char* bodies[] = {
        "access = nonident\nAccess = all",  // element names are case-sensitive
        "access = NONIDENT",                // so are values
        "purpose = current:opt-in",         // "current" has no choices
        "recipient = ours:always",          // nor has "ours"
        "purpose = admin:sometimes",
        "colour = blue",
        "",  // nothing configured
    };
    for (const char* body : bodies) {
        unsigned long st = 0;
        EXPECT_EQ(build(body, &st), "<NULL>") << body;
        EXPECT_EQ(st, QNFWM1515E) << body;
    }
    unsigned long st = 0;
    // The body itself is valid and is written as usual; the failure comes from asking for a stanza
    // name that the file lacks.
    EXPECT_EQ(build("access = all", &st, "no-such-stanza"), "<NULL>");
    EXPECT_EQ(st, QNFWM1515E);
}

// An interface whose stanza is empty: the builder must fail and still
// release what it was given.
int g_released = 0;
// Reports success but supplies just one zeroed pair, which ends the list at once. The builder thus
// gets memory to release but no entry to use.
bool empty_stanza(const char*, const char*, const char*, kvw_stanza_pair_t** pairs) {
    *pairs = static_cast<kvw_stanza_pair_t*>(calloc(1, sizeof(kvw_stanza_pair_t)));
    return true;
}
void count_release(kvw_stanza_pair_t* pairs) {
    ++g_released;
    free(pairs);
}

TEST(P3pHeaderInterface, EmptyStanzaFailsAndIsReleased) {
    // The two single-entry functions are null, so the builder has to manage with the stanza pair
    // alone.
    kvw_config_interface_s iface{nullptr, nullptr, empty_stanza, count_release};
    char* header = reinterpret_cast<char*>(1);
    EXPECT_EQ(kvw_p3p_header_config(&iface, "unused", "p3p-header", nullptr, &header), QNFWM1515E);
    EXPECT_EQ(header, nullptr);
    // Exactly one release: none would leak the list, and a second would free it twice.
    EXPECT_EQ(g_released, 1);
    // A missing interface ends in the same status as bad configuration.
    EXPECT_EQ(kvw_p3p_header_config(nullptr, "unused", "p3p-header", nullptr, &header), QNFWM1515E);
}

}  // namespace
