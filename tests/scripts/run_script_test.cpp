// scripts/run.sh in each of its ways to run (KV_RUN_BUILT=1: the programs of
// this build, nothing built again), as a person runs it: until it prints
// the URL to try, one page asked of that URL, then an interrupt, once to
// the script alone and once to its whole process group (as Ctrl-C sends
// it). The script ends, and nothing it started is left running. The lines
// it prints for a person to try work as they are written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Variant {
    const char* name;
    std::map<std::string, std::string> settings;
    // The URL to ask for, as the script prints it; empty: the script ends
    // by itself before any daemon.
    const char* url;
};

const Variant kVariants[] = {
    {"the reverse proxy", {}, R"(listening on (http://127\.0\.0\.1:\d+/))"},
    {"two proxies sharing sessions", {{"KV_RUN_DSESS", "1"}}, R"(second instance: (http://127\.0\.0\.1:\d+/))"},
    {"token-card logins", {{"KV_RUN_TOKEN", "1"}}, R"(listening on (http://127\.0\.0\.1:\d+/))"},
    {"the interoperable cookie token", {{"KV_RUN_RUVO", "1"}}, R"(listening on (http://127\.0\.0\.1:\d+/))"},
    {"every log", {{"KV_RUN_LOGS", "all"}}, R"(demo junction: (http://127\.0\.0\.1:\d+/demo/))"},
    {"the plug-in", {{"KV_RUN_PLUGIN", "1"}}, R"((http://127\.0\.0\.1:\d+/open/))"},
    {"no daemon", {{"KV_RUN_NO_DAEMON", "1"}}, ""},
};

// Every process of the session the script leads.
std::vector<pid_t> sessionMembers(pid_t session) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0, sid = 0;
        fields >> state >> ppid >> pgrp >> sid;
        if (sid == session && state != "Z") found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

