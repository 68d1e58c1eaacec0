// The administration program: its configuration, commands and options
// (-command, -file, -interactive, -help), and the three ways commands come
// in: from the command line, from files, and at a prompt with line editing
// and history.
#ifndef QLV_QLVADMINUTILITY_H
#define QLV_QLVADMINUTILITY_H

#include "QLVAdminCmd.h"
#include "QLVAdminCommands.h"
#include "qlv/QLVAdminConfig.h"

class QLVAdminUtility {
public:
    QLVAdminUtility() : setInstance_(config_) {}
    ~QLVAdminUtility() { shutdown(); }

    // What the command line asks of the program itself, answered before
    // the configuration is read: the usage for "-help" (also "--help" and
    // "-?"), the version for "--version", the usage and a refusal for the
    // options it does not take. true when the command line was such a
    // request; *status is then the program's result.
    bool answerOptions(int argc, const char** argv, unsigned long* status);
    unsigned long initialize();
    // The commands of the command line, then the prompt.
    unsigned long run(int argc, const char** argv);
    unsigned long processCmd(const char* line);
    unsigned long processLine(char* line);
    unsigned long processCmdFile(const char* path);
    unsigned long processInteractiveMode();
    void shutdown();

    static const char* const m_commandOption;
    static const char* const m_fileOption;
    static const char* const m_interactiveOption;
    static const char* const m_helpOption;
    static const char* const m_prompt;
    static const char* const m_debugEnvName;

private:
    QLVAdminConfig config_;
    QLVAdminCmdRegistry registry_;
    // Owned by the registry once registered; until then by these pointers.
    QLVAdminLogin* login_ = nullptr;
    QLVAdminSetInstance setInstance_;
};

#endif
