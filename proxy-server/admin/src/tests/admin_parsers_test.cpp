// The standard and the option-style parser on their own: match levels,
// options, keyed placeholders and the option checks of the commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin/KVWStdCmdParser.h"
#include "admin/KVWTokenizer.h"
#include "admin/OptCmdParser.h"
#include "admin/cmd_options.h"
#include "kvtest/msg_capture.h"
#include "wad_msgs.h"

namespace {

// A command that records what its parser gave it.
class Recorded : public KVWCommand {
public:
    Recorded(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : KVWCommand(std::move(arguments), std::move(options), false, parser) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char*, azn_attrlist_h_t, expbuf_s_t*,
                                  azn_attrlist_h_t*) override {
        return 0;
    }
};

struct Match {
    int level = 0;
    std::string arguments;  // joined by "|"
    std::string options;    // "name=value" joined by "|"
};

Match check(const KVWCommandParser& parser, const char* line) {
    KVWTokenList tokens;
    EXPECT_EQ(KVWStdTokenizer().tokenize(line, tokens), 1) << line;
    std::unique_ptr<KVWCommand> command;
    Match m;
    m.level = parser.checkCommand(tokens, &command);
    EXPECT_EQ(m.level > 0, command != nullptr) << line;
    if (command != nullptr) {
        for (const KVWToken& t : command->arguments()) m.arguments += (m.arguments.empty() ? "" : "|") + t.text();
        for (const KVWFoundOption& o : command->options())
            m.options += (m.options.empty() ? "" : "|") + o.text() + "=" + o.value();
    }
    return m;
}

std::unique_ptr<CommandFactory> recorder() { return std::make_unique<SimpleCommandFactory<Recorded>>(); }

TEST(AdminStdParser, MatchLevels) {
    const KVWStdCmdParser fileCat("file cat <file> <byte-offset> [-max <bytes>] [-encode]", 0, 0, recorder(), false);
    const KVWStdCmdParser jdb("jdb export file path=<file>", 0, 0, recorder(), false);
    const KVWStdCmdParser show("show <junction-point>", 0, 0, recorder(), false);
    const KVWStdCmdParser vhostShow("virtualhost show <virtual-host-label>", 0, 0, recorder(), false);
    struct Case {
        const KVWStdCmdParser* parser;
        const char* line;
        int level;
        const char* arguments;
        const char* options;
    };
    const Case cases[] = {
        {&show, "show /app", 4, "show|/app", ""},
        {&show, "sh /app", 3, "sh|/app", ""},
        {&show, "show", 1, "show", ""},
        {&show, "show /app extra", 1, "show|/app", ""},
        {&show, "list", 0, "", ""},
        {&vhostShow, "show x", 0, "", ""},
        {&vhostShow, "virtualhost", 1, "virtualhost", ""},
        {&vhostShow, "v s web", 3, "v|s|web", ""},
        {&fileCat, "file cat f 0", 4, "file|cat|f|0", ""},
        {&fileCat, "file cat f 0 -enc", 3, "file|cat|f|0", "-encode="},
        {&fileCat, "file cat f 0 -max 10 -encode", 4, "file|cat|f|0", "-max=10|-encode="},
        // -max at the end has no value: only the value-less options are
        // candidates, and none fits.
        {&fileCat, "file cat f 0 -max", 1, "file|cat|f|0", ""},
        // "-" ends the options: a later -max is a word, one too many.
        {&fileCat, "file cat f 0 - -max 5", 1, "file|cat|f|0", ""},
        // An option before any word matched counts as no match.
        {&fileCat, "-encode file cat f 0", 4, "file|cat|f|0", "-encode="},
        {&fileCat, "file cat f 0 -x", 0, "", ""},
        {&jdb, "jdb export file path=/tmp/x", 4, "jdb|export|file|path=/tmp/x", ""},
        {&jdb, "jdb export file path=", 0, "", ""},
        {&jdb, "jdb export file /tmp/x", 0, "", ""},
        {&jdb, "jdb export", 1, "jdb|export", ""},
    };
    for (const Case& c : cases) {
        const Match m = check(*c.parser, c.line);
        EXPECT_EQ(m.level, c.level) << c.line;
        if (m.level > 0) {
            EXPECT_EQ(m.arguments, c.arguments) << c.line;
            EXPECT_EQ(m.options, c.options) << c.line;
        }
    }
}

TEST(AdminStdParser, AbbreviatedOptionFittingTwoIsAmbiguous) {
    const KVWStdCmdParser parser("x y [-alpha] [-alps]", 0, 0, recorder(), false);
    EXPECT_EQ(check(parser, "x y -al").level, 2);
    EXPECT_EQ(check(parser, "x y -alpha").level, 4);
    EXPECT_EQ(check(parser, "x y -alps").level, 4);
}

TEST(AdminOptParser, MatchLevelsAndCommandLine) {
    const OptCmdParser create("create", "fb:c:t:h:p:i;", "create <options> <junction-point>", 0, 0, nullptr,
                              recorder(), false);
    const OptCmdParser vhostCreate("virtualhost create", "t:h:", "virtualhost create <options> <label>", 0, 0, nullptr,
                                   recorder(), false);
    struct Case {
        const OptCmdParser* parser;
        const char* line;
        int level;
        const char* arguments;
        const char* options;
    };
    const Case cases[] = {
        {&create, "create -t tcp -h host /app", 4, "create|/app", "-t=tcp|-h=host"},
        {&create, "cr -t tcp /app", 3, "cr|/app", "-t=tcp"},
        {&create, "CREATE /app", 4, "CREATE|/app", ""},
        {&create, "show /app", 0, "", ""},
        // A value-taking option takes the next word unless it begins with "-".
        {&create, "create -h /app", 4, "create", "-h=/app"},
        {&create, "create -h -t tcp /x", 4, "create|/x", "-h=|-t=tcp"},
        // A missing value given as "-" is consumed with its option.
        {&create, "create -h - /x", 4, "create|/x", "-h="},
        {&create, "create -f /x -", 4, "create|/x|-", "-f="},
        // ";": the value is optional.
        {&create, "create -i val /x", 4, "create|/x", "-i=val"},
        {&create, "create -hx name /x", 4, "create|/x", "-hx=name"},
        {&vhostCreate, "virtualhost", 2, "", ""},
        {&vhostCreate, "virtualhost create -t tcp web", 4, "virtualhost|create|web", "-t=tcp"},
        {&vhostCreate, "virtualhost show web", 0, "", ""},
    };
    for (const Case& c : cases) {
        const Match m = check(*c.parser, c.line);
        EXPECT_EQ(m.level, c.level) << c.line;
        if (m.level > 0) {
            EXPECT_EQ(m.arguments, c.arguments) << c.line;
            EXPECT_EQ(m.options, c.options) << c.line;
        }
    }
}

TEST(AdminOptions, CheckOptionsAgainstAnOptionString) {
    kvtest::MessageCapture::get();
    struct Case {
        KVWFoundOptionList options;
        unsigned long status;
        const char* text;
    };
    const Case cases[] = {
        {{{"-t", "tcp"}, {"-f", ""}}, 0, ""},
        {{{"-z", "x"}}, QNFAD0321E, "QNFWM1299E   Invalid flag '-z'\n"},
        {{{"-t", ""}}, QNFAD0321E, "QNFWM1301E   Missing argument for '-t' flag\n"},
        {{{"-f", "yes"}}, QNFAD0321E, "QNFWM1300E   Flag '-f' does not take an argument\n"},
        {{{"-i", ""}, {"-i", "v"}}, 0, ""},
        // Checked by its second character: "-tx" passes as -t.
        {{{"-tx", "v"}}, 0, ""},
        {{{"-:", ""}}, QNFAD0321E, "QNFWM1299E   Invalid flag '-:'\n"},
    };
    for (const Case& c : cases) {
        expbuf_s_t out{};
        expbuf_new(&out, 64);
        EXPECT_EQ(check_options("ft:i;", c.options, "C", &out), c.status);
        EXPECT_EQ(std::string(out.data != nullptr ? out.data : "", out.length), c.text);
        expbuf_free(&out);
    }
    const KVWFoundOptionList found = {{"-hx", "name"}, {"-t", "tcp"}, {"-f", ""}};
    const std::string* value = nullptr;
    EXPECT_EQ(get_option_from_list(found, "-h", &value), 0);
    EXPECT_EQ(get_option_from_list(found, "-t", &value), 1);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, "tcp");
    value = nullptr;
    EXPECT_EQ(get_option_from_list(found, "-f", &value), 1);
    EXPECT_EQ(value, nullptr);
}

TEST(AdminOptions, DetailedDescriptionOfAnOptionStyleParser) {
    kvtest::MessageCapture::get();
    const unsigned long codes[] = {QNFAD0760I, QNFAD0763I, 0};
    const OptCmdParser withList("throttle", "i:", "throttle <options> <junction-point>", QNFAD0758I, QNFAD0759I, codes,
                                recorder(), false);
    std::string text;
    ASSERT_TRUE(withList.getDetailedDesc("C", &text));
    EXPECT_EQ(text, "    -i <server-UUID>  The server to throttle (all servers of the junction when left out).\n"
                    "    -i <server-UUID>  The server to take offline (all servers of the junction when left out).\n");
    const unsigned long none[] = {0};
    const OptCmdParser empty("x", "", "x", 0, 0, none, recorder(), false);
    ASSERT_TRUE(empty.getDetailedDesc("C", &text));
    EXPECT_EQ(text, "");
    const OptCmdParser without("x", "", "x", 0, 0, nullptr, recorder(), false);
    EXPECT_FALSE(without.getDetailedDesc("C", &text));
    EXPECT_EQ(withList.getUsage("C"), "throttle [ -i <server-UUID> ] <junction point>");
}

}  // namespace
