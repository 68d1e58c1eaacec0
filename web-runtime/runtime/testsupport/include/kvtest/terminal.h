// A program run in a pseudo-terminal, as a person at a terminal runs it:
// what it writes is read and searched, keys are typed with send.
#ifndef KVTEST_TERMINAL_H
#define KVTEST_TERMINAL_H

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvtest {

// Started with forkpty (link libutil): the program's standard input, output
// and error are the terminal; TERM is "dumb".
class Terminal {
public:
    Terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
             const std::string& dir) {
        pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (const auto& [k, v] : environment) ::setenv(k.c_str(), v.c_str(), 1);
            ::setenv("TERM", "dumb", 1);
            if (::chdir(dir.c_str()) != 0) ::_exit(125);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(126);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && exitStatus_ < 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // Reads until the text has appeared after the last mark; false on time-out.
    bool expect(const std::string& text, int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text, mark_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return seen_.find(text, mark_) != std::string::npos;
            seen_.append(buffer, static_cast<size_t>(n));
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    // The first of the texts to appear after the last mark (its index), or -1.
    int expectAny(const std::vector<std::string>& texts, int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (size_t i = 0; i < texts.size(); ++i) {
                const size_t at = seen_.find(texts[i], mark_);
                if (at != std::string::npos) {
                    mark_ = at + texts[i].size();
                    return static_cast<int>(i);
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return -1;
            seen_.append(buffer, static_cast<size_t>(n));
        }
    }
    void send(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    // Waits until the program's line editor reads keys one by one (the
    // terminal out of line mode); false on time-out. A prompt can show
    // before the editor has left line mode, and a key typed meanwhile is
    // taken by the terminal's line discipline instead: Ctrl-D there ends
    // the line-mode read, and the editor, once in key mode, never sees it.
    bool awaitKeyInput(int seconds = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            termios modes{};
            if (::tcgetattr(fd_, &modes) == 0 && (modes.c_lflag & ICANON) == 0) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            ::usleep(1000);
        }
    }
    // Types a key for the line editor once it reads keys.
    void sendKey(const std::string& key) {
        ASSERT_TRUE(awaitKeyInput()) << "the line editor never left line mode; the program wrote:\n" << seen_;
        send(key);
    }
    // The program's exit status once it ends; one that has not ended within
    // the deadline is killed and reported as -1 (with what it wrote), so a
    // program waiting for input it never got fails its test instead of
    // holding the test program without end.
    int wait(int seconds = 120) {
        // Drain what is left so the program is never blocked writing; the
        // drain ends when the program closes the terminal.
        expect("\x01never\x01", seconds);
        int status = 0;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            const bool ended = ::poll(&p, 1, seconds * 1000) > 0;
            ::close(pidfd);
            if (!ended) {
                ADD_FAILURE() << "the program did not end within " << seconds << " s; it wrote:\n" << seen_;
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                exitStatus_ = 128 + SIGKILL;
                return -1;
            }
        }
        ::waitpid(pid_, &status, 0);
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitStatus_;
    }
    const std::string& seen() const { return seen_; }
    std::string since(size_t at) const { return seen_.substr(at); }
    size_t position() const { return seen_.size(); }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string seen_;
    size_t mark_ = 0;
};

}  // namespace kvtest

#endif
