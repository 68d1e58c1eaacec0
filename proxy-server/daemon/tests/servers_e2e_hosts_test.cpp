// Servers standing for machines: each vortaned has its own installation
// root and takes tasks on a TLS port of its own loopback address
// (127.0.0.2, .3, .4) with a certificate the deployment's CA issued. The
// administrator on one host reaches another host's server with the first
// server's certificate, and a cluster copies and restarts over those ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <string>

#include "kvtest/readme_block.h"
#include "servers_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kOpenssl = "/usr/bin/openssl";

// The deployment's CA, one of another deployment, and key databases
// (PKCS#12 with a 0600 stash) of certificates either issued.
class Pki {
public:
    explicit Pki(std::string dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    bool ca(const std::string& name) {
        return run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days", "2", "-subj",
                    "/O=Kv Test/CN=" + name});
    }
    // The key database NAME.p12 holding the certificate CN=NAME under the
    // label NAME and the issuing CA as its signer.
    bool database(const std::string& name, const std::string& issuer) {
        const std::string ext = file(name + ".ext");
        daemon_test::write_file(ext, "extendedKeyUsage=serverAuth,clientAuth\n");
        const bool ok =
            run({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 file(name + ".key"), "-out", file(name + ".csr"), "-subj", "/O=Kv Test/CN=" + name}) &&
            run({kOpenssl, "x509", "-req", "-in", file(name + ".csr"), "-CA", file(issuer + ".pem"), "-CAkey",
                 file(issuer + ".key"), "-CAcreateserial", "-out", file(name + ".pem"), "-days", "2", "-extfile",
                 ext}) &&
            run({kOpenssl, "pkcs12", "-export", "-in", file(name + ".pem"), "-inkey", file(name + ".key"),
                 "-certfile", file(issuer + ".pem"), "-name", name, "-out", file(name + ".p12"), "-passout",
                 "pass:kdb-" + name});
        daemon_test::write_file(file(name + ".sth"), "kdb-" + name + "\n");
        return ok && chmod(file(name + ".sth").c_str(), 0600) == 0;
    }
    // The [task-channel] stanza of a server listening on `address`.
    std::vector<std::string> channel(const std::string& name, const std::string& address) const {
        return {"address = " + address, "port = 0", "keyfile = " + file(name + ".p12"),
                "stash-file = " + file(name + ".sth"), "label = " + name};
    }
    const std::string& errors() const { return errors_; }

private:
    bool run(const std::vector<std::string>& args) {
        const daemon_test::RunResult r = daemon_test::run_program(args, {}, dir_);
        if (r.status != 0) errors_ += args[1] + ": " + r.err + "\n";
        return r.status == 0;
    }
    std::string dir_, errors_;
};

class AcrossHosts : public servers_e2e::ServersTest {
protected:
    void SetUp() override {
        servers_e2e::ServersTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (access(kOpenssl, X_OK) != 0) GTEST_SKIP() << "needs the openssl command";
        pki_ = std::make_unique<Pki>(shared_ + "/pki");
        ASSERT_TRUE(pki_->ca("deployment") && pki_->ca("elsewhere")) << pki_->errors();
    }
    // A server on its own "machine": its task port on `address`.
    servers_e2e::Server& addHost(const std::string& label, const std::string& address) {
        servers_e2e::Server& s = addServer(label);
        EXPECT_TRUE(pki_->database(s.name, "deployment")) << pki_->errors();
        s.instance.setStanza("task-channel", pki_->channel(s.name, address));
        return s;
    }
    // A task asked on the host of `from`, with its certificate.
    admin_e2e::Task taskFrom(const servers_e2e::Server& from, const servers_e2e::Server& to,
                             const std::string& text) const {
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;) words.push_back(w);
        return task(to, words, {"--task-config", from.instance.configFile()});
    }
    std::string log(const servers_e2e::Server& s) const {
        return s.instance.foregroundErr() + daemon_test::read_file(s.instance.serverLog());
    }
    std::unique_ptr<Pki> pki_;
};

// The PID files of what the README's section starts: the servers, then
// the providers.
const char* const kReadmePidFiles[] = {"web1/var/kvweb/log/vortaned-default.pid",
                                       "web2/var/kvweb/log/vortaned-default.pid",
                                       "web3/var/kvweb/log/vortaned-default.pid", "a.pid", "b.pid"};

