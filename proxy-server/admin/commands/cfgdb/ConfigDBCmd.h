// "cfgdb export file path=<file>" and "cfgdb import file path=<file>": the
// server's configuration (the entries and files its selection stanzas
// name) as one configuration-database file, and the merge of such a file
// into the configuration file, after an archive of what was there.
#ifndef KX_ADMIN_CFGDB_CONFIGDBCMD_H
#define KX_ADMIN_CFGDB_CONFIGDBCMD_H

#include <cstdio>
#include <memory>
#include <string>

#include "ConfigDBData.h"
#include "admin/KVWStdCmdParser.h"
#include "admin/RootCommand.h"

class ConfigDBCmd : public RootCommand {
public:
    ConfigDBCmd(KVWTokenList arguments, KVWFoundOptionList options, const KVWCommandParser* parser,
                const ConfigDBData* data, unsigned long usageCode, unsigned long successCode)
        : RootCommand(std::move(arguments), std::move(options), parser),
          data_(data),
          usageCode_(usageCode),
          successCode_(successCode) {}

    unsigned long doHandleCommand(azn_creds_h_t creds, const char* locale, azn_attrlist_h_t indata,
                                  expbuf_s_t* buffer, azn_attrlist_h_t* outdata) override;
    virtual unsigned long processDBFile(const char* locale, expbuf_s_t* buffer) = 0;

    // The first of the server root, the install directory, the instance
    // directory and the path alone that opens in the mode (a relative path
    // only; an absolute one is opened as it is). Null when none opens.
    static FILE* openFile(const std::string& path, const char* mode, std::string* fullName);

    static constexpr const char* pathOption_ = "path=";
    static constexpr const char* filePrefix_ = "cfg-db-cmd:files:";
    static constexpr const char* obfCipher_ = "DES-EDE3";
    static constexpr const char* obfDesignator_ = "obfuscated_value::";

protected:
    unsigned long parseCmdLineOptions(const char* locale, expbuf_s_t* buffer);

    std::string path_;
    const ConfigDBData* data_;
    unsigned long usageCode_;
    unsigned long successCode_;
};

class ConfigDBExportCmd : public ConfigDBCmd {
public:
    using ConfigDBCmd::ConfigDBCmd;
    unsigned long processDBFile(const char* locale, expbuf_s_t* buffer) override;
    // Exports to a full path without option parsing; with exclusive the file
    // must not exist yet.
    unsigned long doHandleCommand(const std::string& path, const char* locale, expbuf_s_t* buffer,
                                  bool exclusive = false);
    using ConfigDBCmd::doHandleCommand;
};

class ConfigDBImportCmd : public ConfigDBCmd {
public:
    using ConfigDBCmd::ConfigDBCmd;
    unsigned long processDBFile(const char* locale, expbuf_s_t* buffer) override;
    unsigned long archiveCurrentCfg(const char* locale);
};

// The parser of both commands: a last word "path=" alone reaches the
// command, which answers it with its usage.
class ConfigDBCmdParser : public KVWStdCmdParser {
public:
    using KVWStdCmdParser::KVWStdCmdParser;
    int checkCommand(const KVWTokenList& tokens, std::unique_ptr<KVWCommand>* command) const override;
};

// The configuration database read back (the stanza reader's view), for the
// fuzz target of the import: every stanza with its entries, the chunks of
// file stanzas decoded. False when the file does not parse.
bool cfgdb_read_database(const char* path, std::string* summary);

#endif
