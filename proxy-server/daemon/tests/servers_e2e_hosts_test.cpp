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

class TasksAcrossHostsServers : public AcrossHosts {};

// The README's steps for tasks between hosts, as written: the CA and three
// servers' key databases, each server's [task-channel] (its own address),
// and the task from web1's host that lists web2's junctions. Then
// certificates the servers must refuse.
TEST_F(TasksAcrossHostsServers, TheReadmeStepsListAnotherHostsJunctionsAndStrangersAreRefused) {
    const std::string certificates = kvtest::readmeBlock("several machines: certificates");
    const std::string channel = kvtest::readmeBlock("several machines: task channel");
    const std::string taskLine = kvtest::readmeBlock("several machines: task");
    ASSERT_FALSE(certificates.empty() || channel.empty() || taskLine.empty()) << "a block is missing in the README";
    const std::string path = "PATH='" + std::filesystem::path(daemon_test::Instance::binary("tools/keydb/kvkeydb")).parent_path().string() +
                             "':'" + std::filesystem::path(daemon_test::Instance::binary("platform/azn/policyctl/policyctl")).parent_path().string() +
                             "':/usr/bin:/bin";
    const auto bash = [&](const std::string& dir, const std::string& environment, const std::string& steps) {
        daemon_test::write_file(dir + "/steps.sh", "set -euo pipefail\ncd '" + dir + "'\nexport " + path + " " + environment + "\n" + steps);
        return daemon_test::run_program({"/bin/bash", dir + "/steps.sh"}, {}, dir);
    };
    daemon_test::RunResult r = bash(pki_->file(""), "", certificates);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Each server on its "machine": its key database beside its
    // configuration, its task port on an address of its own.
    const struct {
        const char* label;
        const char* address;
    } hosts[] = {{"web1", "127.0.0.2"}, {"web2", "127.0.0.3"}, {"web3", "127.0.0.4"}};
    std::vector<servers_e2e::Server*> servers;
    for (const auto& h : hosts) {
        servers_e2e::Server& s = addServer(h.label);
        const std::string etc = std::filesystem::path(s.instance.configFile()).parent_path().string();
        std::filesystem::create_directories(etc);
        for (const char* ext : {".kdb", ".sth"})
            std::filesystem::copy_file(pki_->file(std::string(h.label) + ext), etc + "/" + h.label + ext,
                                       std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> lines;
        std::istringstream in(channel);
        for (std::string l; std::getline(in, l);) {
            if (l.empty() || l[0] == '[') continue;
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"127.0.0.2", h.address}, {"7236", std::to_string(daemon_test::free_port())}, {"web1", h.label}})
                if (const size_t at = l.find(from); at != std::string::npos) l.replace(at, from.size(), to);
            lines.push_back(l);
        }
        s.instance.setStanza("task-channel", lines);
        servers.push_back(&s);
    }
    servers_e2e::Server& web1 = *servers[0];
    servers_e2e::Server& web2 = *servers[1];
    jct_e2e::Backend& backend = addBackend("on-web2");
    jct_e2e::addJunction(web2.instance, "/onweb2", jct_e2e::junctionXml("/onweb2", "tcp", {jct_e2e::server(1, backend.port())}));
    // The README's administrator, with the password file it made (the
    // store's own administrator's, here).
    ASSERT_EQ(policy({"user", "add", "sec_warden", "--password-file", shared_ + "/admin.pw"}).status, 0);
    ASSERT_EQ(policy({"group", "member", "yt-admin", "sec_warden"}).status, 0);
    for (servers_e2e::Server* s : servers) ASSERT_TRUE(start(*s)) << log(*s);

    // The server list names each server's host, task port and subject.
    const std::string list = daemon_test::read_file(store_ + "/servers.conf");
    EXPECT_THAT(list, HasSubstr("host = 127.0.0.3")) << list;
    EXPECT_THAT(list, HasSubstr("cert-subject = CN=web2,O=Example")) << list;

    r = bash(shared_, "STORE='" + store_ + "' WEB1_CONFIG='" + web1.instance.configFile() + "' WEB2='" + web2.name + "'",
             taskLine);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/onweb2")) << r.out << r.err;

    // A certificate of another CA, and one of the deployment's CA whose
    // subject no server of the list carries: refused before anything ran,
    // the refusal logged on web2 with the peer's address.
    ASSERT_TRUE(pki_->database("stranger", "elsewhere") && pki_->database("unlisted", "tasks-ca")) << pki_->errors();
    for (const char* who : {"stranger", "unlisted"}) {
        const std::string config = shared_ + "/" + who + ".conf";
        std::string text = "[task-channel]\n";
        for (const std::string& l : pki_->channel(who, "127.0.0.2")) text += l + "\n";
        daemon_test::write_file(config, text);
        const admin_e2e::Task t = task(web2, {"jdb", "export", "file", "path=stolen.db"}, {"--task-config", config});
        EXPECT_NE(t.exit, 0) << who << ": " << t.describe();
    }
    EXPECT_TRUE(daemon_test::eventually([&] {
        const std::string text = log(web2);
        size_t found = 0;
        for (size_t at = text.find("QNFAD0298W"); at != std::string::npos; at = text.find("QNFAD0298W", at + 1)) ++found;
        return found >= 2;
    })) << log(web2);
    for (const auto& e : std::filesystem::recursive_directory_iterator(web2.instance.home()))
        EXPECT_NE(e.path().filename(), "stolen.db") << e.path();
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
    const auto notices = [&](const servers_e2e::Server& s) {
        return daemon_test::eventually([&] { return log(s).find("QNFAD0437I") != std::string::npos; });
    };
    ASSERT_TRUE(notices(n1)) << log(n1);
    ASSERT_TRUE(notices(n2)) << log(n2);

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
    EXPECT_THAT(log(m), HasSubstr("QNFAD0442E   The server, " + n2.name +
                                  ", failed to restart within a reasonable period of time."));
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
