#include "admin/task_handler.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "admin/HelpCmd.h"
#include "admin/OptCmdParser.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"

namespace {

std::vector<CommandFamily>& families() {
    static std::vector<CommandFamily> list;
    return list;
}

// Written by the service's initialise and shutdown only, outside any task;
// tasks read it.
std::atomic<commandHandler*> g_handler{nullptr};

}  // namespace

CommandFamilyRegistration::CommandFamilyRegistration(int position, const char* name, command_setup_fn setup) {
    families().push_back({position, name, setup});
}

std::vector<CommandFamily> setup_funcs_list() {
    std::vector<CommandFamily> list = families();
    std::stable_sort(list.begin(), list.end(),
                     [](const CommandFamily& a, const CommandFamily& b) { return a.position < b.position; });
    return list;
}

unsigned long init_task_handler() {
    if (g_handler.load() != nullptr) return 0;
    auto handler = std::make_unique<commandHandler>(std::make_unique<KVWStdTokenizer>());
    for (const CommandFamily& family : setup_funcs_list()) {
        const unsigned long status = family.setup(handler.get());
        if (status != 0) return status;
    }
    handler->addParser(std::make_unique<OptCmdParser>("help", "", "help <command>", QNFAD0314I, QNFAD0315I, nullptr,
                                                      std::make_unique<HelpCmdFactory>(), false));
    g_handler.store(handler.release());
    return 0;
}

unsigned long destroy_task_handler() {
    delete g_handler.exchange(nullptr);
    return 0;
}

const commandHandler* task_handler() { return g_handler.load(); }
