// A private directory per test and small file helpers for the
// configuration editors' tests.
#ifndef ZKN_CONFIG_TEST_SUPPORT_H
#define ZKN_CONFIG_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kvtest/msg_capture.h"
#include "zkn/zkn_msg_init.h"

namespace zkn_config_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

inline mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Files of a directory (recursively) whose names contain what.
inline int filesContaining(const std::string& dir, const std::string& what) {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(what) != std::string::npos) ++n;
    return n;
}

// The message capture with the plug-in's message components set up.
inline kvtest::MessageCapture& capture() {
    static const bool once = [] {
        kvtest::MessageCapture::onFirstUse = [](kvtest::MessageCapture& c) {
            zknmsg_init("kvzkn_config_tests", 0);
            c.route({"ERROR", "WARNING"});
        };
        return true;
    }();
    (void)once;
    return kvtest::MessageCapture::get();
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zkn_config_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

}  // namespace zkn_config_test

#endif
