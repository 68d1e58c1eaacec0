// dvwebcfg: configures and unconfigures instances of the reverse proxy on
// this machine, from the command line, a response file or a menu.
#include <sys/stat.h>

#include <cstdio>

#include "webcfg/WebCmdLine.h"
#include "WebConfigServer.h"
#include "dvweb/runtime_msg.h"
#include "webcfg/WebConfigIO.h"
#include "webcfg/WebConfigValues.h"
#include "webcfg/webcfg_common.h"
#include "webcfg_flows.h"

int main(int argc, char** argv) {
    ::umask(027);
    webmsg_init("dvwebcfg");
    // The log file and its routing come once the program has made the
    // directory they lie in (webcfg_main).
    webcfg::WebConfigConsoleIO io(false);
    webcfg::WebConfigValues values;
    webcfg::WebConfigServer server;
    if (argc <= 1) {
        webcfg::printUsage();
        return 1;
    }
    int status = 1;
    try {
        status = webcfg::webcfg_main(io, values, server, argc, argv);
    } catch (const webcfg::FatalConfigError& fatal) {
        status = fatal.status;
    }
    std::printf("\n");
    return status;
}
