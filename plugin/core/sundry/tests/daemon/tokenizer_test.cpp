#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_tokenizer.h"

namespace {

TEST(Tokenizer, CommandLines) {
    struct Case {
        std::string line;
        unsigned long status;
        std::vector<std::string> tokens;
    } cases[] = {
        {"show  user \"two words\" # comment \"x", 0, {"show", "user", "two words"}},
        {"word\"quoted string\"", 0, {"word", "quoted string"}},
        {"a#b", 0, {"a"}},
        {"\"\" x", 0, {"", "x"}},
        {" \t \n", 0, {}},
        {"", 0, {}},
        {"caf\xc3\xa9 \xe2\x82\xac", 0, {"caf\xc3\xa9", "\xe2\x82\xac"}},
        {"one \"never closed", DVZIC0002E, {}},
        {"bad\xff", DVZIC1143E, {}},
        {std::string("nul\0x", 5), DVZIC1143E, {}},
        {std::string("\"in \0 string\"", 13), DVZIC1143E, {}},
    };
    ZKNTokenizer tokenizer;
    for (const Case& c : cases) {
        ZKNList<ZKNStringRef> tokens(nullptr, true);
        // Earlier contents are always replaced.
        tokens.append(new (static_cast<ZKNAllocator*>(nullptr)) ZKNStringRef("stale"));
        ZKNStringRef line(c.line.data(), static_cast<int>(c.line.size()));
        EXPECT_EQ(tokenizer.tokenize(line, tokens), c.status) << c.line;
        std::vector<std::string> got;
        for (auto it = tokens.begin(); it.valid(); it.next())
            got.emplace_back(it.element()->getData(), static_cast<size_t>(it.element()->getLen()));
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

}  // namespace
