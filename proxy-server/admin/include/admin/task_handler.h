// The process-wide task handler: made when the administration service is
// initialised, with every command family's parsers registered in the fixed
// order of their positions, then the help command; destroyed at service
// shutdown.
//
// Command families register themselves (CommandFamilyRegistration) under
// their position in the handler's order, so that the framework names no
// family and a family added later takes its place among the others.
#ifndef KX_ADMIN_TASK_HANDLER_H
#define KX_ADMIN_TASK_HANDLER_H

#include <vector>

#include "admin/commandHandler.h"

// A family's set-up: registers its parsers with the handler; 0 or a status.
using command_setup_fn = unsigned long (*)(commandHandler* handler);

struct CommandFamily {
    int position;  // the family's place in the handler's order
    const char* name;
    command_setup_fn setup;
};

// Registers a family at static initialisation; one object per family.
class CommandFamilyRegistration {
public:
    CommandFamilyRegistration(int position, const char* name, command_setup_fn setup);
};

// The registered families in the order of their positions.
std::vector<CommandFamily> setup_funcs_list();

// Builds the handler (nothing when it exists): every family's set-up in
// order, then help. A failing set-up leaves no handler and returns its
// status; 1 when the handler cannot be made.
unsigned long init_task_handler();
unsigned long destroy_task_handler();
// The handler, or null while the service is not initialised.
const commandHandler* task_handler();

// The positions of the families (the handler's order of registration).
enum CommandFamilyPosition : int {
    kDynurlCmdFamily = 1,
    kJmtCmdFamily = 2,
    kCacheCmdFamily = 3,
    kJunctionCmdFamily = 4,
    kJuncMigCmdFamily = 5,
    kTermSessCmdFamily = 6,
    kTermAllSessCmdFamily = 7,
    kConfMgmtCmdFamily = 8,
    kRefreshAllSessCmdFamily = 9,
    kKxArmCmdFamily = 10,
    kJdbCmdFamily = 11,
    kCfgdbCmdFamily = 12,
    kServerRestartCmdFamily = 13,
    kServerSyncCmdFamily = 14,
    kFileCatCmdFamily = 15,
    kFileDeleteCmdFamily = 16,
    kClusterCmdFamily = 17,
    kStatsCmdFamily = 18,
};

#endif
