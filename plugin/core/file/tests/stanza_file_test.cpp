// Stanza files: reading with and without the cache, validation, locks
// between real processes, and edits that keep the rest of the file intact.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../zkn_stanza_internal.h"
#include "svc_capture.h"
#include "zkn/zkn_stanza_file.h"

namespace {

namespace fs = std::filesystem;

class StanzaFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zkn_stz_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        capture_ = &zkntest::SvcCapture::get();
    }
    void TearDown() override {
        zkn_stz_copy_back_write = saved_write_;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string write(const std::string& text, const char* name = "test.conf") {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    zknStanzaFile* open(const std::string& text, uint32_t flags) {
        path_ = write(text);
        uint32_t status = 1;
        zknStanzaFile* f = zknStzFileOpen(path_.c_str(), flags, &status);
        EXPECT_EQ(status, 0u);
        return f;
    }

    std::string dir_;
    std::string path_;
    zkntest::SvcCapture* capture_ = nullptr;
    size_t (*saved_write_)(const void*, size_t, FILE*) = zkn_stz_copy_back_write;
};

const char* kSample =
    "ignored before any header\n"
    "# comment\n"
    "[ abc ] # note after the bracket\n"
    "key one = value one   # note\n"
    "  empty =\n"
    "only-note = # nothing\n"
    "cut = a#b\n"
    "\n"
    "[]\n"
    "k = v\r\n";

TEST_F(StanzaFileTest, ReadsNamesKeysAndValuesAsTheSyntaxSays) {
    for (uint32_t flags : {ZKN_STZ_READ_ONLY, ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED}) {
        SCOPED_TRACE(flags);
        zknStanzaFile* f = open(kSample, flags);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(zknStzMoveStanza(f, " abc "), 1);
        struct Row {
            const char* key;
            const char* value;
        } rows[] = {{"key one", "value one"}, {"empty", nullptr}, {"only-note", nullptr}, {"cut", "a"}};
        for (const Row& row : rows) {
            ASSERT_NE(f->key, nullptr);
            EXPECT_STREQ(f->key, row.key);
            if (row.value == nullptr)
                EXPECT_EQ(f->value, nullptr) << row.key;
            else
                EXPECT_STREQ(f->value, row.value);
            EXPECT_EQ(zknStzMoveNextEntry(f), 1);
        }
        EXPECT_EQ(f->key, nullptr);
        EXPECT_EQ(zknStzMoveEntry(f, "", "k"), 1);
        EXPECT_STREQ(f->value, "v");  // the carriage return is white space
        EXPECT_EQ(zknStzMoveStanza(f, "abc"), 0);
        EXPECT_EQ(f->status, 0u);
        zknStzFileClose(f);
    }
}

TEST_F(StanzaFileTest, CacheListsTheLastStanzaFirstAndWrapsInsideAStanza) {
    const char* text = "[one]\na = 1\n[two]\nb = 2\nc = 3\n[one]\nd = 4\n";
    zknStanzaFile* cached = open(text, ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->stream, nullptr);
    std::vector<std::string> order;
    for (zknStzMoveFirstStanza(cached); cached->stanza != nullptr; zknStzMoveNextStanza(cached))
        order.push_back(cached->stanza);
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "one"}));
    // A repeated name finds the last occurrence of the file.
    ASSERT_EQ(zknStzMoveEntry(cached, "one", "d"), 1);
    ASSERT_EQ(zknStzMoveStanza(cached, "two"), 1);
    EXPECT_EQ(zknStzStanzaSize(cached), 2);
    zknStzMoveNextEntry(cached);
    zknStzMoveNextEntry(cached);
    EXPECT_EQ(cached->key, nullptr);
    zknStzMoveNextEntry(cached);
    EXPECT_STREQ(cached->key, "b");
    zknStzFileClose(cached);

    zknStanzaFile* plain = open(text, ZKN_STZ_READ_ONLY);
    ASSERT_EQ(zknStzMoveEntry(plain, "one", "a"), 1);  // the first occurrence
    ASSERT_EQ(zknStzMoveStanza(plain, "two"), 1);
    for (int i = 0; i < 4; ++i) zknStzMoveNextEntry(plain);
    EXPECT_EQ(plain->key, nullptr);
    EXPECT_STREQ(plain->stanza, "two");
    zknStzFileClose(plain);
}

