// Splits the input as a task text and as a command line and matches the
// words against every grammar of the plug-in's tasks and every format of
// kvqlvadmin's commands; the strengths must stay in their range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QLVAdminCmd.h"
#include "QLVAdminTaskManager.h"
#include "QLVAdminTaskParser.h"

namespace {

const char* const kGrammars[] = {
    "help",
    "<qlv.instance> replica set list [-realm <realm>]",
    "<qlv.instance> replica set show <replica-set-name>",
    "<qlv.instance> realm list",
    "<qlv.instance> realm show <realm-name>",
    "<qlv.instance> key show",
    "<qlv.instance> key change",
    "<qlv.instance> session list -realm <realm> <pattern> <max>",
    "<qlv.instance> session terminate session <session-id> -realm <realm-name>",
    "<qlv.instance> session refresh session <session-id> -realm <realm-name>",
    "<qlv.instance> session terminate all_sessions <username> -realm <realm-name>",
    "<qlv.instance> session refresh all_sessions <username> -realm <realm-name>",
    "<qlv.instance> trace set <level>",
    "<qlv.instance> trace get",
    "qlv instances list",
    "help <qlv.instance> replica set list [-realm <realm>]",
    "help [a b] <c> [d]",
};

const char* const kFormats[] = {
    "login <user> [password]",
    "set instance <instance>",
    "instances list",
    "replica set list [-realm <realm>]",
    "replica set show <replica-set-name>",
    "realm list",
    "realm show <realm-name>",
    "key show",
    "key change",
    "session list -realm <realm-name> <pattern> <max>",
    "session terminate all_sessions <username> -realm <realm-name>",
    "session terminate session <session-id> -realm <realm-name>",
    "trace set <level>",
    "trace get",
};

class Format : public QLVAdminCmd {
public:
    explicit Format(const char* text) : QLVAdminCmd(text) {}
    unsigned long executeCmd(void*&, const dv_vuruz_admin_sec_info_t&, const QLVAdminCmdTokens&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    ZArrayList_7_0_0 words(20, true);
    QLVAdminTaskManager::tokenizeCommand(text.data(), &words);
    for (const char* grammar : kGrammars) {
        QLVAdminTaskUsageParser parser;
        if (parser.initialize(grammar) != 0) abort();
        qlv_task_match_strength strength = -1;
        if (parser.matchCommand(words, &strength) != 0 || strength < 0 || strength > 4) abort();
    }
    QLVAdminCmdTokens line;
    if (line.set(text.c_str()) != 0) return 0;
    for (int i = 0; i < line.tokens() && i < QLVAdminCmdTokens::kMaxWords; ++i)
        if (line[i] == nullptr) abort();
    for (const char* format : kFormats) {
        const Format command(format);
        const int strength = command.matchCmd(line);
        if (strength < 0 || strength > 3) abort();
    }
    return 0;
}
