// Installation, data and instance directories. The directories are fixed at
// first use in a process, so the cases that read "/etc/zel.conf" run in a
// fresh process under an installation root of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dvweb/kvweb_installdir.h"

namespace {

// One row: the two inputs of kvweb_derive_instance_dir and the directory expected from them.
struct DeriveCase {
    const char* dataDir;
    const char* name;
    const char* instance;  // nullptr: none
};

// The instance is what follows the dash, without ".conf": "etc/vortaned-web1.conf" under
// "/var/kvweb" gives "/var/kvweb/web1/". With several dashes the first one counts, so "a-b-c"
// gives "b-c". Nothing after the dash gives an empty instance and "/d//", while no dash at all
// gives nullptr. An empty data directory is accepted, a null one is not.
TEST(InstanceDir, DerivedFromTheConfigurationFileName) {
    for (const DeriveCase& c :
         {DeriveCase{"/var/kvweb", "etc/vortaned-web1.conf", "/var/kvweb/web1/"},
          DeriveCase{"/var/kvweb", "etc/vortaned-default.conf", "/var/kvweb/default/"},
          DeriveCase{"/d", "x-ab", "/d/ab/"}, DeriveCase{"/d", "etc/a-b-c.conf", "/d/b-c/"},
          DeriveCase{"/d", "etc/a-.conf", "/d//"},
          DeriveCase{"", "etc/vortaned-web1.conf", "/web1/"},
          DeriveCase{"/d", "etc/vortaned.conf", nullptr}, DeriveCase{"/d", nullptr, nullptr},
          DeriveCase{nullptr, "etc/vortaned-web1.conf", nullptr}}) {
        char* dir = kvweb_derive_instance_dir(c.dataDir, c.name);
        if (c.instance == nullptr) {
            EXPECT_EQ(nullptr, dir) << (c.name ? c.name : "(null)");
        } else {
            ASSERT_NE(nullptr, dir) << c.name;
            EXPECT_STREQ(c.instance, dir);
        }
        // The result is the caller's to free. In the rows that expect nullptr this does nothing.
        free(dir);
    }
}

TEST(InstanceDir, LongResultIsCutToTheBuffer) {
    std::string name = "etc/x-" + std::string(5000, 'n') + ".conf";
    char* dir = kvweb_derive_instance_dir("/d", name.c_str());
    ASSERT_NE(nullptr, dir);
    // Uncut, the result would have 3 + 5000 + 1 = 5004 characters. The 4095 kept and the closing
    // NUL fill 4096 bytes.
    EXPECT_EQ(4095u, strlen(dir));
    free(dir);
}

// Gives each test an installation root with an empty etc directory. A test that needs the machine
// file must write it before IN_FRESH_PROCESS.
class InstallRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/installdir_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        mkdir((root_ + "/etc").c_str(), 0755);
        // In this style the child starts the program anew and runs the test from its beginning,
        // instead of going on from a fork. So no directory is fixed yet, and SetUp and
        // writeZelConf run again in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void writeZelConf(const std::string& text) { std::ofstream(root_ + "/etc/zel.conf") << text; }

    std::string root_;
};

// Each check runs in a fresh process that exits 0 when it holds.
#define IN_FRESH_PROCESS(root, condition)                             \
    EXPECT_EXIT(                                                      \
        {                                                             \
            setenv("KV_INSTALL_ROOT", (root).c_str(), 1);             \
            const bool holds = (condition);                           \
            /* the fresh process made a root of its own: remove it */ \
            std::system(("rm -rf '" + (root) + "'").c_str());         \
            std::exit(holds ? 0 : 1);                                 \
        },                                                            \
        ::testing::ExitedWithCode(0), "")

TEST_F(InstallRoot, DataDirFromTheMachineFileGivesTheInstanceDir) {
    // The same key stands in another section first, so a reader that ignored section names would
    // return "/wrong".
    writeZelConf("[other]\ndata-path = /wrong\n[kvweb]\ndata-path = /var/kvweb\n");
    const std::string root = root_;
    // The checks run from left to right, and the order counts: the instance directory is the
    // installation directory until set_kvweb_instance_dir succeeds, and the derived one
    // afterwards.
    IN_FRESH_PROCESS(root, get_kvweb_install_dir() == root + "/opt/kvweb/" &&
                               std::string(get_kvweb_data_dir()) == "/var/kvweb" &&
                               get_kvweb_instance_dir() == root + "/opt/kvweb/" &&
                               std::string(set_kvweb_instance_dir("etc/vortaned-web1.conf")) ==
                                   "/var/kvweb/web1/" &&
                               std::string(get_kvweb_instance_dir()) == "/var/kvweb/web1/");
}

// The name has a usable instance part, but without a data directory nothing can be derived from
// it, and the installation directory still answers.
TEST_F(InstallRoot, NoMachineFileMeansNoDataOrInstanceDir) {
    const std::string root = root_;
    IN_FRESH_PROCESS(root, get_kvweb_data_dir() == nullptr &&
                               set_kvweb_instance_dir("etc/vortaned-web1.conf") == nullptr &&
                               get_kvweb_instance_dir() == root + "/opt/kvweb/");
}

// An entry with no value differs from a missing one: an empty string, not nullptr. The null check
// comes first because std::string must not be built from a null pointer.
TEST_F(InstallRoot, EntryWithoutValueGivesAnEmptyDataDir) {
    writeZelConf("[kvweb]\ndata-path =\n");
    const std::string root = root_;
    IN_FRESH_PROCESS(root,
                     get_kvweb_data_dir() != nullptr && std::string(get_kvweb_data_dir()).empty());
}

// The data directory is known here, so the refusal comes from the name alone, and a refused call
// leaves the earlier answer in place.
TEST_F(InstallRoot, NameWithoutDashSetsNothing) {
    writeZelConf("[kvweb]\ndata-path = /var/kvweb\n");
    const std::string root = root_;
    IN_FRESH_PROCESS(root, set_kvweb_instance_dir("etc/vortaned.conf") == nullptr &&
                               set_kvweb_instance_dir(nullptr) == nullptr &&
                               get_kvweb_instance_dir() == root + "/opt/kvweb/");
}

}  // namespace
