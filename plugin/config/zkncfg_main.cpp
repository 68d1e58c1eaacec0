// kvzkncfg: configures and unconfigures the web-server plug-in and its
// authorization proxy for one web server.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "webcore/webmsg.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_version.h"
#include "zkn_config_io.h"
#include "zkncfg_flow.h"

ZKN_PROGRAM_VERSION_DATA()

int main(int argc, char** argv) {
    // "--version" as the other tools answer it, before anything is read or
    // asked ("-version" is the web server's version, an answer of the
    // configuration). A value never begins with "-", so the word is always
    // this request.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("kvzkncfg %s\n", zkn_version_full());
            return 0;
        }
    }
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