TEST_F(StanzaFileTest, EmptyStanzaEndsAtTheNextHeader) {
    zknStanzaFile* f = open("[empty]\n# only a comment\n[full]\nk = v\n", ZKN_STZ_READ_ONLY);
    EXPECT_STREQ(f->stanza, "empty");
    EXPECT_EQ(f->key, nullptr);
    EXPECT_EQ(zknStzMoveNextEntry(f), 1);
    EXPECT_EQ(f->key, nullptr);
    EXPECT_EQ(zknStzMoveNextStanza(f), 1);
    EXPECT_STREQ(f->stanza, "full");
    EXPECT_STREQ(f->key, "k");
    EXPECT_EQ(zknStzMoveNextStanza(f), 1);
    EXPECT_EQ(f->stanza, nullptr);
    zknStzFileClose(f);
}

TEST_F(StanzaFileTest, RepeatedKeysAreIteratedAndCounted) {
    for (uint32_t flags : {ZKN_STZ_READ_ONLY, ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED}) {
        zknStanzaFile* f = open("[s]\nk = 1\nx = 0\nk = 2\nk = 3\n[t]\nk = 4\n", flags);
        ASSERT_EQ(zknStzMoveEntry(f, "s", "x"), 1);
        EXPECT_EQ(zknStzStanzaSize(f), 4);
        EXPECT_STREQ(f->key, "x");  // back on the entry it was on
        std::vector<std::string> values;
        for (int found = zknStzMoveEntryInStanza(f, "k"); found; found = zknStzIterateEntryInStanza(f, "k"))
            values.push_back(f->value);
        EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"})) << flags;
        zknStzFileClose(f);
    }
}

TEST_F(StanzaFileTest, SyntaxErrorsGiveTheirStatusAndMessage) {
    struct Case {
        const char* text;
        uint32_t status;
        unsigned long message;
    } cases[] = {
        {"[s]\nno separator here\n", ZKN_STZ_NO_SEPARATOR, 0x35f020c6},
        {"[s]\n= starts with equals\n", ZKN_STZ_NO_SEPARATOR, 0x35f020c6},
        {"[s]\nk = v\n[unclosed\n", ZKN_STZ_NO_BRACKET, 0x35f020c8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zknStanzaFile* f = open(c.text, ZKN_STZ_READ_ONLY);
        ASSERT_NE(f, nullptr);
        capture_ = &zkntest::SvcCapture::get();
        EXPECT_EQ(zknStzValidate(f), 0);
        EXPECT_EQ(f->status, c.status);
        EXPECT_EQ(f->stanza, nullptr);
        EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{c.message});
        zknStzFileClose(f);
    }
    // Text before the first header is passed over by moves, checked by
    // validation; the cache keeps what was read before an error.
    zknStanzaFile* f = open("stray\n[s]\nk = v\n", ZKN_STZ_READ_ONLY);
    EXPECT_STREQ(f->key, "k");
    EXPECT_EQ(zknStzValidate(f), 0);
    EXPECT_EQ(f->status, ZKN_STZ_NO_SEPARATOR);
    zknStzFileClose(f);
    f = open("[a]\nk = v\n[b]\nbroken\n", ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED);
    EXPECT_STREQ(f->stanza, "a");
    EXPECT_EQ(zknStzMoveStanza(f, "b"), 0);
    EXPECT_EQ(zknStzValidate(f), 1);
    zknStzFileClose(f);
}

TEST_F(StanzaFileTest, LinesLongerThanTheLimitReadAsSeveral) {
    std::string fits = "k = " + std::string(2043, 'v');  // 2047 characters and the line feed
    zknStanzaFile* f = open("[s]\n" + fits + "\nnext = 1\n", ZKN_STZ_READ_ONLY);
    ASSERT_NE(f->value, nullptr);
    EXPECT_EQ(std::strlen(f->value), 2043u);
    EXPECT_EQ(zknStzMoveNextEntry(f), 1);
    EXPECT_STREQ(f->key, "next");
    zknStzFileClose(f);
    // Two bytes more: the rest ("z") is a line of its own, and no entry.
    f = open("[s]\n" + fits + "vz\n", ZKN_STZ_READ_ONLY);
    EXPECT_EQ(std::strlen(f->value), 2044u);
    EXPECT_EQ(zknStzMoveNextEntry(f), 0);
    EXPECT_EQ(f->status, ZKN_STZ_NO_SEPARATOR);
    zknStzFileClose(f);
}

