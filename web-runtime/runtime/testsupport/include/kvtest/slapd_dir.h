// A real OpenLDAP directory for one test: slapd with its own slapd.conf,
// the standard schema plus the suite's (etc/ldap/kvweb.schema) and the
// Active Directory simulation schema of the tests, an mdb database and TLS
// certificates of a CA made by the test, all in a private directory. No
// system service is used or touched. slapd listens on ldap:// and ldaps://
// of the chosen address; ports are chosen at run time, or fixed at 389/636
// (and 3268/3269 for a global catalog) where a test needs the well-known
// ports: those need root, and fixed() tells a test to skip elsewhere. A
// fixed-port server holds a lock on its ports among the test processes for
// its whole life, so parallel tests take turns. KVTEST_KEEP_SLAPD=1 keeps
// the directory (configuration, logs) for a look afterwards.
//
//   kvtest::Slapd dir;                       // 127.0.0.1, ports chosen
//   if (dir.unavailable()) GTEST_SKIP() << dir.error();
//   ASSERT_TRUE(dir.ok()) << dir.error();
//   dir.add("dn: uid=alice,ou=people,dc=corp,dc=test\n...");
//   ldap_initialize(&ld, dir.uri().c_str());   // bind as dir.rootDn()
#ifndef KVTEST_SLAPD_DIR_H
#define KVTEST_SLAPD_DIR_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/free_port.h"
#include "kvtest/remove_at_exit.h"

namespace kvtest {

// The CA and one server certificate for every test directory of the
// process (subject alternative names for localhost and 127.0.0.1 to .3),
// and client certificates made on demand.
class SlapdPki {
public:
    static SlapdPki& get() {
        static SlapdPki pki;
        return pki;
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    std::string caFile() const { return dir_ + "/ca.pem"; }
    std::string caKey() const { return dir_ + "/ca.key"; }
    std::string certFile() const { return dir_ + "/server.pem"; }
    std::string keyFile() const { return dir_ + "/server.key"; }

    // A certificate of a second CA nobody trusts (for verification tests).
    std::string rogueCertFile() const { return dir_ + "/rogue.pem"; }
    std::string rogueKeyFile() const { return dir_ + "/rogue.key"; }

    static bool shell(const std::string& command, std::string* output = nullptr) {
        std::string text;
        FILE* p = popen(("{ " + command + "; } 2>&1").c_str(), "r");
        if (p == nullptr) return false;
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
        const int status = pclose(p);
        if (output != nullptr) *output = text;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    SlapdPki() {
        char templ[] = "/tmp/kvslapd-pki.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            error_ = "cannot make a directory";
            return;
        }
        dir_ = templ;
        // Removed at the end by this process only (a forked child's exit
        // runs the same handlers).
        if (!std::getenv("KVTEST_KEEP_SLAPD")) removeAtExit(dir_);
        const std::string d = "'" + dir_ + "'";
        std::ofstream(dir_ + "/ext.cnf")
            << "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3\n";
        const std::string steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj '/O=Kv Test/CN=Directory CA'",
            "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/server.key -out " + d +
                "/server.csr -subj '/O=Kv Test/CN=localhost' && openssl x509 -req -in " + d + "/server.csr -CA " +
                d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d +
                "/server.pem -extfile " + d + "/ext.cnf -extensions leaf",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/rogue.key -out " + d +
                "/rogue.pem -days 2 -subj '/O=Elsewhere/CN=localhost' -addext "
                "'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3'",
            "chmod 0644 " + d + "/*.key",  // slapd may run as another user
        };
        for (const std::string& step : steps) {
            std::string out;
            if (!shell(step, &out)) {
                error_ = step + ": " + out;
                return;
            }
        }
        ok_ = true;
    }


