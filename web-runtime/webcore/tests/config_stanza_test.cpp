/*
 * Drives the stz* stanza-file reader through its C calls and checks the cursor it exposes. The
 * fixture writes a text into a temporary directory and opens it, and the tests then read the
 * fields stanza, key, value, comment and error that the last move left behind. A successful open
 * already stands on the first entry of the first stanza, so many tests read fields before any
 * move. The lock tests need a second process, because POSIX record locks never conflict inside one
 * process. The closing test covers the whole-file check, which takes a path and needs no open
 * reader.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "config_test_support.h"
#include "kv/kv_stanza.h"

namespace {

using config_test::TempDir;

class StanzaReader : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
    // directory to write into. TearDown still runs then, with reader_ null.
    void SetUp() override {
        config_test::init_messages();
        ASSERT_FALSE(dir_.path().empty());
    }
    void TearDown() override { stzFileClose(reader_); }

    // Replaces the fixture's one reader, so a test can call it repeatedly. The checks are EXPECTs
    // because ASSERT macros cannot be used in a function that returns a value.
    stanzaFile* open(const std::string& content, uint32_t flags = STZ_FLAG_READ) {
        const std::string path = dir_.write("test.conf", content);
        // Starts at 99 so that a 0 afterwards proves the open wrote the status.
        unsigned long status = 99;
        stzFileClose(reader_);
        reader_ = stzFileOpen(path.c_str(), flags, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_NE(reader_, nullptr);
        return reader_;
    }

    // Value of key in stanza, "<null>" for a NULL value, "<missing>" when not found.
    std::string value_of(const char* stanza, const char* key) {
        // The lookup moves the shared cursor, so a caller that walks entries loses its place. The
        // result is a std::string copy and stays valid after later moves.
        if (!stzMoveEntry(reader_, stanza, key)) return "<missing>";
        return reader_->value != nullptr ? reader_->value : "<null>";
    }

    TempDir dir_;
    stanzaFile* reader_ = nullptr;
};

// The two lines ahead of [plain] must be passed over. The entries cover the value rules: "#" with
// and without a blank before it, a missing value, blanks around key and value, and a second "="
// inside a value ("g = a=b" splits at the first one and gives "a=b").
const char kValues[] =
    "no separator before the first stanza\n"
    "= neither this\n"
    "[plain]\n"
    "a = value # note\n"
    "b = value#note\n"
    "c =\n"
    "d = # only a note\n"
    "  e   =   spaced value  \t\n"
    "two words = x\n"
    "substring = a # b  \n"
    "policy-attr-separator = #\n"
    "f=\n"
    "g = a=b\n";

struct ValueCase {
    const char* key;
    const char* plain;    // opened with flag 1
    const char* literal;  // opened with flags 9
};

TEST_F(StanzaReader, ValuesKeysAndNotes) {
    // The plain column cuts the value at "#" and trims it, so "d" has nothing left and becomes
    // NULL, while the literal column keeps the note as the value. "substring" and
    // "policy-attr-separator" keep their "#" in both modes, although "a" has the same shape and
    // loses its note. "two" must not match the key "two words", and "A" must not match "a".
    const ValueCase cases[] = {
        {"a", "value", "value # note"},
        {"b", "value", "value#note"},
        {"c", "<null>", "<null>"},
        {"d", "<null>", "# only a note"},
        {"e", "spaced value", "spaced value"},
        {"two words", "x", "x"},
        {"substring", "a # b", "a # b"},
        {"policy-attr-separator", "#", "#"},
        {"f", "<null>", "<null>"},
        {"g", "a=b", "a=b"},
        {"two", "<missing>", "<missing>"},
        {"A", "<missing>", "<missing>"},
    };
    open(kValues);
    EXPECT_EQ(reader_->error, nullptr);
    for (const auto& c : cases) EXPECT_EQ(value_of("plain", c.key), c.plain) << c.key;
    open(kValues, STZ_FLAG_READ | STZ_FLAG_LITERAL);
    for (const auto& c : cases) EXPECT_EQ(value_of("plain", c.key), c.literal) << c.key;
}

TEST_F(StanzaReader, CrLfFileReadsLikeLfFile) {
    std::string crlf;
    // Puts a carriage return in front of each newline, so both texts differ in line endings alone.
    for (const char* p = kValues; *p != '\0'; ++p) {
        if (*p == '\n') crlf += '\r';
        crlf += *p;
    }
    open(kValues);
    std::string lf_walk;
    // The walk ends on a null key, not on the return value: stepping past the last entry still
    // returns 1. The entries are copied into a string because the file is reopened before the
    // comparison.
    for (stzMoveFirstEntry(reader_); reader_->key != nullptr; stzMoveNextEntry(reader_)) {
        lf_walk += std::string(reader_->key) + "=" + (reader_->value ? reader_->value : "<null>") + ";";
    }
    open(crlf);
    EXPECT_STREQ(reader_->stanza, "plain");
    std::string crlf_walk;
    for (stzMoveFirstEntry(reader_); reader_->key != nullptr; stzMoveNextEntry(reader_)) {
        crlf_walk += std::string(reader_->key) + "=" + (reader_->value ? reader_->value : "<null>") + ";";
    }
    EXPECT_EQ(crlf_walk, lf_walk);
    EXPECT_EQ(reader_->error, nullptr);
}

TEST_F(StanzaReader, CommentsGatherBeforeAnEntryAndDropBeforeAHeader) {
    open("# before the header\n[s]\n# one\n\n   # two  \nk = v\nl = w\n");
    ASSERT_TRUE(stzMoveEntry(reader_, "s", "k"));
    ASSERT_NE(reader_->comment, nullptr);
    // Notes on separate lines are joined with a newline. Leading blanks go, trailing blanks stay,
    // and the empty line between the notes leaves no trace.
    EXPECT_STREQ(reader_->comment, "# one\n# two  ");
    ASSERT_TRUE(stzMoveNextEntry(reader_));
    EXPECT_STREQ(reader_->key, "l");
    // A comment belongs to the next entry alone; moving on to "l" clears it.
    EXPECT_EQ(reader_->comment, nullptr);

    // The note stands after the last entry of [s], so reading the header [t] discards it and "m"
    // starts without a comment.
    open("[s]\nk = v\n# about t\n[t]\nm = n\n");
    ASSERT_TRUE(stzMoveStanza(reader_, "t"));
    EXPECT_STREQ(reader_->key, "m");
    EXPECT_EQ(reader_->comment, nullptr);
}

TEST_F(StanzaReader, LongLineIsReadInChunksOfTheBuffer) {
    // 5,000 bytes: the first 4,095 make one entry, the rest another.
    const std::string head = "k=" + std::string(4093, 'a');
    // The head is 2 + 4,093 = 4,095 bytes and the tail 2 + 903 = 905. "t=" therefore falls exactly
    // on the chunk border, which is what makes the second chunk parse as an entry of its own. Both
    // lengths depend on the reader's buffer size.
    const std::string tail = "t=" + std::string(5000 - head.size() - 2, 'b');
    ASSERT_EQ(head.size() + tail.size(), 5000u);
    open("[s]\n" + head + tail + "\nafter = 1\n");
    ASSERT_STREQ(reader_->key, "k");
    EXPECT_EQ(std::string(reader_->value), std::string(4093, 'a'));
    ASSERT_TRUE(stzMoveNextEntry(reader_));
    EXPECT_STREQ(reader_->key, "t");
    EXPECT_EQ(std::strlen(reader_->value), tail.size() - 2);
    ASSERT_TRUE(stzMoveNextEntry(reader_));
    EXPECT_STREQ(reader_->key, "after");

    // A remainder without "=" is an entry line without a separator.
    open("[s]\nk=" + std::string(4500, 'a') + "\n");
    // The first chunk takes "k=" and 4,093 letters; the other 407 letters come back as a line of
    // their own, so the next move fails.
    EXPECT_STREQ(reader_->key, "k");
    EXPECT_EQ(stzMoveNextEntry(reader_), 0);
    EXPECT_STREQ(reader_->error, stzGetErrorDescription(STZ_ERR_NO_SEPARATOR));
}

TEST_F(StanzaReader, StanzaNamesAndNavigation) {
    open("[ spaced name ]trailing text\na = 1\n[]\nb = 2\n[dup]\nc = 3\n[dup]\nc = 4\n[empty]\n[last]\nd = 5\n");
    // Blanks inside the brackets are part of the name, and text after the closing bracket is
    // ignored.
    EXPECT_STREQ(reader_->stanza, " spaced name ");
    EXPECT_STREQ(reader_->key, "a");
    ASSERT_TRUE(stzMoveNextStanza(reader_));
    EXPECT_STREQ(reader_->stanza, "");
    EXPECT_EQ(value_of("dup", "c"), "3");  // the first stanza of a name
    // Entry moves never leave the stanza.
    EXPECT_EQ(stzMoveNextEntry(reader_), 1);
    EXPECT_EQ(reader_->key, nullptr);
    EXPECT_STREQ(reader_->stanza, "dup");
    EXPECT_EQ(reader_->error, nullptr);
    // "d" exists, but in [last]; this search does not go beyond the current stanza.
    EXPECT_EQ(stzMoveEntryInStanza(reader_, "d"), 0);
    // An empty stanza: stanza set, no entry.
    ASSERT_TRUE(stzMoveStanza(reader_, "empty"));
    EXPECT_EQ(reader_->key, nullptr);
    EXPECT_EQ(stzStanzaSize(reader_), 0);
    EXPECT_EQ(stzMoveStanza(reader_, "DUP"), 0);  // case-sensitive
    // A name that is not found leaves no current stanza and no error, which is how a caller tells
    // it from a failed read.
    EXPECT_EQ(reader_->stanza, nullptr);
    EXPECT_EQ(reader_->error, nullptr);
    // After the end, moving to the first stanza starts again.
    stzMoveFirstStanza(reader_);
    EXPECT_STREQ(reader_->stanza, " spaced name ");
}

TEST_F(StanzaReader, StanzaSizeCountsAndPutsTheCursorBack) {
    open("[s]\na = 1\nb = 2\nb = 3\nc =\n[t]\nx = 1\n");
    ASSERT_TRUE(stzMoveEntry(reader_, "s", "c"));
    // Counts entries, not distinct names: a, b, b and the valueless c make 4. The cursor must be
    // on "c" again afterwards.
    EXPECT_EQ(stzStanzaSize(reader_), 4);
    EXPECT_STREQ(reader_->key, "c");
    ASSERT_TRUE(stzMoveEntry(reader_, "t", "x"));
    EXPECT_EQ(stzStanzaSize(reader_), 1);
    // Past the last entry there is nothing to count.
    stzMoveNextEntry(reader_);
    // The stanza does have one entry, but with the cursor past it the count is 0, not 1.
    EXPECT_EQ(stzStanzaSize(reader_), 0);
}

TEST_F(StanzaReader, MalformedLines) {
    struct Case {
        const char* content;
        unsigned long code;
    } cases[] = {
        {"[s]\na = 1\nno separator\n", STZ_ERR_NO_SEPARATOR},
        {"[s]\na = 1\n  = starts with equals\n", STZ_ERR_NO_SEPARATOR},
    };
    for (const auto& c : cases) {
        open(c.content);
        // The open succeeds and "a" reads normally, because a bad line is met only when a move
        // reaches it.
        EXPECT_STREQ(reader_->key, "a");
        EXPECT_EQ(stzMoveNextEntry(reader_), 0) << c.content;
        EXPECT_STREQ(reader_->error, stzGetErrorDescription(c.code));
        // After an error the reader stands at the end of the file.
        EXPECT_EQ(reader_->stanza, nullptr);
        EXPECT_EQ(reader_->key, nullptr);
        // The next move counts as reaching the end, not as a failure, and clears the error. The
        // error text has to be read before moving again.
        EXPECT_EQ(stzMoveNextEntry(reader_), 1);
        EXPECT_EQ(reader_->key, nullptr);
        EXPECT_EQ(reader_->error, nullptr);
    }
}

TEST_F(StanzaReader, HeaderWithoutBracket) {
    // During a stanza move it is an error...
    open("[s]\na = 1\n[broken\nb = 2\n");
    EXPECT_EQ(stzMoveNextStanza(reader_), 0);
    EXPECT_STREQ(reader_->error, stzGetErrorDescription(STZ_ERR_NO_BRACKET));
    EXPECT_EQ(reader_->stanza, nullptr);
    // ...during an entry move it only ends the stanza.
    stzMoveFirstStanza(reader_);
    // The same broken header that failed the stanza move stops this walk quietly, so a caller that
    // only steps through entries gets no sign of it.
    ASSERT_TRUE(stzMoveNextEntry(reader_));
    EXPECT_EQ(reader_->key, nullptr);
    EXPECT_EQ(reader_->error, nullptr);
    EXPECT_STREQ(reader_->stanza, "s");
    // A first header without "]" is met by the open itself, left in `error`.
    open("[broken\n");
    // The helper has already checked for status 0 and a non-null reader here, so the open status
    // alone does not reveal a broken first header.
    EXPECT_STREQ(reader_->error, stzGetErrorDescription(STZ_ERR_NO_BRACKET));
}

TEST_F(StanzaReader, NullArguments) {
    open("[s]\na = 1\n");
    // With a live reader, a null name is reported through its error field. The calls with a null
    // reader have nowhere to store an error and just return 0.
    EXPECT_EQ(stzMoveStanza(reader_, nullptr), 0);
    EXPECT_STREQ(reader_->error, stzGetErrorDescription(STZ_ERR_NULL_ARGUMENT));
    EXPECT_EQ(stzMoveEntry(reader_, "s", nullptr), 0);
    EXPECT_EQ(stzMoveEntryInStanza(reader_, nullptr), 0);
    EXPECT_EQ(stzMoveNextStanza(nullptr), 0);
    EXPECT_EQ(stzStanzaSize(nullptr), 0);
    stzMoveFirstStanza(nullptr);
    stzFileClose(nullptr);
}

TEST(StanzaErrors, DescriptionsComeFromTheCatalog) {
    config_test::init_messages();
    // Codes are written as numbers, so renumbering a constant without its text would show up here.
    // 0 and 4000000000 get the same text as 7: an unexpected code still yields a readable string.
    const struct {
        unsigned long code;
        const char* text;
    } cases[] = {
        {10, "Could not open stanza file"},
        {1, "Stanza file is not open"},
        {2, "NULL argument"},
        {5, "No separator between entry name and value"},
        {6, "No terminating bracket on stanza name"},
        {8, "Cannot acquire a lock on stanza file"},
        {11, "Invalid argument"},
        {12, "Requested operation would block"},
        {13, "Permissions on stanza file prevent opening"},
        {14, "No memory"},
        {7, "Unknown internal exception"},
        {0, "Unknown internal exception"},
        {4000000000ul, "Unknown internal exception"},
    };
    for (const auto& c : cases) EXPECT_STREQ(stzGetErrorDescription(c.code), c.text) << c.code;
}

// A program that sets up no messages (a command-line tool) still reads the
// texts: the runtime hands the reader its compiled-in messages as the
// library loads. Checked in a fresh process, which has set up nothing.
TEST(StanzaErrors, AProgramWithoutMessagesReadsTheCompiledInTexts) {
    // The threadsafe style runs the test binary again for the child. A plain fork would inherit
    // messages that earlier tests had set up, and the check would prove nothing. The result comes
    // back as the exit code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool same =
                std::strcmp(stzGetErrorDescription(STZ_ERR_NO_BRACKET), "No terminating bracket on stanza name") == 0 &&
                std::strcmp(stzGetErrorDescription(0), "Unknown internal exception") == 0;
            std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StanzaReader, OpenRefusesBadFlagsAndMissingFiles) {
    const std::string path = dir_.write("ok.conf", "[s]\na = 1\n");
    // Bit 1 is required, and bits 4 and 8 may be added, giving 1, 5, 9 and 13. Any other bit is
    // refused even beside valid ones: 3 and 7 contain bit 2, and 0x80000001 shows that the top bit
    // is looked at too.
    const struct {
        uint32_t flags;
        unsigned long status;
    } cases[] = {
        {0, STZ_ERR_INVALID_ARGUMENT}, {2, STZ_ERR_INVALID_ARGUMENT}, {7, STZ_ERR_INVALID_ARGUMENT},
        {3, STZ_ERR_INVALID_ARGUMENT}, {0x11, STZ_ERR_INVALID_ARGUMENT}, {0x80000001u, STZ_ERR_INVALID_ARGUMENT},
        {1, 0}, {5, 0}, {9, 0}, {13, 0},
    };
    for (const auto& c : cases) {
        unsigned long status = 99;
        stanzaFile* r = stzFileOpen(path.c_str(), c.flags, &status);
        EXPECT_EQ(status, c.status) << c.flags;
        // The reader is null exactly when the status is nonzero.
        EXPECT_EQ(r == nullptr, c.status != 0) << c.flags;
        stzFileClose(r);
    }
    unsigned long status = 0;
    EXPECT_EQ(stzFileOpen((dir_.path() + "/missing.conf").c_str(), 1, &status), nullptr);
    EXPECT_EQ(status, static_cast<unsigned long>(STZ_ERR_OPEN));
    // An unreadable file; root reads any file, so it tries as "nobody".
    const std::string locked = dir_.write("secret.conf", "[s]\n");
    chmod(locked.c_str(), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group has to change first, since after setuid the process no longer has the right to
        // change it. Exit codes 99 and 98 separate a failed change of identity and an unexpected
        // successful open from a real status.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        unsigned long st = 0;
        stanzaFile* r = stzFileOpen(locked.c_str(), 1, &st);
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // it shares by copy with the parent.
        _exit(r == nullptr ? static_cast<int>(st) : 98);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), STZ_ERR_PERMISSION);
}

// A second process that holds a write lock on a file until told to let go.
class LockHolder {
public:
    // Returns in the parent only after the child has reported 'L' or 'E', so the lock is in place
    // before the test goes on. If a pipe cannot be made, pid_ stays -1 and locked() is false.
    explicit LockHolder(const std::string& path) {
        if (pipe(to_child_) != 0 || pipe(from_child_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            // Zeroed start and length, counted from SEEK_SET, make the lock cover the whole file.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // F_SETLK does not wait: if the open or the lock fails, the child reports 'E' at once.
            char c = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'L' : 'E';
            (void)!write(from_child_[1], &c, 1);
            (void)!read(to_child_[0], &c, 1);  // wait for the word
            lock.l_type = F_UNLCK;
            fcntl(fd, F_SETLK, &lock);
            c = 'U';
            (void)!write(from_child_[1], &c, 1);
            _exit(0);
        }
        char c = 0;
        locked_ = read(from_child_[0], &c, 1) == 1 && c == 'L';
    }
    ~LockHolder() {
        // Has to come before waitpid. The child sleeps in read until a byte arrives, and as it
        // also holds a copy of the pipe's write end, closing the parent's end would not wake it.
        release();
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        for (int fd : {to_child_[0], to_child_[1], from_child_[0], from_child_[1]}) close(fd);
    }
    bool locked() const { return locked_; }
    void release() {
        // Makes a second call do nothing, as happens when a test releases early and the destructor
        // releases again.
        if (released_ || pid_ <= 0) return;
        released_ = true;
        char c = 'R';
        (void)!write(to_child_[1], &c, 1);
    }

private:
    int to_child_[2] = {-1, -1};
    int from_child_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
    bool released_ = false;
};

TEST_F(StanzaReader, NoWaitOpenFailsWhileAnotherProcessHoldsTheLock) {
    const std::string path = dir_.write("locked.conf", "[s]\na = 1\n");
    LockHolder holder(path);
    // Without a held lock the open below would simply succeed, so the test stops here.
    ASSERT_TRUE(holder.locked());
    unsigned long status = 0;
    EXPECT_EQ(stzFileOpen(path.c_str(), STZ_FLAG_READ | STZ_FLAG_NOWAIT, &status), nullptr);
    EXPECT_EQ(status, static_cast<unsigned long>(STZ_ERR_WOULD_BLOCK));
    EXPECT_STREQ(stzGetErrorDescription(status), "Requested operation would block");
}

// True once the kernel lists a process waiting for a lock on the inode.
bool someone_waits_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // /proc/locks shows a file as major:minor:inode followed by a blank. The colon and blank pin
    // the whole number: ":12 " matches neither inode 123 nor 412, nor a minor number, which a
    // colon follows.
    const std::string id = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line)) {
        // The kernel marks a blocked request with "->"; the holder's own line has no arrow.
        if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
    }
    return false;
}

TEST_F(StanzaReader, WaitingOpenWaitsUntilTheLockIsGone) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to watch the wait";
    const std::string path = dir_.write("locked.conf", "[s]\na = 1\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // Atomic because the main thread polls it while the opener runs. opened and status are plain
    // variables, read only after join.
    std::atomic<bool> returned{false};
    stanzaFile* opened = nullptr;
    unsigned long status = 99;
    std::thread opener([&] {
        opened = stzFileOpen(path.c_str(), STZ_FLAG_READ, &status);
        returned = true;
    });
    // Wait (without a deadline in the assertion) until the open is seen
    // blocked on the lock; it must not have returned by then.
    bool waiting = false;
    // Polls about once a millisecond, at most 20,000 times, so roughly 20 seconds. It stops early
    // if the open returns, which the checks below then report.
    for (int i = 0; i < 20000 && !waiting && !returned; ++i) {
        waiting = someone_waits_on(st.st_ino);
        if (!waiting) usleep(1000);
    }
    // These are EXPECTs on purpose of control flow: a fatal return here would destroy a thread
    // that has not been joined, and that terminates the program.
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(returned);
    // Must precede join, because the opener cannot finish while the lock is held.
    holder.release();
    opener.join();
    EXPECT_EQ(status, 0u);
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(opened->key, "a");
    stzFileClose(opened);
}

TEST_F(StanzaReader, ReadersShareTheFile) {
    const std::string path = dir_.write("shared.conf", "[s]\na = 1\n");
    unsigned long status = 0;
    stanzaFile* first = stzFileOpen(path.c_str(), STZ_FLAG_READ | STZ_FLAG_NOWAIT, &status);
    ASSERT_NE(first, nullptr);
    // Another process can read while this one reads.
    const pid_t pid = fork();
    if (pid == 0) {
        unsigned long st = 0;
        stanzaFile* r = stzFileOpen(path.c_str(), STZ_FLAG_READ | STZ_FLAG_NOWAIT, &st);
        _exit(r != nullptr && st == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    stzFileClose(first);
}

// The whole-file check finds the first malformed line, with its number and
// text, wherever it is; a well-formed file passes.
TEST_F(StanzaReader, CheckFileNamesTheFirstMalformedLine) {
    // Lines count from 1 and include blank lines and notes; 0 means no bad line. Unlike an open,
    // the check also rejects text before the first header. The reported text keeps leading blanks,
    // drops the carriage return and shows the control byte as "?". That literal is split in two
    // because "c" is a hex digit and would otherwise extend the \x01 escape.
    const struct {
        const char* content;
        unsigned long code;
        unsigned long line;
        const char* text;
    } cases[] = {
        {"# note\n\n[a]\nk = v\n  # indented note\n[b]\nx =\n", 0, 0, ""},
        {"[a]\nk = v\nthis is garbage\n[b]\nno = separator either\n", STZ_ERR_NO_SEPARATOR, 3, "this is garbage"},
        {"[a]\nk = v\n[server\nport = 1\n", STZ_ERR_NO_BRACKET, 3, "[server"},
        {"garbage before\n[a]\nk = v\n", STZ_ERR_NO_SEPARATOR, 1, "garbage before"},
        {"[a]\r\n  = value\r\n", STZ_ERR_NO_SEPARATOR, 2, "  = value"},
        {"[a]\nk = v\n[last", STZ_ERR_NO_BRACKET, 3, "[last"},
        {"[a]\nctl\x01" "char\n", STZ_ERR_NO_SEPARATOR, 2, "ctl?char"},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.write("check.conf", c.content);
        // Starts at 99 so the well-formed case proves that the check writes 0 itself.
        unsigned long line = 99;
        char text[64];
        EXPECT_EQ(stzCheckFile(path.c_str(), &line, text, sizeof text), c.code) << c.content;
        EXPECT_EQ(line, c.line) << c.content;
        EXPECT_STREQ(text, c.text) << c.content;
    }
    // A long line is cut to the room given.
    const std::string path = dir_.write("long.conf", "[a]\n" + std::string(100, 'x') + "\n");
    unsigned long line = 0;
    // Room for 7 characters and the terminator, so 100 letters come back as 7 while the result
    // code stays the same.
    char text[8];
    EXPECT_EQ(stzCheckFile(path.c_str(), &line, text, sizeof text), static_cast<unsigned long>(STZ_ERR_NO_SEPARATOR));
    EXPECT_STREQ(text, "xxxxxxx");
    EXPECT_EQ(stzCheckFile((dir_.path() + "/none.conf").c_str(), &line, text, sizeof text),
              static_cast<unsigned long>(STZ_ERR_OPEN));
}

}  // namespace
