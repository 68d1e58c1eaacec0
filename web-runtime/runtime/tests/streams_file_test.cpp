// File streams on real files in a private temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dvweb/FileInStream.h"
#include "dvweb/FileOutStream.h"
#include "streams_test_support.h"
#include "webcore/dvw_utf8.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

class FileStreams : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/streams_file_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void writeFile(const std::string& p, const std::string& text) {
        std::ofstream(p) << text;
    }
    static std::string readFile(const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

TEST_F(FileStreams, ReadsAFileAndRewindsToItsStartWhateverTheCount) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    writeFile(path("in.txt"), text);
    FileInStream in;
    ASSERT_EQ(0u, in.openStream(path("in.txt").c_str()));
    EXPECT_NE(0, fcntl(in.descriptor(), F_GETFD) & FD_CLOEXEC);
    char buf[100];
    ASSERT_EQ(0u, in.InByteStream::doRead(buf, 100));
    EXPECT_TRUE(in.rewindInput(10));
    std::string all;
    EXPECT_EQ(0u, drain(in, &all, 64));
    EXPECT_EQ(text, all);
    char* data = nullptr;
    size_t got = 0;
    EXPECT_EQ(QNFWM0429E, in.doRead(&data, &got));
}

TEST_F(FileStreams, WritingTruncatesAnExistingFile) {
    writeFile(path("out.txt"), "a much longer old content");
    {
        FileOutStream out;
        ASSERT_EQ(0u, out.openStream(path("out.txt").c_str()));
        ASSERT_EQ(0u, out.OutByteStream::doWrite("new", 3));
        EXPECT_FALSE(out.rewindOutput());
        EXPECT_EQ(0u, out.closeOutput());
        EXPECT_EQ(FileOutStream::kNoDescriptor, out.descriptor());
        EXPECT_EQ(0u, out.closeOutput());  // once only
    }
    EXPECT_EQ("new", readFile(path("out.txt")));
}

TEST_F(FileStreams, NewFileGetsModeUnderTheUmask) {
    mode_t old = umask(027);
    FileOutStream out;
    ASSERT_EQ(0u, out.openStream(path("made.txt").c_str()));
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(path("made.txt").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(FileStreams, OpenFailuresGiveCouldNotOpen) {
    FileInStream in;
    EXPECT_EQ(QNFYT0752E, in.openStream(path("missing").c_str()));
    EXPECT_EQ(FileInStream::kNoDescriptor, in.descriptor());
    EXPECT_EQ(QNFYT0752E, in.openStream(nullptr));
    FileOutStream out;
    EXPECT_EQ(QNFYT0752E, out.openStream(path("no/such/dir/file").c_str()));
    EXPECT_EQ(QNFYT0752E, out.openStream(nullptr));
}

// A name that is no valid UTF-8, or that the local code page cannot
// express, is treated as missing even when a file with those bytes exists.
TEST_F(FileStreams, PathNotConvertibleIsMissing) {
    const std::string broken = path("bad\xff.txt");
    writeFile(broken, "exists");
    FileInStream in;
    EXPECT_EQ(QNFYT0752E, in.openStream(broken.c_str()));
    FileOutStream out;
    EXPECT_EQ(QNFYT0752E, out.openStream(broken.c_str()));
    EXPECT_EQ("exists", readFile(broken));
}

// In a process whose code page is ASCII an accented name cannot be
// expressed. The code page is fixed at first use, so a fresh process runs
// the check, before anything converted a text.
TEST_F(FileStreams, PathOutsideTheLocalCodePageIsMissing) {
    const std::string accented = path("caf\xc3\xa9.txt");
    writeFile(accented, "exists");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("LC_ALL", "C", 1);
            FileInStream asciiIn;
            FileOutStream asciiOut;
            const bool missing = asciiIn.openStream(accented.c_str()) == QNFYT0752E &&
                                 asciiOut.openStream(accented.c_str()) == QNFYT0752E;
            TearDown();  // the fresh process made a directory of its own
            std::exit(missing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ("exists", readFile(accented));
}

TEST_F(FileStreams, DescriptorStreamsCloseTheirDescriptorOnce) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    {
        FileDescOutStream out(fds[1]);
        ASSERT_EQ(0u, out.OutByteStream::doWrite("piped", 5));
    }
    FileDescInStream in(fds[0]);
    std::string all;
    EXPECT_EQ(0u, drain(in, &all));  // end of data: the writer's descriptor was closed
    EXPECT_EQ("piped", all);
    EXPECT_EQ(0u, in.closeInput());
    EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));
    EXPECT_EQ(0u, in.closeInput());
}

}  // namespace
