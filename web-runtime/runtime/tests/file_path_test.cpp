#include <gtest/gtest.h>

#include <sys/stat.h>

#include "containers_msg_capture.h"
#include "dvweb/KVWFile.h"
#include "file_test_support.h"

namespace {

using file_test::TempDir;

TEST(FilePath, SplitIntoParentNameAndExtension) {
    containers_test::MessageCapture::get();
    const struct {
        const char* path;
        const char* normalised;
        const char* parent;
        const char* name;
        const char* extension;
    } cases[] = {
        {"a/b//c/", "a/b/c", "a/b", "c", ""},
        {"a//b/", "a/b", "a", "b", ""},
        {"/", "/", "", "/", ""},
        {"/.", "/.", "", "/", ""},
        {"/..", "/..", "", "/", ""},
        {"..", "..", ".", "..", ""},      // no "/": the plain rule
        {"../", "..", "", "..", ""},
        {"/x.tar.gz", "/x.tar.gz", "/", "x.tar.gz", "gz"},
        {".profile", ".profile", ".", ".profile", ""},
        {"./a", "./a", ".", "a", ""},
        {"./d/e.txt", "./d/e.txt", "d", "e.txt", "txt"},
        {"name.", "name.", ".", "name.", ""},
        {"plain", "plain", ".", "plain", ""},
        {"///usr///lib//", "/usr/lib", "/usr", "lib", ""},
        {"/etc", "/etc", "/", "etc", ""},
    };
    for (const auto& c : cases) {
        KVWFile f(c.path);
        EXPECT_EQ(f.path.str(), c.normalised) << c.path;
        EXPECT_EQ(f.parent.str(), c.parent) << c.path;
        EXPECT_EQ(f.name.str(), c.name) << c.path;
        EXPECT_EQ(f.extension.str(), c.extension) << c.path;
    }
}

TEST(FilePath, AttributesOfFilesDirectoriesLinksAndMissingPaths) {
    containers_test::MessageCapture::get();
    TempDir dir;
    const std::string file = dir.write("f.txt", "12345");
    const std::string tool = dir.write("tool", "#!/bin/sh\n");
    chmod(tool.c_str(), 0755);
    const std::string sub = dir.mkdir("sub");
    ASSERT_EQ(symlink(file.c_str(), dir.path("link").c_str()), 0);
    ASSERT_EQ(symlink(sub.c_str(), dir.path("dirlink").c_str()), 0);

    KVWFile f(file.c_str());
    EXPECT_TRUE(f.exists);
    EXPECT_FALSE(f.statError);
    EXPECT_TRUE(f.nonDirMark);
    EXPECT_FALSE(f.executable);
    EXPECT_EQ(f.attributes.st_size, 5);
    EXPECT_EQ(f.localPath, file);

    KVWFile t(tool.c_str());
    EXPECT_TRUE(t.executable);

    KVWFile d(sub.c_str());
    EXPECT_TRUE(d.exists);
    EXPECT_TRUE(d.isDirectory());
    EXPECT_FALSE(d.nonDirMark);

    // A link is followed for the attributes, and marked.
    KVWFile l(dir.path("dirlink").c_str());
    EXPECT_TRUE(l.exists);
    EXPECT_TRUE(l.isDirectory());
    EXPECT_TRUE(l.nonDirMark);

    KVWFile missing(dir.path("nothing").c_str());
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.statError);

    // ENOTDIR is an error of its own, not a missing file.
    KVWFile underFile((file + "/x").c_str());
    EXPECT_FALSE(underFile.exists);
    EXPECT_TRUE(underFile.statError);

    // A later refresh after removal clears exists and the executable flag.
    unlink(tool.c_str());
    t.statSelf();
    EXPECT_FALSE(t.exists);
    EXPECT_FALSE(t.executable);
}

TEST(FilePath, PathWithoutLocalFormIsMissing) {
    containers_test::MessageCapture::get();
    TempDir dir;
    // Not UTF-8 at all: no local code page has a form of it.
    KVWFile f(dir.path("bad\xff" "name").c_str());
    EXPECT_TRUE(f.conversionFailed);
    EXPECT_FALSE(f.exists);
    EXPECT_FALSE(f.statError);
    EXPECT_TRUE(f.localPath.empty());
    EXPECT_EQ(f.name.str(), "bad\xff" "name");  // the split still works on the text

    KVWFile none(static_cast<const char*>(nullptr));
    EXPECT_FALSE(none.exists);
    EXPECT_EQ(none.deleteFile(), 0u);
}

}  // namespace
