// What the inspection link is configured with: the stanza [IXE] (and
// "unix-pid-file" of [server]) of the reverse proxy's configuration file,
// the per-resource action stanzas "[ixe-resource:<pattern>]", and the
// engine's three issue tables in its distribution directory. Loaded once at
// start-up, read without locks afterwards.
#ifndef WAF_IXE_KXIXECONFIG_H
#define WAF_IXE_KXIXECONFIG_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class KXIxeStanzaFile;

class KXIxeConfig {
public:
    enum actions_e { Block = 0, Ignore = 1, NoAction = 2 };

    // One row of the issue tables.
    struct Issue {
        std::string key;         // the identifier's text as the table has it
        std::string name;        // "issues.csv" field 1
        std::string text11;      // "issues.csv" fields 11 and 12, kept as read
        std::string text12;
        uint32_t responseBits = 0;  // "issue_responses2.csv": 0x1..0x100 block, 0x200 ignore
        int32_t blockSeconds = 0;   // "issue_blocks2.csv" field 6
    };

    // One entry of a resource-action stanza: an issue pattern and what to do.
    struct Action {
        std::string issuePattern;  // wildcard over the issue's decimal text
        actions_e action = NoAction;
        int32_t blockSeconds = 0;
        // "block:<seconds>" or "ignore" (case-sensitive); 0x389834b2 logged
        // and returned for anything else.
        unsigned long setAction(const char* text);
    };

    struct ResourceAction {
        std::string resourcePattern;
        std::vector<Action> actions;
        unsigned long addAction(const char* issuePattern, const char* actionText);
        // The first entry whose pattern matches the issue; NoAction when none.
        actions_e findAction(unsigned int issue, int* blockSeconds) const;
    };

    static constexpr int32_t defMaxIxeProcessingTime_ = 30;
    static constexpr int32_t defWatchdogInterval_ = 20;

    KXIxeConfig() = default;
    KXIxeConfig(const KXIxeConfig&) = delete;
    KXIxeConfig& operator=(const KXIxeConfig&) = delete;

    unsigned long load(const char* configurationFile);
    unsigned long loadCSVFiles();
    unsigned long loadCSVFile(const char* name);

    bool shouldProcessResource(const char* resource) const;
    actions_e getAction(unsigned int issue, const char* resource, int* blockSeconds) const;
    static const char* actionName(actions_e action);
    // The table row of an issue, or null.
    const Issue* issue(unsigned int id) const;
    // Issues in the order the tables first named them.
    const std::vector<unsigned int>& issueOrder() const { return issueOrder_; }

    const std::string& configurationFile() const { return configurationFile_; }
    int32_t enabled() const { return enabled_; }
    int32_t useProxyHeader() const { return useProxyHeader_; }
    const std::string& distributionDirectory() const { return distributionDirectory_; }
    const std::string& copyDirectory() const { return copyDirectory_; }
    const std::vector<std::string>& httpParameters() const { return httpParameters_; }
    const std::vector<std::string>& coalescerParameters() const { return coalescerParameters_; }
    int32_t maxMemory() const { return maxMemory_; }
    const std::string& logConfiguration() const { return logConfiguration_; }
    int32_t logAuditEvents() const { return logAuditEvents_; }
    const std::vector<int>& disabledIssues() const { return disabledIssues_; }
    const std::vector<std::string>& resourceRules() const { return resourceRules_; }
    const std::vector<ResourceAction>& resourceActions() const { return resourceActions_; }
    int32_t maxProcessingTime() const { return maxProcessingTime_; }
    // Seconds between two rounds of the watchdog.
    int32_t watchdogInterval() const { return watchdogInterval_; }
    int32_t statisticsEnabled() const { return statisticsEnabled_; }
    int32_t bucketInterval() const { return bucketInterval_; }
    const std::string& statisticsDbPath() const { return statisticsDbPath_; }
    int32_t databaseTimeout() const { return databaseTimeout_; }
    // Where command sockets are made ("" for the default).
    const std::string& commandSocketDirectory() const { return commandSocketDirectory_; }
    // [vortane-config] "instance-name": names the statistics socket.
    const std::string& instanceName() const { return instanceName_; }

private:
    unsigned long loadConfig();
    unsigned long loadItems(const KXIxeStanzaFile& file);
    unsigned long loadResourceActions(const KXIxeStanzaFile& file);
    unsigned long loadStatistics(const KXIxeStanzaFile& file);
    Issue& issueFor(unsigned int id, const char* key);

    std::string configurationFile_;
    int32_t enabled_ = 0;
    int32_t useProxyHeader_ = 0;
    std::string distributionDirectory_;
    std::string copyDirectory_;
    std::vector<std::string> httpParameters_;
    std::vector<std::string> coalescerParameters_;
    int32_t maxMemory_ = 0;
    std::string logConfiguration_;
    int32_t logAuditEvents_ = 0;
    std::vector<int> disabledIssues_;
    std::vector<std::string> resourceRules_;
    std::vector<ResourceAction> resourceActions_;
    std::unordered_map<unsigned int, Issue> issues_;
    std::vector<unsigned int> issueOrder_;
    int32_t maxProcessingTime_ = defMaxIxeProcessingTime_;
    int32_t watchdogInterval_ = defWatchdogInterval_;
    int32_t statisticsEnabled_ = 0;
    int32_t bucketInterval_ = 0;
    std::string statisticsDbPath_;
    int32_t databaseTimeout_ = 0;
    std::string commandSocketDirectory_;
    std::string instanceName_ = "default";
};

#endif
