// Support for the administration tests of the daemon: vortaned with its task
// channel, tasks sent with the real "policyctl server task" as the store's
// administrator (or another user), and clients with curl.
#ifndef KX_DAEMON_TESTS_ADMIN_E2E_SUPPORT_H
#define KX_DAEMON_TESTS_ADMIN_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jct_e2e_support.h"

namespace admin_e2e {

constexpr const char* kServer = "default-kxd";

// What one task answered, as policyctl printed it.
struct Task {
    int exit = -1;
    std::string out;
    std::string err;
    std::string errcode;  // "" when none was printed
    std::string answer;   // the answer text (before any other value)
    std::string xml;      // the "xml_data" value, "" when none
    std::string describe() const { return "exit " + std::to_string(exit) + "\n" + out + err; }
};

inline Task parse(const daemon_test::RunResult& r) {
    Task t;
    t.exit = r.status;
    t.out = r.out;
    t.err = r.err;
    std::string text = r.out;
    const std::string marker = "kx-admin-errcode = ";
    const size_t at = text.rfind(marker);
    if (at != std::string::npos) {
        t.errcode = text.substr(at + marker.size());
        t.errcode = t.errcode.substr(0, t.errcode.find('\n'));
        text.erase(at);
    }
    const size_t xml = text.find("xml_data:\n");
    if (xml != std::string::npos) {
        t.xml = text.substr(xml + 10);
        text.erase(xml);
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    t.answer = text;
    return t;
}

// One curl request: the status, headers (names in lower case) and body.
struct Page {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "";
    }
};

class AdminTest : public jct_e2e::JunctionTest {
protected:
    // The task as one word per argument ("create", "-t", "tcp", ...).
    Task task(const std::vector<std::string>& words, const std::string& user = "yt_admin",
              const std::string& passwordFile = "") {
        std::vector<std::string> args{"server", "task", "--admin", user, "--password-file",
                                      passwordFile.empty() ? adminPasswordFile() : passwordFile, kServer};
        args.insert(args.end(), words.begin(), words.end());
        return parse(instance_.policy(args));
    }
    // The task as one line, split at blanks.
    Task line(const std::string& text) {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;) words.push_back(w);
        return task(words);
    }
    std::string adminPasswordFile() const { return instance_.home() + "/etc/admin.pw"; }
    std::string socketPath() const { return instance_.home() + "/run/" + kServer + ".admin.sock"; }

    // A user of the store, made with the store before the daemon starts,
    // with a password file of its own (mode 0600).
    std::string addUser(const std::string& name) {
        const std::string pw = instance_.home() + "/etc/" + name + ".pw";
        daemon_test::write_file(pw, "Pw-" + name + "-4711\n");
        chmod(pw.c_str(), 0600);
        storeCommands_.push_back({"user", "add", name, "--password-file", pw});
        return pw;
    }
    static std::string passwordOf(const std::string& name) { return "Pw-" + name + "-4711"; }

    Page curl(const std::string& path, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://127.0.0.1:" + std::to_string(port()) + path);
        const daemon_test::RunResult r = daemon_test::run_program(args, {}, scratch_);
        Page p;
        p.raw = r.out;
        std::istringstream in(r.out);
        std::string statusLine;
        std::getline(in, statusLine);
        std::smatch m;
        if (std::regex_search(statusLine, m, std::regex(R"(HTTP/\S+ (\d{3}))"))) p.status = std::stoi(m[1]);
        std::string header;
        while (std::getline(in, header)) {
            if (!header.empty() && header.back() == '\r') header.pop_back();
            if (header.empty()) break;
            const size_t colon = header.find(':');
            if (colon == std::string::npos) continue;
            std::string value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            p.headers.emplace_back(jct_e2e::lower(header.substr(0, colon)), value);
        }
        std::ostringstream rest;
        rest << in.rdbuf();
        p.body = rest.str();
        return p;
    }

    // Stops the daemon and starts it again on the same instance.
    bool restart() {
        kill(daemon_, SIGTERM);
        EXPECT_EQ(daemon_test::Instance::wait_child(daemon_), 0) << log();
        daemon_ = instance_.startForeground();
        return instance_.waitReady(daemon_);
    }

    // The identifiers of a junction's servers in the order "show" lists them.
    static std::vector<std::string> serverIds(const std::string& show) {
        std::vector<std::string> ids;
        const std::regex id(R"(        ID: ([0-9a-f-]{36}))");
        for (auto it = std::sregex_iterator(show.begin(), show.end(), id); it != std::sregex_iterator(); ++it)
            ids.push_back((*it)[1]);
        return ids;
    }
};

}  // namespace admin_e2e

#endif