class Script {
public:
    Script(const Variant& v, const std::string& dir) : out_(dir + "/out") {
        pid_ = ::fork();
        if (pid_ == 0) {
            // A session of its own: its process group is the one an
            // interrupt from its terminal would reach.
            ::setsid();
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int i = ::open("/dev/null", O_RDONLY);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::dup2(o, 2);
            ::setenv("KV_RUN_BUILT", "1", 1);
            ::setenv("KV_BUILD_DIR", env("KV_TEST_BINARY_DIR").c_str(), 1);
            ::setenv("KV_RUN_ROOT", (dir + "/root").c_str(), 1);
            for (const auto& [k, value] : v.settings) ::setenv(k.c_str(), value.c_str(), 1);
            const std::string script = env("KV_TEST_SOURCE_DIR") + "/scripts/run.sh";
            ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(126);
        }
    }
    ~Script() {
        for (const pid_t p : sessionMembers(pid_)) ::kill(p, SIGKILL);
        if (!reaped_) ::waitpid(pid_, nullptr, 0);
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // The first capture of the pattern in the output, once it shows.
    std::string await(const std::string& pattern, int seconds) {
        const std::regex re(pattern);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::smatch m;
            const std::string text = readFile(out_);
            if (std::regex_search(text, m, re)) return m[1];
            if (exited()) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }
    bool exited() {
        if (reaped_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return reaped_;
    }
    bool waitExit(int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!exited() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return exited();
    }
    pid_t pid() const { return pid_; }
    int status() const { return status_; }
    std::string output() const { return readFile(out_); }

private:
    std::string out_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

std::string httpCode(const std::string& url) {
    const std::string command = "/usr/bin/curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + url + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[16] = {};
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    return out;
}

// A directory of its own for one run of the script, gone also when an
// assertion ends the run early.
struct ScratchDir {
    ScratchDir() {
        char pattern[] = "/tmp/kv_run_script_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};

TEST(RunScript, EveryWayToRunItServesAndStopsOnAnInterrupt) {
    for (const Variant& v : kVariants) {
        for (const bool wholeGroup : {false, true}) {
            SCOPED_TRACE(std::string(v.name) + (wholeGroup ? ", interrupt to the process group" : ", interrupt to the script"));
            const ScratchDir scratch;
            const std::string& dir = scratch.path;
            {
                Script s(v, dir);
                if (*v.url == '\0') {
                    ASSERT_TRUE(s.waitExit(300)) << s.output();
                    EXPECT_TRUE(WIFEXITED(s.status()) && WEXITSTATUS(s.status()) == 0) << s.output();
                    EXPECT_TRUE(sessionMembers(s.pid()).empty());
                    break;
                }
                const std::string url = s.await(v.url, 300);
                ASSERT_FALSE(url.empty()) << s.output();
                // Any answer of HTTP is the daemon's: a page, a login prompt.
                std::string code;
                for (int tries = 0; tries < 100 && (code.empty() || code == "000"); ++tries) {
                    code = httpCode(url);
                    if (code == "000") std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                EXPECT_TRUE(std::regex_match(code, std::regex("[1-5][0-9][0-9]"))) << code << "\n" << s.output();
                ASSERT_EQ(::kill(wholeGroup ? -s.pid() : s.pid(), SIGINT), 0);
                EXPECT_TRUE(s.waitExit(90)) << s.output();
                // What the script started is gone with it.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!sessionMembers(s.pid()).empty() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_TRUE(sessionMembers(s.pid()).empty()) << s.output();
            }
        }
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// What a shell command prints on standard output, and its exit status.
std::pair<std::string, int> shell(const std::string& command) {
    std::string out;
    int status = -1;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        status = ::pclose(p);
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The reverse proxy's demo, with the server renamed as a benchmark does
// with KV_RUN_SET, as its printed lines tell a person to try it: the
// administration example, copied as printed, reaches the server under the
// name it runs with; the login names a password file of the demo user's
// own (not the administrator's), whose password logs "demo" in to the
// private page and past it to the back end.
TEST(RunScript, ThePrintedLoginAndAdministrationExampleWorkAsWrittenUnderAnotherServerName) {
    const ScratchDir scratch;
    const std::string& dir = scratch.path;
    Script s({"renamed", {{"KV_RUN_SET", "[server] server-name = renamed-kxd"}}, ""}, dir);
    const std::string base = s.await(R"(listening on (http://127\.0\.0\.1:\d+)/)", 300);
    ASSERT_FALSE(base.empty()) << s.output();
    const std::string demoPasswordFile = s.await(R"re(asks for the user "demo" \(password in (\S+)\))re", 10);
    const std::string example = s.await(R"((\S+/policyctl --store \S+ server task --admin yt_admin) \\\n)", 10);
    const std::string exampleRest = s.await(R"(\n +(--password-file \S+ \S+ show /demo)\n)", 10);
    const std::string adminPasswordFile = s.await(R"(\n +--password-file (\S+) )", 10);
    ASSERT_FALSE(demoPasswordFile.empty() || example.empty() || exampleRest.empty()) << s.output();
    EXPECT_NE(exampleRest.find(" renamed-kxd show /demo"), std::string::npos) << exampleRest;

    // The daemon enters itself in the store's server list once it serves.
    std::pair<std::string, int> answer{"", -1};
    for (int tries = 0; tries < 300 && answer.second != 0; ++tries) {
        answer = shell(example + " " + exampleRest + " 2>&1");
        if (answer.second != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer.second, 0) << answer.first << s.output();
    EXPECT_NE(answer.first.find("kx-admin-errcode = 0x0"), std::string::npos) << answer.first;

    ASSERT_NE(demoPasswordFile, adminPasswordFile);
    const std::string demoPassword = trimmed(readFile(demoPasswordFile));
    ASSERT_FALSE(demoPassword.empty());
    EXPECT_NE(demoPassword, trimmed(readFile(adminPasswordFile)));
    const std::string jar = dir + "/jar";
    const auto curl = [&](const std::string& arguments) {
        return shell("/usr/bin/curl -s -i --max-time 30 -b '" + jar + "' -c '" + jar + "' " + arguments).first;
    };
    const auto login = [&](const std::string& password) {
        curl("-o /dev/null --data-urlencode username=demo --data-urlencode 'password=" + password +
             "' --data-urlencode login-form-type=pwd '" + base + "/qzrvlogin.form'");
        return curl("'" + base + "/demo/private/page'");
    };
    // The administrator's password is not the demo user's.
    EXPECT_EQ(login(trimmed(readFile(adminPasswordFile))).find("x-backend: demo"), std::string::npos);
    const std::string page = login(demoPassword);
    EXPECT_NE(page.find("x-backend: demo"), std::string::npos) << page << s.output();
    ASSERT_EQ(::kill(s.pid(), SIGINT), 0);
    EXPECT_TRUE(s.waitExit(90)) << s.output();
}

// The plug-in demo as its printed lines tell a user to try it: log in as
// the demo user at the protected host, open the headers page, and find the
// user in Apache's access log. The page shows the identity headers the
// application receives (the user, the server name the demo sets); the log
// names the user of that request.
TEST(RunScript, ThePluginDemosHeadersPageAndAccessLogNameTheUser) {
    const ScratchDir scratch;
    const std::string& dir = scratch.path;
    // As root Apache's children run as www-data, which must reach the
    // demo's root below this directory (mkdtemp makes it 0700).
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    Script s({"the plug-in", {{"KV_RUN_PLUGIN", "1"}}, ""}, dir);
    const std::string page = s.await(R"((http://127\.0\.0\.1:\d+/cgi-bin/headers))", 300);
    ASSERT_FALSE(page.empty()) << s.output();
    const std::string user = s.await(R"re(as the user "([^"]+)")re", 10);
    const std::string passwordFile = s.await(R"(with the password in (\S+))", 10);
    const std::string log = s.await(R"(access log names the user: (\S+))", 10);
    ASSERT_FALSE(user.empty() || passwordFile.empty() || log.empty()) << s.output();
    std::string password = readFile(passwordFile);
    while (!password.empty() && password.back() == '\n') password.pop_back();
    const std::string base = page.substr(0, page.find("/cgi-bin/"));
    const std::string jar = dir + "/jar";
    const auto curl = [&](const std::string& arguments) {
        std::string out;
        const std::string command =
            "/usr/bin/curl -s --max-time 30 -b '" + jar + "' -c '" + jar + "' " + arguments;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    };
    // The daemon may still be starting when Apache answers.
    std::string headers;
    for (int tries = 0; tries < 100 && headers.find("HTTP_YT_USER=") == std::string::npos;
         ++tries) {
        curl("-o /dev/null --data-urlencode 'username=" + user +
             "' --data-urlencode 'password=" + password + "' '" + base + "/qzrvlogin.form'");
        headers = curl("'" + page + "'");
        if (headers.find("HTTP_YT_USER=") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(headers.find("HTTP_YT_USER=" + user + "\n"), std::string::npos)
        << headers << s.output();
    EXPECT_NE(headers.find("HTTP_YT_SERVER_NAME=demo-server\n"), std::string::npos) << headers;
    // Apache writes the access log after the answer.
    std::string last;
    for (int tries = 0; tries < 100; ++tries) {
        std::istringstream lines(readFile(log));
        for (std::string line; std::getline(lines, line);)
            if (line.find("/cgi-bin/headers") != std::string::npos) {
                std::istringstream words(line);
                std::string host, ident;
                words >> host >> ident >> last;
            }
        if (last == user) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(last, user) << readFile(log);
    ASSERT_EQ(::kill(s.pid(), SIGINT), 0);
    EXPECT_TRUE(s.waitExit(90)) << s.output();
}

// Several runs at once (tests in parallel, two benchmarks) set up the same
// demo instance: every one of them succeeds, and the store they leave has
// the administrator and the demo user, in their group, with their password
// files. A run that came while another was still making the store used to
// find it half made and fail (or take the demo user away again).
TEST(DemoStore, RunsAtOnceOnOneInstanceAllSucceedAndLeaveItWhole) {
    const ScratchDir scratch;
    const std::string instance = scratch.path + "/instance";
    constexpr int kRuns = 6;
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
        const std::string out = scratch.path + "/out" + std::to_string(i);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(o, 2);
            ::setenv("KV_BUILD_DIR", env("KV_TEST_BINARY_DIR").c_str(), 1);
            const std::string script = env("KV_TEST_SOURCE_DIR") + "/scripts/make-demo-store.sh";
            ::execl("/bin/bash", "bash", script.c_str(), instance.c_str(), static_cast<char*>(nullptr));
            ::_exit(126);
        }
        ASSERT_GT(pid, 0);
        runs.push_back(pid);
    }
    for (int i = 0; i < kRuns; ++i) {
        int status = -1;
        ASSERT_EQ(::waitpid(runs[i], &status, 0), runs[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << readFile(scratch.path + "/out" + std::to_string(i));
    }
    const std::string policyctl =
        env("KV_TEST_BINARY_DIR") + "/platform/azn/policyctl/policyctl --store " + instance + "/etc/policy ";
    for (const char* user : {"yt_admin", "demo"})
        EXPECT_EQ(shell(policyctl + "user show " + user + " 2>&1").second, 0) << user;
    const auto [members, status] = shell(policyctl + "group show demo-users 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_NE(members.find("members: demo"), std::string::npos) << members;
    for (const char* file : {"/etc/policy-admin.pw", "/etc/policy-demo.pw"}) {
        struct stat st {};
        ASSERT_EQ(::stat((instance + file).c_str(), &st), 0) << file;
        EXPECT_GT(st.st_size, 1) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
}

}  // namespace
