// A configuration file written by the test, its configuration manager, and
// a policy store made with policyctl for the runtime that checks method
// permission letters.
#ifndef ZKN_TEST_VHOST_FIXTURE_H
#define ZKN_TEST_VHOST_FIXTURE_H

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define KVTEST_MSG_CAPTURE_WEBCORE
#include "kvtest/authn_store.h"
#include "../../../../proxyif/tests/support/fake_request_model.h"
#include "../../../../tests/support/zkntest/page_root.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"

namespace zkntest {

template <class S>
std::string text(const S& s) {
    return std::string(s.getData() != nullptr ? s.getData() : "", static_cast<size_t>(s.getLen()));
}

class VHostTest : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        // The daemon registers the plug-in's handle at start; a test does it here.
        unsigned long status = 0;
        if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &status);
        AuthnStore::SetUp();
        // Every host builds its error-page map over the project's pages,
        // below the root the store's set-up chose.
        processPageRoot();
    }
    void TearDown() override {
        mgr.shutdown();
        AuthnStore::TearDown();
    }
    void load(const std::string& text) {
        path = dir_ + "/kvsarnik.conf";
        std::ofstream(path) << text
                            << (text.find("[error-pages]") == std::string::npos ? "\n[error-pages]\ndefault = error.html\n"
                                                                              : "");
        ASSERT_EQ(mgr.initialize(path.c_str()), 0u);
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
};

}  // namespace zkntest

#endif
