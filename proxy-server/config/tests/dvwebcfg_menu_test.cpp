// The menu of dvwebcfg driven through a pseudo-terminal: the status screen,
// a configuration answered prompt by prompt (defaults in brackets, a hidden
// password, a yes/no answer repeated), the removal screen and the way out.
#include <poll.h>
#include <pty.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::Root;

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
    int wait() {
        // Drain what is left so the program is never blocked writing.
        expect("\x01never\x01", 60);
        int status = 0;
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

TEST(DvwebcfgMenu, ConfigureShowAndLeave) {
    Root root;
    Terminal t({Root::binary("proxy-server/config/dvwebcfg"), "-interactive"}, root.environment(), root.root());
    ASSERT_TRUE(t.expect("Security Davrel Vortane Setup Menu")) << t.seen();
    ASSERT_TRUE(t.expect("Select the menu item [x]: ")) << t.seen();
    t.send("3\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Configuration Status")) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");

    t.send("1\n");
    // No instance yet: "default" is offered.
    ASSERT_TRUE(t.expect("Enter Vortane instance name [default]: ")) << t.seen();
    t.send("menu1\n");
    ASSERT_TRUE(t.expect("Use logical network interface (y/n) [n]? ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter Vortane hostname [")) << t.seen();
    t.send("localhost\n");
    ASSERT_TRUE(t.expect("Enter Vortane listening port [")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator ID [sec_warden]: ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator password: ")) << t.seen();
    const size_t typed = t.position();
    t.send(root.password() + "\n");
    ASSERT_TRUE(t.expect("Allow HTTP access (y/n) [y]? ")) << t.seen();
    // The password was not echoed.
    EXPECT_THAT(t.since(typed), Not(HasSubstr(root.password())));
    // Three letters are no answer: asked again, offering n.
    t.send("yes\n");
    ASSERT_TRUE(t.expect("Allow HTTP access (y/n) [n]? ")) << t.seen();
    t.send("y\n");
    const int http = webcfg_test::freePort(), https = webcfg_test::freePort();
    ASSERT_TRUE(t.expect("Enter HTTP port [")) << t.seen();
    t.send(std::to_string(http) + "\n");
    ASSERT_TRUE(t.expect("Allow secure HTTPS access (y/n) [y]? ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter HTTPS port [")) << t.seen();
    t.send(std::to_string(https) + "\n");
    ASSERT_TRUE(t.expect("Enter Web document root directory [" + root.web() + "/www-menu1/docs]: ")) << t.seen();
    t.send("\n");
    // A failure says so at once (a port another program took meanwhile).
    ASSERT_EQ(t.expectAny({"The Vortane instance 'menu1' has been successfully configured.", "QNFCF0473E"}, 300), 0)
        << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    EXPECT_TRUE(webcfg_test::eventually([&] { return webcfg_test::accepts(http); }));
    t.send("\n");

    t.send("3\n");
    ASSERT_TRUE(t.expect("1. menu1")) << t.seen();
    ASSERT_TRUE(t.expect("Started")) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");

    // The removal screen: a number outside the list shows it again.
    t.send("2\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    ASSERT_TRUE(t.expect("1. menu1")) << t.seen();
    t.send("0\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    t.send("1\n");
    ASSERT_TRUE(t.expect("Enter administrator ID [sec_warden]: ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator password: ")) << t.seen();
    t.send(root.password() + "\n");
    ASSERT_TRUE(t.expect("The Vortane instance 'menu1' has been successfully unconfigured.", 300)) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    t.send("x\n");
    ASSERT_TRUE(t.expect("Select the menu item [x]: ")) << t.seen();
    t.send("\n");
    EXPECT_EQ(t.wait(), 222);
    EXPECT_FALSE(webcfg_test::accepts(http));
    EXPECT_THAT(t.seen(), Not(HasSubstr(root.password())));
}

}  // namespace