    std::string dir_;
    std::string error_;
    bool ok_ = false;
};

struct SlapdOptions {
    std::string address = "127.0.0.1";
    std::string suffix = "dc=corp,dc=test";
    // 389/636 (and 3268/3269 with a global catalog) instead of chosen ports.
    bool wellKnownPorts = false;
    // A second pair of listeners, as the global catalog of a domain.
    bool globalCatalog = false;
    // The untrusted certificate instead of the test CA's.
    bool rogueCertificate = false;
    // Overlay modules to load (for example "constraint").
    std::vector<std::string> modules;
    // Lines added to the database section (access rules, limits ...).
    std::string databaseExtra;
    // Lines added to the global section, before the database (serverID ...).
    std::string globalExtra;
    // Ports and root password chosen by the test (for directories that must
    // name each other before either runs, as replicating providers do);
    // 0 and "" choose them here.
    int ldapPort = 0;
    int ldapsPort = 0;
    std::string rootPassword;
    // The base entries: the suffix and ou=people, ou=groups below it.
    bool baseEntries = true;
    // The suffix of a policy store this directory holds: its access rules
    // are those the README gives a site (nothing without a bind, the
    // store to the root DN and the reader DN, password hashes to the root
    // DN alone), and the base entries include the reader's.
    std::string policySuffix;
};

class Slapd {
public:
    explicit Slapd(SlapdOptions options = {}) : options_(std::move(options)) {
        // Clients of a server the test stops write to closed connections,
        // as the daemons do, which block the signal.
        signal(SIGPIPE, SIG_IGN);
        if (tool("slapd").empty() || tool("ldapadd").empty() || tool("ldapsearch").empty()) {
            error_ = "OpenLDAP slapd and ldap-utils are not installed (scripts/setup.sh test)";
            unavailable_ = true;
            return;
        }
        SlapdPki& pki = SlapdPki::get();
        if (!pki.ok()) {
            error_ = "test certificates: " + pki.error();
            return;
        }
        if (options_.wellKnownPorts && !canBindWellKnown()) {
            error_ = "the directory needs the ports 389/636 on " + options_.address +
                     ", which only root may bind: skipped";
            unavailable_ = true;
            return;
        }
        char templ[] = "/tmp/kvslapd.XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            error_ = "cannot make a directory";
            return;
        }
        dir_ = templ;
        std::filesystem::create_directories(dir_ + "/db");
        std::mt19937_64 rng(std::random_device{}());
        rootPassword_ = !options_.rootPassword.empty() ? options_.rootPassword : "root-" + std::to_string(rng());
        {
            const int fd = open((dir_ + "/root.pw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                (void)!write(fd, rootPassword_.data(), rootPassword_.size());
                close(fd);
            }
        }
        if (options_.wellKnownPorts && !lockWellKnown()) return;
        for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
            if (options_.wellKnownPorts) {
                ldapPort_ = 389;
                ldapsPort_ = 636;
                gcPort_ = 3268;
                gcsPort_ = 3269;
            } else if (options_.ldapPort != 0) {
                ldapPort_ = options_.ldapPort;
                ldapsPort_ = options_.ldapsPort;
            } else {
                ldapPort_ = free_port();
                ldapsPort_ = free_port();
                gcPort_ = options_.globalCatalog ? free_port() : 0;
                gcsPort_ = options_.globalCatalog ? free_port() : 0;
            }
            writeConfig();
            ok_ = start();
            if (options_.wellKnownPorts || options_.ldapPort != 0) break;
        }
        if (ok_ && options_.baseEntries) {
            ok_ = add("dn: " + options_.suffix + "\nobjectClass: dcObject\nobjectClass: organization\no: " +
                      firstValue(options_.suffix) + "\ndc: " + firstValue(options_.suffix) + "\n\n" +
                      "dn: ou=people," + options_.suffix + "\nobjectClass: organizationalUnit\nou: people\n\n" +
                      "dn: ou=groups," + options_.suffix + "\nobjectClass: organizationalUnit\nou: groups\n" +
                      (options_.policySuffix.empty()
                           ? std::string()
                           : "\ndn: " + readerDn() +
                                 "\nobjectClass: organizationalRole\nobjectClass: simpleSecurityObject\ncn: reader\n"
                                 "userPassword: " + readerPassword() + "\n"));
        }
        if (ok_ && !options_.policySuffix.empty()) {
            const int fd = open(readerPasswordFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                (void)!write(fd, readerPassword().data(), readerPassword().size());
                close(fd);
            }
        }
    }

    ~Slapd() {
        stop();
        if (lockFd_ >= 0) close(lockFd_);
        std::error_code ec;
        if (!dir_.empty() && !std::getenv("KVTEST_KEEP_SLAPD")) std::filesystem::remove_all(dir_, ec);
    }

    Slapd(const Slapd&) = delete;
    Slapd& operator=(const Slapd&) = delete;

