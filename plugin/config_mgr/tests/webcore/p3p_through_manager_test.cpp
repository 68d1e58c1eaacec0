// The proxy library's P3P header reader, unchanged, reading kvsarnik.conf
// through the manager's configuration interface.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "webcore/kvw_config.h"
#include "webcore/kvw_p3p.h"
#include "zkn/zkn_config_mgr.h"

namespace {

// Owns a temporary directory and one manager. Each build() rewrites the file and initialises the
// manager again, so a test can go through several configurations.
class P3pThroughManager : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zkn_p3p_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The manager is shut down before the directory with its file is removed.
        mgr_.shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes the text, loads it, and has the library build the header from stanza p3p-header.
    // Returns the library's status; the header is "<NULL>" when none was made.
    unsigned long build(const std::string& text, const char* qualifier, std::string* header) {
        const std::string path = dir_ + "/kvsarnik.conf";
        std::ofstream(path) << text;
        // An ASSERT macro cannot be used here, since it needs a function that returns void.
        EXPECT_EQ(mgr_.initialize(path.c_str()), 0u);
        // Starting from null lets a call that sets no header be recognised, and makes the free()
        // below harmless in that case.
        char* made = nullptr;
        // The library gets the function table and the manager as an opaque context, which the
        // table's functions turn back into the manager.
        const unsigned long status = kvw_p3p_header_config(&ZKNConfigMgr::zkn_common_interface, mgr_.asContext(),
                                                           "p3p-header", qualifier, &made);
        *header = made != nullptr ? made : "<NULL>";
        free(made);
        return status;
    }

    std::string dir_;
    ZKNConfigMgr mgr_;
};

TEST_F(P3pThroughManager, BuildsTheHeaderFromTheManagersFile) {
    std::string header;
    // The access line in [other] comes first in the file and must have no effect on the header.
    EXPECT_EQ(build("[other]\naccess = all\n[p3p-header]\naccess = nonident\n", nullptr, &header), 0u);
    EXPECT_EQ(header, "CP=\"NOI\"");
    // The qualified stanza replaces the plain one.
    EXPECT_EQ(build("[p3p-header:www]\ndisputes = yes\n[p3p-header]\naccess = nonident\n", "www", &header), 0u);
    EXPECT_EQ(header, "CP=\"DSP\"");
    // Without the stanza the status is an error and no header is returned.
    EXPECT_NE(build("[other]\naccess = all\n", nullptr, &header), 0u);
    EXPECT_EQ(header, "<NULL>");
}

}  // namespace
