// What the configuration program and the configuration upgrade of the daemon
// share: where an instance's files lie, single stanza values, the list of
// configured instances, directory and file steps that hand everything to the
// product's account "ytmgr", console input, generated passwords and the
// program's message routing. 0 is success unless a function says otherwise.
#ifndef WEBCFG_COMMON_H
#define WEBCFG_COMMON_H

#include <optional>
#include <string>
#include <vector>

#include "ytadmin_resolve.h"

class ZProperties_7_0_0;

namespace webcfg {

// The product's owner account of every directory and file the program makes.
inline constexpr const char* kOwner = "ytmgr";

// Installation directories as they lie on this machine (the default paths
// moved with the installation root): "/" separators, no trailing "/".
std::string getBaseDir();     // the policy runtime, "/opt/Quellmark"
std::string getWebDir();      // the reverse proxy, "/opt/kvweb"
std::string getWebDataDir();  // "data-path" of /etc/zel.conf; empty when none
std::string getVarDir();      // "/var/kvweb"
// A default absolute path of the installation as it lies here.
std::string installed(const std::string& defaultPath);
// The runtime configuration "/opt/Quellmark/etc/kv.conf".
std::string runtimeConfigFile();

// Paths of instance name: two layouts, with and without a data directory.
std::string constructInstanceDir(const std::string& name);
std::string constructConfFileName(const std::string& name);
std::string constructServerRootDir(const std::string& name);
std::string constructInstanceVarDir(const std::string& name);
std::string constructInstanceLogDir(const std::string& name, bool withoutLog);
std::string constructCertDir(const std::string& name, bool parentOnly);
std::string constructKeytabDir(const std::string& name);
std::string constructDotConfigFileName();

// Thrown by getConfigValue where the program must end (the caller's main
// turns it into exit status 1 after the message has been logged).
struct FatalConfigError {
    int status = 1;
};

// A copy of the value. A missing or empty value: "" when optional, none for
// "azn-app-host" and "bexolin_common_dir", else QNFCF0495E and
// FatalConfigError. An unreadable file: none when optional, else the
// library's error and FatalConfigError.
std::optional<std::string> getConfigValue(const std::string& file, const std::string& stanza, const std::string& key,
                                          bool optional);
// Sets the value (protect: into the secrets file beside the configuration)
// and stores the file; 1 after the failure was reported.
int setConfigValue(const std::string& file, const std::string& stanza, const std::string& key,
                   const std::string& value, bool protect);

// Instances whose configuration file exists and whose status is not "unconfig".
void configInstances(std::vector<std::string>& list);
void findConfFileName(const std::string& name, std::string& out);
void searchDir(const std::string& dir, const std::string& name, std::string& out);
int checkDefaultInst();                        // 1: "default" may be proposed
int checkConfFile(const std::string& name);    // 0: "vortaned-*.conf"
void getInstName(const std::string& fileName, std::string& out);
void getInstNameFromServerRoot(const std::string& prefix, const ZProperties_7_0_0& properties, std::string& out);
// 1 when the instance has the per-instance server name (every name but an
// old "default").
int isDefaultUpgrade(const std::string& name);

int isDir(const std::string& path);  // 0: an existing directory
// Makes the directory when missing and gives it to the product's account,
// unless it is the installation directory (holdsProgramDirs).
int checkDir(const std::string& path);
// Whether the path is the installation directory, which holds the program
// and library directories root runs from and so stays root's.
bool holdsProgramDirs(const std::string& path);
int changeOwner(const std::string& path);
int createEmptyFile(const std::string& path);
int copyDir(const std::string& from, const std::string& to);
int copyFile(const std::string& from, const std::string& to, bool overwrite);
int mkSymlinkDir(const std::string& target, const std::string& link);

// The program's message log "/var/kvweb/log/msg__dvweb_config.log".
std::string configLogFile();
// withFile false: standard output only (the help texts, which need no log).
void initRoutingLogFile(bool withFile = true);
int createRoutingFile(const std::string& templateFile, const std::string& output, const std::string& name,
                      const std::string& value);
void webCfgLogStrMessage(const char* text);
const char* printDateTime();

// One line of at most 199 characters; hidden: no echo on a terminal.
// Trailing CR/LF are removed; an empty line (or the end of input) leaves out
// unchanged. false at the end of input.
bool getInputValue(std::string& out, bool hidden);
// Asks for the administrator's password until the policy server accepts it
// for "sec_warden" in "Default". false (nothing appended) when standard input
// is not a terminal or ends: the question cannot be answered.
bool getAdminPwd(std::string& out);
int isStringIntegers(const char* text);  // 1: a character that is not a digit

// 8 to 20 characters of a-z, A-Z, 0-9, the third lower case, the fifth a
// digit, the seventh upper case; none when no random bytes could be drawn.
std::optional<std::string> genPwd();

// "bexolin_common_dir" of the common directory's properties file.
std::optional<std::string> getQCDValue(const std::string& path);
// [kvrte] bexolin_common_dir of the runtime configuration; none when unset.
std::optional<std::string> runtimeCommonDir();

// util_resolve_systemid, the policy store's name of a system user or group.
using ::util_resolve_systemid;
// The policy store the program edits ($YTADMIN_POLICY_STORE, else the
// installation's etc/policy).
std::string policyStoreDir();
// changeOwner for a directory and everything below it (links not followed).
int changeOwnerTree(const std::string& dir);

std::string backslashesToSlashes(std::string text);

}  // namespace webcfg

#endif
