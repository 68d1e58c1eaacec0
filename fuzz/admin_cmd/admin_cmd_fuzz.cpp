// Arbitrary task lines through the tokenizer and a fixed set of parsers of
// both kinds (the standard parser's options, placeholders and keyed
// placeholders; the option-style parser's command words and option
// strings), then the option checks a command runs first and the formatting
// back into a line. The answers must keep to their contracts: a level from
// 0 to 4, a command exactly for the levels above 0, tokens without the
// quotes that delimited them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/KVWStdCmdParser.h"
#include "admin/KVWTokenizer.h"
#include "admin/OptCmdParser.h"
#include "admin/cmd_options.h"

namespace {

class Recorded : public KVWCommand {
public:
    Recorded(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser)
        : KVWCommand(std::move(arguments), std::move(options), false, parser) {}
    unsigned long doHandleCommand(azn_creds_h_t, const char*, azn_attrlist_h_t, expbuf_s_t*,
                                  azn_attrlist_h_t*) override {
        return 0;
    }
};

std::unique_ptr<CommandFactory> recorder() { return std::make_unique<SimpleCommandFactory<Recorded>>(); }

struct Parsers {
    std::vector<std::unique_ptr<KVWCommandParser>> all;
    Parsers() {
        for (const char* syntax : {"file cat <file> <byte-offset> [-max <bytes>] [-encode]",
                                   "jdb export file path=<file>", "show <junction-point>", "list",
                                   "terminate all_sessions <user_id>", "virtualhost show <virtual-host-label>"}) {
            all.push_back(std::make_unique<KVWStdCmdParser>(syntax, 0, 0, recorder(), false));
        }
        all.push_back(std::make_unique<OptCmdParser>(
            "create", "fb:c:Crd:D:ih:H:p:P:q:st:T:v:wu:jJ:K:BU:W:l:L:kAF:Z:S:RnIe:x2Ya:V:",
            "create <options> <junction-point>", 0, 0, nullptr, recorder(), false));
        all.push_back(std::make_unique<OptCmdParser>("virtualhost create", "g:z:t:h:p;", "virtualhost create", 0, 0,
                                                     nullptr, recorder(), false));
        all.push_back(std::make_unique<OptCmdParser>("help", "", "help <command>", 0, 0, nullptr, recorder(), false));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Parsers parsers;
    const std::string line(reinterpret_cast<const char*>(data), size);
    KVWTokenList tokens;
    const KVWStdTokenizer tokenizer;
    if (!tokenizer.tokenize(line.c_str(), tokens)) {
        if (!tokens.empty()) abort();
        return 0;
    }
    for (const KVWToken& t : tokens) {
        if (t.text().find('"') != std::string::npos) abort();
        if (t.text().size() != t.lower().size()) abort();
    }
    expbuf_s_t out{};
    expbuf_new(&out, 64);
    for (const auto& parser : parsers.all) {
        std::unique_ptr<KVWCommand> command;
        const int level = parser->checkCommand(tokens, &command);
        if (level < 0 || level > 4 || (level > 0) != (command != nullptr)) abort();
        if (command == nullptr) continue;
        if (command->arguments().size() > tokens.size()) abort();
        check_options("fb:c:t:h:p;i:", command->options(), "C", &out);
        const std::string* value = nullptr;
        get_option_from_list(command->options(), "-t", &value);
        expbuf_clear(&out, 0);
    }
    expbuf_free(&out);
    std::string formatted;
    tokenizer.format(tokens, formatted);
    return 0;
}
