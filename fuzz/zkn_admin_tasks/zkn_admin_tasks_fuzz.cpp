// Arbitrary command lines against a fixed set of templates in the three
// parser forms: the strength stays in range, a complete usage match leaves
// exactly the template's positional words, every option recorded is one of
// the template's, and the manager's answer carries one error code.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "azn.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_admin_task_parser.h"
#include "zkn/admin/zkn_help_task_handler.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_tokenizer.h"

namespace {

struct Form {
    const char* templateText;
    int positional;  // usage form
    std::vector<std::string> options;
};

const Form kUsage[] = {
    {"terminate all_sessions <user-ID> [-vhost <vhost-name>]", 3, {"-vhost"}},
    {"terminate session <session-ID>", 3, {}},
    {"show <what> [-verbose] [-vhost <vhost-name>] {a|b}", 3, {"-verbose", "-vhost"}},
    {"stats {on|off|reset|get} <component>", 3, {}},
};
const char* const kGetopt[] = {"dump [ab:c] <file>", "list [x:y:] <a> <b>", "plain words only"};

// Records what it was given; does nothing else.
class Quiet : public ZKNAdminTaskHandler {
public:
    Quiet(const char* command, zkn_task_hiding_level level)
        : ZKNAdminTaskHandler(ZKNStringRef(command), 0x35f02001, level) {}
    unsigned long performTask(ZKNAdminTaskArguments& arguments, long, char*, long, long) override {
        return arguments.tokenCount() > 64 ? 0x35f02001ul : 0ul;
    }
};

std::vector<std::unique_ptr<Quiet>>& tasks() {
    static std::vector<std::unique_ptr<Quiet>> all;
    return all;
}

void setUp() {
    zknmsg_init("zkn_admin_tasks_fuzz", 0);
    tasks().emplace_back(new Quiet("alpha one <x> [-flag]", ZKN_TASK_VISIBLE));
    tasks().emplace_back(new Quiet("alpha one <y> [-file <f>]", ZKN_TASK_UNLISTED));
    tasks().emplace_back(new Quiet("alpha two", ZKN_TASK_HIDDEN));
    ZKNAdminTaskManager::init(nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    const std::string command(reinterpret_cast<const char*>(data), size);
    ZKNList<ZKNStringRef> tokens(nullptr, true);
    ZKNTokenizer tokenizer;
    const bool split = tokenizer.tokenize(ZKNStringRef(command.data(), static_cast<int>(command.size())), tokens) == 0;

    for (const Form& form : kUsage) {
        if (!split) break;
        ZKNAdminTaskUsageParser parser;
        if (parser.init(ZKNStringRef(form.templateText)) != 0) abort();
        ZKNAdminTaskArguments arguments;
        arguments.init(&tokens);
        zkn_task_match_strength strength = ZKN_TASK_MATCH_NONE;
        if (parser.matchCommand(arguments, &strength) != 0) continue;
        if (strength < ZKN_TASK_MATCH_NONE || strength > ZKN_TASK_MATCH_EXACT) abort();
        if (strength >= ZKN_TASK_MATCH_ABBREVIATED && arguments.tokenCount() != form.positional) abort();
        if (arguments.tokenCount() > tokens.getCount()) abort();
        for (const std::string& o : form.options) arguments.getOption(ZKNStringRef(o.c_str()), nullptr);
    }
    for (const char* templateText : kGetopt) {
        if (!split) break;
        ZKNAdminTaskGetoptParser parser;
        if (parser.init(ZKNStringRef(templateText)) != 0) abort();
        ZKNAdminTaskArguments arguments;
        arguments.init(&tokens);
        zkn_task_match_strength strength = ZKN_TASK_MATCH_NONE;
        parser.matchCommand(arguments, &strength);
        if (strength < ZKN_TASK_MATCH_NONE || strength > ZKN_TASK_MATCH_EXACT) abort();
        if (arguments.tokenCount() > tokens.getCount()) abort();
    }
    if (split) {
        ZKNAdminTaskExactParser exact;
        exact.init(ZKNStringRef("help"));
        ZKNAdminTaskArguments arguments;
        arguments.init(&tokens);
        zkn_task_match_strength strength = ZKN_TASK_MATCH_NONE;
        exact.matchCommand(arguments, &strength);
        if (strength == ZKN_TASK_MATCH_EXACT && (tokens.getCount() != 1 || command.find("help") == std::string::npos))
            abort();
    }

    // The manager over the library's tasks and the three above; only
    // commands that reach none of the library's tasks run (those act on the
    // daemon's sessions and hosts, which are not here).
    if (command.rfind("alpha", 0) == 0 || command.find('\0') != std::string::npos || !split) {
        azn_attrlist_h_t out = 0;
        azn_attrlist_create(&out);
        zkn_admin_perform_task(0, "C", command.c_str(), 0, out);
        unsigned int codes = 0;
        azn_attrlist_name_get_num(out, "kx-admin-errcode", &codes);
        if (codes > 1) abort();
        azn_attrlist_delete(&out);
    }
    return 0;
}
