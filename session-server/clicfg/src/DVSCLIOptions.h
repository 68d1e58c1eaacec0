// The options of a client configuration action, gathered from the command
// line (and a response file), from the configuration files, or asked at the
// console; checked and kept by name.
#ifndef DVS_DVSCLIOPTIONS_H
#define DVS_DVSCLIOPTIONS_H

#include "DVSCLIConfigFile.h"
#include "dvs/DVSCmdLine.h"
#include "dvs/DVSHashTable.h"
#include "dvs/DVSString.h"

class DVSCLIValidateOption {
public:
    static bool isFile(const char* path);
    // The key database and its stash as the TLS toolkit opens them: a stash
    // that its owner alone may read (whoever else reads it can open the
    // database), and a key database that the stash's password opens. 0,
    // or the status of the message displayed.
    static unsigned long keyDatabase(const char* keyFile, const char* stash);
    // "y", "yes", "true", "n", "no" or "false", in any case.
    static bool isBool(const char* text);
    static bool noValidation(const char*) { return true; }
    // A boolean that selects the feature: its first letter is "y".
    static bool selects(const char* text) { return text != nullptr && (text[0] == 'y' || text[0] == 'Y'); }
};

class DVSCLIOptionsConsole {
public:
    // The message, " [<value>]" when there is one, " : "; a line that holds
    // nothing keeps the value.
    static unsigned long retrieve(int message, DVSString& value);
    void getZELIntegration();
    void getAZNAppCfgFile();
    void getWSLocation();
    void getInstances();
    void useSSL();
    void getSSLKeyFile();
    void getSSLKeyFileStash();
    void getSSLKeyFileLabel();

    DVSString integration, integrationDefault;
    DVSString aznFile, aznFileDefault;
    DVSString locations, locationsDefault;
    DVSString instances, instancesDefault;
    DVSString keyFile, keyFileDefault;
    DVSString stash, stashDefault;
    DVSString label, labelDefault;
    DVSString ssl;

private:
    static bool inputEnded();
    void askUntil(int message, DVSString& value, const DVSString& fallback, bool needFile);
};

class DVSCLIOptions {
public:
    DVSCLIOptions() = default;
    virtual ~DVSCLIOptions() = default;
    virtual unsigned long getOptions(DVSCmdLine& line, bool interactive) = 0;
    unsigned long loadOptions(DVSCmdLine& line);
    unsigned long addOption(const DVSString& name, const DVSStringRef& value);
    const char* getOption(const DVSString& name) const;

protected:
    DVSHashTable<DVSString, DVSString> options_{29, true};
};

class DVSCLIConfigOptions : public DVSCLIOptions {
public:
    unsigned long getOptions(DVSCmdLine& line, bool interactive) override;

    static const char* const zelIntegrationOpt;
    static const char* const aznAppCfgFileOpt;
    static const char* const webSvcLocationOpt;
    static const char* const instancesOpt;
    static const char* const sslEnabledOpt;
    static const char* const sslKeyFileOpt;
    static const char* const sslKeyFileStashOpt;
    static const char* const sslKeyFileLabelOpt;
    static const char* const m_defInstance;
};

class DVSCLIUnconfigOptions : public DVSCLIOptions {
public:
    unsigned long getOptions(DVSCmdLine& line, bool interactive) override;
};

#endif
