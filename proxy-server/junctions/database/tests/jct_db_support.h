// Test support for the junction database tests: messages set up once with
// the administration component's records captured, private temporary
// directories, file helpers, and record building and comparison.
#ifndef JCT_DB_TESTS_SUPPORT_H
#define JCT_DB_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dvweb/runtime_msg.h"
#include "junctions/tarv_jct.h"
#include "kv/kv_svc.h"
#include "kvtest/remove_at_exit.h"

namespace jct_test {

// One logged message, with its arguments already formatted into the text.
struct Captured {
    unsigned long code;
    std::string text;
};

// Every record of the administration component ("wad") is kept here, so
// tests see what the junction database logged; it is routed on as well, for
// the other tests of the program and their own captures. An installation
// root the program already has is kept.
class AdmCapture {
  public:
    // The single instance is created on first use and is not destroyed, because the filter
    // registered with the logging library can still be called while the program exits. Each call
    // empties the records, so a test starts clean, but calling it again half way through a test
    // loses what was captured so far.
    static AdmCapture& get() {
        static AdmCapture* capture = new AdmCapture();
        capture->clear();
        return *capture;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    // Returns a copy made under the lock, so callers can walk through it while other threads go on
    // logging.
    std::vector<Captured> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // Gets its data through records() and must not lock mutex_ itself: a std::mutex cannot be
    // taken twice by the same thread.
    std::vector<std::string> textsOf(unsigned long code) {
        std::vector<std::string> out;
        for (const Captured& c : records()) {
            if (c.code == code) out.push_back(c.text);
        }
        return out;
    }

  private:
    AdmCapture() {
        // The filter finds the object through current(), which is set before anything below can
        // log. Going through get() instead would re-enter the initialisation of its static
        // variable while this constructor is still running.
        current() = this;
        const char* given = std::getenv("KV_INSTALL_ROOT");
        char tmpl[] = "/tmp/jct_db_root.XXXXXX";
        // mkdtemp comes second, so no directory is made when the program already has a root. root_
        // then stays empty, and the last line of the constructor leaves the existing root alone.
        if ((given == nullptr || *given == '\0') && mkdtemp(tmpl) != nullptr) {
            root_ = tmpl;
            setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        }
        // The tests compare message texts literally, so the locale is fixed both in the
        // environment and in the running process.
        setenv("LC_ALL", "C", 1);
        std::setlocale(LC_ALL, "C");
        unsetenv("KV_SVC_ROUTING_FILE");
        if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
            // With a directory "/nls" this gives "/nls/%L/%N:/nls/C/%N". Catalogue lookup replaces
            // %L by the locale and %N by the catalogue name, and the second entry falls back to
            // the C catalogue.
            const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
            setenv("NLSPATH", path.c_str(), 1);
        }
        webmsg_init("jct_db_tests");
        unsigned long status = 0;
        kv_svc_define_filter(adm_svc_handle, onRecord, nullptr, &status);
        EXPECT_EQ(status, 0u);
        if (!root_.empty()) kvtest::removeAtExit(root_);
    }
    static unsigned char onRecord(kv_svc_record_t* record, va_list args) {
        // Texts are cut at 1023 characters, and a record without a format string is kept as "".
        char text[1024];
        std::vsnprintf(text, sizeof text, record->text != nullptr ? record->text : "", args);
        AdmCapture* self = current();
        if (self != nullptr) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->records_.push_back({record->code, text});
        }
        return 1;  // routed as well
    }
    // Returns a reference to a function-local static, so the constructor can assign through it and
    // the class needs no separate definition of a static member.
    static AdmCapture*& current() {
        static AdmCapture* self = nullptr;
        return self;
    }

    std::mutex mutex_;
    std::vector<Captured> records_;
    std::string root_;
};

