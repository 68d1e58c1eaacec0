// Stands for the plug-in core's configuration answer targets, virtual-host list, permission map and action-group list until the plug-in core brings them.
#ifndef ZKN_STANDIN_CONFIG_TARGETS_H
#define ZKN_STANDIN_CONFIG_TARGETS_H

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "zkn/zkn_log.h"

class ZKNActionGroupList {
public:
    unsigned long initialize(const std::string& text) {
        m_text = text;
        return 0;
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

class ZKNPermMap {
public:
    void setDefaultPerms(std::unique_ptr<ZKNActionGroupList> list) { m_default = std::move(list); }
    void setPerms(const std::string& method, std::unique_ptr<ZKNActionGroupList> list) {
        m_perms.emplace_back(method, std::move(list));
    }
    const ZKNActionGroupList* defaultPerms() const { return m_default.get(); }
    const std::vector<std::pair<std::string, std::unique_ptr<ZKNActionGroupList>>>& perms() const { return m_perms; }

private:
    std::unique_ptr<ZKNActionGroupList> m_default;
    std::vector<std::pair<std::string, std::unique_ptr<ZKNActionGroupList>>> m_perms;
};

struct ZKNPluginVirtualHost {
    std::string id;
    std::string branch;
    int flags = 0;
    std::unique_ptr<ZKNPermMap> permMap;
};

struct ZKNPluginVirtualHostList {
    std::shared_mutex lock;
    std::vector<std::unique_ptr<ZKNPluginVirtualHost>> hosts;
};

struct ZKNConfigTable {
    std::shared_mutex lock;
    std::map<std::string, int> entries;
};

struct ZKNConfigAnswerTargets {
    ZKNLog* log = nullptr;
    ZKNConfigTable* postURIs = nullptr;
    int postURIBuckets = 20;
    ZKNConfigTable* configFlags = nullptr;
    int configFlagBuckets = 20;
    ZKNPluginVirtualHostList* vhosts = nullptr;
    bool urcEnabled = false;
    long urcPollInterval = -1;
};

#endif
