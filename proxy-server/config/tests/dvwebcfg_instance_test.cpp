// dvwebcfg creating, listing and removing instances under a private
// installation root: the instance's files and entries, its objects in the
// policy store, its key database, the daemon it starts (answering curl over
// HTTP and HTTPS), the status action and marker file, a second instance, the
// removal and the forced removal with a wrong password; and no password in
// the program's output or log.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvtest/planted_links.h"
#include "webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::exists;
using webcfg_test::readFile;
using webcfg_test::Result;
using webcfg_test::Root;
using webcfg_test::stanzaValue;

struct Ports {
    int listen = webcfg_test::freePort();
    int http = webcfg_test::freePort();
    int https = webcfg_test::freePort();
};

Result configure(Root& root, const std::string& name, const Ports& p, const std::string& password) {
    return root.dvwebcfg({"-action", "config", "-inst_name", name, "-host", "localhost", "-listening_port",
                          std::to_string(p.listen), "-admin_id", "sec_warden", "-admin_pwd", "-", "-http_yn", "yes",
                          "-http_port", std::to_string(p.http), "-https_yn", "yes", "-https_port",
                          std::to_string(p.https)},
                         password + "\n");
}

Result curl(const std::string& url) {
    return webcfg_test::run({"/usr/bin/curl", "-s", "-S", "-k", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                             "30", url},
                            {});
}

std::string secretsOf(const std::string& file) { return readFile(file + ".secrets"); }

