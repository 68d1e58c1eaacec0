// Support for the inspection link's tests: a scratch tree with a
// configuration file, an engine distribution directory (the test engine
// and its issue tables), a private copy directory and an audit log, and a
// connector standing for an accepted client connection.
#ifndef WAF_IXE_TESTS_IXE_TEST_SUPPORT_H
#define WAF_IXE_TESTS_IXE_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/obrel_probe.h"
#include "http/server/KxConnector.h"
#include "kvtest/msg_capture.h"
#include "waf/ixe/KXIxeLibrary.h"

namespace ixe_test {

inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

template <typename Condition>
bool eventually(Condition condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The built test engine of a variant ("full", "nosymbol", "no199", "oldversion").
inline std::string engine_dir(const std::string& variant) {
    return env("KV_TEST_BINARY_DIR") + "/proxy-server/waf/engines/" + variant;
}

inline std::string tables_dir() { return env("KV_TEST_SOURCE_DIR") + "/proxy-server/waf/ixe/tests/tables"; }

// The built statistics adapter of a variant ("full", "incomplete").
inline std::string adapter_path(const std::string& variant) {
    return env("KV_TEST_BINARY_DIR") + "/proxy-server/qpxstats/" + variant + "/libqpxstats.so";
}

// One scratch tree:
//   <dir>/vortaned.conf   the configuration
//   <dir>/dist/           the engine and its tables
//   <dir>/run/            the copy directory (unix-pid-file's)
//   <dir>/audit.log       where the audit records go
class Scratch {
public:
    explicit Scratch(const std::string& variant = "full") {
        char pattern[] = "/tmp/kxwaf_test_XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::create_directories(dist());
        std::filesystem::create_directories(dir_ + "/run");
        chmod((dir_ + "/run").c_str(), 0700);
        std::filesystem::copy_file(engine_dir(variant) + "/obrel-ixe1.so", dist() + "/obrel-ixe1.so");
        for (const char* table : {"issues.csv", "issue_responses2.csv", "issue_blocks2.csv"}) {
            std::filesystem::copy_file(tables_dir() + "/" + table, dist() + "/" + table);
        }
    }
    ~Scratch() {
        std::error_code ignored;
        if (std::getenv("KV_TEST_KEEP") == nullptr) std::filesystem::remove_all(dir_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return dir_; }
    std::string dist() const { return dir_ + "/dist"; }
    std::string copyPath() const { return dir_ + "/run/obrel-ixe1.so"; }
    std::string auditLog() const { return dir_ + "/audit.log"; }
    std::string config() const { return dir_ + "/vortaned.conf"; }

    // The [IXE] entries of a working link; `more` entries are added to
    // [IXE] (one naming a key of the working set replaces it), `extra` is
    // appended to the file as it is.
    std::string write(const std::vector<std::string>& more = {}, const std::string& extra = "",
                      bool withRules = true) const {
        auto base = [&](const std::string& key, const std::string& value) {
            for (const std::string& line : more) {
                if (line.rfind(key + " =", 0) == 0) return std::string();
            }
            return key + " = " + value + "\n";
        };
        std::string text = "[server]\nunix-pid-file = " + dir_ + "/run/vortaned.pid\n";
        text += "command-socket-directory = " + dir_ + "\n";
        text += "[vortane-config]\ninstance-name = test\n";
        text += "[IXE]\nixe-enabled = yes\nixe-distribution-directory = " + dist() + "\n";
        text += base("ixe-max-memory", "1000") + base("ixe-use-proxy-header", "no");
        text += base("ixe-log-cfg", "file path=" + auditLog() + ",flush=0");
        text += base("ixe-log-audit-events", "yes");
        if (withRules) text += "ixe-resource-rule = -/images/*\nixe-resource-rule = +*\n";
        text += "ixe-http-parameter = obrel.match.2000123:../\n";
        for (const std::string& line : more) text += line + "\n";
        text += extra;
        write_file(config(), text);
        return config();
    }

    // The audit log's lines holding the text.
    std::vector<std::string> records(const std::string& text) const {
        std::vector<std::string> out;
        for (const std::string& line : lines_of(auditLog())) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

private:
    std::string dir_;
};

// An accepted client connection from an address (no socket behind it).
class TestConnector : public KxConnector {
public:
    explicit TestConnector(const char* address = "127.0.0.1", uint16_t port = 40000)
        : KxConnector(nullptr, -1, addressOf(address, port), sizeof(sockaddr_in6)) {}
    int32_t setup() override { return 0; }
    unsigned long write(h_s_t*, const char*, unsigned long length, unsigned long* written) override {
        *written = length;
        return 0;
    }
    unsigned long read(h_s_t*, char*, unsigned long, unsigned long* got) override {
        *got = 0;
        return 0;
    }

private:
    static const sockaddr* addressOf(const char* text, uint16_t port) {
        static thread_local sockaddr_storage storage;
        storage = {};
        if (std::string(text).find(':') != std::string::npos) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
            six->sin6_family = AF_INET6;
            six->sin6_port = htons(port);
            inet_pton(AF_INET6, text, &six->sin6_addr);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&storage);
            four->sin_family = AF_INET;
            four->sin_port = htons(port);
            inet_pton(AF_INET, text, &four->sin_addr);
        }
        return reinterpret_cast<const sockaddr*>(&storage);
    }
};

// The counters of the engine loaded from a copy (already loaded; this only
// looks it up).
inline ObrelProbe* probe_of(const std::string& copyPath) {
    void* handle = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto lookup = reinterpret_cast<void* (*)(int)>(dlsym(handle, "ixeSymbol"));
    dlclose(handle);
    return lookup != nullptr ? static_cast<ObrelProbe*>(lookup(OBREL_PROBE_CODE)) : nullptr;
}

// Sets the capture up (routes errors and warnings to it) and empties it.
inline kvtest::MessageCapture& fresh_capture() { return kvtest::MessageCapture::get(); }

inline bool logged(kvtest::MessageCapture& capture, unsigned long code) {
    for (unsigned long c : capture.codes()) {
        if (c == code) return true;
    }
    return false;
}

}  // namespace ixe_test

#endif