TEST_F(StanzaFileTest, RefusedOpensAndEdits) {
    std::string path = write("[s]\nk = v\n");
    for (uint32_t flags : {0u, 16u, 10u, 3u}) {
        uint32_t status = 0;
        EXPECT_EQ(zknStzFileOpen(path.c_str(), flags, &status), nullptr);
        EXPECT_EQ(status, ZKN_STZ_BAD_ARGUMENT) << flags;
    }
    uint32_t status = 0;
    EXPECT_EQ(zknStzFileOpen((dir_ + "/missing").c_str(), ZKN_STZ_READ_ONLY, &status), nullptr);
    EXPECT_EQ(status, ZKN_STZ_OPEN_FAILED);

    zknStanzaFile* ro = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY, &status);
    EXPECT_EQ(zknStzChangeValue(ro, "x"), 0);
    EXPECT_EQ(ro->status, ZKN_STZ_READ_ONLY_HANDLE);
    zknStzFileClose(ro);
    zknStanzaFile* cached = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED, &status);
    EXPECT_EQ(zknStzAddStanza(cached, "t"), 0);
    EXPECT_EQ(cached->status, ZKN_STZ_NOT_OPEN);
    zknStzFileClose(cached);
    EXPECT_EQ(zknStzMoveStanza(nullptr, "s"), 0);
    EXPECT_EQ(read(path), "[s]\nk = v\n");
}