TEST(DvwebcfgInstance, ConfigureRunListAndRemove) {
    Root root;
    root.traceEverything();
    const Ports p;
    const Result made = configure(root, "web1", p, root.password());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_THAT(made.out, HasSubstr("The Vortane instance 'web1' has been successfully configured."));

    // The instance's tree and configuration entries.
    const std::string f = root.confFile("web1");
    const std::string var = root.var();
    EXPECT_EQ(stanzaValue(f, "vortane-config", "status"), "config");
    EXPECT_EQ(stanzaValue(f, "vortane-config", "instance-name"), "web1");
    EXPECT_EQ(stanzaValue(f, "server", "server-name"), "localhost-web1");
    EXPECT_EQ(stanzaValue(f, "server", "unix-pid-file"), var + "/log/vortaned-web1.pid");
    EXPECT_EQ(stanzaValue(f, "server", "server-root"), root.web() + "/www-web1");
    EXPECT_EQ(stanzaValue(f, "server", "http-port"), std::to_string(p.http));
    EXPECT_EQ(stanzaValue(f, "server", "https"), "yes");
    EXPECT_EQ(stanzaValue(f, "ssl", "vortane-cert-keyfile"), var + "/www-web1/certs/kvsrv.kdb");
    EXPECT_EQ(stanzaValue(f, "aznapi-configuration", "db-file"), var + "/db/vortaned-web1.db");
    EXPECT_EQ(stanzaValue(f, "aznapi-configuration", "kv-user-name"), "web1-vortaned/localhost");
    EXPECT_EQ(stanzaValue(f, "logging", "requests-file"), var + "/www-web1/log/request.log");
    EXPECT_EQ(stanzaValue(f, "content", "doc-root"), root.web() + "/www-web1/docs");
    EXPECT_EQ(stanzaValue(f, "ldap", "ssl-enabled"), "no");
    // Protected values never stand in the file.
    EXPECT_EQ(stanzaValue(f, "aznapi-configuration", "kv-user-pwd"), "");
    EXPECT_THAT(secretsOf(f), HasSubstr("kv-user-pwd"));
    for (const char* path : {"/etc/kvinfo-kvweb-web1.lst", "/etc/dvwebbackup-web1.lst", "/etc/routing",
                             "/www-web1/jct", "/www-web1/lib/html", "/www-web1/docs/index.html",
                             "/www-web1/docs/icons"})
        EXPECT_TRUE(exists(root.web() + path)) << path;
    EXPECT_THAT(readFile(root.web() + "/etc/kvinfo-kvweb-web1.lst"), HasSubstr("vortaned-web1.conf"));
    // The routing file the test gave stays.
    EXPECT_THAT(readFile(root.web() + "/etc/routing"), HasSubstr("debug wcf:*.9:STDERR:"));
    EXPECT_TRUE(exists(var + "/keytab-web1/web1-vortaned.kdb"));
    struct stat st {};
    ASSERT_EQ(::stat((var + "/www-web1/certs/kvsrv.sth").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The policy objects.
    EXPECT_THAT(readFile(root.store() + "/objects.conf"), HasSubstr("/Vortane/localhost-web1 = 5 Vortane Server Object"));
    const Result acl = root.policy({"acl", "show", "default-vortane"});
    EXPECT_THAT(acl.out, HasSubstr("user sec_warden TcmdbBRvarxls"));
    for (const char* group : {"securitygroup", "vortane-servers", "torvaxd-servers"})
        EXPECT_THAT(root.policy({"group", "show", group}).out, HasSubstr("web1-vortaned/localhost")) << group;
    EXPECT_EQ(root.policy({"group", "show", "su-admins"}).status, 0);

    // The certificate: label, subject, a key today's clients accept.
    const std::string kdb = var + "/www-web1/certs/kvsrv.kdb", sth = var + "/www-web1/certs/kvsrv.sth";
    const Result cert = webcfg_test::run({"/usr/bin/openssl", "pkcs12", "-in", kdb, "-passin", "file:" + sth, "-nokeys"}, {});
    EXPECT_THAT(cert.out, HasSubstr("friendlyName: Vortane-Test-Only"));
    EXPECT_THAT(cert.out, HasSubstr("subject=CN = localhost"));
    const Result key = webcfg_test::run(
        {"/bin/sh", "-c", "openssl pkcs12 -in '" + kdb + "' -passin 'file:" + sth + "' -nocerts -nodes | openssl pkey -noout -text"},
        {});
    EXPECT_THAT(key.out, HasSubstr("3072 bit"));

    // The daemon answers on both ports.
    ASSERT_TRUE(webcfg_test::eventually([&] { return webcfg_test::accepts(p.http) && webcfg_test::accepts(p.https); }));
    EXPECT_THAT(curl("http://127.0.0.1:" + std::to_string(p.http) + "/").out, testing::MatchesRegex("[1-5][0-9][0-9]"));
    const Result tls = curl("https://127.0.0.1:" + std::to_string(p.https) + "/");
    EXPECT_THAT(tls.out, testing::MatchesRegex("[1-5][0-9][0-9]")) << tls.err;

    // Configured, none partial: 3, and the marker file.
    EXPECT_EQ(root.dvwebcfg({"-action", "status"}).status, 3);
    EXPECT_TRUE(exists(root.web() + "/.configure"));
    // A second instance finds the default ACL and leaves its entries.
    ASSERT_EQ(root.policy({"user", "add", "someone"}).status, 0);
    ASSERT_EQ(root.policy({"acl", "set", "default-vortane", "user", "someone", "Tr"}).status, 0);
    const std::string aclBefore = root.policy({"acl", "show", "default-vortane"}).out;
    webcfg_test::writeFile(root.web() + "/etc/routing", "# kept as the administrator left it\n", 0640);
    const Ports p2;
    const Result second = configure(root, "web2", p2, root.password());
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(root.policy({"acl", "show", "default-vortane"}).out, aclBefore);
    EXPECT_EQ(readFile(root.web() + "/etc/routing"), "# kept as the administrator left it\n");

    // The protected values go with the removal: note them for the scan below.
    const std::string protectedValues = secretsOf(f);
    // The server log goes with the instance: keep it for the scan below.
    std::filesystem::copy_file(var + "/log/msg__vortaned-web1.log", var + "/log/msg__vortaned-web1.log.keep");
    // Removal: the daemon stops, the object and the memberships go, F.bak stays.
    const std::string pid = readFile(var + "/log/vortaned-web1.pid");
    const Result removed = root.dvwebcfg({"-action", "unconfig", "-inst_name", "web1", "-admin_id", "sec_warden",
                                          "-admin_pwd", "-"},
                                         root.password() + "\n");
    ASSERT_EQ(removed.status, 0) << removed.out;
    EXPECT_THAT(removed.out, HasSubstr("The Vortane instance 'web1' has been successfully unconfigured."));
    EXPECT_TRUE(webcfg_test::eventually([&] { return !webcfg_test::accepts(p.http); }));
    EXPECT_FALSE(exists(f));
    EXPECT_TRUE(exists(f + ".bak"));
    EXPECT_EQ(stanzaValue(f + ".bak", "vortane-config", "status"), "unconfig");
    EXPECT_THAT(readFile(root.store() + "/objects.conf"), Not(HasSubstr("/Vortane/localhost-web1")));
    EXPECT_THAT(root.policy({"group", "show", "vortane-servers"}).out, Not(HasSubstr("web1-vortaned")));
    EXPECT_FALSE(exists(var + "/keytab-web1/web1-vortaned.kdb"));
    EXPECT_FALSE(exists(var + "/db/vortaned-web1.db"));
    // What the next instance shares stays.
    EXPECT_TRUE(exists(var + "/www-web1/certs/kvsrv.kdb"));
    EXPECT_TRUE(exists(root.web() + "/etc/routing"));

    // Forced with a wrong password: the policy store is not reached, the
    // local files still go.
    const Result forced = root.dvwebcfg({"-action", "unconfig", "-inst_name", "web2", "-admin_id", "sec_warden",
                                         "-admin_pwd", "-", "-force", "yes"},
                                        "wrong-password\n");
    EXPECT_EQ(forced.status, 0) << forced.out;
    EXPECT_TRUE(exists(root.confFile("web2") + ".bak"));
    EXPECT_TRUE(webcfg_test::eventually([&] { return !webcfg_test::accepts(p2.http); }));
    EXPECT_THAT(readFile(root.store() + "/objects.conf"), HasSubstr("/Vortane/localhost-web2"));
    // The last instance is gone: the marker file and the shared routing file too.
    EXPECT_EQ(root.dvwebcfg({"-action", "status"}).status, 0);
    EXPECT_FALSE(exists(root.web() + "/.configure"));
    EXPECT_FALSE(exists(root.web() + "/etc/routing"));

    // No password reached the output or the log: the administrator's, the
    // key databases' or the servers' generated ones.
    std::vector<std::string> secrets{root.password(), readFile(sth)};
    EXPECT_FALSE(exists(f + ".bak.secrets"));
    EXPECT_FALSE(exists(f + ".secrets"));
    for (const std::string& line : {protectedValues}) {
        std::istringstream in(line);
        std::string row;
        while (std::getline(in, row)) {
            const size_t eq = row.rfind('=');
            if (eq != std::string::npos && eq + 2 < row.size()) secrets.push_back(row.substr(eq + 1));
        }
    }
    const std::string serverLogs = readFile(var + "/log/msg__vortaned-web1.log.keep") + readFile(root.root() + "/trace.log");
    ASSERT_FALSE(readFile(root.root() + "/trace.log").empty());
    const std::string everything = made.out + made.err + second.out + removed.out + forced.out +
                                   readFile(root.programLog()) + serverLogs;
    for (std::string s : secrets) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        if (s.size() < 6) continue;
        EXPECT_THAT(everything, Not(HasSubstr(s)));
    }
}

// The files below the root that hold the victim's text (the victim's own
// second name, planted there, aside).
std::vector<std::string> holding(const std::string& root, const kvtest::PlantedLinks& links) {
    struct stat victim {};
    ::stat(links.victim().c_str(), &victim);
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino == victim.st_ino) continue;
        if (readFile(it->path().string()).find("precious") != std::string::npos) found.push_back(it->path().string());
    }
    return found;
}

