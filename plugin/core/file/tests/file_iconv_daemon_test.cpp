// The daemon's file code-set conversion.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/msg_capture.h"
#include "pic_msgs.h"
#include "zkn/zkn_file_iconv.h"

namespace {

// Binary mode keeps the bytes as they are, which matters for UTF-16 output. A file that cannot be
// opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream is closed before the function returns, so the converter
// sees the whole text.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The whole text converted in one call, as the reference.
std::string one_piece(const std::string& from_text, const char* from, const char* to) {
    // iconv_open takes the target code set first and the source second, the reverse of this
    // function's parameters.
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // One input byte can become at most four here, as an ASCII letter does in UCS-4. The 16 extra
    // bytes leave room for a byte order mark, even with empty input.
    std::string out(from_text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(from_text.data());
    size_t in_left = from_text.size();
    char* next = out.data();
    size_t out_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &next, &out_left), static_cast<size_t>(-1));
    // A call without input writes out whatever the converter still holds, such as a return to the
    // initial shift state, so it must come before the close.
    iconv(cd, nullptr, nullptr, &next, &out_left);
    iconv_close(cd);
    // iconv lowers out_left by what it wrote, so the difference is the length of the result. For
    // "a" to UTF-16LE the buffer has 20 bytes, 18 stay free and 2 are kept.
    out.resize(out.size() - out_left);
    return out;
}

class FileIconv : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zkn-iconv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        source_ = dir_ + "/in.txt";
        target_ = dir_ + "/out.txt";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_, source_, target_;
};

TEST_F(FileIconv, ChunkBoundaryInsideACharacterGivesTheOnePieceResult) {
    // Each text puts a character across byte 256. With 255 letters before a 2-byte character, its
    // first byte is the last of the first 256 and its second byte starts the next block. With 254
    // and a 3-byte character or 253 and a 4-byte one, a single byte is left over, while 255 and a
    // 4-byte character leave three.
    struct Case {
        const char* what;
        std::string text;
        const char* to;
    };
    const std::string e_acute = "\xC3\xA9";       // 2 bytes
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes
    std::string mixed;
    // Each round of three characters takes 3 + 2 + 1 = 6 bytes, 600 in all. Offset 256 is 4 into a
    // round, inside the 2-byte character, and offset 512 is 2 into a round, inside the 3-byte one,
    // so both boundaries split a character.
    for (int i = 0; i < 300; ++i) mixed += i % 3 == 0 ? euro : i % 3 == 1 ? e_acute : std::string("x");
    const Case cases[] = {
        {"2-byte across 256", std::string(255, 'a') + e_acute + "tail", "ISO-8859-1"},
        {"3-byte across 256", std::string(254, 'a') + euro + "tail", "UTF-16LE"},
        {"4-byte across 256", std::string(253, 'a') + clef + std::string(300, 'b'), "UTF-16BE"},
        {"4-byte after 256", std::string(255, 'a') + clef, "UCS-4"},
        {"mixed over many chunks", mixed, "UTF-16LE"},
        {"empty", "", "ISO-8859-15"},
    };
    for (const Case& c : cases) {
        write_file(source_, c.text);
        ASSERT_EQ(zkn_file_iconv_convert(source_.c_str(), "UTF-8", target_.c_str(), c.to), 0u) << c.what;
        // The target is the same file in every round, so the empty case also shows that the
        // previous output is cut off.
        EXPECT_EQ(read_file(target_), one_piece(c.text, "UTF-8", c.to)) << c.what;
    }
}

TEST_F(FileIconv, TargetTakesTheSourcesPermissionBits) {
    write_file(source_, "text");
    // The old content is longer than the new, so a target that is overwritten without being
    // truncated would fail the final comparison.
    write_file(target_, "an older, longer content");
    // The target starts with wider permissions than any of the modes tried, so a match below means
    // that the bits were set and not merely kept.
    ASSERT_EQ(chmod(target_.c_str(), 0666), 0);
    for (mode_t mode : {0600, 0640, 0444}) {
        ASSERT_EQ(chmod(source_.c_str(), mode), 0);
        ASSERT_EQ(zkn_file_iconv_convert(source_.c_str(), "UTF-8", target_.c_str(), "ISO-8859-1"), 0u);
        struct stat st;
        ASSERT_EQ(stat(target_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        ASSERT_EQ(chmod(target_.c_str(), 0600), 0);  // writable again for the next case
    }
    EXPECT_EQ(read_file(target_), "text");
}

TEST_F(FileIconv, FailuresAreReportedAndLogged) {
    auto& capture = kvtest::MessageCapture::get();
    struct Case {
        const char* what;
        std::string source_bytes;  // empty: no source file
        // An empty target stands for the fixture's own out.txt.
        std::string target;
        const char* to;
        unsigned long status;
        // The caller and the log get different codes for one failure: DVZIC0004E is returned and
        // DVZIC0005E logged when a file cannot be opened, and DVZIC0054E and DVZIC0055E when the
        // conversion fails.
        unsigned long logged;
        const char* logged_text;
    };
    const std::string missing_dir = "/no/such/dir/out";
    // In the invalid input row the literal is split after \xFF because a hex escape takes every
    // hex digit that follows, and c and d are such digits.
    const Case cases[] = {
        {"missing source", "", "", "ISO-8859-1", DVZIC0004E, DVZIC0005E, "in.txt"},
        {"target not creatable", "abc", missing_dir, "ISO-8859-1", DVZIC0004E, DVZIC0005E, "/no/such/dir/out"},
        {"unknown code set", "abc", "", "NO-SUCH-CODESET", DVZIC0054E, DVZIC0055E, "iconv_open(NO-SUCH-CODESET,UTF-8)"},
        {"invalid input", "ab\xFF" "cd", "", "ISO-8859-1", DVZIC0054E, DVZIC0055E, "iconv"},
        {"truncated last character", "ab\xE2\x82", "", "UTF-16LE", DVZIC0054E, DVZIC0055E, "iconv"},
        {"not representable", "\xE2\x82\xAC", "", "ISO-8859-1", DVZIC0054E, DVZIC0055E, "iconv"},
    };
    for (const Case& c : cases) {
        // Removing the source first keeps a round from working on the bytes of the one before.
        std::filesystem::remove(source_);
        if (!c.source_bytes.empty()) write_file(source_, c.source_bytes);
        const std::string target = c.target.empty() ? target_ : c.target;
        // Emptied in each round, since several rows expect the same code and an older message
        // could satisfy the check.
        capture.clear();
        EXPECT_EQ(zkn_file_iconv_convert(source_.c_str(), "UTF-8", target.c_str(), c.to), c.status) << c.what;
        const std::string logged = capture.textOf(c.logged);
        EXPECT_NE(logged.find(c.logged_text), std::string::npos) << c.what << ": " << logged;
    }
}

// In the daemon there is no code set to keep: the getter answers null and the setter refuses even
// a valid name.
TEST(FileCharset, DaemonKeepsNone) {
    EXPECT_EQ(zkn_file_charset(), nullptr);
    EXPECT_EQ(zkn_file_set_charset("UTF-8"), DVZIC0001E);
}

}  // namespace
