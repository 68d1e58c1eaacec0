// A token-card agent file for one test, made with kvacectl in a private
// directory, and the users' token codes made by oathtool --totp (the
// codes a user's token would show). Codes are taken at steps counted from
// the moment the object was made, so a test that spans a time step still
// hands the agent codes inside its window, each later than the one before.
//
//   kvtest::TokenAgent agent(KVACECTL_PATH);
//   if (agent.toolsMissing()) GTEST_SKIP() << agent.error();
//   agent.addUser("alice", "1234");
//   agent.exportEnv();                 // KVACE_AGENT_FILE for this process
//   std::string passcode = "1234" + agent.code("alice", 0);
//   std::string next = agent.code("alice", 1);
#ifndef KVTEST_TOKEN_AGENT_H
#define KVTEST_TOKEN_AGENT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

class TokenAgent {
public:
    // The agent file's settings after "init": a wide window, so that the
    // codes of the next few steps are accepted at once.
    explicit TokenAgent(std::string kvacectl, std::string dir = "") : kvacectl_(std::move(kvacectl)) {
        oathtool_ = find("oathtool");
        if (oathtool_.empty() || access(kvacectl_.c_str(), X_OK) != 0) {
            error_ = oathtool_.empty() ? "oathtool is not installed" : "kvacectl is not built";
            missing_ = true;
            return;
        }
        if (dir.empty()) {
            char pattern[] = "/tmp/kvace.XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                error_ = "cannot make a directory";
                return;
            }
            dir_ = pattern;
            owned_ = true;
        } else {
            dir_ = dir;
            std::filesystem::create_directories(dir_);
        }
        file_ = dir_ + "/agent.conf";
        start_ = std::time(nullptr);
        ok_ = ctl({"init"}) && ctl({"agent", "window", "6"});
    }
    ~TokenAgent() {
        std::error_code ec;
        if (owned_ && !std::getenv("KV_TEST_KEEP")) std::filesystem::remove_all(dir_, ec);
    }
    TokenAgent(const TokenAgent&) = delete;
    TokenAgent& operator=(const TokenAgent&) = delete;

    bool ok() const { return ok_; }
    bool toolsMissing() const { return missing_; }
    const std::string& error() const { return error_; }
    const std::string& file() const { return file_; }
    const std::string& dir() const { return dir_; }

    // A user with a random secret; an empty PIN leaves the user without one
    // (new PIN required).
    bool addUser(const std::string& name, const std::string& pin) {
        std::mt19937_64 rng(std::random_device{}());
        std::string secret;
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 40; ++i) secret += digits[rng() % 16];
        secrets_[name] = secret;
        const std::string secretFile = writeSecretFile("secret", secret);
        std::vector<std::string> args{"add", name, "--secret-file", secretFile};
        std::string pinFile;
        if (!pin.empty()) {
            pinFile = writeSecretFile("pin", pin);
            args.insert(args.end(), {"--pin-file", pinFile});
        }
        const bool done = ctl(args);
        unlink(secretFile.c_str());
        if (!pinFile.empty()) unlink(pinFile.c_str());
        return done;
    }

    bool set(const std::string& name, const std::string& option, const std::string& value) {
        return ctl({"set", name, "--" + option, value});
    }
    bool setting(const std::string& key, const std::string& value) { return ctl({"agent", key, value}); }

    // The user's code `step` time steps after the object was made.
    std::string code(const std::string& name, int step) const {
        auto it = secrets_.find(name);
        if (it == secrets_.end()) return "";
        const long at = static_cast<long>(start_) + 30L * step;
        return output({oathtool_, "--totp", "-N", "@" + std::to_string(at), it->second});
    }
    const std::string& secret(const std::string& name) const { return secrets_.at(name); }

    void exportEnv() const { setenv("KVACE_AGENT_FILE", file_.c_str(), 1); }

    // kvacectl on this file; true on exit status 0.
    bool ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {kvacectl_, "--file", file_});
        int status = 0;
        const std::string out = output(args, &status);
        if (status != 0) error_ = "kvacectl failed: " + out;
        return status == 0;
    }

    // A program's standard output and error, without the last line end.
    static std::string output(const std::vector<std::string>& argv, int* status = nullptr) {
        int pipefd[2];
        if (pipe(pipefd) != 0) return "";
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
            close(pipefd[0]);
            close(pipefd[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(pipefd[1]);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        close(pipefd[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

private:
    static std::string find(const char* tool) {
        for (const char* d : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            const std::string p = std::string(d) + tool;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
        return "";
    }
    std::string writeSecretFile(const char* what, const std::string& value) {
        const std::string path = dir_ + "/" + what + "." + std::to_string(++files_);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            const std::string line = value + "\n";
            if (write(fd, line.data(), line.size()) < 0) error_ = "cannot write " + path;
            close(fd);
        }
        return path;
    }

    std::string kvacectl_;
    std::string oathtool_;
    std::string dir_;
    std::string file_;
    std::string error_;
    std::map<std::string, std::string> secrets_;
    time_t start_ = 0;
    int files_ = 0;
    bool ok_ = false;
    bool missing_ = false;
    bool owned_ = false;
};

}  // namespace kvtest

#endif
