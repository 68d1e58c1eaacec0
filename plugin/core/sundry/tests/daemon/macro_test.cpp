#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_macro.h"

namespace {

using Piece = std::pair<int, std::string>;  // kind, literal bytes

std::vector<Piece> pieces(const ZKNMacro& macro) {
    std::vector<Piece> out;
    ZKNMacroIterator it(macro);
    ZKNMacro::zkn_macro_e kind;
    ZKNBuffer bytes;
    while (it.next(&kind, &bytes))
        out.emplace_back(kind, std::string(reinterpret_cast<const char*>(bytes.getData()),
                                           static_cast<size_t>(bytes.getLen())));
    return out;
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/zkn_macro_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        (void)!write(fd, content.data(), content.size());
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

constexpr int U = ZKNMacro::zkn_macro_username, E = ZKNMacro::zkn_macro_error_text;

TEST(MacroFile, SplitsTemplates) {
    struct Case {
        std::string text;
        std::vector<Piece> pieces;
    } cases[] = {
        {"<p>plain</p>", {{0, "<p>plain</p>"}}},
        {"%USERNAME%%USERNAME%", {{U, ""}, {U, ""}, {0, ""}}},
        {"%USERNAME% logged in", {{U, ""}, {0, " logged in"}}},
        {"Hi %USERNAME%!", {{0, "Hi "}, {U, ""}, {0, "!"}}},
        {"a %ERROR% b %ERROR_TEXT%", {{0, "a "}, {E, ""}, {0, " b "}, {E, ""}, {0, ""}}},
        {"%ERROR", {{0, "%ERROR"}}},
        {"%METHOD% %PROTOCOL% %AUTHNLEVEL% %username%", {{0, "%METHOD% %PROTOCOL% %AUTHNLEVEL% %username%"}}},
        {"%OLDSESSION%", {{ZKNMacro::zkn_macro_old_session, ""}, {0, ""}}},
    };
    for (const Case& c : cases) {
        TempFile file(c.text);
        ZKNMacroFile macro;
        ASSERT_EQ(macro.initialize(file.path(), ZKNMacro::zkn_macro_all), 0u) << c.text;
        EXPECT_EQ(pieces(macro), c.pieces) << c.text;
    }
}

TEST(MacroURL, KeepsPageOnlyMacrosLiteralAndCountsTheNul) {
    struct Case {
        std::string url;
        std::vector<Piece> pieces;
    } cases[] = {
        {"a", {{0, std::string("a\0", 2)}}},
        {"/x?u=%USERNAME%&m=%METHOD%",
         {{0, "/x?u="}, {U, ""}, {0, "&m="}, {ZKNMacro::zkn_macro_method, ""}, {0, std::string("\0", 1)}}},
        {"/e?%ERROR%%CUSTOM%%HTTP_BASE%", {{0, std::string("/e?%ERROR%%CUSTOM%%HTTP_BASE%\0", 30)}}},
    };
    for (const Case& c : cases) {
        ZKNMacroURL macro;
        ASSERT_EQ(macro.initialize(ZKNNCPStringRef(c.url.c_str()), ZKNMacro::zkn_macro_all), 0u) << c.url;
        EXPECT_EQ(pieces(macro), c.pieces) << c.url;
    }
}

TEST(MacroFile, LoadingTwiceAndMissingFiles) {
    TempFile first("first %URL%");
    TempFile second("second");
    ZKNMacroFile macro;
    ASSERT_EQ(macro.initialize(first.path(), ZKNMacro::zkn_macro_all), 0u);
    EXPECT_EQ(macro.initialize(second.path(), ZKNMacro::zkn_macro_all), DVZIC0015E);
    EXPECT_EQ(pieces(macro).front().second, "first ");
    EXPECT_EQ(macro.shutdown(), 0u);
    ASSERT_EQ(macro.initialize(second.path(), ZKNMacro::zkn_macro_all), 0u);
    EXPECT_EQ(pieces(macro), (std::vector<Piece>{{0, "second"}}));

    ZKNMacroFile missing;
    EXPECT_EQ(missing.initialize("/nonexistent/dir/page.html", ZKNMacro::zkn_macro_all), DVZIC0004E);
    EXPECT_TRUE(pieces(missing).empty());
}

}  // namespace
