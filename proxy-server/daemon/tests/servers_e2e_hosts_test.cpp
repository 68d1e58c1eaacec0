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

class TasksAcrossHostsServers : public AcrossHosts {
protected:
    void TearDown() override {
        // The README's providers run as daemons of their own, stopped
        // after the servers (whose files, their pid files among them, the
        // base removes).
        std::vector<pid_t> providers;
        for (const char* name : {"a", "b"})
            if (pki_ != nullptr)
                providers.push_back(static_cast<pid_t>(
                    std::atoi(daemon_test::read_file(pki_->file(std::string(name) + ".pid")).c_str())));
        AcrossHosts::TearDown();
        for (const pid_t provider : providers) {
            if (provider <= 0) continue;
            kill(provider, SIGTERM);
            if (!daemon_test::eventually([&] { return !daemon_test::alive(provider); }, 30)) kill(provider, SIGKILL);
        }
    }
};

// The README's section on several machines as written, start to end, in
// one directory as a user would work: the directory's CA and two
// providers replicating each other, the store made through A and read
// through B, the task CA and three servers' key databases; then each
// server on its "machine" (an address of its own) with the README's
// policy stanzas (reading B, then A) and [task-channel], and the task
// from web1's host that lists web2's junctions. Then certificates the
// servers must refuse.
TEST_F(TasksAcrossHostsServers, TheReadmesSeveralMachinesSectionRunsAsWrittenStartToEnd) {
    if (access("/usr/sbin/slapd", X_OK) != 0) GTEST_SKIP() << "needs slapd (scripts/setup.sh test)";
    std::map<std::string, std::string> blocks;
    for (const char* name : {"providers", "store", "server", "certificates", "task channel", "task"}) {
        blocks[name] = kvtest::readmeBlock(std::string("several machines: ") + name);
        ASSERT_FALSE(blocks[name].empty()) << "the README has no block '" << name << "'";
    }
    const std::string path = "PATH='" + std::filesystem::path(daemon_test::Instance::binary("tools/keydb/kvkeydb")).parent_path().string() +
                             "':'" + std::filesystem::path(daemon_test::Instance::binary("platform/azn/policyctl/policyctl")).parent_path().string() +
                             "':/usr/bin:/bin:/usr/sbin:/sbin";
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    const std::string aPort = std::to_string(daemon_test::free_port()), bPort = std::to_string(daemon_test::free_port());
    const std::string environment = "SOURCE='" + std::string(source != nullptr ? source : ".") + "' A_PORT=" + aPort +
                                    " B_PORT=" + bPort + " MANAGER_PASSWORD=Manager-pw-" + id_ +
                                    " READER_PASSWORD=Reader-pw-" + id_ + " ADMIN_PASSWORD=Admin-pw-" + id_;
    const std::string dir = pki_->file("");
    const auto bash = [&](const std::string& more, const std::string& steps) {
        daemon_test::write_file(dir + "/steps.sh", "set -euo pipefail\ncd '" + dir + "'\nexport " + path + " " +
                                                       environment + " " + more + "\n" + steps);
        return daemon_test::run_program({"/bin/bash", dir + "/steps.sh"}, {}, dir);
    };
    daemon_test::RunResult r = bash("", blocks["providers"] + blocks["store"] + blocks["certificates"]);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The store made through A is read through B.
    EXPECT_THAT(r.out, HasSubstr("any-other Tr")) << r.out << r.err;
    // The providers' access rules: nothing without a bind, the policy but
    // no password hash to the reader, the hashes to the manager.
    const auto search = [&](const std::string& bind) {
        return bash("", "LDAPTLS_CACERT=$PWD/ca.pem ldapsearch -x -LLL -o ldif-wrap=no -H ldaps://127.0.0.2:$A_PORT " +
                            bind + " -b dc=example,dc=com '(objectClass=*)' '*' || true\n")
            .out;
    };
    const std::string anonymous = search(""), reader = search("-D cn=reader,dc=example,dc=com -y reader.pw"),
                      manager = search("-D cn=manager,dc=example,dc=com -y manager.pw");
    EXPECT_THAT(anonymous, Not(HasSubstr("dn:"))) << anonymous;
    EXPECT_THAT(reader, HasSubstr("dn: kvName=sec_warden,ou=users,ou=policy,dc=example,dc=com")) << reader;
    EXPECT_THAT(reader, Not(HasSubstr("kvPasswordHash"))) << reader;
    EXPECT_THAT(manager, HasSubstr("kvPasswordHash: pbkdf2-sha256$")) << manager;
    // The store block's names for the store and the directory options, as
    // the rest of the section uses them.
    std::string names;
    {
        std::istringstream in(blocks["store"]);
        for (std::string l; std::getline(in, l);)
            if (l.rfind("STORE=", 0) == 0 || l.rfind("DIRECTORY=", 0) == 0) names += l + "\n";
    }

    // Each server on its "machine": its key database, the directory's CA,
    // the manager's password file and the store's credential key beside
    // its configuration, the README's policy stanzas and its task port on
    // an address of its own.
    const struct {
        const char* label;
        const char* address;
    } hosts[] = {{"web1", "127.0.0.2"}, {"web2", "127.0.0.3"}, {"web3", "127.0.0.4"}};
    std::vector<servers_e2e::Server*> servers;
    const auto stanzas = [](const std::string& block) {
        std::map<std::string, std::vector<std::string>> out;
        std::string stanza;
        std::istringstream in(block);
        for (std::string l; std::getline(in, l);) {
            if (l.empty()) continue;
            if (l[0] == '[') stanza = l.substr(1, l.find(']') - 1);
            else out[stanza].push_back(l);
        }
        return out;
    };
    const auto substituted = [](std::string l, const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& [from, to] : pairs)
            for (size_t at = l.find(from); at != std::string::npos; at = l.find(from, at + to.size()))
                l.replace(at, from.size(), to);
        return l;
    };
    for (const auto& h : hosts) {
        servers_e2e::Server& s = addServer(h.label);
        const std::string etc = std::filesystem::path(s.instance.configFile()).parent_path().string();
        std::filesystem::create_directories(etc);
        for (const std::string& file : {std::string(h.label) + ".kdb", std::string(h.label) + ".sth",
                                        std::string("ca.pem"), std::string("manager.pw"),
                                        std::string("credential.key")})
            std::filesystem::copy_file(dir + "/" + file, etc + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
        for (const auto& [stanza, lines] : stanzas(blocks["server"])) {
            for (const std::string& l : lines) {
                const std::string line = substituted(l, {{"A_PORT", aPort}, {"B_PORT", bPort}});
                const size_t eq = line.find(" = ");
                ASSERT_NE(eq, std::string::npos) << line;
                if (stanza == "aznapi-configuration") s.instance.set(stanza, line.substr(0, eq), line.substr(eq + 3));
            }
            if (stanza != "aznapi-configuration") {
                std::vector<std::string> own;
                for (const std::string& l : lines) own.push_back(substituted(l, {{"A_PORT", aPort}, {"B_PORT", bPort}}));
                s.instance.setStanza(stanza, own);
            }
        }
        std::vector<std::string> channel;
        auto written = stanzas(blocks["task channel"]);
        for (const std::string& l : written["task-channel"])
            channel.push_back(substituted(
                l, {{"127.0.0.2", h.address}, {"7236", std::to_string(daemon_test::free_port())}, {"web1", h.label}}));
        s.instance.setStanza("task-channel", channel);
        servers.push_back(&s);
    }
    servers_e2e::Server& web1 = *servers[0];
    servers_e2e::Server& web2 = *servers[1];
    jct_e2e::Backend& backend = addBackend("on-web2");
    jct_e2e::addJunction(web2.instance, "/onweb2", jct_e2e::junctionXml("/onweb2", "tcp", {jct_e2e::server(1, backend.port())}));
    for (servers_e2e::Server* s : servers) ASSERT_TRUE(start(*s)) << log(*s);
    // Each has the store's credential key the README has it copy.
    for (servers_e2e::Server* s : servers) EXPECT_EQ(log(*s).find("QNFWA2984W"), std::string::npos) << log(*s);

    // Each server entered its host, task port and certificate subject in
    // the directory's server list.
    r = bash("", names + "LDAPTLS_CACERT=$PWD/ca.pem ldapsearch -x -LLL -H ldaps://127.0.0.3:$B_PORT -D "
                         "cn=manager,dc=example,dc=com -y manager.pw -b ou=policy,dc=example,dc=com '(kvName=" +
                         web2.name + ")' kvServerHost kvCertSubject\n");
    EXPECT_THAT(r.out, HasSubstr("kvServerHost: 127.0.0.3")) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("kvCertSubject: CN=web2,O=Example")) << r.out << r.err;

    r = bash("WEB1_CONFIG='" + web1.instance.configFile() + "' WEB2='" + web2.name + "'", names + blocks["task"]);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("/onweb2")) << r.out << r.err;

    // web2 decides on what the directory holds: opened through A, its
    // junction serves the unauthenticated user once B has carried it.
    r = bash("", names + "policyctl --store $STORE $DIRECTORY acl set web unauthenticated Tr\n"
                         "policyctl --store $STORE $DIRECTORY acl attach /Vortane/" + web2.name + "/onweb2 web\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(daemon_test::eventually([&] { return get(web2, "/onweb2/x").second == "on-web2"; })) << log(web2);

    // A certificate of another CA, and one of the deployment's CA whose
    // subject no server of the list carries: refused before anything ran,
    // the refusal logged on web2 with the peer's address.
    ASSERT_TRUE(pki_->database("stranger", "elsewhere") && pki_->database("unlisted", "tasks-ca")) << pki_->errors();
    for (const char* who : {"stranger", "unlisted"}) {
        const std::string config = shared_ + "/" + who + ".conf";
        std::string text = "[task-channel]\n";
        for (const std::string& l : pki_->channel(who, "127.0.0.2")) text += l + "\n";
        daemon_test::write_file(config, text);
        r = bash("", names + "policyctl --store $STORE $DIRECTORY server task --admin sec_warden --password-file "
                             "admin.pw --task-config '" + config + "' " + web2.name + " jdb export file path=stolen.db\n");
        EXPECT_NE(r.status, 0) << who << ": " << r.out << r.err;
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
