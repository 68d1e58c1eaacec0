// What each action of the configuration program does, in which order it
// gathers and checks values, when it prompts and when it fails.
#ifndef DVWEBCFG_WEBCFG_FLOWS_H
#define DVWEBCFG_WEBCFG_FLOWS_H

#include <string>

namespace webcfg {

class WebConfigIO;
class WebConfigServer;
struct WebConfigValues;

// The program's exit status.
int webcfg_main(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server, int argc, char** argv);

int lconfigure(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server);
int lunconfigure(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server);
int linteractive(WebConfigIO& io, WebConfigValues& values, WebConfigServer& server);
int lstatus();
int lgetStatus(const std::string& instance);
int lsetConfigStatus();
int lportInUse(const std::string& port, const char* host);
int lgetHostname(WebConfigValues& values);
void lpressEnter();

}  // namespace webcfg

#endif
