// For the tests of the junction kinds through an HTTP proxy and of the
// mutual kind: python3 helpers of backends/ as child processes on
// 127.0.0.1 (the HTTP proxy, the echo back end plain or over TLS), each
// with a log of the request lines it read in a temporary directory.
#ifndef JCTREMOTE_PROXY_SUPPORT_H
#define JCTREMOTE_PROXY_SUPPORT_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jctremote_script_process.h"

namespace jctproxy_test {

// A temporary directory, removed with the object.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/jctremote_proxy_XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    }
    ~TempDir() {
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
};

using jctremote_test::ScriptProcess;
using jctremote_test::scriptPath;

// The HTTP proxy helper; `options` as http_proxy.py takes them.
class HttpProxy : public ScriptProcess {
  public:
    HttpProxy(const TempDir& dir, const std::string& name, std::vector<std::string> options = {})
        : ScriptProcess("http_proxy.py", dir.path() + "/" + name + ".log", std::move(options)) {}
};

// The echo back end; TLS when options name a certificate.
class EchoBackend : public ScriptProcess {
  public:
    EchoBackend(const TempDir& dir, const std::string& name, std::vector<std::string> options = {})
        : ScriptProcess("echo_backend.py", dir.path() + "/" + name + ".log", withName(name, std::move(options))) {}

  private:
    static std::vector<std::string> withName(const std::string& name, std::vector<std::string> options) {
        options.insert(options.begin(), {"--name", name});
        return options;
    }
};

}  // namespace jctproxy_test

#endif
