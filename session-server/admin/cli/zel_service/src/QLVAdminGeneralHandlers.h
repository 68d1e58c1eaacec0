// The handlers that are not session tasks: the help task of one command
// ("help <its grammar>"), the general "help" command (never listed), and a
// pass-through handler that matches with a parser of its creator and leaves
// the task to another service.
#ifndef QLV_QLVADMINGENERALHANDLERS_H
#define QLV_QLVADMINGENERALHANDLERS_H

#include "QLVAdminTaskHandler.h"

class QLVAdminHelpTaskHandler : public QLVAdminTaskHandler {
public:
    QLVAdminHelpTaskHandler(const ZUTF8ConstString_7_0_0& grammar, int commandUsage, int usage, int description);
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long in, long out) override;

private:
    int description_;
    int commandUsage_;
};

class QLVAdminHelpCommandTaskHandler : public QLVAdminTaskHandler {
public:
    QLVAdminHelpCommandTaskHandler();
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long in, long out) override;
};

class QLVAdminPassThruTaskHandler : public QLVAdminTaskHandler {
public:
    QLVAdminPassThruTaskHandler(const ZUTF8ConstString_7_0_0& grammar, QLVAdminTaskParser* parser);
    ~QLVAdminPassThruTaskHandler() override;
    unsigned long initialize() override;
    unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long in, long out) override;

private:
    QLVAdminTaskParser* supplied_;
};

#endif
