// The stanza-file properties class: what is not changed stays as it was
// read, repeated keys and comments are seen, protected values live in the
// secrets file and change there only when the file is stored.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ytadmin.h"
#include "zfc/ZStanzaFileProperties.h"

namespace {

// Gives each test a fresh directory holding server.conf, and reaches protected values through the
// ytadmin calls, so that what is stored can be checked without relying on the class under test.
class StanzaProperties : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kvstzpropXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ + "/server.conf";
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next load. Binary mode keeps the line ends as given.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> secret(const char* stanza, const char* key) {
        ytadmin_context* ctx = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
        // A count that stays 0 yields an empty vector, which the tests take to mean that no
        // protected value exists.
        unsigned long count = 0;
        char** values = nullptr;
        ytadmin_cfg_getvalue(ctx, path_.c_str(), stanza, key, &count, &values, nullptr);
        std::vector<std::string> out;
        for (unsigned long i = 0; i < count; ++i) {
            // The string is copied before its memory is released; the array that held the pointers
            // is freed separately after the loop.
            out.emplace_back(values[i]);
            ytadmin_free(values[i]);
        }
        ytadmin_free(values);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
        return out;
    }
    // Stores a protected value directly, so a test can have one in place before the object loads.
    void setSecret(const char* stanza, const char* key, const char* value) {
        ytadmin_context* ctx = nullptr;
        ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, nullptr);
        ytadmin_cfg_setvalue(ctx, path_.c_str(), stanza, key, value, nullptr);
        ytadmin_context_delete(ctx, nullptr);
        ytadmin_free(ctx);
    }

    std::string dir_, path_;
};

TEST_F(StanzaProperties, EntriesValuesCommentsAndProtectedEntriesInFileOrder) {
    write("# head\n[a]\n# about x\n#  second line\nx = 1\ny = two words # kept\nx = 3\n\n[b]\nz =\n");
    setSecret("a", "pw", "secret-1");
    setSecret("ldap", "bind-pwd", "secret-2");
    ZStanzaFileProperties_7_0_0 p;
    p.load(path_);
    // "ldap" has no stanza in the file, only a protected value, and is listed after the stanzas
    // the file does have.
    EXPECT_EQ(p.stanzaNames(), (std::vector<std::string>{"a", "b", "ldap"}));
    const auto a = p.entries("a");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].name, "x");
    // Both x lines form one entry at the place of the first, although y stands between them.
    EXPECT_EQ(a[0].values, (std::vector<std::string>{"1", "3"}));
    // The comment is the block directly above the key, line breaks and inner spaces included; "#
    // head" stands above the stanza and is not part of it.
    EXPECT_EQ(a[0].comment, "# about x\n#  second line");
    EXPECT_FALSE(a[0].obfuscated);
    // A '#' after a value belongs to the value, which is also why y has no comment below.
    EXPECT_EQ(a[1].values, std::vector<std::string>{"two words # kept"});
    EXPECT_EQ(a[2].name, "pw");
    EXPECT_TRUE(a[2].obfuscated);
    EXPECT_EQ(a[2].values, std::vector<std::string>{"secret-1"});
    // A key with nothing after its '=' still exists.
    EXPECT_TRUE(p.exists("b", "z"));
    EXPECT_FALSE(p.exists("b", "q"));
    EXPECT_TRUE(p.isObfuscated("ldap", "bind-pwd"));
    EXPECT_EQ(p.getEntryComment("a", "y"), "");
}

