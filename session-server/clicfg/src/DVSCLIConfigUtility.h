// kvqlvclicfg: configures, unconfigures and upgrades the session management
// command-line extension on a host, and tells its state, name and version.
#ifndef DVS_DVSCLICONFIGUTILITY_H
#define DVS_DVSCLICONFIGUTILITY_H

#include "DVSCLIDisplay.h"
#include "dvs/DVSCmdLine.h"

class DVSCLIConfigUtility {
public:
    unsigned long run(int argc, const char** argv);

    static const char* const actionOpt;
    static const char* const rspFileOpt;
    static const char* const rspFileStanza;
    static const char* const helpOpt;
    static const char* const silentOpt;
    static const char* const interactiveOpt;

private:
    // "-help" (also as "--help" or "-?") and "--version": true when the
    // command line was such a request and it was answered.
    bool answerRequest(DVSCmdLine& line);
    unsigned long determineDefaultAction(DVSString* action);
    unsigned long validateCommandLine(DVSCmdLine& line, const char* action, int usage);
    unsigned long configure(DVSCmdLine& line);
    unsigned long unconfigure(DVSCmdLine& line);
    unsigned long upgrade(DVSCmdLine& line);
    unsigned long status(DVSCmdLine& line, bool validate);
    unsigned long name(DVSCmdLine& line);
    unsigned long version(DVSCmdLine& line);
    void banner();
    const char* command(DVSCmdLine& line);

    DVSCLIDisplay display_;
    bool bannerShown_ = false;
};

#endif
