// A protected host "www" for module-manager tests: its [module-mgr] path
// holds "unauth" as a link to the scripted test library, then the test
// module libraries; the test gives the rest of the configuration.
#ifndef ZKN_TEST_MODULE_MGR_HOST_H
#define ZKN_TEST_MODULE_MGR_HOST_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_module_dir.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "zkn_module_mgr.h"

namespace zkntest {

class ModuleMgrHost {
public:
    /* moduleMgr: more [module-mgr] lines; stanzas: everything after it. */
    explicit ModuleMgrHost(const std::string& stanzas, const std::string& moduleMgr = "") {
        static const bool common = [] {
            ZKNTraceRegistry::initialize();
            // Sessions of the test modules find their module's keys and
            // tell their listeners, as the module framework's link does.
            static const ZKNSessionModuleLink link{
                [](ZKNModuleIF* module) { return module->getModule()->keyManager(); }, nullptr,
                [](ZKNModuleIF* listener, int event, ZKNSession* session, ZKNProxyTransaction* t) {
                    return listener->handleEvent(event, session, t);
                }};
            ZKNSession::setModuleLink(&link);
            return ZKNModuleMgr::initializeCommon() == 0;
        }();
        EXPECT_TRUE(common);
        char dir[] = "/tmp/zkn-mgr-XXXXXX";
        m_dir = mkdtemp(dir);
        std::filesystem::create_symlink(moduleDir() + "/libkvzkntest-script.so",
                                        m_dir + "/libkvzkn-unauth-module.so");
        const std::string path = m_dir + "/kvsarnik.conf";
        std::ofstream(path) << "[kvweb-plugins]\nvirtual-host = www\n[www]\nid = www-id\n"
                            << "[module-mgr]\npath = " << m_dir << "," << moduleDir() << "\n"
                            << moduleMgr << stanzas;
        EXPECT_EQ(m_configMgr.initialize(path.c_str()), 0u);
        EXPECT_EQ(m_config.initialize(ZKNStringRef("www", -1), false, &m_configMgr, 0), 0u);
        m_handlers.setup(10);
    }
    ~ModuleMgrHost() {
        mgr.reset();
        m_configMgr.shutdown();
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }
    ModuleMgrHost(const ModuleMgrHost&) = delete;
    ModuleMgrHost& operator=(const ModuleMgrHost&) = delete;

    uint32_t start() {
        mgr = std::make_unique<ZKNModuleMgr>();
        return mgr->initialize(&m_config, &m_configMgr, &m_handlers);
    }
    /* The kind object of the first session module. */
    ZKNSessionModule* sessionKind() const {
        for (ZKNModuleHandle* h : mgr->moduleHandles())
            if (auto* handle =
                    static_cast<ZKNSessionModuleHandle*>(h->getInterfaceHandles()->slots[zkn_kind_session]))
                return handle->sessionModule();
        return nullptr;
    }

    std::unique_ptr<ZKNModuleMgr> mgr;

private:
    std::string m_dir;
    ZKNConfigMgr m_configMgr;
    ZKNVirtualHostConfig m_config;
    ZKNPermInfoHandlerTable m_handlers{nullptr, 10, true};
};

}  // namespace zkntest

#endif
