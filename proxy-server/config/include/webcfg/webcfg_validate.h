// The configuration program's checks of the values it is given (0: the
// value may be used; 1: it may not, and the reason has been logged), the
// outside programs it runs, and the placing of an instance's logs below the
// installation's common log directory.
#ifndef WEBCFG_VALIDATE_H
#define WEBCFG_VALIDATE_H

#include <string>
#include <vector>

struct ytadmin_context;
struct ytadmin_response;

namespace webcfg {

// Runs the program with its arguments (no shell), output discarded; true
// and its exit code (a signal gives 0), false when it cannot be run.
bool run_cmd_and_wait(int& exitCode, const std::vector<std::string>& command);
// The start script's runs, whose output the caller sees.
int runVisible(const std::vector<std::string>& command);

// An LDAP search of the root entry over SSL with the key database's signers
// as trust anchors: 1 wrong key-database password, 81 the server does not
// answer over SSL, 116 the key database cannot be used, else 0.
int runLdapSslSearch(const std::string& host, const std::string& port, const std::string& keyFile,
                     const std::string& password);
// 0 when the policy store of the management domain can be read.
int checkMgrRunning();

int validatePortInUse(const std::string& port, const char* host);
unsigned validateAvailPort(unsigned port, const char* host);
int validateIPAddress(const std::string& address);
int validateKeyFile(const std::string& path);
int validateKeyFileDN(const std::string& keyFile, const std::string& password, const std::string& label);
int validateSSLInfo(const std::string& keyFile, const std::string& password, const std::string& port);
int validateConfigInstName(const std::string& name);
int validateUnconfigInstName(const std::string& name);
int validateAdminInfo(const std::string& domain, const std::string& user, const std::string& password);

// An administrator's context whose login the store accepted: 1, or 0 with a
// response saying why (the caller frees both with ytadmin_free).
int openAdminContext(const std::string& user, const std::string& password, const std::string& domain,
                     ytadmin_context** context, ytadmin_response** response);
void closeAdminContext(ytadmin_context* context);

int bexolinCommonDir(const std::string& configFile);
int lcreateWebQCDLog(const std::string& commonDir, const std::string& configFile);

}  // namespace webcfg

#endif
