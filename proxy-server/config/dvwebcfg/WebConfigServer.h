// Creating and removing one reverse-proxy instance: its files from the
// installed templates, its configuration values, its registration and policy
// objects, its key database, and starting and stopping it.
#ifndef DVWEBCFG_WEBCONFIGSERVER_H
#define DVWEBCFG_WEBCONFIGSERVER_H

#include <string>
#include <vector>

namespace webcfg {

class WebConfigIO;
struct WebConfigValues;

class WebConfigServer {
public:
    int configServer(WebConfigIO& io, WebConfigValues& values);
    int unconfigServer(WebConfigIO& io, WebConfigValues& values);
    int createConfigInstance(WebConfigIO& io, WebConfigValues& values);
    int setCfgValues(WebConfigIO& io, WebConfigValues& values);
    int cfgWebServer(WebConfigIO& io, WebConfigValues& values);
    int uncfgWebServer(WebConfigIO& io, WebConfigValues& values);

private:
    // The files and directories of an instance a configuration may make.
    static std::vector<std::string> instancePaths(const WebConfigValues& values);
    // Takes back what a failed first configuration made (the paths that
    // did not exist before it, and its registration in the store).
    void rollBack(WebConfigIO& io, WebConfigValues& values, const std::vector<std::string>& fresh, bool registered);

public:
    int startVortane(WebConfigIO& io, WebConfigValues& values);
    int stopVortane(WebConfigIO& io, WebConfigValues& values);
};

int createServerKDB(WebConfigIO& io, WebConfigValues& values, const std::string& path);
int replaceInfoInstance(WebConfigIO& io, const std::string& templateFile, const std::string& output,
                        const std::string& instance);

// The label of the self-signed certificate of a new instance.
inline constexpr const char* kTestCertLabel = "Vortane-Test-Only";

}  // namespace webcfg

#endif
