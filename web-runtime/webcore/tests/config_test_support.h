// Small helpers shared by the configuration tests: a private temporary
// directory and file writing.
#ifndef WEBCORE_TESTS_CONFIG_TEST_SUPPORT_H
#define WEBCORE_TESTS_CONFIG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kv/kv_svc.h"
#include "webcore/webmsg.h"

namespace config_test {

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/kvcfgXXXXXX";
        if (mkdtemp(templ) != nullptr) path_ = templ;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }

private:
    std::string path_;
};

// The messages these tests look for are written through the proxy's handles,
// and read on standard error, where errors and warnings go by default: a
// test before them in the same program may have routed them elsewhere.
inline void init_messages() {
    kvwrte_msg_init("config_tests", nullptr);
    for (const char* routing : {"ERROR:STDERR:", "WARNING:STDERR:"}) {
        unsigned long status = 0;
        kv_svc_routing(routing, &status);
        EXPECT_EQ(status, 0u) << routing;
    }
}

}  // namespace config_test

#endif
