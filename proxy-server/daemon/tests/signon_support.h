// Test support for the sign-on password programs: running one of them as
// the proxy runs a CGI program (only the given environment, the body on
// standard input), and a policy store with vault credentials made by
// vaultctl.
#ifndef KX_DAEMON_TESTS_SIGNON_SUPPORT_H
#define KX_DAEMON_TESTS_SIGNON_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "daemon_test_support.h"

namespace signon_test {

inline std::string program(const std::string& name) { return daemon_test::Instance::binary("proxy-server/" + name); }

struct CgiRun {
    int status = -1;
    std::string page;
    std::string err;
};

// Starts the program with exactly the environment and the body on its
// standard input; the caller waits with finishCgi.
struct StartedCgi {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;
};

inline StartedCgi startCgi(const std::string& name, const std::map<std::string, std::string>& environment,
                           const std::string& body, const std::string& scratch, const std::string& tag = "cgi") {
    StartedCgi started;
    const std::string inPath = scratch + "/" + tag + ".in";
    started.outPath = scratch + "/" + tag + ".out";
    started.errPath = scratch + "/" + tag + ".err";
    daemon_test::write_file(inPath, body);
    const std::string path = program(name);
    std::vector<std::string> envText;
    for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
    started.pid = fork();
    if (started.pid == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execve(argv[0], argv, envp.data());
        _exit(126);
    }
    return started;
}

inline CgiRun finishCgi(const StartedCgi& started) {
    CgiRun run;
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.page = daemon_test::read_file(started.outPath);
    run.err = daemon_test::read_file(started.errPath);
    return run;
}

inline CgiRun runCgi(const std::string& name, const std::map<std::string, std::string>& environment,
                     const std::string& body, const std::string& scratch) {
    return finishCgi(startCgi(name, environment, body, scratch));
}

// vaultctl --store STORE ARGS..., the password (when given) on standard input.
inline daemon_test::RunResult vaultctl(const std::string& store, const std::vector<std::string>& args,
                                       const std::string& password = "") {
    const std::string inPath = store + "/../vaultctl.in";
    daemon_test::write_file(inPath, password + "\n");
    chmod(inPath.c_str(), 0600);
    const std::string outPath = store + "/../vaultctl.out";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<std::string> all{daemon_test::Instance::binary("platform/vault/vaultctl"), "--store", store};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    daemon_test::RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = daemon_test::read_file(outPath);
    unlink(inPath.c_str());
    return r;
}

// The vault as "vaultctl list" shows it (no passwords).
inline std::string vaultList(const std::string& store) { return vaultctl(store, {"list"}).out; }

}  // namespace signon_test

#endif
