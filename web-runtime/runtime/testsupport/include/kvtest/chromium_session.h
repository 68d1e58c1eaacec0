// Debian's chromium, headless, driven through one browsing session the way
// a person uses it: one tab, its cookies and its disk cache kept from page
// to page, pages loaded by navigating and by submitting their forms. The
// test talks to the browser over its remote-debugging pipe (descriptors 3
// and 4, one JSON message per NUL-ended record), so nothing listens on a
// port; it waits for the events it is about (a page's load event, a
// command's answer) with a generous deadline.
//
//   kvtest::ChromiumSession browser(scratchDir);
//   if (!browser.available()) GTEST_SKIP() << "needs chromium";
//   ASSERT_TRUE(browser.started()) << browser.error();
//   ASSERT_TRUE(browser.navigate(url)) << browser.error();
//   browser.text();  // the page's visible text
//   ASSERT_TRUE(browser.goBack()) << browser.error();  // the Back button
//
// Each session has a fresh profile below the scratch directory and the
// command line of HeadlessChromium.
#ifndef KVTEST_CHROMIUM_SESSION_H
#define KVTEST_CHROMIUM_SESSION_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvtest/headless_chromium.h"

namespace kvtest {

class ChromiumSession {
public:
    explicit ChromiumSession(const std::string& scratch, int deadlineSeconds = 90)
        : ChromiumSession(scratch, deadlineSeconds, {}) {}
    /* A session that takes every server certificate, for a site whose
     * certificate the test made itself: the browser neither asks nor
     * refuses the handshake (with an alert the server would log), so pages
     * load as over any trusted HTTPS. */
    struct AnyServerCertificate {};
    ChromiumSession(const std::string& scratch, AnyServerCertificate)
        : ChromiumSession(scratch, 90, {"--ignore-certificate-errors"}) {}
    /* A session with more of chromium's switches on its command line
     * ("--disable-back-forward-cache", trustedServerKey(...)). */
    ChromiumSession(const std::string& scratch, std::vector<std::string> switches)
        : ChromiumSession(scratch, 90, std::move(switches)) {}

