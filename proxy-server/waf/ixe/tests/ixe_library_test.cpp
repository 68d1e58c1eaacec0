// The engine library: the private copy it is loaded from (made afresh,
// never through a link, refused in a directory others may write to), the
// binding of its entry points, and the engines that are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ias_msgs.h"
#include "ixe_test_support.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeLibrary.h"
#include "waf/ixe/KXIxeMgr.h"
#include "wyt_msgs.h"

namespace {

using ixe_test::Scratch;

// The copy tests work in a fresh directory that TearDown removes with its contents, so no test
// meets a source, copy or link left by another. It is open to its owner only, because copyLibrary
// refuses a destination directory that group or others may write to. The load tests further down
// use a Scratch instead, with its own distribution and run directories.
class IxeLibraryCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/kxwaf_copy_XXXXXX";
        dir_ = mkdtemp(pattern);
        chmod(dir_.c_str(), 0700);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(IxeLibraryCopy, CopiesWholeFilesOfEverySizeAsPrivateFiles) {
    // The sizes cover an empty file, a lone byte, and lengths just below, at and beyond multiples
    // of 512: 1500 is 2 * 512 + 476. A lost short last read would show here.
    for (size_t size : {0ul, 1ul, 511ul, 512ul, 1024ul, 1500ul}) {
        std::string content(size, '\0');
        // The values run through all 256 bytes before repeating, and include zero at i = 0 and i =
        // 256, so a copy that treats the content as text would be caught.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
        ixe_test::write_file(path("source"), content);
        ASSERT_EQ(KXIxeLibrary::copyLibrary(path("source").c_str(), path("copy").c_str()), 0u) << size;
        EXPECT_EQ(ixe_test::read_file(path("copy")), content) << size;
        struct stat st {};
        // lstat looks at the entry itself, so a link in the copy's place would not pass with its
        // target's mode.
        ASSERT_EQ(lstat(path("copy").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(IxeLibraryCopy, NeverWritesThroughWhatWasLeftAtTheDestination) {
    ixe_test::write_file(path("source"), "engine code");
    // A stale copy anyone could write.
    ixe_test::write_file(path("copy"), "older and longer engine code");
    // Set with chmod because the umask could have cleared write bits at creation. The old text has
    // 28 characters and the new one 11, so writing over it without truncation would leave 17 stale
    // ones.
    chmod(path("copy").c_str(), 0666);
    ASSERT_EQ(KXIxeLibrary::copyLibrary(path("source").c_str(), path("copy").c_str()), 0u);
    EXPECT_EQ(ixe_test::read_file(path("copy")), "engine code");
    struct stat st {};
    ASSERT_EQ(stat(path("copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link put in the copy's place is removed, its target untouched.
    ixe_test::write_file(path("victim"), "keep me");
    std::filesystem::remove(path("copy"));
    // Had the copy been written through this link, "victim" would now hold the engine's text.
    ASSERT_EQ(symlink(path("victim").c_str(), path("copy").c_str()), 0);
    ASSERT_EQ(KXIxeLibrary::copyLibrary(path("source").c_str(), path("copy").c_str()), 0u);
    EXPECT_EQ(ixe_test::read_file(path("victim")), "keep me");
    // stat would follow a surviving link and report a regular file, so only lstat can tell that
    // the link is gone.
    ASSERT_EQ(lstat(path("copy").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(IxeLibraryCopy, RefusesADirectoryOthersMayWriteAndAMissingSource) {
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    ixe_test::write_file(path("source"), "engine code");
    const std::string shared = path("shared");
    std::filesystem::create_directory(shared);
    // 0770 opens the directory to the group alone and 0702 to others alone, so both write bits are
    // tested separately.
    for (mode_t mode : {0777, 0770, 0702}) {
        chmod(shared.c_str(), mode);
        capture.clear();
        // A refused directory and a missing source give the same status; only the logged message,
        // QNFAD1212E or QNFYT0752E, tells them apart.
        EXPECT_EQ(KXIxeLibrary::copyLibrary(path("source").c_str(), (shared + "/copy").c_str()), QNFYT1350E) << mode;
        EXPECT_NE(capture.textOf(QNFAD1212E).find(shared), std::string::npos) << mode;
        EXPECT_FALSE(std::filesystem::exists(shared + "/copy"));
    }
    capture.clear();
    EXPECT_EQ(KXIxeLibrary::copyLibrary(path("nothing").c_str(), path("copy").c_str()), QNFYT1350E);
    EXPECT_NE(capture.textOf(QNFYT0752E).find(path("nothing")), std::string::npos);
}

TEST(IxeLibrary, LoadsFromTheCopyAndRemovesItAtUnload) {
    Scratch scratch;
    KXIxeLibrary library;
    ASSERT_EQ(library.load(scratch.dist().c_str(), (scratch.dir() + "/run").c_str()), 0u);
    EXPECT_TRUE(library.loaded());
    EXPECT_EQ(library.copyPath(), scratch.copyPath());
    EXPECT_TRUE(std::filesystem::exists(scratch.copyPath()));
    // Fatal on failure, because the next line calls through this pointer.
    ASSERT_NE(library.ixeGetVersion, nullptr);
    EXPECT_STREQ(library.ixeGetVersion(), "obrel-test 1.10.112.241");
    EXPECT_NE(library.ixeCoalescerFlush, nullptr);
    // What was loaded is the copy, not the distributed file.
    EXPECT_NE(ixe_test::probe_of(scratch.copyPath()), nullptr);
    EXPECT_EQ(library.unload(), 0u);
    EXPECT_FALSE(std::filesystem::exists(scratch.copyPath()));
    EXPECT_TRUE(std::filesystem::exists(scratch.dist() + "/obrel-ixe1.so"));
    EXPECT_EQ(library.ixeGetVersion, nullptr);
}

TEST(IxeLibrary, AnEngineLackingAnEntryPointIsRefusedNamingIt) {
    struct Case {
        const char* variant;
        const char* missing;
    };
    // Both engines fail with the same status, so the entry point's name in the message is what
    // separates the cases. The message gives the distributed file's path, not that of the copy.
    for (const Case& c : {Case{"nosymbol", "ixeSymbol"}, Case{"no199", "ixeHttpCreateConnection2"}}) {
        Scratch scratch(c.variant);
        kvtest::MessageCapture& capture = ixe_test::fresh_capture();
        KXIxeLibrary library;
        EXPECT_EQ(library.load(scratch.dist().c_str(), (scratch.dir() + "/run").c_str()), QNFIA0103E) << c.variant;
        const std::string text = capture.textOf(QNFIA0123E);
        EXPECT_NE(text.find(c.missing), std::string::npos) << text;
        EXPECT_NE(text.find(scratch.dist() + "/obrel-ixe1.so"), std::string::npos) << text;
        EXPECT_FALSE(library.loaded());
        // Called although load failed: after it, no copy may remain in the run directory.
        library.unload();
        EXPECT_FALSE(std::filesystem::exists(scratch.copyPath()));
    }
}

TEST(IxeLibrary, AnEngineOfAnotherVersionStopsTheStart) {
    Scratch scratch("oldversion");
    kvtest::MessageCapture& capture = ixe_test::fresh_capture();
    capture.route({"NOTICE"});
    KXIxeMgr* mgr = KXIxeMgr::theIxeMgr();
    EXPECT_EQ(mgr->initialize(scratch.write().c_str()), QNFAD1206E);
    EXPECT_TRUE(ixe_test::logged(capture, QNFAD1206E));
    EXPECT_NE(capture.textOf(QNFAD1205I).find("obrel-test"), std::string::npos);
    EXPECT_FALSE(mgr->isEnabled());
    // The manager is one object for the whole process and this test has no fixture, so it must
    // shut it down itself, even after a failed start.
    mgr->shutdown();
    EXPECT_FALSE(std::filesystem::exists(scratch.copyPath()));
}

}  // namespace
