// Programs a test runs as processes: standard input from a text, standard
// output and error captured, the environment given on top of the test's,
// in a directory and as an account of the test's choice; and the stop of
// the programs a failed test left running below a private root.
#ifndef KVTEST_PROGRAM_RUN_H
#define KVTEST_PROGRAM_RUN_H

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kvtest/files.h"

namespace kvtest {

struct ProgramResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct ProgramRun {
    std::map<std::string, std::string> extra;  // set on top of the test's environment
    std::vector<std::string> unset;            // then taken out of it
    std::string input;
    std::string dir = "/tmp";
    uid_t asUser = 0;  // 0: the test's account
};

// Runs args[0] (a path) with the arguments and waits for it. Another
// account runs with its own group alone, as a login gives it: the child
// gives up the test's groups before its account.
inline ProgramResult runProgram(const std::vector<std::string>& args, const ProgramRun& how) {
    char pattern[] = "/tmp/kvtest_run_XXXXXX";
    const std::string tmp = ::mkdtemp(pattern);
    const std::string in = tmp + "/in", out = tmp + "/out", err = tmp + "/err";
    writeFile(in, how.input, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : how.extra) ::setenv(k.c_str(), v.c_str(), 1);
        for (const std::string& name : how.unset) ::unsetenv(name.c_str());
        const int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600),
                  e = ::open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::chdir(how.dir.c_str()) != 0) ::_exit(125);
        if (how.asUser != 0 && how.asUser != ::geteuid()) {
            const passwd* account = ::getpwuid(how.asUser);
            if (account == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 ||
                ::setuid(how.asUser) != 0)
                ::_exit(125);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(out);
    r.err = readFile(err);
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
    return r;
}

// Sends the signal to every process whose program lies below root, then
// kills each that has not ended within ten seconds.
inline void stopProgramsBelow(const std::string& root, int signal) {
    const std::string below = root + "/";
    std::vector<pid_t> left;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
        if (!linkError && exe.rfind(below, 0) == 0) left.push_back(static_cast<pid_t>(std::stol(name)));
    }
    for (const pid_t pid : left) ::kill(pid, signal);
    for (const pid_t pid : left) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
}

}  // namespace kvtest

#endif
