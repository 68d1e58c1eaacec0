// A road for protected hosts in tests: it records its phases and reports
// the POST URIs and flags it was given.
#ifndef ZKN_TEST_ROAD_H
#define ZKN_TEST_ROAD_H

#include <map>
#include <string>
#include <vector>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host.h"

namespace zkntest {

struct RoadScript {
    std::map<std::string, int> postURIs;
    unsigned flags = 0;
    bool hasModules = true;
    uint32_t initStatus = 0;
    std::vector<std::string> calls;
};

class TestRoad : public ZKNVirtualHostRoad {
public:
    TestRoad(ZKNVirtualHost& host, RoadScript& script) : m_host(host), m_script(script) {}
    uint32_t initialize(ZKNConfigMgr*) override {
        record("initialize");
        return m_script.initStatus;
    }
    uint32_t finalize() override {
        record("finalize");
        return 0;
    }
    void shutdown() override { record("shutdown"); }
    uint32_t constructPostURIList(ZKNHashTable<ZKNString, int>& list) const override {
        if (!m_script.hasModules) return DVZIC0002E;
        for (const auto& [uri, number] : m_script.postURIs)
            list.add(new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(uri.c_str(), -1), new int(number));
        return 0;
    }
    uint32_t getConfigFlags(unsigned& flags) const override {
        if (!m_script.hasModules) return DVZIC0002E;
        flags = m_script.flags;
        return 0;
    }
    static ZKNVirtualHostRoad* create(ZKNVirtualHost& host, void* script) {
        return new TestRoad(host, *static_cast<RoadScript*>(script));
    }

private:
    void record(const char* what) {
        ZKNStringRef name;
        m_host.getName(&name);
        m_script.calls.push_back(std::string(name.getData(), static_cast<size_t>(name.getLen())) + "." + what);
    }
    ZKNVirtualHost& m_host;
    RoadScript& m_script;
};

}  // namespace zkntest

#endif
