// A policy store in a real OpenLDAP directory (kvtest::Slapd, with the
// sync provider the servers follow), made by the built policyctl as a site
// makes one, and the configuration file that selects it: what
// YTADMIN_POLICY_STORE and `policyctl --store` take for a directory store.
// The bind password, a copy of the CA and the selection live in a
// directory the test names, so that it can hand them to another account.
//
//   kvtest::DirectoryPolicyStore store(dir, "sec_warden", dir + "/admin.pw");
//   if (store.unavailable()) GTEST_SKIP() << store.error();
//   ASSERT_TRUE(store.created()) << store.error();
//   setenv("YTADMIN_POLICY_STORE", store.location().c_str(), 1);
#ifndef KVTEST_DIRECTORY_POLICY_STORE_H
#define KVTEST_DIRECTORY_POLICY_STORE_H

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/free_port.h"
#include "kvtest/policyctl.h"
#include "kvtest/slapd_dir.h"

namespace kvtest {

class DirectoryPolicyStore {
public:
    DirectoryPolicyStore(const std::string& home, const std::string& admin, const std::string& adminPasswordFile)
        : home_(home) {
        SlapdOptions options;
        options.modules = {"syncprov"};
        options.databaseExtra = "index entryCSN,entryUUID eq\noverlay syncprov\n";
        options.policySuffix = "ou=policy," + options.suffix;
        slapd_ = std::make_unique<Slapd>(options);
        if (!slapd_->ok()) {
            error_ = slapd_->error();
            return;
        }
        std::filesystem::create_directories(home_);
        suffix_ = "ou=policy," + slapd_->suffix();
        {
            std::ofstream(bindPasswordFile(), std::ios::trunc) << slapd_->rootPassword() << "\n";
            ::chmod(bindPasswordFile().c_str(), 0600);
        }
        // The test CA's directory is the test's own; other accounts read the copy.
        std::error_code ec;
        std::filesystem::copy_file(slapd_->caFile(), caFile(), std::filesystem::copy_options::overwrite_existing, ec);
        ::chmod(caFile().c_str(), 0644);
        writeSelection(location(), slapd_->tlsUri());
        const int st = policyctl(location(), {"create", "--admin", admin, "--password-file", adminPasswordFile});
        created_ = st == 0;
        if (!created_) error_ = "policyctl create on the directory exited " + std::to_string(st);
    }
    DirectoryPolicyStore(const DirectoryPolicyStore&) = delete;
    DirectoryPolicyStore& operator=(const DirectoryPolicyStore&) = delete;

    bool unavailable() const { return slapd_->unavailable(); }
    bool created() const { return created_; }
    const std::string& error() const { return error_; }
    Slapd& slapd() { return *slapd_; }
    const std::string& suffix() const { return suffix_; }
    const std::string& home() const { return home_; }
    std::string bindPasswordFile() const { return home_ + "/bind.pw"; }
    std::string caFile() const { return home_ + "/ca.pem"; }
    // The configuration file selecting the store.
    std::string location() const { return home_ + "/store.conf"; }

    // A selection of the same store on a port where no server answers.
    std::string unansweredLocation() const {
        const std::string path = home_ + "/away.conf";
        writeSelection(path, "ldaps://127.0.0.1:" + std::to_string(free_port()));
        return path;
    }

    int ctl(const std::vector<std::string>& args) const { return policyctl(location(), args); }

private:
    void writeSelection(const std::string& path, const std::string& uri) const {
        std::ofstream(path, std::ios::trunc) << "[aznapi-configuration]\npolicy-store = directory\n\n[policy-directory]\n"
                                                "uri = "
                                             << uri << "\nsuffix = " << suffix_ << "\nbind-dn = " << slapd_->rootDn()
                                             << "\nbind-pwd-file = " << bindPasswordFile() << "\nca-file = " << caFile()
                                             << "\ntimeout = 30\n";
    }

    std::string home_;
    std::string suffix_;
    std::string error_;
    std::unique_ptr<Slapd> slapd_;
    bool created_ = false;
};

}  // namespace kvtest

#endif
