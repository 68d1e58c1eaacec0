// The program's option vocabulary, the option tables of the two actions
// with their help messages, and the help, usage and wrong-option reports.
#ifndef ZKN_CONFIG_OPTIONS_H
#define ZKN_CONFIG_OPTIONS_H

#include <string>

#include "zkn/zkn_hash_table.h"
#include "zkn/zkn_strings.h"

class ZKNCmdLine;
class ZKNConfigIO;

extern const char* const zknActionOpt;
extern const char* const zknAdminIDOpt;
extern const char* const zknAdminPwdOpt;
extern const char* const zknHostNameOpt;
extern const char* const zknAuthPortOpt;
extern const char* const zknWebServerOpt;
extern const char* const zknIISFilterOpt;
extern const char* const zknIISExtRequestURIOpt;
extern const char* const zknWebDirectoryOpt;
extern const char* const zknVHostsOpt;
extern const char* const zknRspFileOpt;
extern const char* const zknSSLEnableOpt;
extern const char* const zknKeyfileOpt;
extern const char* const zknKeyPwdOpt;
extern const char* const zknKeyLabelOpt;
extern const char* const zknSSLPortOpt;
extern const char* const zknUsageOpt;
extern const char* const zknQuestionOpt;
extern const char* const zknOperationsOpt;
extern const char* const zknHelpOpt;
extern const char* const zknForceOpt;
extern const char* const zknRemoveOpt;
extern const char* const zknInteractiveOpt;
extern const char* const zknVersionOpt;
extern const char* const zknDebugOpt;

// Option name -> help message id (0: none), 19 buckets, built on first use.
using ZKNConfigOptionsHashTable = ZKNHashTable<ZKNString, ZKNHashKeyT<unsigned int>>;
ZKNConfigOptionsHashTable* zkn_config_options();
ZKNConfigOptionsHashTable* zkn_unconfig_options();

// Whether the option was given; its UTF-8 value.
bool zkncfg_option(const ZKNCmdLine& cmd, const char* name, std::string* value = nullptr);
// Marks the option consumed.
void zkncfg_validated(ZKNCmdLine& cmd, const char* name);

// The option help of "help" for the action (1 configure, 0 unconfigure,
// -1 none) and the option's value (the names asked for, or empty).
void zkncfg_show_help(ZKNConfigIO& io, int action, bool hasValue, const std::string& value);
// The usage text of the action with the program or command name.
void zkncfg_show_usage(ZKNConfigIO& io, int action, const std::string& name);
void zkncfg_show_operations(ZKNConfigIO& io, int action, const std::string& name);
// The options nobody consumed, then those given twice with different
// values; true when either report was made (the caller ends the stage).
bool zkncfg_report_invalid_options(ZKNConfigIO& io, ZKNCmdLine& cmd, bool noWebServerConfigurator);
bool zkncfg_report_duplicate_options(ZKNConfigIO& io, ZKNCmdLine& cmd);

#endif
