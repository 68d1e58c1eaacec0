// Debian's chromium, headless, for tests that look at the shipped pages as a
// browser builds them: the DOM after parsing (comments kept as the browser
// keeps them, so a page section hidden in a comment is told apart by
// withoutComments) and a PNG screenshot at a given window size, kept in the
// build tree (KV_TEST_BINARY_DIR/browser-pages) for a person to look at.
// Each instance has a profile of its own below a scratch directory, so
// parallel tests share nothing; no sandbox when the tests run as root.
#ifndef KVTEST_HEADLESS_CHROMIUM_H
#define KVTEST_HEADLESS_CHROMIUM_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class HeadlessChromium {
public:
    /* scratch: a directory of the test's own, for the profile and output. */
    explicit HeadlessChromium(const std::string& scratch) : scratch_(scratch + "/chromium"), binary_(binaryPath()) {
        std::error_code ignored;
        std::filesystem::create_directories(scratch_ + "/profile", ignored);
    }

    /* False when no chromium is installed: the test skips. */
    bool available() const { return !binary_.empty(); }

    /* The browser's command line up to the page arguments: headless, a
     * profile of its own, nothing fetched in the background; the sandbox
     * off only for root, where chromium refuses it. */
    static std::vector<std::string> commandLine(const std::string& binary, const std::string& profile) {
        std::vector<std::string> argv{binary,
                                      "--headless",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--disable-dev-shm-usage",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-extensions",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile};
        if (geteuid() == 0) argv.push_back("--no-sandbox");
        return argv;
    }

    /* In a forked child: runs the browser with its home in the profile and
     * its output in the files, in a process group of its own (its helper
     * processes go with it). Never returns. */
    [[noreturn]] static void execInChild(std::vector<std::string> argv, const std::string& profile,
                                         const std::string& out, const std::string& err) {
        setenv("HOME", profile.c_str(), 1);
        setenv("XDG_CONFIG_HOME", profile.c_str(), 1);
        setenv("XDG_CACHE_HOME", profile.c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        setpgid(0, 0);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }

    /* The installed browser's program, empty when there is none. */
    static std::string binaryPath() {
        for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
            if (access(candidate, X_OK) == 0) return candidate;
        return "";
    }

    struct Run {
        int status = -1;  // exit status; -1 when it did not end in time
        std::string out, err;
    };

    /* The DOM of the page at url ("--dump-dom"). */
    Run dumpDom(const std::string& url) { return run({"--dump-dom", url}); }

    /* A screenshot of url at width x height into the build tree's
     * browser-pages/name; the path written, empty when it failed. */
    std::string screenshot(const std::string& url, const std::string& name, int width, int height,
                           Run* run_ = nullptr) {
        const char* build = std::getenv("KV_TEST_BINARY_DIR");
        const std::string dir = std::string(build != nullptr ? build : scratch_.c_str()) + "/browser-pages";
        std::error_code ignored;
        std::filesystem::create_directories(dir, ignored);
        const std::string file = dir + "/" + name;
        std::filesystem::remove(file, ignored);
        const Run r = run({"--hide-scrollbars", "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                           "--screenshot=" + file, url});
        if (run_ != nullptr) *run_ = r;
        return r.status == 0 && std::filesystem::exists(file) ? file : "";
    }

    /* The DOM text without its comments: what is on the page. */
    static std::string withoutComments(const std::string& dom) {
        std::string out;
        size_t at = 0;
        for (;;) {
            const size_t open = dom.find("<!--", at);
            out += dom.substr(at, open == std::string::npos ? std::string::npos : open - at);
            if (open == std::string::npos) return out;
            const size_t close = dom.find("-->", open + 4);
            if (close == std::string::npos) return out;
            at = close + 3;
        }
    }

    /* True when the file begins as a PNG image does. */
    static bool isPng(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        char head[8] = {};
        in.read(head, sizeof head);
        return in.gcount() == 8 && std::string(head, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
    }

private:
    Run run(const std::vector<std::string>& args) {
        const std::string profile = scratch_ + "/profile";
        std::vector<std::string> argv = commandLine(binary_, profile);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = scratch_ + "/run.out", err = scratch_ + "/run.err";
        const pid_t pid = fork();
        if (pid == 0) execInChild(argv, profile, out, err);
        Run r;
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        bool ended = false;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        r.out = read(out);
        r.err = read(err);
        return r;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string scratch_;
    std::string binary_;
};

}  // namespace kvtest

#endif