TEST_F(StanzaProperties, EditsKeepEverythingElseAndProtectedChangesWaitForStore) {
    const std::string original = "# head\n\n[a]\n# about x\nx = 1\nx = 2\ny = 3\n\n[b]\nz = 4\n";
    write(original);
    // These permissions must survive the store, which is checked at the end.
    chmod(path_.c_str(), 0640);
    setSecret("a", "pw", "old");
    ZStanzaFileProperties_7_0_0 p;
    p.load(path_);
    p.setValue("a", "x", "9", false);       // replaces both lines, in the first one's place
    p.addValue("a", "x", "10", false);      // after the key's last line
    p.setValue("a", "y", "hidden", true);   // leaves the file
    p.addValue("a", "pw", "new", true);
    p.setValue("c", "w", "5", false);       // a new stanza at the end
    p.addEntryComment("b", "z", " a note");
    EXPECT_EQ(secret("a", "y"), std::vector<std::string>{});  // nothing stored yet
    EXPECT_EQ(read(path_), original);
    p.store(path_);
    // The y line is gone because its value became protected, while the head comment, the blank
    // lines and x's comment are unchanged. The added note gets its '#' on writing.
    EXPECT_EQ(read(path_), "# head\n\n[a]\n# about x\nx = 9\nx = 10\n\n[b]\n# a note\nz = 4\n\n[c]\nw = 5\n");
    EXPECT_EQ(secret("a", "y"), std::vector<std::string>{"hidden"});
    // Adding to a protected key keeps the value that was there before the load.
    EXPECT_EQ(secret("a", "pw"), (std::vector<std::string>{"old", "new"}));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A plain value for a protected key removes the protected one.
    ZStanzaFileProperties_7_0_0 q;
    // A new object reads the stored state back, so nothing remembered by p can affect the result.
    q.load(path_);
    q.setValue("a", "pw", "plain", false);
    q.store(path_);
    EXPECT_TRUE(secret("a", "pw").empty());
    EXPECT_NE(read(path_).find("pw = plain\n"), std::string::npos);
}

TEST_F(StanzaProperties, LoadChecksNameTheFirstRefusedLineAndLeaveTheObjectAsItWas) {
    using P = ZStanzaFileProperties_7_0_0;
    const struct {
        const char* text;
        unsigned checks;
        long line;
    } cases[] = {{"[a]\nx = 1\nno separator\n", P::kRefuseMalformedLines, 3},
                 {"[a\nx = 1\n", P::kRefuseMalformedLines, 1},
                 {"[a]\n= value\n", P::kRefuseMalformedLines, 2},
                 {"[a]\nx = 1\n[b]\n[ a ]\ny = 2\n", P::kRefuseDuplicateStanzas, 4},
                 {"[a]\n[a]\nodd line\n", P::kRefuseDuplicateStanzas | P::kRefuseMalformedLines, 2}};
    for (const auto& c : cases) {
        // p first loads good content, so that the failed load below has something it could wrongly
        // replace.
        write("[kept]\nk = v\n");
        P p;
        p.load(path_);
        write(c.text);
        // Without checks the same text loads, so the refusal comes from the flags alone.
        P lenient;
        EXPECT_NO_THROW(lenient.load(path_));
        try {
            p.load(path_, c.checks);
            ADD_FAILURE() << c.text;
        } catch (const ZInvalidDataException_7_0_0& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
        }
        // The old value is still there, so a refused load has not replaced the content.
        EXPECT_EQ(p.getString("kept", "k"), "v") << c.text;
    }
    // A repeated stanza is reported on its second line, naming the first.
    write("[a]\nx = 1\n[b]\n[ a ]\n");
    try {
        P p;
        p.load(path_, P::kRefuseDuplicateStanzas);
        ADD_FAILURE();
    } catch (const ZInvalidDataException_7_0_0& e) {
        EXPECT_EQ(e.line(), 4);
        EXPECT_EQ(e.data(), "the stanza [a] of line 1 begins again");
    }
    // Each check alone lets the other's fault pass.
    write("[a]\n[a]\n");
    P duplicates;
    EXPECT_NO_THROW(duplicates.load(path_, P::kRefuseMalformedLines));
    write("[a]\nodd line\n");
    P malformed;
    EXPECT_NO_THROW(malformed.load(path_, P::kRefuseDuplicateStanzas));
    ZStanzaFileProperties_7_0_0 missing;
    try {
        missing.load(dir_ + "/none.conf");
        ADD_FAILURE();
    } catch (const ZIOException_7_0_0& e) {
        // A file that cannot be opened raises a different exception from bad content, and carries
        // the system's error number.
        EXPECT_EQ(e.errnum(), ENOENT);
    }
}

}  // namespace
