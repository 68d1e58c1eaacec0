// A private installation root for one test: a new temporary directory that
// KV_INSTALL_ROOT points at while the object lives (the old value is put
// back), with the base runtime's configuration file as the test writes it.
// Removed with everything below it at the end. A death-test child that
// re-runs the test (style "threadsafe") adopts its parent's root, which the
// parent removes.
#ifndef KVTEST_INSTALL_ROOT_H
#define KVTEST_INSTALL_ROOT_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kv/kv_base.h"

namespace kvtest {

class InstallRoot {
public:
    explicit InstallRoot(const char* stem = "kvtest-root") {
        const std::string prefix = std::string("/tmp/") + stem + "-";
        if (const char* old = getenv(KV_INSTALL_ROOT_ENV)) {
            old_ = old;
            if (old_->rfind(prefix, 0) == 0 && std::filesystem::is_directory(*old_) &&
                ::testing::GTEST_FLAG(internal_run_death_test).size() > 0) {
                root_ = *old_;
                owned_ = false;
                return;
            }
        }
        std::string pattern = prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/opt/Quellmark/etc");
        setenv(KV_INSTALL_ROOT_ENV, root_.c_str(), 1);
    }
    ~InstallRoot() {
        if (!owned_) return;
        if (old_)
            setenv(KV_INSTALL_ROOT_ENV, old_->c_str(), 1);
        else
            unsetenv(KV_INSTALL_ROOT_ENV);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;

    const std::string& path() const { return root_; }
    // The default path below this root ("/var/kvsarnik/log" -> "<root>/var/...").
    std::string below(const std::string& default_path) const { return root_ + default_path; }
    // Writes the base runtime's kv.conf.
    void writeKvConf(const std::string& text) const { std::ofstream(root_ + "/opt/Quellmark/etc/kv.conf") << text; }

private:
    std::string root_;
    std::optional<std::string> old_;
    bool owned_ = true;
};

}  // namespace kvtest

#endif
