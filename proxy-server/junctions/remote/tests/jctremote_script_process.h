// Python helpers of the remote junction tests (backends/) as child
// processes on 127.0.0.1: the script prints "port N" once it listens.
#ifndef JCTREMOTE_SCRIPT_PROCESS_H
#define JCTREMOTE_SCRIPT_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace jctremote_test {

inline std::string scriptPath(const std::string& name) {
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/proxy-server/junctions/remote/tests/backends/" +
           name;
}

// One helper script of backends/ as a child process on a free port. With a
// log file it logs one line per request ("<connection id> <request line>").
class ScriptProcess {
  public:
    ScriptProcess(const std::string& script, const std::string& logFile, std::vector<std::string> options)
        : log_(logFile) {
        std::vector<std::string> args{"python3", scriptPath(script), "--port", "0"};
        if (!logFile.empty()) args.insert(args.end(), {"--log", logFile});
        args.insert(args.end(), options.begin(), options.end());
        int pipefd[2];
        if (::pipe(pipefd) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipefd[1], 1);
            ::close(pipefd[0]);
            ::close(pipefd[1]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(pipefd[1]);
        out_ = ::fdopen(pipefd[0], "r");
        char line[128] = {};
        while (out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr) {
            if (std::sscanf(line, "port %d", &port_) == 1) break;
        }
        EXPECT_GT(port_, 0) << script << " did not start";
    }
    ~ScriptProcess() { stop(); }
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ != nullptr) {
            std::fclose(out_);
            out_ = nullptr;
        }
    }
    int port() const { return port_; }

    // The request lines read so far, without their connection numbers.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            const size_t blank = line.find(' ');
            lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        }
        return lines;
    }
    // The connection numbers of the logged requests, in order.
    std::vector<int> connections() const {
        std::vector<int> ids;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) ids.push_back(std::atoi(line.c_str()));
        return ids;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* out_ = nullptr;
};

}  // namespace jctremote_test

#endif
