/* The glue under test end to end: an installation root with a
 * kvsarnik.conf, the scripted test daemon serving the interface, and an
 * Apache of the test's own loading the module. The daemon records every
 * question it gets, so tests see what the glue put into them. */
#ifndef ZKN_APACHE20_TESTS_GLUE_STACK_H
#define ZKN_APACHE20_TESTS_GLUE_STACK_H

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvtest/ipc_file.h"
#include "zkn/proxyif/zkn_worker_pool.h"
#include "zkntest/apache_server.h"

namespace zkntest {

/* One question as the daemon recorded it: "kind" (web or rsp), the
 * recorded keys, and "http", the raw text. */
using Question = std::map<std::string, std::string>;

inline std::vector<Question> parse_records(const std::string& text) {
    std::vector<Question> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos) break;
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (line.rfind("--- ", 0) == 0) {
            out.emplace_back();
            out.back()["kind"] = line.substr(4);
            continue;
        }
        if (out.empty()) continue;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "http") {
            const size_t n = std::stoul(value);
            out.back()["http"] = text.substr(at, n);
            at += n + 1;
        } else {
            out.back()[key] = value;
        }
    }
    return out;
}

inline std::string user_name(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

class GlueStack {
public:
    GlueStack() : apache_(scratch_.path()) {
        root_ = scratch_.path() + "/root";
        etc_ = root_ + "/opt/kvsarnik/etc";
        std::filesystem::create_directories(etc_);
        ipc_ = kvtest::free_ipc_file(scratch_.path() + "/ipc");
        if (ipc_.empty()) ADD_FAILURE() << "no file whose IPC keys are free";
        records_ = scratch_.path() + "/questions";
        const std::string nls = std::getenv("KV_TEST_NLS_DIR") != nullptr ? std::getenv("KV_TEST_NLS_DIR") : "";
        env_ = {{"KV_INSTALL_ROOT", root_}, {"NLSPATH", nls + "/%L/%N:" + nls + "/C/%N"}};
        apache_.setEnvironment(env_);
        apache_.addDirectives("KVSarnikServerId \"" + ipc_ + "\"\nKVSarnikPostProcessURL /kvsarnik-post-process");
    }
    ~GlueStack() {
        apache_.stop();
        stopDaemon(SIGTERM);
        ZKNWorkerPool::cleanupPool(ipc_.c_str());
    }

    ScratchDir& scratch() { return scratch_; }
    ApacheServer& apache() { return apache_; }
    const std::string& ipcPath() const { return ipc_; }
    const std::map<std::string, std::string>& environment() const { return env_; }

    /* The plug-in's and the daemon's kvsarnik.conf; extra lines go at its
     * end. A plug-in thread waits for an answer at most the session
     * lifetime and two cleanup intervals (seconds). */
    void writeConf(int workerSize = 16384, const std::string& extra = "", int maxSessionLifetime = 20) {
        const TestAccount& account = test_account();
        std::string conf = "[kvweb-plugins]\nuser = " + user_name(geteuid()) + "\n\n[proxy-if]\nid = " + ipc_ +
                           "\nnumber-of-workers = 8\nworker-size = " + std::to_string(workerSize) +
                           "\ncleanup-interval = 1\nmax-session-lifetime = " +
                           std::to_string(maxSessionLifetime) + "\n";
        if (account.root && account.error.empty()) conf += "web-server-user = " + account.name + "\n";
        write_text(etc_ + "/kvsarnik.conf", conf + extra);
    }

    /* Starts the scripted daemon (the script's lines, then a line that
     * records every question) and waits until it serves. */
    bool startDaemon(const std::string& script, std::string* why) {
        write_text(scratch_.path() + "/script", script + "\nrecord " + records_ + "\n");
        const std::string ready = scratch_.path() + "/ready";
        unlink(ready.c_str());
        daemon_ = fork();
        if (daemon_ == 0) {
            for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
            const std::string log = scratch_.path() + "/daemon.log";
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            const std::string conf = etc_ + "/kvsarnik.conf";
            const std::string scriptPath = scratch_.path() + "/script";
            execl(ZKN_TEST_DAEMON, ZKN_TEST_DAEMON, "--conf", conf.c_str(), "--script", scriptPath.c_str(),
                  "--ready", ready.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 6000; ++i) {
            if (access(ready.c_str(), F_OK) == 0) return true;
            int status = 0;
            if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (why != nullptr) *why = "the test daemon did not start: " + read_text(scratch_.path() + "/daemon.log");
        return false;
    }

    void stopDaemon(int sig) {
        if (daemon_ <= 0) return;
        kill(daemon_, sig);
        int status = 0;
        waitpid(daemon_, &status, 0);
        daemon_ = -1;
    }

    std::vector<Question> questions() const { return parse_records(read_text(records_)); }
    /* The web questions about one URI. */
    std::vector<Question> questionsFor(const std::string& uri) const {
        std::vector<Question> out;
        for (auto& q : questions())
            if (q["kind"] == "web" && q["uri"] == uri) out.push_back(q);
        return out;
    }

    HttpResult get(int port, const std::string& path, std::vector<std::string> extra = {}) {
        extra.push_back("http://127.0.0.1:" + std::to_string(port) + path);
        return curl(extra, scratch_.path());
    }

private:
    ScratchDir scratch_;
    std::string root_, etc_, ipc_, records_;
    std::map<std::string, std::string> env_;
    ApacheServer apache_;
    pid_t daemon_ = -1;
};

}  // namespace zkntest

#endif
