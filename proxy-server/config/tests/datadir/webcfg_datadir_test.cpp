// Instance paths when /etc/zel.conf names a data directory: every instance
// below it, the certificate directory shared by all of them. A program of
// its own, since the data directory is read once per process.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kvtest/remove_at_exit.h"
#include "webcfg/webcfg_common.h"

namespace {

// Checks the webcfg path builders and instance lookups against a scratch installation root whose
// etc/zel.conf sets data-path. testRoot() makes that root once per process, on its first call, and
// later calls return the same path. The expected paths are that root followed by the configured
// /var/kvweb/data. The instance files the second test writes stay in the shared root until the
// process exits.
const std::string& testRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/webcfg_data_XXXXXX";
        std::string r = ::mkdtemp(pattern);
        ::setenv("KV_INSTALL_ROOT", r.c_str(), 1);
        std::filesystem::create_directories(r + "/etc");
        std::ofstream(r + "/etc/zel.conf") << "[kvweb]\ndata-path = /var/kvweb/data\n";
        kvtest::removeAtExit(r);
        return r;
    }();
    return root;
}
// Calls testRoot() during static initialisation, so KV_INSTALL_ROOT and zel.conf are in place
// before a test body can make webcfg read the data directory, which happens once per process.
const bool rootMade = (testRoot(), true);

TEST(WebcfgDataDirectory, InstancePaths) {
    const std::string d = testRoot() + "/var/kvweb/data";
    ASSERT_EQ(webcfg::getWebDataDir(), d);
    // Passing true drops the last component: /web1/log becomes /web1, and /shared/keytab becomes
    // /shared. web1 and web2 must give the same certificate directory.
    const std::pair<std::string, std::string> rows[] = {
        {webcfg::constructInstanceDir("web1"), d + "/web1"},
        {webcfg::constructConfFileName("web1"), d + "/web1/etc/vortaned-web1.conf"},
        {webcfg::constructServerRootDir("web1"), d + "/web1/server-root"},
        {webcfg::constructInstanceVarDir("web1"), d + "/web1"},
        {webcfg::constructInstanceLogDir("web1", false), d + "/web1/log"},
        {webcfg::constructInstanceLogDir("web1", true), d + "/web1"},
        {webcfg::constructCertDir("web1", false), d + "/shared/keytab"},
        {webcfg::constructCertDir("web2", false), d + "/shared/keytab"},
        {webcfg::constructCertDir("web1", true), d + "/shared"},
        {webcfg::constructKeytabDir("web1"), d + "/web1/keytab"},
        {webcfg::constructDotConfigFileName(), d + "/.configure"},
    };
    for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

TEST(WebcfgDataDirectory, InstancesAndTheDefaultName) {
    const std::string d = testRoot() + "/var/kvweb/data";
    EXPECT_EQ(webcfg::checkDefaultInst(), 1);
    for (const auto& [name, status] : {std::pair<std::string, std::string>{"web1", "config"}, {"web2", "unconfig"},
                                       {"default", "unconfig"}}) {
        std::filesystem::create_directories(d + "/" + name + "/etc");
        std::ofstream(d + "/" + name + "/etc/vortaned-" + name + ".conf") << "[vortane-config]\nstatus = " << status << "\n";
    }
    std::vector<std::string> list;
    webcfg::configInstances(list);
    // Three configuration files exist, but only web1 has the status "config", so the file alone
    // does not make an instance count as configured.
    EXPECT_EQ(list, std::vector<std::string>{"web1"});
    // Another instance is configured, "default" is not: it may be proposed.
    EXPECT_EQ(webcfg::checkDefaultInst(), 1);
    std::string found;
    // The lookup by name ignores that status: web2 is "unconfig" and its file is still found.
    webcfg::findConfFileName("web2", found);
    EXPECT_EQ(found, d + "/web2/etc/vortaned-web2.conf");
}

}  // namespace