// dvwebcfg makes an instance from the templates of /opt/kvweb/etc, which it
// gives to "ytmgr", into files that account reads: a link or a second name
// the account planted at a template's name never brings a file of root's
// into the instance's lists, configuration or routing file, nor into the
// program's output. The configuration stops at the template, naming it.
TEST(DvwebcfgInstance, ATemplateIsNeverReadThroughALinkTheDaemonsAccountPlanted) {
    kvtest::PlantedLinks links("ytmgr");
    if (!links.ready()) GTEST_SKIP() << links.why();
    Root root;
    const std::string etc = root.web() + "/etc";
    links.own(etc);
    for (const char* name : {"kvinfo-kvweb.lst.template", "dvwebbackup.lst.template", "vortaned.conf.template",
                             "routing.template"}) {
        const std::string kept = readFile(etc + "/" + name);
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            if (planting.how == kvtest::Planting::directoryLink) continue;  // the store goes with the directory
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            links.plant(planting.how, etc, name);
            const Result r = configure(root, "web1", Ports(), root.password());
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_THAT(r.out, HasSubstr(etc + "/" + name));
            EXPECT_THAT(r.out + r.err, Not(HasSubstr("precious")));
            EXPECT_EQ(holding(root.root(), links), std::vector<std::string>{});
            EXPECT_EQ(links.victimChanged(), "");
            links.clear(planting.how, etc, name);
            webcfg_test::writeFile(etc + "/" + name, kept, 0644);
        }
    }
}

TEST(DvwebcfgInstance, StartupListEntryFollowsTheInstances) {
    Root root;
    const std::string list = root.root() + "/opt/Quellmark/etc/startup";
    webcfg_test::writeFile(list, "/usr/bin/other\n");
    const Ports p;
    ASSERT_EQ(configure(root, "web1", p, root.password()).status, 0);
    EXPECT_EQ(readFile(list), "/usr/bin/other\n/usr/bin/kvweb\n");
    // The routing file from the template names the log directory.
    EXPECT_THAT(readFile(root.web() + "/etc/routing"), HasSubstr(root.var() + "/log/msg__vortaned-fatal.log"));
    ASSERT_EQ(root.dvwebcfg({"-action", "unconfig", "-inst_name", "web1", "-admin_id", "sec_warden", "-admin_pwd", "-"},
                            root.password() + "\n")
                  .status,
              0);
    EXPECT_EQ(readFile(list), "/usr/bin/other\n");
}

}  // namespace

