// Junction records and the junctions' file objects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "junctions/FileContext.h"
#include "junctions/tarv_jct.h"

namespace {

TEST(JctFrameworkRecord, TypeClassesAndRelease) {
    // Types 1, 2, 4, 5 and 6 are remote and 3 alone is local. 0 and 7 lie just outside the range
    // and must be in neither class, so "not local" can't stand in for "remote".
    struct Case {
        int type;
        int remote;
        int local;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 0, 1},
                 {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(JCT_EXTERN(c.type), c.remote) << c.type;
        EXPECT_EQ(JCT_LOCAL(c.type), c.local) << c.type;
    }
    // A record filled in both parts (as a reader may leave it after a
    // failure) is released whatever its type says, and ends zeroed.
    tarv_jct_s_t r;
    jct_init(&r);
    r.type = JCT_TYPE_LOCAL;
    r.jct_point = strdup("/p");
    r.local.local_dir = strdup("/d");
    // Only the second of the two servers gets a host. The first stays zeroed by calloc, so the
    // release has to accept a null host and still go on to the end of the count.
    r.ext.server_count = 2;
    r.ext.servers = static_cast<tarv_jct_server_s_t*>(calloc(2, sizeof(tarv_jct_server_s_t)));
    r.ext.servers[1].host = strdup("h");
    r.ext.ruvo_keyfile_pwd = strdup("pw");
    jct_destroy(&r);
    EXPECT_EQ(r.jct_point, nullptr);
    EXPECT_EQ(r.ext.servers, nullptr);
    EXPECT_EQ(r.ext.server_count, 0);
    jct_destroy(nullptr);
}

TEST(JctFrameworkRecord, FileContextReadsStatusOfParentPlusName) {
    char tmpl[] = "/tmp/jct_framework.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    std::ofstream(dir + "/run.sh") << "#!/bin/sh\n";
    // A file made by ofstream has no execute bit, so without this chmod the check of
    // child.executable would fail.
    chmod((dir + "/run.sh").c_str(), 0700);

    FileContext parent(dir.c_str());
    EXPECT_TRUE(parent.exists);
    EXPECT_TRUE(parent.isDirectory());
    FileContext child(parent, "run.sh");
    EXPECT_EQ(child.path.str(), dir + "/run.sh");
    EXPECT_TRUE(child.exists);
    EXPECT_FALSE(child.isDirectory());
    EXPECT_TRUE(child.executable);
    FileContext missing(parent, "none");
    EXPECT_FALSE(missing.exists);

    // The count leaves out the closing null: one argument gives argc 1 and a null argv[1]. Only
    // the array is freed here, not argv[0] by itself.
    char** argv = nullptr;
    int argc = 0;
    child.getArgList(&argv, &argc);
    ASSERT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], (dir + "/run.sh").c_str());
    EXPECT_EQ(argv[1], nullptr);
    free(argv);
    std::filesystem::remove_all(dir);
}

}  // namespace
