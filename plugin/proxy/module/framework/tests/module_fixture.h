// A virtual host read from a configuration file the test writes, a policy
// store made with policyctl, and the tables a module manager hands its
// modules; kinds of the test bound to a module object over all of it.
#ifndef ZKN_TEST_MODULE_FIXTURE_H
#define ZKN_TEST_MODULE_FIXTURE_H

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/authn_store.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"

namespace zkntest {

template <class S>
std::string text(const S& s) {
    return std::string(s.getData() != nullptr ? s.getData() : "", static_cast<size_t>(s.getLen()));
}

class ModuleTest : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        unsigned long status = 0;
        if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &status);
        // The daemon starts the trace registry at start; once per process here.
        static const int traces = ZKNTraceRegistry::initialize();
        (void)traces;
        AuthnStore::SetUp();
        ASSERT_EQ(lockMgr.initialize(8), 0u);
        // The built-in session data under their keys, as a module manager
        // reserves them.
        ASSERT_EQ(keys.initialize(nullptr), 0u);
        const ZKNSessionDataCreator* const builtins[] = {&credCreator, &authCreator, &transCreator};
        for (int key = 0; key < 3; ++key)
            ASSERT_EQ(keys.reserveKey(builtins[key]->getTypeName(), builtins[key]->getInstanceName(), key,
                                      builtins[key]),
                      0u);
        ZKNModuleIF::clearAuditEventListeners();
    }
    void TearDown() override {
        mgr.shutdown();
        lockMgr.shutdown();
        keys.shutdown();
        ZKNModuleIF::clearAuditEventListeners();
        AuthnStore::TearDown();
    }
    /* Writes the configuration and reads the virtual host "www" from it. */
    void load(const std::string& conf, const char* host = "www") {
        path = dir_ + "/kvsarnik.conf";
        std::ofstream(path) << conf;
        ASSERT_EQ(mgr.initialize(path.c_str()), 0u);
        vhost = std::make_unique<ZKNVirtualHostConfig>();
        ASSERT_EQ(vhost->initialize(ZKNStringRef(host), false, &mgr, 0), 0u);
    }
    /* A module object of that instance name, initialised over the tables. */
    uint32_t initModule(ZKNModule& module, const char* name, const char* library = "/lib/libtest.so") {
        return module.initializeBase(ZKNStringRef(name), ZKNStringRef(library), vhost.get(), &mgr, &clock,
                                     &lockMgr, &keys, &uris, &permInfo, &handlers, &aznSvc, nullptr,
                                     &configFlags);
    }
    size_t count(unsigned long code) {
        const std::vector<unsigned long> codes = capture_->codes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    std::vector<std::string> texts(unsigned long code) {
        std::vector<std::string> out;
        for (const auto& r : capture_->records())
            if (r.code == code) out.push_back(r.text);
        return out;
    }

    ZKNConfigMgr mgr;
    std::string path;
    std::unique_ptr<ZKNVirtualHostConfig> vhost;
    ZKNTime clock{1};
    ZKNLWLockMgr lockMgr;
    ZKNSessionDataKeyManager keys;
    ZKNSessionCredData::Creator credCreator;
    ZKNSessionAuthData::Creator authCreator;
    ZKNSessionTransData::Creator transCreator;
    ZKNModuleURITable uris{nullptr, 10, true};
    ZKNPermInfoSet permInfo{nullptr, true};
    ZKNPermInfoHandlerTable handlers{nullptr, 10, true};
    ZKNAznSvcSet aznSvc{nullptr, true};
    unsigned int configFlags = 0;
};

}  // namespace zkntest

#endif