    bool ok() const { return ok_; }
    // slapd cannot run here at all (not installed, or the fixed ports need
    // root): the test skips with error().
    bool unavailable() const { return unavailable_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    const std::string& address() const { return options_.address; }
    const std::string& suffix() const { return options_.suffix; }
    std::string rootDn() const { return "cn=admin," + options_.suffix; }
    const std::string& rootPassword() const { return rootPassword_; }
    std::string rootPasswordFile() const { return dir_ + "/root.pw"; }
    // The DN that may read a policy store but none of its password hashes
    // (with SlapdOptions::policySuffix); its password follows the root's,
    // so that providers sharing a root password share it too.
    std::string readerDn() const { return "cn=reader," + options_.suffix; }
    std::string readerPassword() const { return rootPassword_ + "-reader"; }
    std::string readerPasswordFile() const { return dir_ + "/reader.pw"; }
    int port() const { return ldapPort_; }
    int tlsPort() const { return ldapsPort_; }
    int gcPort() const { return gcPort_; }
    int gcTlsPort() const { return gcsPort_; }
    std::string uri() const { return "ldap://" + options_.address + ":" + std::to_string(ldapPort_); }
    std::string tlsUri() const { return "ldaps://" + options_.address + ":" + std::to_string(ldapsPort_); }
    std::string caFile() const { return SlapdPki::get().caFile(); }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The registry.conf of a policy store whose registry is this directory
    // (type "Stub", over TLS, bound as the root).
    std::string stubRegistryConf() const {
        return "[registry]\ntype = Stub\n\n[ldap]\nuri = " + tlsUri() + "\nbind-dn = " + rootDn() +
               "\nbind-pwd-file = " + rootPasswordFile() + "\nsuffix = " + options_.suffix + "\nca-file = " + caFile() +
               "\n";
    }

    // ldapadd (or, with modify, ldapmodify) of an LDIF text as the root DN.
    bool add(const std::string& ldif, bool modify = false) {
        const std::string file = dir_ + "/input.ldif";
        std::ofstream(file, std::ios::trunc) << ldif;
        std::string out;
        const bool ok = run({tool(modify ? "ldapmodify" : "ldapadd"), "-x", "-H", uri(), "-D", rootDn(), "-y",
                             rootPasswordFile(), "-f", file},
                            &out);
        if (!ok) error_ = "ldapadd failed: " + out + "\n" + ldif;
        return ok;
    }
    bool modify(const std::string& ldif) { return add(ldif, true); }

    // ldapsearch as the root DN: the LDIF it prints.
    std::string search(const std::string& base, const std::string& filter, const std::vector<std::string>& attrs = {}) {
        std::vector<std::string> argv = {tool("ldapsearch"), "-x", "-LLL", "-o", "ldif-wrap=no", "-H", uri(), "-D",
                                         rootDn(), "-y", rootPasswordFile(), "-b", base, filter};
        argv.insert(argv.end(), attrs.begin(), attrs.end());
        std::string out;
        run(argv, &out);
        return out;
    }

    // Stops the server (a fail-over test) and starts it again on the same
    // ports with the same database.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool restart() {
        stop();
        return start();
    }

    std::string log() const { return slurp(dir_ + "/slapd.out"); }

