// The configurator base of the configuration program and what its parts
// share: the statuses without an identifier, the paths of the proxy's
// configuration files, text conversion between UTF-8 and the local code
// page, and status texts.
#ifndef ZKN_CONFIG_H
#define ZKN_CONFIG_H

#include <string>
#include <vector>

#include "pco_msgs.h"
#include "pic_msgs.h"

class ZKNCmdLine;
class ZKNConfigIO;
struct zknStanzaFile;

// Statuses and prompts that carry no message identifier.
#define ZKNCFG_BACK zkncfg_back
#define ZKNCFG_CANCEL DVZCO0405I
#define ZKNCFG_USAGE DVZCO0193I
#define ZKNCFG_SINGLE_CHOICE_PROMPT zkncfg_single_choice_prompt
#define ZKNCFG_MULTI_CHOICE_PROMPT zkncfg_multi_choice_prompt
#define ZKNCFG_INVALID_RESPONSE zkncfg_invalid_response

class ZKNConfig {
public:
    ZKNConfig() = default;
    virtual ~ZKNConfig() = default;
    ZKNConfig(const ZKNConfig&) = delete;
    ZKNConfig& operator=(const ZKNConfig&) = delete;

    virtual unsigned long configure(bool firstTime) = 0;
    // Restarts the server this configurator looks after: not supported here.
    virtual unsigned long restart() { return DVZIC0001E; }
    virtual unsigned long parseCmdLine(bool configure, bool firstTime, ZKNCmdLine& cmdLine) = 0;
    virtual unsigned long requestInfo(bool configure, bool firstTime) = 0;
    virtual unsigned long unconfigure(bool allVirtualHosts) = 0;
    virtual bool needsInteraction(bool, bool) { return false; }

    unsigned long setIO(ZKNConfigIO* io) {
        m_io = io;
        return 0;
    }
    ZKNConfigIO* io() const { return m_io; }
    static void setForce(bool on) { m_force = on; }
    static void setInteractive(bool on) { m_interactive = on; }
    static bool interactive() { return m_interactive; }
    static bool force() { return m_force; }
    // Asks once per run whether an unconfiguration goes on past failures.
    unsigned long askForceQuestion();

    bool m_backAllowed = false;

protected:
    ZKNConfigIO* m_io = nullptr;
    static bool m_force;
    static bool m_interactive;
    static bool m_forceQuestionAsked;

    friend struct ZKNConfigTestAccess;
};

// The proxy's configuration files, in the configuration directory.
struct ZKNConfigPaths {
    std::string configFile;        // kvsarnik.conf (local code page)
    std::string uConfigFile;       // the same in UTF-8, for messages
    std::string configFileTmp;     // kvsarnik.conf.template
    std::string mgrConfigFile;     // kvsarnikmgr.conf
    std::string mgrConfigFileTmp;  // kvsarnikmgr.conf.template
};
// Built from the configuration directory on first use.
const ZKNConfigPaths& zkncfg_paths();
// kvsarnik.conf opened for editing; when it cannot be, DVZCO0233E is shown
// and failure holds the status (NULL returned).
zknStanzaFile* zkncfg_open_config(ZKNConfigIO& io, unsigned long& failure);
// A directory of the installation by kind (zkn_get_path), "" when none.
std::string zkncfg_dir(int kind);

// Conversions between UTF-8 and the local code page; the string forms give
// the text unchanged when it cannot be converted.
bool zkncfg_to_lcp(const std::string& utf8, std::string& out);
std::string zkncfg_to_lcp(const std::string& utf8);
std::string zkncfg_to_utf8(const std::string& local);
// A status as "text (technology / component)".
std::string zkncfg_status_text(unsigned long status);
// A catalog message formatted in UTF-8; "" when there is none.
std::string zkncfg_message(unsigned long id, ...);

// Whether two texts are equal ignoring case, in UTF-8 and the process locale.
bool zkncfg_iequals(const std::string& a, const std::string& b);
// The elements of a comma list: blanks before each skipped, no quoting.
std::vector<std::string> zkncfg_split_list(const std::string& list);
// Whether a comma list holds the name exactly.
bool zkncfg_list_contains(const std::string& list, const std::string& name);
// Appends a name to a comma list.
void zkncfg_list_append(std::string& list, const std::string& name);


#endif