// The README's section on several machines as a reader runs it: in a
// working directory of one's own, with a clean environment that names only
// the checkout (SOURCE) and the build (build), the section's blocks one
// after the other. The test's own steps between two blocks run in a shell
// that has the README's variables back.
class TasksAcrossHostsServers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/sbin/slapd", "/usr/sbin/slappasswd", "/usr/bin/ldapadd", "/usr/bin/ldapsearch",
                                    kOpenssl, "/usr/bin/python3", "/usr/bin/curl", "/usr/bin/awk"})
            if (access(program, X_OK) != 0) GTEST_SKIP() << "needs " << program << " (scripts/setup.sh test)";
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        char pattern[] = "/tmp/several_machines_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // What the README started and its stop block did not stop (a test
        // that failed half-way).
        for (const char* file : kReadmePidFiles) {
            const pid_t pid = pidIn(file);
            if (!daemon_test::alive(pid)) continue;
            kill(pid, SIGTERM);
            if (!daemon_test::eventually([&] { return !daemon_test::alive(pid); }, 30)) kill(pid, SIGKILL);
        }
        std::error_code ignored;
        if (!dir_.empty() && std::getenv("KV_TEST_KEEP") == nullptr) std::filesystem::remove_all(dir_, ignored);
    }

    pid_t pidIn(const std::string& file) const {
        return static_cast<pid_t>(std::atoi(daemon_test::read_file(dir_ + "/" + file).c_str()));
    }
    // One shell run in the working directory; after the first, it starts
    // with the variables the README's blocks left.
    daemon_test::RunResult shell(const std::string& steps) const {
        std::string script = "set -euo pipefail\ncd '" + dir_ + "'\n";
        if (std::filesystem::exists(dir_ + "/readme.vars")) script += ". ./readme.vars\n";
        daemon_test::write_file(dir_ + "/steps.sh", script + steps);
        return daemon_test::run_program({"/usr/bin/env", "-i", "HOME=" + dir_, "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                         "SOURCE=" + daemon_test::env("KV_TEST_SOURCE_DIR"),
                                         "build=" + daemon_test::env("KV_TEST_BINARY_DIR"), "/bin/bash",
                                         dir_ + "/steps.sh"},
                                        {}, dir_);
    }
    std::string serverLog(const std::string& name) const {
        return daemon_test::read_file(dir_ + "/" + name + "/opt/kvweb/log/msg__vortaned.log");
    }
    // An entry of the [server] stanza of a server's configuration file.
    std::string serverEntry(const std::string& name, const std::string& key) const {
        std::istringstream in(daemon_test::read_file(dir_ + "/" + name + "/opt/kvweb/etc/vortaned-default.conf"));
        std::string stanza;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l[0] == '[') stanza = l;
            else if (stanza == "[server]" && l.rfind(key + " = ", 0) == 0) return l.substr(key.size() + 3);
        }
        return "";
    }
    std::string dir_;
};

