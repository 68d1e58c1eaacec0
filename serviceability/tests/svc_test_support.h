// Helpers of the serviceability record and routing tests: temporary
// directories, reading files, running a piece of code in a child process
// (the library reads its environment once and keeps its routes for the
// process), and a message table of our own.
#ifndef SVC_TEST_SUPPORT_H
#define SVC_TEST_SUPPORT_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"

namespace svctest {

// Codes of the test component "tst" (technology kv): 0x379a3000 + number.
constexpr unsigned long kWriteFailed = 0x379a3001;  // "%s" and "%d" inserts
constexpr unsigned long kPlain = 0x379a3002;
constexpr unsigned long kOddId = 0x379a3003;
constexpr unsigned long kPrecision = 0x379a3004;
constexpr unsigned long kUnknown = 0x379a3fff;

inline void define_test_messages() {
    static const kv_msg_table_row_t rows[] = {
        {kWriteFailed, "TSTST0001E   Writing %s failed with code %d"},
        {kPlain, "TSTST0002I   Record %d"},
        {kOddId, "A<B>&\"CDEW and the rest"},
        {kPrecision, "TSTST0004W   Cut: %.*s"},
    };
    static bool done = false;
    if (done) return;
    done = true;
    unsigned long st = 0;
    kv_msg_define_msg_table(rows, sizeof rows / sizeof rows[0], &st);
}

inline kv_svc_subcomp_t* test_table() {
    static kv_svc_subcomp_t table[] = {
        {"Main", "tst.main", 0, 0},
        {"Other", "tst.other", 0, 0},
        {nullptr, nullptr, 0, 0},
    };
    return table;
}

class TempDir {
public:
    TempDir() {
        std::string base = std::filesystem::temp_directory_path().string() + "/svctest.XXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs fn in a child whose standard output and error go to the given files
// (when not empty); returns the child's wait status.
inline int run_child(const std::function<void()>& fn, const std::string& out = "",
                     const std::string& err = "") {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!out.empty()) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            close(fd);
        }
        if (!err.empty()) {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            close(fd);
        }
        define_test_messages();
        fn();
        fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

inline bool exited_ok(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The time text has no blank: the first word of a prolog.
inline std::string mask_time(const std::string& line) {
    return std::regex_replace(line, std::regex("^[^ ]+ "), "<T> ");
}

inline std::string mask_thread(const std::string& line) {
    return std::regex_replace(line, std::regex("0x[0-9a-f]{8,16}$"), "<TID>");
}

}  // namespace svctest

#endif