    /* The switch that has the browser trust the key of the certificate at
     * `pem` as it would a certificate of a known authority. Unlike
     * AnyServerCertificate, the site's answers then go into the browser's
     * caches as those of any HTTPS site do: an answer whose certificate
     * error the browser was told to ignore is never stored. "" when the
     * key's hash could not be taken (openssl). */
    static std::string trustedServerKey(const std::string& pem) {
        const std::string command = "openssl x509 -noout -pubkey -in '" + pem +
                                    "' | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                                    "openssl enc -base64 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr) return "";
        std::string hash;
        char chunk[128];
        while (std::fgets(chunk, sizeof chunk, out) != nullptr) hash += chunk;
        const int status = ::pclose(out);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        // A SHA-256 in base64: 43 characters and one "=".
        if (status != 0 || hash.size() != 44) return "";
        return "--ignore-certificate-errors-spki-list=" + hash;
    }

private:
    ChromiumSession(const std::string& scratch, int deadlineSeconds, std::vector<std::string> extraArguments)
        : scratch_(scratch + "/chromium-session"), binary_(HeadlessChromium::binaryPath()),
          deadlineSeconds_(deadlineSeconds), extraArguments_(std::move(extraArguments)) {
        if (binary_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
        std::filesystem::create_directories(scratch_ + "/profile", ignored);
        if (!launch()) return;
        std::string reply;
        if (!call("Target.createTarget", "{\"url\":\"about:blank\"}", false, &reply)) return;
        const std::string target = stringField(reply, "targetId");
        if (!call("Target.attachToTarget", "{\"targetId\":" + quoted(target) + ",\"flatten\":true}", false, &reply))
            return;
        session_ = stringField(reply, "sessionId");
        if (session_.empty()) {
            error_ = "no session in " + reply;
            return;
        }
        started_ = call("Page.enable", "{}", true, &reply);
    }

public:
    ~ChromiumSession() {
        if (pid_ <= 0) return;
        if (toBrowser_ >= 0) send("Browser.close", "{}", false);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) ::poll(nullptr, 0, 20);
        }
        // The browser's helpers are in its group: none outlives the session.
        kill(-pid_, SIGKILL);
        if (!ended) waitpid(pid_, &status, 0);
        closeFd(toBrowser_);
        closeFd(fromBrowser_);
    }
    ChromiumSession(const ChromiumSession&) = delete;
    ChromiumSession& operator=(const ChromiumSession&) = delete;

    /* False when no chromium is installed: the test skips. */
    bool available() const { return !binary_.empty(); }
    bool started() const { return started_; }
    /* What went wrong last, with what the browser wrote on its error output. */
    std::string error() const {
        std::ifstream in(scratch_ + "/browser.err", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return error_ + "\n" + text.str();
    }

    /* Loads url in the tab as the address bar would; true once the page
     * that came of it (after any redirects) has loaded. */
    bool navigate(const std::string& url) {
        return commandThenLoad("Page.navigate", "{\"url\":" + quoted(url) + "}", "\"errorText\"");
    }

    /* Runs a script in the page that leaves it (submits a form, follows a
     * link); true once the next page has loaded. */
    bool runAndAwaitLoad(const std::string& script) {
        return commandThenLoad("Runtime.evaluate", "{\"expression\":" + quoted(script) + "}",
                               "\"exceptionDetails\"");
    }

    /* Goes one entry back in the tab's history as the Back button does;
     * true once the page it shows is there: loaded (from the server or
     * from the browser's disk cache) or restored whole from the
     * back-forward cache, which fires no load event. */
    bool goBack() {
        std::string history;
        if (!call("Page.getNavigationHistory", "{}", true, &history)) return false;
        const long current = numberField(history, "currentIndex");
        // The entries' identifiers in their order: nothing else in an
        // entry has one.
        std::vector<long> ids;
        const size_t entries = history.find("\"entries\":[");
        for (size_t at = history.find("\"id\":", entries); entries != std::string::npos && at != std::string::npos;
             at = history.find("\"id\":", at + 5))
            ids.push_back(std::strtol(history.c_str() + at + 5, nullptr, 10));
        if (current < 1 || static_cast<size_t>(current) >= ids.size()) {
            error_ = "no page to go back to in " + history;
            return false;
        }
        events_.clear();
        restoredFromBackForwardCache_ = false;
        std::string reply;
        if (!call("Page.navigateToHistoryEntry",
                  "{\"entryId\":" + std::to_string(ids[static_cast<size_t>(current) - 1]) + "}", true, &reply))
            return false;
        const std::string restored = "\"type\":\"BackForwardCacheRestore\"";
        const std::string frameNavigated = "{\"method\":\"Page.frameNavigated\"";
        const std::string loaded = "{\"method\":\"Page.loadEventFired\"";
        auto ends = [&](const std::string& event) {
            if (event.rfind(frameNavigated, 0) == 0 && event.find(restored) != std::string::npos)
                return restoredFromBackForwardCache_ = true;
            return event.rfind(loaded, 0) == 0;
        };
        for (const std::string& seen : events_)
            if (ends(seen)) return true;
        const auto end = deadline();
        std::string message;
        while (receive(&message, end))
            if (ends(message)) return true;
        error_ = "going back: " + error_;
        return false;
    }
    /* The last goBack showed the page kept whole in the back-forward cache. */
    bool restoredFromBackForwardCache() const { return restoredFromBackForwardCache_; }

    /* The value of an expression that gives a string, "" when it fails. */
    std::string evaluate(const std::string& expression) {
        std::string reply;
        if (!call("Runtime.evaluate", "{\"expression\":" + quoted(expression) + ",\"returnByValue\":true}", true,
                  &reply))
            return "";
        return stringField(reply, "value");
    }

    /* What the page shows: its body's text. */
    std::string text() { return evaluate("document.body ? document.body.innerText : ''"); }
    std::string url() { return evaluate("document.location.href"); }

    /* A JSON string for a text. */
    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (const unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    /* The first string member of that name in a message, unescaped; "" when
     * there is none. The browser's messages are compact JSON, so a member
     * reads '"name":"'. */
    static std::string stringField(const std::string& message, const std::string& name) {
        const std::string key = "\"" + name + "\":\"";
        size_t at = message.find(key);
        if (at == std::string::npos) return "";
        std::string out;
        for (at += key.size(); at < message.size() && message[at] != '"'; ++at) {
            if (message[at] != '\\' || at + 1 >= message.size()) {
                out += message[at];
                continue;
            }
            const char e = message[++at];
            if (e == 'n') out += '\n';
            else if (e == 't') out += '\t';
            else if (e == 'r') out += '\r';
            else if (e == 'b') out += '\b';
            else if (e == 'f') out += '\f';
            else if (e == 'u' && at + 4 < message.size()) {
                unsigned code = static_cast<unsigned>(std::strtoul(message.substr(at + 1, 4).c_str(), nullptr, 16));
                at += 4;
                // A surrogate pair stands for one character beyond the plane.
                if (code >= 0xd800 && code < 0xdc00 && at + 6 < message.size() && message[at + 1] == '\\' &&
                    message[at + 2] == 'u') {
                    const unsigned low =
                        static_cast<unsigned>(std::strtoul(message.substr(at + 3, 4).c_str(), nullptr, 16));
                    if (low >= 0xdc00 && low < 0xe000) {
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        at += 6;
                    }
                }
                appendUtf8(&out, code);
            } else {
                out += e;
            }
        }
        return out;
    }

private:
    /* The first number member of that name in a message, -1 when there
     * is none. */
    static long numberField(const std::string& message, const std::string& name) {
        const std::string key = "\"" + name + "\":";
        const size_t at = message.find(key);
        if (at == std::string::npos) return -1;
        return std::strtol(message.c_str() + at + key.size(), nullptr, 10);
    }
    static void appendUtf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xc0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xe0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            *out += static_cast<char>(0xf0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            *out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    bool launch() {
        int commands[2];  // the test writes, the browser reads (its 3)
        int answers[2];   // the browser writes (its 4), the test reads
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
            error_ = "no pipe for the browser";
            return false;
        }
        const std::string profile = scratch_ + "/profile";
        std::vector<std::string> argv = HeadlessChromium::commandLine(binary_, profile);
        argv.insert(argv.end(), extraArguments_.begin(), extraArguments_.end());
        argv.push_back("--remote-debugging-pipe");
        argv.push_back("about:blank");
        pid_ = fork();
        if (pid_ == 0) {
            // Above the descriptors the pipe ends must land on, then onto
            // them (dup2 leaves the copies open across exec).
            const int in = fcntl(commands[0], F_DUPFD, 10);
            const int back = fcntl(answers[1], F_DUPFD, 10);
            dup2(in, 3);
            dup2(back, 4);
            HeadlessChromium::execInChild(argv, profile, scratch_ + "/browser.out", scratch_ + "/browser.err");
        }
        ::close(commands[0]);
        ::close(answers[1]);
        toBrowser_ = commands[1];
        fromBrowser_ = answers[0];
        if (pid_ < 0) {
            error_ = "fork failed";
            return false;
        }
        return true;
    }

    // Sends a command; its identifier, 0 when it could not be written.
    int send(const std::string& method, const std::string& params, bool inSession) {
        const int id = ++nextId_;
        std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + quoted(method) + ",\"params\":" + params;
        if (inSession) message += ",\"sessionId\":" + quoted(session_);
        message += "}";
        message.push_back('\0');
        size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = ::write(toBrowser_, message.data() + sent, message.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = "the browser's pipe is closed";
                return 0;
            }
            sent += static_cast<size_t>(n);
        }
        return id;
    }

    // The next message, within the deadline.
    bool receive(std::string* message, std::chrono::steady_clock::time_point end) {
        for (;;) {
            const size_t nul = buffer_.find('\0');
            if (nul != std::string::npos) {
                *message = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error_ = "no answer from the browser in time";
                return false;
            }
            pollfd p{fromBrowser_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = "the browser ended";
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    std::chrono::steady_clock::time_point deadline() const {
        return std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds_);
    }

    // Sends a command and waits for its answer; the events that come
    // meanwhile are kept for awaitEvent.
    bool call(const std::string& method, const std::string& params, bool inSession, std::string* reply) {
        const int id = send(method, params, inSession);
        if (id == 0) return false;
        const std::string mark = "{\"id\":" + std::to_string(id) + ",";
        const auto end = deadline();
        std::string message;
        while (receive(&message, end)) {
            if (message.rfind(mark, 0) != 0) {
                if (message.rfind("{\"method\":", 0) == 0) events_.push_back(message);
                continue;
            }
            *reply = message;
            if (message.find("\"error\":{") != std::string::npos) {
                error_ = method + " failed: " + message;
                return false;
            }
            return true;
        }
        error_ = method + ": " + error_;
        return false;
    }

    // A command that starts a navigation, and the load of the page that
    // came of it; an answer holding failureMark failed.
    bool commandThenLoad(const std::string& method, const std::string& params, const char* failureMark) {
        events_.clear();
        std::string reply;
        if (!call(method, params, true, &reply)) return false;
        if (reply.find(failureMark) != std::string::npos) {
            error_ = method + " failed: " + reply;
            return false;
        }
        return awaitEvent("Page.loadEventFired");
    }

    bool awaitEvent(const std::string& method) {
        const std::string mark = "{\"method\":" + quoted(method);
        for (const std::string& seen : events_)
            if (seen.rfind(mark, 0) == 0) return true;
        const auto end = deadline();
        std::string message;
        while (receive(&message, end)) {
            if (message.rfind(mark, 0) == 0) return true;
        }
        error_ = "waiting for " + method + ": " + error_;
        return false;
    }

    std::string scratch_;
    std::string binary_;
    int deadlineSeconds_;
    std::vector<std::string> extraArguments_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    int nextId_ = 0;
    std::string buffer_;
    std::string session_;
    std::deque<std::string> events_;
    std::string error_;
    bool started_ = false;
    bool restoredFromBackForwardCache_ = false;
};

}  // namespace kvtest

#endif