// The README's section on several machines as written, start to end: the
// directory's CA and two providers replicating each other, the store made
// through A and read through B, the task CA and three servers' key
// databases, each server on its "machine" (an address and an installation
// root of its own) reading the directory through B, then A; the task from
// web1's host that lists web2's junctions; the stop. Between them: what
// the providers' access rules let each bind read, the server list, a
// decision on web2 that follows an edit made through A, and certificates
// web2 must refuse.
TEST_F(TasksAcrossHostsServers, TheReadmesSeveralMachinesSectionRunsAsWrittenStartToEnd) {
    std::map<std::string, std::string> blocks;
    for (const char* name : {"names", "providers", "store", "certificates", "servers", "task", "stop"}) {
        blocks[name] = kvtest::readmeBlock(std::string("several machines: ") + name);
        ASSERT_FALSE(blocks[name].empty()) << "the README has no block '" << name << "'";
    }
    daemon_test::RunResult r =
        shell(blocks["names"] + blocks["providers"] + blocks["store"] + blocks["certificates"] + blocks["servers"] +
              "declare -p PATH NLSPATH A_PORT B_PORT STORE DIRECTORY > readme.vars\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The store made through A is read through B.
    EXPECT_THAT(r.out, HasSubstr("any-other Tr")) << r.out << r.err;
    // Each has the store's credential key the README has it copy.
    for (const char* name : {"web1", "web2", "web3"}) {
        EXPECT_THAT(serverLog(name), HasSubstr("QNFWA0342W")) << name << " logged nothing where it was looked for";
        EXPECT_THAT(serverLog(name), Not(HasSubstr("QNFWA2984W"))) << serverLog(name);
    }

    // The providers' access rules: nothing without a bind, the policy but
    // no password hash to the reader, the hashes to the manager.
    const auto search = [&](const std::string& bind) {
        return shell("LDAPTLS_CACERT=$PWD/ca.pem ldapsearch -x -LLL -o ldif-wrap=no -H ldaps://127.0.0.2:$A_PORT " +
                     bind + " -b dc=example,dc=com '(objectClass=*)' '*' || true\n")
            .out;
    };
    const std::string anonymous = search(""), reader = search("-D cn=reader,dc=example,dc=com -y reader.pw"),
                      manager = search("-D cn=manager,dc=example,dc=com -y manager.pw");
    EXPECT_THAT(anonymous, Not(HasSubstr("dn:"))) << anonymous;
    EXPECT_THAT(reader, HasSubstr("dn: kvName=sec_warden,ou=users,ou=policy,dc=example,dc=com")) << reader;
    EXPECT_THAT(reader, Not(HasSubstr("kvPasswordHash"))) << reader;
    EXPECT_THAT(manager, HasSubstr("kvPasswordHash: pbkdf2-sha256$")) << manager;

    // Each server entered its host, task port and certificate subject in
    // the directory's server list.
    r = shell("LDAPTLS_CACERT=$PWD/ca.pem ldapsearch -x -LLL -H ldaps://127.0.0.3:$B_PORT -D "
              "cn=manager,dc=example,dc=com -y manager.pw -b ou=policy,dc=example,dc=com '(kvName=web2)' "
              "kvServerHost kvCertSubject\n");
    EXPECT_THAT(r.out, HasSubstr("kvServerHost: 127.0.0.3")) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("kvCertSubject: CN=web2,O=Example")) << r.out << r.err;

    // A junction on web2, made from web1's host, for the README's task to
    // list.
    jct_e2e::Backend backend(dir_, "on-web2");
    ASSERT_TRUE(backend.start()) << backend.errors();
    const std::string fromWeb1 = "policyctl --store $STORE $DIRECTORY server task --admin sec_warden --password-file "
                                 "admin.pw --task-config $PWD/web1/opt/kvweb/etc/vortaned-default.conf web2 ";
    r = shell(fromWeb1 + "create -t tcp -h 127.0.0.1 -p " + std::to_string(backend.port()) + " /onweb2\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = shell(blocks["task"]);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/onweb2")) << r.out << r.err;

    // web2 decides on what the directory holds: opened through A, its
    // junction serves the unauthenticated user once B has carried it.
    const std::string web2 = "http://127.0.0.3:" + serverEntry("web2", "http-port") + "/onweb2/x";
    const auto served = [&] {
        return daemon_test::run_program({"/usr/bin/curl", "-s", "-S", "-i", "--max-time", "30", web2}, {}, dir_).out;
    };
    EXPECT_THAT(served(), Not(HasSubstr("on-web2")));
    r = shell("policyctl --store $STORE $DIRECTORY acl set web unauthenticated Tr\n"
              "policyctl --store $STORE $DIRECTORY acl attach /Vortane/web2/onweb2 web\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(daemon_test::eventually([&] { return served().find("on-web2") != std::string::npos; }))
        << served() << serverLog("web2");

    // A certificate of another CA, and one of the README's task CA whose
    // subject no server of the list carries: refused before anything ran,
    // the refusal logged on web2 with the peer's address.
    Pki pki(dir_);
    ASSERT_TRUE(pki.ca("elsewhere") && pki.database("stranger", "elsewhere") && pki.database("unlisted", "tasks-ca"))
        << pki.errors();
    const std::string stolen = dir_ + "/web2/opt/kvweb/stolen.db";
    for (const char* who : {"stranger", "unlisted"}) {
        const std::string config = dir_ + "/" + who + ".conf";
        std::string text = "[task-channel]\n";
        for (const std::string& l : pki.channel(who, "127.0.0.2")) text += l + "\n";
        daemon_test::write_file(config, text);
        r = shell("policyctl --store $STORE $DIRECTORY server task --admin sec_warden --password-file admin.pw "
                  "--task-config '" + config + "' web2 jdb export file path=" + stolen + "\n");
        EXPECT_NE(r.status, 0) << who << ": " << r.out << r.err;
    }
    EXPECT_TRUE(daemon_test::eventually([&] {
        const std::string text = serverLog("web2");
        size_t found = 0;
        for (size_t at = text.find("QNFAD0298W"); at != std::string::npos; at = text.find("QNFAD0298W", at + 1)) ++found;
        return found >= 2;
    })) << serverLog("web2");
    EXPECT_FALSE(std::filesystem::exists(stolen));

    // The README's stop ends every process it started.
    std::vector<pid_t> started;
    for (const char* file : kReadmePidFiles) {
        started.push_back(pidIn(file));
        EXPECT_TRUE(daemon_test::alive(started.back())) << file;
    }
    r = shell(blocks["stop"]);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const pid_t pid : started)
        EXPECT_TRUE(daemon_test::eventually([&] { return !daemon_test::alive(pid); }, 60)) << pid;
}

