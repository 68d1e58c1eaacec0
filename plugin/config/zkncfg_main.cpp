// kvzkncfg: configures and unconfigures the web-server plug-in and its
// authorization proxy for one web server.
#include <stdlib.h>

#include "webcore/webmsg.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_version.h"
#include "zkn_config_io.h"
#include "zkncfg_flow.h"

ZKN_PROGRAM_VERSION_DATA()

int main(int argc, char** argv) {
    const char* path = argc > 0 && argv[0] != nullptr ? argv[0] : "kvzkncfg";
    zknmsg_init(path, 0);
    kvwrte_msg_init(path, nullptr);
    unsigned long result = 0;
    {
        ZKNConfigConsoleIO io;
        result = zkncfg_main(io, argc, argv);
    }
    return result == 0 ? 0 : 1;
}