TEST_F(StanzaFileTest, EditsKeepTheRestOfTheFileByteIdentical) {
    const std::string text =
        "# head\n[a]\nk1 = 1   # old note\nk2 = 2\n# closing comment\n\n[b]\nx = y\n";
    struct Case {
        const char* name;
        bool (*edit)(zknStanzaFile*);
        std::string expected;
    } cases[] = {
        {"change", [](zknStanzaFile* f) { return zknStzMoveEntry(f, "a", "k1") && zknStzChangeValue(f, "new"); },
         "# head\n[a]\nk1 = new\nk2 = 2\n# closing comment\n\n[b]\nx = y\n"},
        {"insert before", [](zknStanzaFile* f) { return zknStzMoveEntry(f, "a", "k2") && zknStzInsertEntry(f, "n", "v"); },
         "# head\n[a]\nk1 = 1   # old note\nn = v\nk2 = 2\n# closing comment\n\n[b]\nx = y\n"},
        {"add existing", [](zknStanzaFile* f) { return zknStzMoveStanza(f, "a") && zknStzAddEntry(f, "k2", nullptr); },
         "# head\n[a]\nk1 = 1   # old note\nk2 = \n# closing comment\n\n[b]\nx = y\n"},
        {"add new", [](zknStanzaFile* f) { return zknStzMoveStanza(f, "a") && zknStzAddEntry(f, "k3", "3"); },
         "# head\n[a]\nk1 = 1   # old note\nk2 = 2\n# closing comment\n\nk3 = 3\n[b]\nx = y\n"},
        {"add at end of file", [](zknStanzaFile* f) { return zknStzMoveStanza(f, "b") && zknStzAddEntry(f, "z", "1"); },
         "# head\n[a]\nk1 = 1   # old note\nk2 = 2\n# closing comment\n\n[b]\nx = y\nz = 1\n"},
        {"delete current", [](zknStanzaFile* f) { return zknStzMoveEntry(f, "a", "k1") && zknStzDeleteCurrentEntry(f); },
         "# head\n[a]\nk2 = 2\n# closing comment\n\n[b]\nx = y\n"},
        {"delete entry", [](zknStanzaFile* f) { return zknStzDeleteEntry(f, "b", "x") == 1; },
         "# head\n[a]\nk1 = 1   # old note\nk2 = 2\n# closing comment\n\n[b]\n"},
        {"add stanza", [](zknStanzaFile* f) { return zknStzAddStanza(f, "c") && zknStzAddEntry(f, "q", "r"); },
         text + "[c]\nq = r\n"},
        {"add existing stanza", [](zknStanzaFile* f) { return zknStzAddStanza(f, "a") && f->stanza != nullptr; },
         text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zknStanzaFile* f = open(text, ZKN_STZ_READ_WRITE);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(c.edit(f));
        EXPECT_EQ(f->status, 0u);
        zknStzFileClose(f);
        EXPECT_EQ(read(path_), c.expected);
    }
}

TEST_F(StanzaFileTest, EditCursorAndRefusals) {
    zknStanzaFile* f = open("[a]\nk1 = 1\nk2 = 2\n", ZKN_STZ_READ_WRITE);
    ASSERT_EQ(zknStzMoveEntry(f, "a", "k2"), 1);
    ASSERT_EQ(zknStzInsertEntry(f, "new", "v"), 1);
    EXPECT_STREQ(f->key, "new");
    EXPECT_STREQ(f->value, "v");
    EXPECT_EQ(zknStzMoveNextEntry(f), 1);
    EXPECT_STREQ(f->key, "k2");
    // Not there.
    EXPECT_EQ(zknStzDeleteEntry(f, "a", "none"), 0);
    EXPECT_EQ(f->status, ZKN_STZ_NOT_PRESENT);
    // A line too long for a reader to take back whole.
    ASSERT_EQ(zknStzMoveEntry(f, "a", "k1"), 1);
    EXPECT_EQ(zknStzChangeValue(f, std::string(2048, 'x').c_str()), 0);
    EXPECT_EQ(f->status, ZKN_STZ_UPDATE_FAILED);
    EXPECT_EQ(zknStzAddStanza(f, nullptr), 0);
    EXPECT_EQ(f->status, ZKN_STZ_NULL_ARGUMENT);
    zknStzFileClose(f);
    EXPECT_EQ(read(path_), "[a]\nk1 = 1\nnew = v\nk2 = 2\n");
    // A last line without its line feed is not joined by an appended one.
    f = open("[a]\nk = 1", ZKN_STZ_READ_WRITE);
    ASSERT_EQ(zknStzAddEntry(f, "j", "2"), 1);
    zknStzFileClose(f);
    EXPECT_EQ(read(path_), "[a]\nk = 1\nj = 2\n");
}

// Writes half of the copied-back tail, then fails.
size_t half_then_fail(const void* data, size_t length, FILE* stream) {
    return fwrite(data, 1, length / 2, stream);
}

TEST_F(StanzaFileTest, FailedCopyBackKeepsTheRestInTheScratchFile) {
    std::string tail;
    for (int i = 0; i < 300; ++i) tail += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    const std::string head = "[a]\n";
    zknStanzaFile* f = open(head + "k = old\n" + tail, ZKN_STZ_READ_WRITE);
    ASSERT_EQ(zknStzMoveEntry(f, "a", "k"), 1);
    zkn_stz_copy_back_write = half_then_fail;
    EXPECT_EQ(zknStzChangeValue(f, "a longer value"), 0);
    EXPECT_EQ(f->status, ZKN_STZ_UPDATE_FAILED);
    zknStzFileClose(f);

    const std::string logged = capture_->textOf(0x35f020c1);
    const size_t at = logged.find("/tmp/stzlink");
    ASSERT_NE(at, std::string::npos) << logged;
    std::string scratch = logged.substr(at);
    scratch = scratch.substr(0, scratch.find_first_of(" .\n", std::string("/tmp/stzlink").size()));
    ASSERT_TRUE(fs::exists(scratch)) << scratch;
    EXPECT_EQ(read(scratch), tail);
    // The file holds the head, the new line and part of the tail: the
    // scratch copy gives back all of it.
    const std::string damaged = read(path_);
    const std::string rewritten = head + "k = a longer value\n";
    ASSERT_EQ(damaged.compare(0, rewritten.size(), rewritten), 0);
    EXPECT_NE(damaged, rewritten + tail);
    std::ofstream(path_, std::ios::binary) << rewritten << read(scratch);
    fs::remove(scratch);
    f = open(read(path_), ZKN_STZ_READ_ONLY);
    EXPECT_EQ(zknStzValidate(f), 1);
    zknStzFileClose(f);
    EXPECT_EQ(read(path_), rewritten + tail);
}

// A second process holds the write lock until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            uint32_t status = 0;
            zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
            char byte = f != nullptr ? 'y' : 'n';
            if (::write(ready_[1], &byte, 1) != 1) _exit(2);
            if (::read(release_[0], &byte, 1) != 1) _exit(3);
            zknStzFileClose(f);
            _exit(0);
        }
        char byte = 0;
        held_ = ::read(ready_[0], &byte, 1) == 1 && byte == 'y';
    }
    bool held() const { return held_; }
    void release() {
        char byte = 'r';
        EXPECT_EQ(::write(release_[1], &byte, 1), 1);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            release();
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
    }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(StanzaFileTest, WriteLockOfAnotherProcessBlocksOrRefuses) {
    const std::string path = write("[s]\nk = v\n");
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
    uint32_t status = 0;
    EXPECT_EQ(zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY | ZKN_STZ_NO_WAIT, &status), nullptr);
    EXPECT_EQ(status, ZKN_STZ_WOULD_BLOCK);
    EXPECT_EQ(zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY | ZKN_STZ_CACHED | ZKN_STZ_NO_WAIT, &status),
              nullptr);
    EXPECT_EQ(status, ZKN_STZ_WOULD_BLOCK);

    std::atomic<bool> opened{false};
    uint32_t waited_status = 1;
    zknStanzaFile* waited = nullptr;
    std::thread waiter([&] {
        waited = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY, &waited_status);
        opened = true;
    });
    // The waiting open cannot get through while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opened.load());
    holder.release();
    waiter.join();
    ASSERT_NE(waited, nullptr);
    EXPECT_EQ(waited_status, 0u);
    EXPECT_STREQ(waited->value, "v");
    zknStzFileClose(waited);
}

}  // namespace
