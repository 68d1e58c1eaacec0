// Task texts split into words and matched against usage grammars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QLVAdminTaskManager.h"
#include "QLVAdminTaskParser.h"

namespace {

std::vector<std::string> split(const char* text) {
    ZArrayList_7_0_0 words(20, true);
    QLVAdminTaskManager::tokenizeCommand(const_cast<char*>(text), &words);
    std::vector<std::string> out;
    for (ZObject_7_0_0* w : words) out.emplace_back(static_cast<ZUTF8String_7_0_0*>(w)->getChars());
    return out;
}

TEST(TaskWords, QuotedStretchesAreOneWord) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"qlv realm show \"my realm\"", {"qlv", "realm", "show", "my realm"}},
        {"qlv realm show \"open realm", {"qlv", "realm", "show", "open", "realm"}},
        {"a \" b c\" d", {"a", "b", "c", "d"}},
        {"x y \"x y\"", {"x y", "x y"}},
        {"  \t ", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.text), c.words) << c.text;
}

qlv_task_match_strength strength(const char* grammar, const char* text) {
    QLVAdminTaskUsageParser parser;
    EXPECT_EQ(parser.initialize(grammar), 0u);
    ZArrayList_7_0_0 words(20, true);
    QLVAdminTaskManager::tokenizeCommand(const_cast<char*>(text), &words);
    qlv_task_match_strength s = -1;
    EXPECT_EQ(parser.matchCommand(words, &s), 0u);
    return s;
}

TEST(TaskWords, MatchStrengths) {
    const char* list = "<qlv.instance> session list -realm <realm> <pattern> <max>";
    const char* replicas = "<qlv.instance> replica set list [-realm <realm>]";
    struct Case {
        const char* grammar;
        const char* text;
        qlv_task_match_strength strength;
    } cases[] = {
        {list, "qlv session list -realm r1 a* 10", 4},
        {list, "qlv SESS li -r r1 a* 10", 3},
        {list, "qlv session list -realm r1", 2},
        {list, "qlv session list", 1},
        {list, "qlv session terminate", 1},
        {list, "qlv session list -realm r1 a* 10 extra", 2},
        {list, "help", 1},
        {list, "", 4},
        {list, "qlv sessionx list -realm r1 a* 10", 1},
        {list, "qlv session list -x r1 a* 10", 2},
        {replicas, "qlv replica set list", 4},
        {replicas, "qlv r s l -realm r1", 3},
        {replicas, "qlv replica set list -realm r1 x", 1},
        {"help <qlv.instance> realm list", "help qlv realm list", 4},
        {"<qlv.instance> realm list", "help qlv realm list", 1},
        {"help <qlv.instance> realm list", "qlv realm list", 0},
        {"help", "HELP", 4},
        {"help", "h", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(strength(c.grammar, c.text), c.strength) << c.grammar << " / " << c.text;
}

}  // namespace