    static std::string tool(const char* name) {
        for (const char* d : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            const std::string path = std::string(d) + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
        return "";
    }

    // An LDIF value for a text that may need base64 (a non-ASCII password).
    static std::string ldifLine(const std::string& attribute, const std::string& value) {
        bool plain = !value.empty() && value[0] != ' ' && value[0] != ':' && value[0] != '<' && value.back() != ' ';
        for (unsigned char c : value)
            if (c < 0x20 || c > 0x7e) plain = false;
        if (plain) return attribute + ": " + value + "\n";
        static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        size_t i = 0;
        for (; i + 2 < value.size(); i += 3) {
            const unsigned n = (static_cast<unsigned char>(value[i]) << 16) |
                               (static_cast<unsigned char>(value[i + 1]) << 8) | static_cast<unsigned char>(value[i + 2]);
            out += {b64[(n >> 18) & 63], b64[(n >> 12) & 63], b64[(n >> 6) & 63], b64[n & 63]};
        }
        if (i + 1 == value.size()) {
            const unsigned n = static_cast<unsigned char>(value[i]) << 16;
            out += {b64[(n >> 18) & 63], b64[(n >> 12) & 63], '=', '='};
        } else if (i + 2 == value.size()) {
            const unsigned n = (static_cast<unsigned char>(value[i]) << 16) | (static_cast<unsigned char>(value[i + 1]) << 8);
            out += {b64[(n >> 18) & 63], b64[(n >> 12) & 63], b64[(n >> 6) & 63], '='};
        }
        return attribute + ":: " + out + "\n";
    }

private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string firstValue(const std::string& dn) {
        const size_t eq = dn.find('=');
        const size_t comma = dn.find(',');
        return eq == std::string::npos ? dn : dn.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
    }

    bool canBindWellKnown() const {
        if (geteuid() == 0) return true;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(389);
        inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr);
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    // One fixed-port server per address among all test processes at a
    // time; the others wait (generously: a whole test may run first).
    bool lockWellKnown() {
        const char* base = getenv("TMPDIR");
        const std::string d = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvtest-ports";
        mkdir(d.c_str(), 01777);
        lockFd_ = open((d + "/slapd-" + options_.address + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
        if (lockFd_ < 0) return true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > end) {
                error_ = "the ports of " + options_.address + " stayed taken by another test";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    void writeConfig() {
        const SlapdPki& pki = SlapdPki::get();
        const char* source = std::getenv("KV_TEST_SOURCE_DIR");
        const std::string src = source != nullptr ? source : ".";
        std::ofstream c(dir_ + "/slapd.conf", std::ios::trunc);
        c << "include /etc/ldap/schema/core.schema\n"
             "include /etc/ldap/schema/cosine.schema\n"
             "include /etc/ldap/schema/inetorgperson.schema\n"
             "include /etc/ldap/schema/nis.schema\n"
          << "include " << src << "/etc/ldap/kvweb.schema\n"
          << "include " << src << "/etc/ldap/kvweb-policy.schema\n"
          << "include " << src << "/web-runtime/runtime/testsupport/ldap/ad-sim.schema\n"
          << "pidfile " << dir_ << "/slapd.pid\n"
          << "argsfile " << dir_ << "/slapd.args\n"
          << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
          << [&] {
                 std::string m;
                 for (const std::string& name : options_.modules) m += "moduleload " + name + "\n";
                 return m;
             }()
          << "TLSCACertificateFile " << pki.caFile() << "\n"
          << "TLSCertificateFile " << (options_.rogueCertificate ? pki.rogueCertFile() : pki.certFile()) << "\n"
          << "TLSCertificateKeyFile " << (options_.rogueCertificate ? pki.rogueKeyFile() : pki.keyFile()) << "\n"
          << "loglevel stats\n"
          << "sizelimit unlimited\n"
          << options_.globalExtra << "\n"
          // A global catalog answers searches of the empty base.
          << (options_.globalCatalog ? "defaultsearchbase \"" + options_.suffix + "\"\n" : std::string())
          << "database mdb\n"
          << "maxsize 67108864\n"
          << "suffix \"" << options_.suffix << "\"\n"
          << "rootdn \"" << rootDn() << "\"\n"
          << "rootpw " << rootPassword_ << "\n"
          << "directory " << dir_ << "/db\n"
          << "index objectClass eq\n"
          << policyAccess()
          << options_.databaseExtra << "\n";
    }

    std::string policyAccess() const {
        if (options_.policySuffix.empty()) return "";
        const std::string root = "\"" + rootDn() + "\"", reader = "\"" + readerDn() + "\"";
        const std::string store = "dn.subtree=\"" + options_.policySuffix + "\"";
        return "access to attrs=userPassword\n  by anonymous auth\n  by * none\n"
               "access to " + store + " attrs=kvPasswordHash\n  by dn.exact=" + root + " read\n  by * none\n"
               "access to " + store + "\n  by dn.exact=" + root + " write\n  by dn.exact=" + reader +
               " read\n  by * none\n"
               "access to *\n  by dn.exact=" + root + " write\n  by users read\n  by * none\n";
    }

    std::string urls() const {
        std::string u = "ldap://" + options_.address + ":" + std::to_string(ldapPort_) + "/ ldaps://" +
                         options_.address + ":" + std::to_string(ldapsPort_) + "/";
        if (options_.globalCatalog)
            u += " ldap://" + options_.address + ":" + std::to_string(gcPort_) + "/ ldaps://" + options_.address +
                 ":" + std::to_string(gcsPort_) + "/";
        return u;
    }

    bool listening(int port) const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    bool start() {
        const std::string slapd = tool("slapd");
        const std::string conf = dir_ + "/slapd.conf";
        const std::string h = urls();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open((dir_ + "/slapd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            // -d keeps slapd in the foreground (a child of the test).
            execl(slapd.c_str(), slapd.c_str(), "-d", "stats", "-f", conf.c_str(), "-h", h.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (listening(ldapPort_) && listening(ldapsPort_) && (!options_.globalCatalog || listening(gcPort_)))
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "slapd exited:\n" + log();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error_ = "slapd did not listen on " + h;
        stop();
        return false;
    }

    bool run(const std::vector<std::string>& argv, std::string* output) {
        const std::string out = dir_ + "/run.out";
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setenv("LDAPTLS_CACERT", SlapdPki::get().caFile().c_str(), 1);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                close(fd);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (output != nullptr) *output = slurp(out);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    SlapdOptions options_;
    std::string dir_;
    std::string error_;
    std::string rootPassword_;
    int ldapPort_ = 0;
    int ldapsPort_ = 0;
    int gcPort_ = 0;
    int gcsPort_ = 0;
    pid_t pid_ = -1;
    int lockFd_ = -1;
    bool ok_ = false;
    bool unavailable_ = false;
};

}  // namespace kvtest

#endif
