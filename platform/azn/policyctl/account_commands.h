// policyctl's commands on account states, password rules and the registry
// adapter's settings (the registry files of the store only).
#ifndef POLICYCTL_ACCOUNT_COMMANDS_H
#define POLICYCTL_ACCOUNT_COMMANDS_H

#include <string>
#include <vector>

namespace policyctl {

// "account", "password-policy" and "registry".
bool isAccountCommand(const std::string& command);
// Runs one of them on the store; the words follow the command. Returns the
// exit status; throws std::runtime_error with a message on bad input.
int runAccountCommand(const std::string& storeDirectory, const std::string& command,
                      const std::vector<std::string>& words);
// Usage lines of the commands.
const char* accountUsage();

}  // namespace policyctl

#endif