class ClusterAcrossHosts : public AcrossHosts {};

// The master M on 127.0.0.2, members N1 on .3 and N2 on .4: N1 copies M
// over the task ports when it starts behind, a cluster restart restarts N1
// and then M, and N2, which cannot restart, is reported.
TEST_F(ClusterAcrossHosts, MembersCopyTheMasterAndTheClusterRestartsOverTheTaskPorts) {
    servers_e2e::Server& m = addHost("m", "127.0.0.2");
    servers_e2e::Server& n1 = addHost("n1", "127.0.0.3");
    servers_e2e::Server& n2 = addHost("n2", "127.0.0.4");
    jct_e2e::Backend& backend = addBackend("from-m");
    jct_e2e::addJunction(m.instance, "/fromm", jct_e2e::junctionXml("/fromm", "tcp", {jct_e2e::server(1, backend.port())}));
    m.instance.setStanza("cluster", {"is-master = yes", "max-wait-time = 20"});
    ASSERT_TRUE(start(m)) << log(m);
    admin_e2e::Task t = taskFrom(m, m, "cluster last-modified");
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    const unsigned long v = std::strtoul(t.answer.c_str(), nullptr, 16);
    ASSERT_GT(v, 0u) << t.describe();

    // N2 in step: it only notifies M.
    n2.instance.setStanza("cluster", {"is-master = no", "master-name = " + m.name, "max-wait-time = 30",
                                      "config-version = " + std::to_string(v)});
    ASSERT_TRUE(start(n2)) << log(n2);
    // N1 behind: it fetches M's junction database over TLS, stores M's
    // version and restarts itself.
    n1.instance.setStanza("cluster", {"is-master = no", "master-name = " + m.name, "max-wait-time = 30"});
    ASSERT_TRUE(start(n1, false));
    const pid_t firstN1 = n1.pid;
    ASSERT_TRUE(restartedFrom(n1, firstN1)) << log(n1);
    EXPECT_EQ(daemon_test::Instance::wait_child(firstN1), 0);
    EXPECT_EQ(get(n1, "/fromm/x"), (std::pair<int, std::string>{200, "from-m"}));
    EXPECT_THAT(daemon_test::read_file(n1.instance.configFile()), HasSubstr("config-version = " + std::to_string(v)));
    ASSERT_TRUE(notifiedMaster(n1)) << log(n1);
    ASSERT_TRUE(notifiedMaster(n2)) << log(n2);

    // N2 loses its start script; M changes. The cluster restart copies M
    // into both members, N1 comes back, N2 is reported, and M restarts
    // after them.
    std::filesystem::remove(n2.instance.home() + "/bin/kvweb_start");
    const std::string junctionFile = m.instance.home() + "/jct/" + jct_e2e::junctionFileName("/fromm");
    utimbuf when{static_cast<time_t>(v + 10), static_cast<time_t>(v + 10)};
    ASSERT_EQ(utime(junctionFile.c_str(), &when), 0);
    const pid_t oldM = m.pid, oldN1 = n1.pid;
    t = taskFrom(n1, m, "cluster restart");
    EXPECT_EQ(t.answer, "QNFAD0428I   The request to restart the cluster has been submitted.") << t.describe();
    ASSERT_TRUE(restartedFrom(n1, oldN1)) << log(n1);
    ASSERT_TRUE(restartedFrom(m, oldM)) << log(m);
    EXPECT_EQ(daemon_test::Instance::wait_child(oldM), 0);
    const std::string reported =
        "QNFAD0442E   The server, " + n2.name + ", failed to restart within a reasonable period of time.";
    EXPECT_TRUE(daemon_test::eventually([&] { return log(m).find(reported) != std::string::npos; })) << log(m);
    EXPECT_THAT(log(m), Not(HasSubstr(n1.name + ", failed")));
    EXPECT_THAT(daemon_test::read_file(n1.instance.configFile()),
                HasSubstr("config-version = " + std::to_string(v + 10)));
    // N2 copied M and stays up as it was.
    EXPECT_TRUE(daemon_test::alive(n2.pid));
    EXPECT_EQ(get(n2, "/fromm/x").second, "from-m");
    // Nobody was refused: every task between the servers was a listed one's.
    for (const servers_e2e::Server* s : {&m, &n1, &n2}) EXPECT_THAT(log(*s), Not(HasSubstr("QNFAD0298W")));
}

}  // namespace
