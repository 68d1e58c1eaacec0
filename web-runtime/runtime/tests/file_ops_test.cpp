#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "containers_msg_capture.h"
#include "dvweb/ByteStream.h"
#include "dvweb/KVWFile.h"
#include "file_test_support.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using containers_test::MessageCapture;
using file_test::lexists;
using file_test::readAll;
using file_test::TempDir;

using Codes = std::vector<unsigned long>;

class FileOps : public ::testing::Test {
protected:
    void SetUp() override { capture = &MessageCapture::get(); }
    MessageCapture* capture = nullptr;
    TempDir dir;
};

TEST_F(FileOps, MakeParentCreatesTheMissingDirectories) {
    KVWFile f(dir.path("a/b/c/file.txt").c_str());
    EXPECT_EQ(f.makeParent(), 0u);
    struct stat st {};
    ASSERT_EQ(stat(dir.path("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(f.makeParent(), 0u);  // already there

    ZUTF8String_7_0_0 deep(dir.path("x//y/z").c_str());
    EXPECT_EQ(f.mkDirHier(&deep, 0700), 0);
    EXPECT_TRUE(lexists(dir.path("x/y/z")));

    // A file in the way is the failing mkdir's errno, not a status.
    dir.write("plain", "");
    ZUTF8String_7_0_0 blocked(dir.path("plain/sub").c_str());
    EXPECT_EQ(f.mkDirHier(&blocked, 0700), ENOTDIR);

    KVWFile under(dir.path("plain/sub/file").c_str());
    EXPECT_EQ(under.makeParent(), QNFYT0759W);
    EXPECT_EQ(capture->codes(), Codes{QNFYT0759W});

    capture->clear();
    EXPECT_EQ(f.doMakeDir(dir.path("single").c_str()), 0u);
    EXPECT_EQ(f.doMakeDir(dir.path("plain").c_str()), 0u);  // anything there counts
    EXPECT_EQ(f.doMakeDir(dir.path("none/deeper").c_str()), QNFYT0759W);
    EXPECT_EQ(capture->codes(), Codes{QNFYT0759W});
}

TEST_F(FileOps, DeleteRemovesFilesAndEmptyDirectories) {
    KVWFile missing(dir.path("missing").c_str());
    EXPECT_EQ(missing.deleteFile(), 0u);

    KVWFile f(dir.write("gone", "x").c_str());
    EXPECT_EQ(f.deleteFile(), 0u);
    EXPECT_FALSE(f.exists);
    EXPECT_FALSE(lexists(dir.path("gone")));

    dir.mkdir("full/inner");
    KVWFile full(dir.path("full").c_str());
    EXPECT_EQ(full.deleteFile(), QNFYT0763W);  // ENOTEMPTY: "anything else"
    EXPECT_EQ(capture->codes(), Codes{QNFYT0763W});
    EXPECT_NE(capture->textOf(QNFYT0763W).find("Errno = " + std::to_string(ENOTEMPTY)),
              std::string::npos);
}

TEST_F(FileOps, MoveReplacesAnExistingTarget) {
    KVWFile src(dir.write("src", "new").c_str());
    const std::string target = dir.write("dst", "old content");
    EXPECT_EQ(src.moveFile(target.c_str()), 0u);
    EXPECT_EQ(readAll(target), "new");
    EXPECT_FALSE(lexists(dir.path("src")));
    EXPECT_TRUE(capture->codes().empty());
}

TEST_F(FileOps, MoveOfAMissingPathOrADirectoryIsRefused) {
    const struct {
        const char* what;
        std::string path;
        int err;
    } cases[] = {
        {"missing", dir.path("missing"), ENOENT},
        {"directory", dir.mkdir("adir"), EISDIR},
        {"no local form", dir.path("bad\xff"), ENOENT},
    };
    for (const auto& c : cases) {
        capture->clear();
        KVWFile f(c.path.c_str());
        EXPECT_EQ(f.moveFile(dir.path("target").c_str()), QNFYT0764E) << c.what;
        EXPECT_EQ(capture->codes(), (Codes{QNFYT0760W, QNFYT0764E})) << c.what;
        EXPECT_NE(capture->textOf(QNFYT0764E).find(", " + std::to_string(c.err) + ")"),
                  std::string::npos)
            << capture->textOf(QNFYT0764E);
    }
    EXPECT_TRUE(lexists(dir.path("adir")));
    EXPECT_FALSE(lexists(dir.path("target")));
}

TEST_F(FileOps, CopyGivesIdenticalFilesAtBlockEdges) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
        const std::string name = "c" + std::to_string(size);
        KVWFile src(dir.write(name, content).c_str());
        const std::string target = dir.write(name + ".copy", "previous, longer content to be replaced");
        EXPECT_EQ(src.copyFile(target.c_str()), 0u) << size;
        EXPECT_EQ(readAll(target), content) << size;
    }
    EXPECT_TRUE(capture->codes().empty());
}

TEST_F(FileOps, CopyFailuresCarryTheirMessages) {
    KVWFile missing(dir.path("missing").c_str());
    EXPECT_EQ(missing.copyFile(dir.path("t").c_str()), QNFYT0768E);
    EXPECT_EQ(capture->codes(), (Codes{QNFYT0760W, QNFYT0768E}));

    capture->clear();
    KVWFile d(dir.mkdir("d").c_str());
    EXPECT_EQ(d.copyFile(dir.path("t").c_str()), QNFYT0768E);
    EXPECT_NE(capture->textOf(QNFYT0768E).find(", 21)"), std::string::npos);

    capture->clear();
    KVWFile src(dir.write("s", "data").c_str());
    EXPECT_EQ(src.copyFile(dir.path("no/such/dir/t").c_str()), QNFYT0752E);
    EXPECT_EQ(capture->codes(), Codes{QNFYT0752E});
}

TEST_F(FileOps, ListGivesTheNamesInReverseDirectoryOrder) {
    for (const char* n : {"x", "y", "z z", ".hidden"}) dir.write(n, "");
    dir.mkdir("sub");
    std::vector<std::string> readOrder;
    DIR* d = opendir(dir.root().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") readOrder.insert(readOrder.begin(), n);
    }
    closedir(d);

    KVWFile f(dir.root().c_str());
    DVWList<ZUTF8String_7_0_0> list(true);
    EXPECT_EQ(f.listChildren(&list), 0u);
    std::vector<std::string> listed;
    for (auto* n = list.first(); n != nullptr; n = n->next) listed.push_back(n->element->str());
    EXPECT_EQ(listed, readOrder);
    EXPECT_EQ(list.count(), 5);
}

TEST_F(FileOps, ListOfAMissingDirectoryFails) {
    KVWFile f(dir.path("missing").c_str());
    DVWList<ZUTF8String_7_0_0> list(true);
    EXPECT_EQ(f.listChildren(&list), QNFWA1071E);
    EXPECT_EQ(capture->codes(), Codes{QNFYT0767E});
    EXPECT_EQ(list.count(), 0);
}

TEST_F(FileOps, OpenFileGivesStreamsOnThePath) {
    KVWFile f(dir.path("streamed").c_str());
    EXPECT_FALSE(f.exists);
    OutByteStream* out = nullptr;
    ASSERT_EQ(f.openFile(&out), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(f.exists);  // refreshed after the open
    size_t taken = 0;
    EXPECT_EQ(out->doWrite("payload", 7, &taken), 0u);
    EXPECT_EQ(taken, 7u);
    delete out;
    EXPECT_EQ(readAll(dir.path("streamed")), "payload");

    InByteStream* in = nullptr;
    ASSERT_EQ(f.openFile(&in), 0u);
    char buf[16] = {};
    size_t got = 0;
    EXPECT_EQ(in->doRead(buf, sizeof buf, &got), 0u);
    EXPECT_EQ(std::string(buf, got), "payload");
    delete in;

    KVWFile missing(dir.path("missing").c_str());
    in = nullptr;
    EXPECT_NE(missing.openFile(&in), 0u);
    EXPECT_EQ(in, nullptr);
}

}  // namespace