// A private directory, removed with everything in it.
class TempDir {
  public:
    // mkdtemp replaces the X characters in place, hence the writable array. A failure is reported
    // with EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    TempDir() {
        char tmpl[] = "/tmp/jct_db_test.XXXXXX";
        const char* made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        // The overload taking an error code does not report file system errors by throwing, which
        // would end the program from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A file that cannot be opened reads as "", so a missing file and an empty one look alike to the
// caller.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is flushed and closed on return, so the text can be read back straight away.
inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Sorted, because directory iteration has no fixed order; callers can then compare with a literal
// list. Subdirectories would be listed as well.
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs fn in a child process whose files cannot grow beyond maxFileBytes
// (writes past it fail with EFBIG, as on a full disk); the child's exit
// status is fn's result, or -1 when it did not exit normally.
inline int runWithFileSizeLimit(rlim_t maxFileBytes, const std::function<int()>& fn) {
    // Pending stdio output is flushed before the fork; otherwise the child would hold a copy that
    // could be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
        // and the code under test gets to handle it.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            maxFileBytes, maxFileBytes
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips the exit handlers and static destructors inherited from the parent, such as
        // the removal of temporary directories the parent still uses. An exit status keeps the low
        // 8 bits, so fn should return 0 to 255.
        _exit(fn());
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Null stays null. The copy comes from strdup, so it can be released with free.
inline char* dup(const char* s) {
    return s != nullptr ? strdup(s) : nullptr;
}

// A record that frees itself.
struct Record {
    tarv_jct_s_t r;
    Record() { jct_init(&r); }
    ~Record() { jct_destroy(&r); }
    // A copy would hold the same pointers, and both destructors would then release them.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // Grows the array by one zeroed entry. The first call passes a null pointer to realloc, which
    // then acts like malloc. A later call may move the array, so references returned earlier must
    // not be used after it.
    tarv_jct_server_s_t& addServer() {
        const int32_t n = r.ext.server_count + 1;
        r.ext.servers = static_cast<tarv_jct_server_s_t*>(
            realloc(r.ext.servers, static_cast<size_t>(n) * sizeof(tarv_jct_server_s_t)));
        tarv_jct_server_s_t& s = r.ext.servers[n - 1];
        memset(&s, 0, sizeof s);
        r.ext.server_count = n;
        return s;
    }
};

// Gives a different, repeatable UUID for different n, with the version 1 and standard variant bits
// set. For n = 8080 (0x1f90), time_low is 0x1f90, clock_seq_hi_and_reserved is 0x80 | 0x10 = 0x90,
// and the node bytes run from 0xa0 to 0xa5 because the cast keeps the low byte.
inline kv_uuid_t uuidOf(uint32_t n) {
    kv_uuid_t u{};
    u.time_low = n;
    u.time_mid = 0x1234;
    u.time_hi_and_version = 0x1abc;
    u.clock_seq_hi_and_reserved = 0x80 | (n & 0x3f);
    u.clock_seq_low = 0x42;
    for (int i = 0; i < 6; ++i) u.node[i] = static_cast<uint8_t>(0x10 + i + n);
    return u;
}

// A TCP junction with one server.
inline void fillTcp(Record& rec, const char* point, const char* host, int port) {
    // Expects a fresh record: the pointers are overwritten without being freed, and a server is
    // appended to those already there. The port also seeds the UUID, so two records with the same
    // port share it.
    tarv_jct_s_t& r = rec.r;
    r.jct_point = dup(point);
    r.type = JCT_TYPE_TCP;
    r.ext.type = JCT_TYPE_TCP;
    r.ext.flags = 0x2;  // basic authentication "filter"
    tarv_jct_server_s_t& s = rec.addServer();
    s.uuid = uuidOf(static_cast<uint32_t>(port));
    s.type = JCT_TYPE_TCP;
    s.host = dup(host);
    s.port = port;
    s.proxy_host = dup("");
    s.virtual_host = dup("vh.example");
    s.query_contents_url = dup("/cgi-bin/query_contents");
    // This is the text "null", not a null pointer. The writer puts the same text for a null
    // pointer, so the value survives a round trip unchanged.
    s.server_dn = dup("null");
    s.server_op = SERVER_OP_ONLINE;
    s.jct_flags = r.ext.flags;
}

// Quotes real strings so that a null pointer, an empty string and the text "null" print
// differently: (null), "" and "null".
inline std::string str(const char* s) {
    return s != nullptr ? std::string("\"") + s + "\"" : "(null)";
}

// Every field the file format stores, as text, for comparing two records.
inline std::string describe(const tarv_jct_s_t& r) {
    std::ostringstream o;
    o << "point=" << str(r.jct_point) << " type=" << r.type << " soft=" << r.soft_limit
      << " hard=" << r.hard_limit << " partner=" << str(r.partner)
      << " replica=" << str(r.replica_set);
    // The local and remote parts are printed according to the type. Data left in the part the type
    // does not use is invisible here and needs a check of its own.
    if (JCT_LOCAL(static_cast<int>(r.type))) {
        o << " dir=" << str(r.local.local_dir) << " lflags=" << std::hex << r.local.flags
          << std::dec << " lvh=" << str(r.local.virtual_host);
    }
    if (JCT_EXTERN(static_cast<int>(r.type))) {
        const tarv_extern_jct_s_t& e = r.ext;
        o << " etype=" << e.type << " flags=" << std::hex << e.flags << std::dec
          << " vyn=" << str(e.vyn_target) << " mutual=" << str(e.mutual_auth)
          << " ruvo=" << str(e.ruvo_keyfile) << " ruvopwd=" << str(e.ruvo_keyfile_pwd)
          << " fsso=" << str(e.fsso_conf_file) << " enc=" << e.request_encoding
          << " servers=" << e.server_count;
        for (int32_t i = 0; i < e.server_count && e.servers != nullptr; ++i) {
            const tarv_jct_server_s_t& s = e.servers[i];
            o << "\n  [" << i << "] uuid=";
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&s.uuid);
            // The cast to int makes the stream print a number; a uint8_t would go out as a
            // character.
            for (size_t k = 0; k < sizeof s.uuid; ++k) o << std::hex << int(b[k]);
            o << std::dec << " type=" << s.type << " host=" << str(s.host) << " port=" << s.port
              << " phost=" << str(s.proxy_host) << " pport=" << s.proxy_port
              << " vh=" << str(s.virtual_host) << " qc=" << str(s.query_contents_url)
              << " sflags=" << s.flags << " dn=" << str(s.server_dn) << " jflags=" << std::hex
              << s.jct_flags << std::dec << " mutual=" << str(s.mutual_auth)
              << " local=" << str(s.local_address) << " mport=" << s.mutual_ssl_port
              << " mvh=" << str(s.mutual_ssl_virtual_host) << " op=" << s.server_op
              << " when=" << s.when_throttled << " state=" << s.server_state
              << " qcstate=" << s.qc_state << " active=" << s.active_requests
              << " total=" << s.total_requests;
        }
    }
    return o.str();
}

}  // namespace jct_test

#endif