namespace {

// A configuration written by an older version is upgraded when the daemon
// starts, and the daemon serves; a current one is left as it is; one that
// cannot be read ends the start-up and is put back.
TEST(DvwebcfgInstance, OlderConfigurationIsUpgradedAtStart) {
    Root root;
    const Ports p;
    ASSERT_EQ(configure(root, "web1", p, root.password()).status, 0);
    const std::string script = root.web() + "/bin/kvweb_start";
    ASSERT_EQ(webcfg_test::run({script, "stop", "web1"}, root.environment()).status, 0);
    const std::string f = root.confFile("web1");
    std::string text = readFile(f);
    Root::replaceLine(text, "version = 7.0.0", "version = 6.0.0");
    webcfg_test::writeFile(f, text, 0640);

    const Result started = webcfg_test::run({script, "start", "web1"}, root.environment());
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    EXPECT_TRUE(webcfg_test::eventually([&] { return webcfg_test::accepts(p.http); }));
    EXPECT_EQ(stanzaValue(f, "vortane-config", "version"), "7.0.0");
    EXPECT_EQ(stanzaValue(f, "vortane-config", "orig-version"), "6.0.0");
    EXPECT_EQ(stanzaValue(f, "logging", "request-log-format"), "%h %l %u %t \"%r\" %s %b");
    // Modules for 5.9.9 and older did not run.
    EXPECT_EQ(stanzaValue(f, "acnt-mgt", "use-filename-for-qzrvlogout"), "");
    EXPECT_TRUE(exists(f + ".bak"));

    ASSERT_EQ(webcfg_test::run({script, "stop", "web1"}, root.environment()).status, 0);
    struct stat before {};
    ::stat(f.c_str(), &before);
    ASSERT_EQ(webcfg_test::run({script, "start", "web1"}, root.environment()).status, 0);
    struct stat after {};
    ::stat(f.c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    ASSERT_EQ(webcfg_test::run({script, "stop", "web1"}, root.environment()).status, 0);

    // Two [server] stanzas: the editor refuses the file.
    std::string broken = readFile(f);
    Root::replaceLine(broken, "version = 7.0.0", "version = 6.0.0");
    broken += "\n[server]\nextra = 1\n";
    webcfg_test::writeFile(f, broken, 0640);
    const Result refused = webcfg_test::run({script, "start", "web1"}, root.environment());
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(readFile(f), broken);
    EXPECT_FALSE(webcfg_test::accepts(p.http));
}

}  // namespace

namespace {

// A first configuration whose start fails takes back what it made, so the
// name is free for the next try; a key database that existed before it is
// left as it is.
TEST(DvwebcfgInstance, FailedFirstConfigurationIsTakenBack) {
    Root root;
    const std::string script = root.web() + "/bin/kvweb_start";
    const std::string real = readFile(script);
    webcfg_test::writeFile(script, "#!/bin/sh\nexit 3\n", 0755);
    const std::string kdb = root.var() + "/www-web3/certs/kvsrv.kdb";
    webcfg_test::writeFile(kdb, "made before\n", 0600);
    const std::string usersBefore = readFile(root.store() + "/users.conf");
    const Ports p;
    const Result r = configure(root, "web3", p, root.password());
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("QNFCF0473E   The Vortane instance 'web3' failed to configure."));
    EXPECT_THAT(r.out, Not(HasSubstr("ERROR")));
    for (const std::string& gone : {root.confFile("web3"), root.confFile("web3") + ".secrets",
                                    root.web() + "/etc/kvinfo-kvweb-web3.lst", root.web() + "/www-web3",
                                    root.var() + "/keytab-web3", root.var() + "/db/vortaned-web3.db",
                                    root.var() + "/www-web3/log"})
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_EQ(readFile(kdb), "made before\n");
    EXPECT_EQ(readFile(root.store() + "/users.conf"), usersBefore);
    EXPECT_THAT(readFile(root.store() + "/objects.conf"), Not(HasSubstr("/Vortane/localhost-web3")));
    EXPECT_EQ(root.dvwebcfg({"-action", "status"}).status, 0);
    // The name is free: with a start script that works (and a key
    // database it can read), it is configured.
    webcfg_test::writeFile(script, real, 0755);
    std::filesystem::remove(kdb);
    const Result again = configure(root, "web3", p, root.password());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(stanzaValue(root.confFile("web3"), "vortane-config", "status"), "config");
}

}  // namespace
