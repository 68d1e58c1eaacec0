// The three command parsers against the templates of the built-in tasks
// and a few of their own: the strength of each command, the positional
// words left after the options, the options recorded, and the templates
// refused.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_parser.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_tokenizer.h"

namespace {

// Holds one command cut into tokens. The tokenizer is given a reference into m_text, not into the
// caller's string, so the text behind the tokens lives as long as the list, even when the
// constructor's argument was a temporary.
struct Words {
    ZKNList<ZKNStringRef> tokens{nullptr, true};
    explicit Words(const std::string& text) : m_text(text) {
        // EXPECT, since an ASSERT cannot return from a constructor: a command that fails to
        // tokenize is reported and the case goes on.
        EXPECT_EQ(ZKNTokenizer().tokenize(ZKNStringRef(m_text.c_str(), static_cast<int>(m_text.size())), tokens), 0u)
            << text;
    }

private:
    std::string m_text;
};

// Copies by length, so it needs no terminator after the referenced characters.
std::string text(const ZKNStringRef& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

// One command and what the parser must make of it. The two lists are read only for strengths from
// ZKN_TASK_MATCH_ABBREVIATED upwards; weaker cases leave them empty.
struct Case {
    const char* command;
    zkn_task_match_strength strength;
    std::vector<std::string> tokens;                           // after a complete match
    std::vector<std::pair<std::string, std::string>> options;  // name and value found
};

// Initialises the parser once and runs each command through it, so a match must leave nothing
// behind in the parser that changes the next one. An ASSERT that fails here leaves this helper
// only; the calling test carries on.
void check(ZKNAdminTaskParser& parser, const std::string& templateText, const std::vector<Case>& cases) {
    ASSERT_EQ(parser.init(ZKNStringRef(templateText.c_str())), 0u) << templateText;
    for (const Case& c : cases) {
        Words words(c.command);
        // New for each command because matching changes it: options and their values are taken out
        // of the tokens. It is built on the list in words, which therefore has to be declared
        // first and outlive it.
        ZKNAdminTaskArguments arguments;
        ASSERT_EQ(arguments.init(&words.tokens), 0u);
        zkn_task_match_strength strength = ZKN_TASK_MATCH_NONE;
        ASSERT_EQ(parser.matchCommand(arguments, &strength), 0u) << c.command;
        EXPECT_EQ(strength, c.strength) << templateText << " / " << c.command;
        // Decided by the expected strength, not the one returned, so a match that came out too
        // weak also shows what was left of its words.
        if (c.strength < ZKN_TASK_MATCH_ABBREVIATED) continue;
        std::vector<std::string> left;
        for (int i = 0; i < arguments.tokenCount(); ++i) {
            ZKNStringRef t;
            arguments.getToken(i, &t);
            left.push_back(text(t));
        }
        EXPECT_EQ(left, c.tokens) << c.command;
        // Options are looked up by the template's full name, however the command spelled them: "-v
        // www1" has to be found as "-vhost". A recorded option that the case does not list goes
        // unnoticed.
        for (const auto& [name, value] : c.options) {
            ZKNStringRef got;
            EXPECT_EQ(arguments.getOption(ZKNStringRef(name.c_str()), &got), 0u) << c.command << " " << name;
            EXPECT_EQ(text(got), value) << c.command << " " << name;
        }
        // With no option expected, "-vhost" stands in for all of them: its lookup must give the
        // not-found status. The null pointer asks for its presence without its value.
        if (c.options.empty()) {
            EXPECT_EQ(arguments.getOption(ZKNStringRef("-vhost"), nullptr), DVZIC0002E) << c.command;
        }
    }
}

class TaskParsers : public testing::Test {
protected:
    static void SetUpTestSuite() { zknmsg_init("kvzkn_admin_tests", 0); }
};

// A wrong first word gives NONE; once the first word fits, a missing, wrong or surplus word gives
// INCOMPLETE. Case does not count as abbreviation, so "-VHOST" is still exact, while "TERM ALL" is
// abbreviated and its words stay as typed.
TEST_F(TaskParsers, UsageParserOnTheTerminateAllSessionsTemplate) {
    ZKNAdminTaskUsageParser parser;
    // The words left whatever the option's position: "terminate all_sessions bob -vhost www1" has
    // five tokens, and two go to the option.
    const std::vector<std::string> three{"terminate", "all_sessions", "bob"};
    // An unknown "-x" is an ordinary word: after "bob" it is a fourth word and too many, in place
    // of "bob" it is the user. A lone "-" ends the options and is dropped, so the "-vhost" after
    // it is the user too.
    check(parser, "terminate all_sessions <user-ID> [-vhost <vhost-name>]",
          {
              {"terminate all_sessions bob", ZKN_TASK_MATCH_EXACT, three, {}},
              {"TERM ALL bob", ZKN_TASK_MATCH_ABBREVIATED, {"TERM", "ALL", "bob"}, {}},
              {"terminate all_sessions bob -vhost www1", ZKN_TASK_MATCH_EXACT, three, {{"-vhost", "www1"}}},
              {"terminate all_sessions -v www1 bob", ZKN_TASK_MATCH_ABBREVIATED, three, {{"-vhost", "www1"}}},
              {"terminate all_sessions -VHOST www1 bob", ZKN_TASK_MATCH_EXACT, three, {{"-vhost", "www1"}}},
              {"-vhost www1 terminate all_sessions bob", ZKN_TASK_MATCH_EXACT, three, {{"-vhost", "www1"}}},
              // Without a value the option does not fit: a fourth word.
              {"terminate all_sessions bob -vhost", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"terminate all_sessions bob -x", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"terminate all_sessions -x", ZKN_TASK_MATCH_EXACT, {"terminate", "all_sessions", "-x"}, {}},
              {"terminate all_sessions - -vhost", ZKN_TASK_MATCH_EXACT, {"terminate", "all_sessions", "-vhost"}, {}},
              {"terminate", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"delete all_sessions bob", ZKN_TASK_MATCH_NONE, {}, {}},
              {"terminate all_sessions bob extra", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"terminate all_sessionsx bob", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"", ZKN_TASK_MATCH_NONE, {}, {}},
              {"terminate all_sessions \"\"", ZKN_TASK_MATCH_EXACT, {"terminate", "all_sessions", ""}, {}},
          });
}

// "-v" begins both option names. Followed by "www1" it could be either, hence the vague match; as
// the last word it can only be "-verbose", since "-vhost" needs a value. "-vh" fits one name and
// is merely abbreviated.
TEST_F(TaskParsers, UsageParserOptionsThatShareALetter) {
    ZKNAdminTaskUsageParser parser;
    check(parser, "show <what> [-verbose] [-vhost <vhost-name>]",
          {
              {"show x -v www1", ZKN_TASK_MATCH_VAGUE_OPTION, {}, {}},
              {"show x -v", ZKN_TASK_MATCH_ABBREVIATED, {"show", "x"}, {{"-verbose", ""}}},
              {"show x -vh www1", ZKN_TASK_MATCH_ABBREVIATED, {"show", "x"}, {{"-vhost", "www1"}}},
              {"show x -verbose -vhost a", ZKN_TASK_MATCH_EXACT, {"show", "x"}, {{"-verbose", ""}, {"-vhost", "a"}}},
              // An unclear option before the words ends the match early.
              {"show -v www1 x", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              // Named twice: the later value counts.
              {"show x -vhost a -vhost b", ZKN_TASK_MATCH_EXACT, {"show", "x"}, {{"-vhost", "b"}}},
          });
}

// This parser compares whole words with their case and knows no options. "HELP" fails at the first
// word and gives NONE; "server Stop" fails at the second and gives INCOMPLETE, as does a surplus
// "-x".
TEST_F(TaskParsers, ExactParser) {
    ZKNAdminTaskExactParser parser;
    check(parser, "help",
          {{"help", ZKN_TASK_MATCH_EXACT, {"help"}, {}},
           {"help x", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
           {"HELP", ZKN_TASK_MATCH_NONE, {}, {}},
           {"he", ZKN_TASK_MATCH_NONE, {}, {}},
           {"", ZKN_TASK_MATCH_NONE, {}, {}}});
    ZKNAdminTaskExactParser two;
    check(two, "server stop",
          {{"server stop", ZKN_TASK_MATCH_EXACT, {"server", "stop"}, {}},
           {"server", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
           {"server Stop", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
           {"server stop -x", ZKN_TASK_MATCH_INCOMPLETE, {}, {}}});
}

// In "[ab:c]" the colon makes "-b" take a value. The lone "-" is never that value: in "dump -b -
// out" it ends the options, "-b" is recorded empty and "out" is the file. A letter outside the
// brackets, such as "-z", is recorded as well and does not weaken the match.
TEST_F(TaskParsers, GetoptParser) {
    ZKNAdminTaskGetoptParser parser;
    check(parser, "dump [ab:c] <file>",
          {
              {"dump -a -b 12 out", ZKN_TASK_MATCH_EXACT, {"dump", "out"}, {{"-a", ""}, {"-b", "12"}}},
              {"du -c out", ZKN_TASK_MATCH_ABBREVIATED, {"du", "out"}, {{"-c", ""}}},
              {"dump -b - out", ZKN_TASK_MATCH_EXACT, {"dump", "out"}, {{"-b", ""}}},
              {"dump -z out", ZKN_TASK_MATCH_EXACT, {"dump", "out"}, {{"-z", ""}}},
              {"dump - -a", ZKN_TASK_MATCH_EXACT, {"dump", "-a"}, {}},
              {"dump out", ZKN_TASK_MATCH_EXACT, {"dump", "out"}, {}},
              {"dump -b", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"dump", ZKN_TASK_MATCH_INCOMPLETE, {}, {}},
              {"load out", ZKN_TASK_MATCH_NONE, {}, {}},
          });
}

// init() itself must refuse these, before any command is matched. The usage parser refuses a
// bracket left open and a quote left open; the getopt parser refuses a letter group before the
// first word and a second group.
TEST_F(TaskParsers, BadlyFormedTemplatesAreRefused) {
    const struct {
        bool usage;
        const char* templateText;
        unsigned long status;
    } cases[] = {
        {true, "show [-vhost", DVZIC0981E},
        {true, "show [-vhost <name>", DVZIC0981E},
        {true, "show \"open", DVZIC0002E},
        {false, "[ab] dump", DVZIC0980E},
        {false, "dump [a] [b]", DVZIC0980E},
    };
    for (const auto& c : cases) {
        ZKNAdminTaskUsageParser usage;
        ZKNAdminTaskGetoptParser getopt;
        // The cast gives both arms of the conditional a common base type; two different parser
        // classes would not compile here.
        ZKNAdminTaskParser& parser = c.usage ? static_cast<ZKNAdminTaskParser&>(usage) : getopt;
        EXPECT_EQ(parser.init(ZKNStringRef(c.templateText)), c.status) << c.templateText;
    }
    // Brackets may hold an option without a value, one with a value, or a plain word.
    ZKNAdminTaskUsageParser fine;
    EXPECT_EQ(fine.init(ZKNStringRef("show [-v] [-name <n>] [x]")), 0u);
}

}  // namespace
