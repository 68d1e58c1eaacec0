// kvzkncfg as an installer runs it, on a copy of this machine's Apache
// configuration (Debian's layout, its own ports, run, lock and log
// directories): configured, Apache loads the plug-in, an anonymous request
// to a protected page gets the login form, the demo user logs in and gets
// the page; unconfigured, Apache serves the page without a login. Also the
// roll-back of a first configuration, partial and chosen removals, and the
// interactive dialog through a pseudo-terminal.
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/directory_policy_store.h"
#include "kvtest/free_port.h"
#include "kvtest/machine_changes.h"
#include "kvtest/system_user.h"
#include "kvtest/terminal.h"
#include "zkncfg_test_support.h"
#include "zkntest/apache_server.h"

namespace zkncfg_test {
namespace {

// A directory tree as it lies: every entry by its path below the top, with
// its kind, mode and content (a link's target), byte for byte.
std::map<std::string, std::string> treeOf(const std::string& top) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        const std::string path = e.path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
        if (S_ISLNK(st.st_mode)) what += " -> " + std::filesystem::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode)) what += "\n" + readFile(path);
        tree[path.substr(top.size())] = what;
    }
    return tree;
}

// Where two texts part, with a little of each from there on.
std::string firstDifference(const std::string& was, const std::string& is) {
    size_t at = 0;
    while (at < was.size() && at < is.size() && was[at] == is[at]) ++at;
    const size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + ", was \"" + was.substr(from, 80) + "\", is \"" + is.substr(from, 80) +
           "\"";
}

bool memberOf(const std::string& user, const std::string& group) {
    const struct group* g = ::getgrnam(group.c_str());
    if (g == nullptr) return false;
    for (char** m = g->gr_mem; *m != nullptr; ++m)
        if (user == *m) return true;
    return false;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class DebianApache : public ::testing::Test {
protected:
    DebianApache() : DebianApache(Installation::Laid::fromImage) {}
    explicit DebianApache(Installation::Laid laid) : install_(laid), laid_(laid) {}

    void SetUp() override {
        if (!std::filesystem::exists("/etc/apache2/apache2.conf") || !std::filesystem::exists("/usr/sbin/apache2"))
            GTEST_SKIP() << "no Apache on this machine";
        ASSERT_TRUE(install_.created()) << install_.whyNot();
        ASSERT_NO_FATAL_FAILURE(useStore());
        if (IsSkipped()) return;
        const std::string root = install_.root();
        // The base runtime's domain, as its installation leaves it (an
        // installation of this system alone has none).
        if (laid_ == Installation::Laid::fromImage)
            writeFile(root + "/opt/Quellmark/etc/kv.conf", "[ssl]\nssl-local-domain = Default\n");
        // The demo user to log in with.
        writeFile(root + "/demo.pw", demoPassword_ + "\n", 0600);
        ASSERT_EQ(install_.policyctl({"user", "add", "demo", "--password-file", root + "/demo.pw"}), 0);
        if (::geteuid() == 0) {
            // The installation's account owns the proxy's state and the store
            // its daemon reads.
            uid_t uid = 0;
            gid_t gid = 0;
            std::string why;
            ASSERT_TRUE(kvtest::ensure_system_user("kvsarnik", uid, gid, why)) << why;
            // The configuration puts the web server's account into the
            // proxy's group and the unconfiguration leaves it there: listed
            // for scripts/test.sh to take out.
            if (!memberOf("www-data", "kvsarnik")) kvtest::recordMachineChange("member www-data kvsarnik");
            for (const std::string& dir : {root + "/var/kvsarnik", storeFiles()}) {
                for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
                    ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
                ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
            }
        }
        // A copy of Debian's configuration on ports of its own.
        web_ = root + "/apache2";
        std::filesystem::copy("/etc/apache2", web_,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        port_ = kvtest::free_port();
        mainPort_ = kvtest::free_port();
        run_ = root + "/apache-run";
        docs_ = root + "/htdocs";
        std::filesystem::create_directories(run_);
        ::chmod(run_.c_str(), 0777);
        writeFile(docs_ + "/page.html", "<p>the shop's page</p>\n");
        writeFile(web_ + "/ports.conf", "Listen 127.0.0.1:" + std::to_string(port_) + "\nListen 127.0.0.1:" +
                                            std::to_string(mainPort_) + "\n");
        writeFile(web_ + "/sites-available/000-default.conf",
                  "<VirtualHost 127.0.0.1:" + std::to_string(port_) + ">\n\tServerName shop.test\n\tDocumentRoot " +
                      docs_ + "\n\tErrorLog " + run_ + "/shop-error.log\n</VirtualHost>\n");
        {
            std::ofstream conf(web_ + "/apache2.conf", std::ios::app);
            conf << "ServerName zkncfg.test\nDocumentRoot " << docs_ << "\n<Directory " << docs_
                 << ">\n\tRequire all granted\n</Directory>\n";
        }
        before_ = treeOf(web_);
        rsp_ = install_.responseFile("admin_id = sec_warden\nadmin_pwd = " + install_.password() + "\n");
    }
    void TearDown() override { stopApache(); }

    // The store the installation uses (the stanza store Installation made),
    // and the directory of its files the daemon's account reads.
    virtual void useStore() {}
    virtual std::string storeFiles() const { return install_.store(); }

    std::map<std::string, std::string> apacheEnvironment() const {
        std::map<std::string, std::string> env = install_.environment();
        env["APACHE_CONFDIR"] = web_;
        env["APACHE_RUN_USER"] = "www-data";
        env["APACHE_RUN_GROUP"] = "www-data";
        env["APACHE_PID_FILE"] = run_ + "/apache2.pid";
        env["APACHE_RUN_DIR"] = run_;
        env["APACHE_LOCK_DIR"] = run_;
        env["APACHE_LOG_DIR"] = run_;
        return env;
    }
    Result apache2(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/sbin/apache2", "-d", web_, "-f", web_ + "/apache2.conf"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, apacheEnvironment());
    }
    void startApache() {
        stopApache();
        const Result r = apache2({"-k", "start"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << readFile(run_ + "/error.log");
        ASSERT_TRUE(eventually([&] { return zkntest::port_accepts(port_); })) << readFile(run_ + "/error.log");
    }
    void stopApache() {
        if (!exists(run_ + "/apache2.pid")) return;
        apache2({"-k", "stop"});
        eventually([&] { return !exists(run_ + "/apache2.pid"); });
    }
    static bool eventually(const std::function<bool()>& condition, int seconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }
    zkntest::HttpResult get(const std::string& jar, const std::string& path, const std::vector<std::string>& fields = {}) {
        std::vector<std::string> args{"-c", jar, "-b", jar};
        for (const std::string& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        args.push_back(path.rfind("http", 0) == 0 ? path : "http://127.0.0.1:" + std::to_string(port_) + path);
        return zkntest::curl(args, install_.root());
    }
    static std::string attribute(const std::string& page, const std::string& before) {
        const size_t at = page.find(before + "\"");
        if (at == std::string::npos) return "";
        const size_t from = at + before.size() + 1;
        return page.substr(from, page.find('"', from) - from);
    }
    // An anonymous request gets the login form; the demo user logs in and
    // gets the page.
    void expectALoginGetsThePage() {
        const std::string jar = install_.root() + "/jar";
        const zkntest::HttpResult form = get(jar, "/page.html");
        EXPECT_NE(form.body.find("name=\"password\""), std::string::npos) << form.status << form.body;
        std::vector<std::string> fields = {"username=demo", "password=" + demoPassword_};
        for (const char* hidden : {"zkn_url", "zkn_referer"}) {
            const std::string value = attribute(form.body, std::string("name=\"") + hidden + "\" value=");
            if (!value.empty()) fields.push_back(std::string(hidden) + "=" + value);
        }
        const std::string action = attribute(form.body, "action=");
        ASSERT_FALSE(action.empty()) << form.body;
        get(jar, action, fields);
        const zkntest::HttpResult page = get(jar, "/page.html");
        EXPECT_EQ(page.status, 200) << page.body;
        EXPECT_NE(page.body.find("the shop's page"), std::string::npos) << page.body;
    }
    // A first configuration of every host, as the README runs it.
    void configureEveryHost() {
        const Result configured = install_.kvzkncfg(configure({"-vhosts", "all"}));
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        EXPECT_NE(configured.out.find("DVZCO0153I   The plug-in configuration was successful."), std::string::npos)
            << configured.out;
        // A run that succeeds tells of no error.
        EXPECT_FALSE(std::regex_search(configured.out + configured.err, std::regex(R"(\bERROR\b|\bDVZ[A-Z]{2}\d{4}E\b)")))
            << configured.out << configured.err;
        EXPECT_EQ(infoStatus(), 3);
    }
    // "-remove all": Apache's directory as it was, nothing configured.
    void unconfigureWhatWasAdded() {
        const Result unconfigured = install_.kvzkncfg(unconfigure({"-remove", "all"}));
        ASSERT_EQ(unconfigured.status, 0) << unconfigured.out << unconfigured.err;
        EXPECT_NE(unconfigured.out.find("DVZCO0154I   The plug-in unconfiguration was successful."), std::string::npos);
        EXPECT_EQ(infoStatus(), 0);
        expectApacheFilesAsBefore();
    }
    // Apache started again serves the page without a login.
    void expectThePageWithoutALogin() {
        ASSERT_NO_FATAL_FAILURE(startApache());
        const zkntest::HttpResult plain = get(install_.root() + "/jar2", "/page.html");
        EXPECT_EQ(plain.status, 200);
        EXPECT_NE(plain.body.find("the shop's page"), std::string::npos) << plain.body;
    }
    int infoStatus() const {
        return run({install_.root() + "/opt/kvsarnik/bin/kvzkn-info", "-status"}, install_.environment()).status;
    }
    // A first configuration names the type and the directory; a later one
    // finds them recorded (and would report -web_server as not valid).
    std::vector<std::string> configure(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"-action", "config", "-rspfile", rsp_, "-interactive", "no"};
        if (!exists(install_.etc() + "kvsarnik.conf"))
            args.insert(args.end(), {"-web_server", "apache", "-web_directory", web_});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::vector<std::string> unconfigure(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"-action", "unconfig", "-rspfile", rsp_, "-interactive", "no"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Apache's directory as it was before: no line, no copy, no file added
    // or changed, no mode or owner changed.
    void expectApacheFilesAsBefore() const {
        const std::map<std::string, std::string> after = treeOf(web_);
        for (const auto& [path, what] : after) {
            const auto was = before_.find(path);
            if (was == before_.end()) ADD_FAILURE() << "left in Apache's directory: " << path;
            else if (what != was->second) ADD_FAILURE() << path << " changed: " << firstDifference(was->second, what);
        }
        for (const auto& [path, what] : before_)
            EXPECT_TRUE(after.count(path) != 0) << "gone from Apache's directory: " << path;
    }

    Installation install_;
    Installation::Laid laid_;
    std::string web_, run_, docs_, rsp_;
    int port_ = 0, mainPort_ = 0;
    std::string demoPassword_ = "Demo-pass-" + std::to_string(::getpid());
    std::map<std::string, std::string> before_;
};

TEST_F(DebianApache, ConfiguredALoginWorksUnconfiguredThePageIsServedAgain) {
    ASSERT_NO_FATAL_FAILURE(configureEveryHost());

    // What the configuration wrote.
    const std::string conf = readFile(install_.etc() + "kvsarnik.conf");
    for (const std::string& entry :
         {"db-file = " + install_.root() + "/var/kvsarnik/db/kvsarnik.db", std::string("logcfg = audit:file path="),
          "http-request = " + install_.root() + "/opt/kvwebrte/lib/libreqauthn.so",
          "id = " + install_.root() + "/var/kvsarnik/sm/proxy.sm", std::string("web-server = apache"),
          std::string("version = 7.0.0.26"), "install-dir = " + web_, std::string("virtual-host = shop.test:")})
        EXPECT_NE(conf.find(entry), std::string::npos) << entry << "\n" << conf;
    EXPECT_NE(conf.find("[apache:/KVSarnik/shop.test:" + std::to_string(port_) + "]\ndoc-root = " + docs_),
              std::string::npos)
        << conf;
    EXPECT_EQ(modeOf(install_.etc() + "kvsarnik.conf.secrets"), 0600u);
    // The key files are the proxy's account's: "kvsarnik" as root, else the
    // caller's.
    const struct passwd* proxyAccount = ::geteuid() == 0 ? ::getpwnam("kvsarnik") : ::getpwuid(::geteuid());
    ASSERT_NE(proxyAccount, nullptr);
    for (const char* key : {"KVSarnik.kdb", "KVSarnik.sth"}) {
        const std::string path = install_.root() + "/var/kvsarnik/keytab/" + key;
        EXPECT_EQ(modeOf(path), 0600u) << key;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << key;
        EXPECT_EQ(st.st_uid, proxyAccount->pw_uid) << key;
    }
    const std::string apacheConf = readFile(web_ + "/apache2.conf");
    EXPECT_EQ(apacheConf.rfind("LoadModule kvsarnik_module " + install_.root() +
                                   "/opt/kvsarnik/plugin/lib/libkvzkn-apache20.so\n",
                               0),
              0u)
        << "the load line stands first";
    EXPECT_NE(apacheConf.find("KVSarnikServerId " + install_.root() + "/var/kvsarnik/sm/proxy.sm\n"), std::string::npos);
    EXPECT_NE(apacheConf.find("<Location /KVSarnikCert>\n<IfModule ssl_module>\nSSLVerifyClient optional_no_ca\n"
                              "</IfModule>\n</Location>\nKVSarnikPostProcessURL /KVSarnikPostProcess\n"),
              std::string::npos)
        << apacheConf;
    const std::string site = readFile(web_ + "/sites-available/000-default.conf");
    EXPECT_NE(site.find("KVSarnikVHostId shop.test:" + std::to_string(port_) + "\n</VirtualHost>"), std::string::npos)
        << site;
    // Only the two files with the plug-in's lines changed, each beside a
    // copy of itself as it was.
    const std::map<std::string, std::string> configured = treeOf(web_);
    std::vector<std::string> changed;
    for (const auto& [path, what] : configured)
        if (before_.count(path) == 0 || before_.at(path) != what) changed.push_back(path);
    EXPECT_EQ(changed, (std::vector<std::string>{"/apache2.conf", "/apache2.conf.zkn", "/sites-available/000-default.conf",
                                                 "/sites-available/000-default.conf.zkn"}));
    for (const char* file : {"/apache2.conf", "/sites-available/000-default.conf"})
        EXPECT_EQ(configured.at(std::string(file) + ".zkn"), before_.at(file)) << file;
    EXPECT_EQ(configured.size(), before_.size() + 2) << "nothing gone";
    EXPECT_EQ(count(readFile(install_.startupFile()), "/opt/kvsarnik/sbin/kvsarnik_start"), 1);
    if (::geteuid() == 0) {
        EXPECT_TRUE(memberOf("www-data", "kvsarnik")) << "the web server's account joined the proxy's group";
    }
    // The policy objects.
    EXPECT_EQ(install_.policyctl({"action-group", "show", "KVSarnik"}), 0);
    EXPECT_EQ(count(readFile(install_.store() + "/actions.conf"), "\naction = "), 7) << "the group's seven actions";
    EXPECT_EQ(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0);
    EXPECT_EQ(install_.policyctl({"group", "show", "kvsarnik-servers"}), 0);
    EXPECT_EQ(install_.policyctl({"group", "show", "su-admins"}), 0);

    const Result syntax = apache2({"-t"});
    EXPECT_NE((syntax.out + syntax.err).find("Syntax OK"), std::string::npos) << syntax.out << syntax.err;

    ASSERT_NO_FATAL_FAILURE(startApache());
    ASSERT_NO_FATAL_FAILURE(expectALoginGetsThePage());
    EXPECT_EQ(install_.policyctl({"check", "demo", "/KVSarnik/shop.test:" + std::to_string(port_) + "/page.html",
                                  "[KVSarnik]r"}),
              0);
    // The multiplexing agent's proxy right, which the road asks once per
    // session: its group's "[KVSarnik]p", which no other user holds.
    writeFile(install_.root() + "/agent.pw", demoPassword_ + "-agent\n", 0600);
    ASSERT_EQ(install_.policyctl({"user", "add", "agent", "--password-file", install_.root() + "/agent.pw"}), 0);
    ASSERT_EQ(install_.policyctl({"group", "member", "kvsarnik-mpa-servers", "agent"}), 0);
    EXPECT_EQ(install_.policyctl({"check", "agent", "/KVSarnik", "[KVSarnik]p"}), 0);
    EXPECT_NE(install_.policyctl({"check", "demo", "/KVSarnik", "[KVSarnik]p"}), 0);
    EXPECT_NE(install_.policyctl({"check", "demo", "/KVSarnik", "r"}), 0) << "the primary r is not the group's";
    EXPECT_NE(install_.policyctl({"check", "unauthenticated",
                                  "/KVSarnik/shop.test:" + std::to_string(port_) + "/page.html", "[KVSarnik]r"}),
              0);
    stopApache();

    ASSERT_NO_FATAL_FAILURE(unconfigureWhatWasAdded());
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
    EXPECT_TRUE(exists(install_.etc() + "kvsarnik.conf.bak"));
    EXPECT_FALSE(exists(install_.root() + "/var/kvsarnik/db/kvsarnik.db")) << "the link goes";
    EXPECT_TRUE(std::filesystem::is_directory(install_.store())) << "the store stays";
    EXPECT_EQ(count(readFile(install_.startupFile()), "kvsarnik_start"), 0);
    EXPECT_NE(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0);
    EXPECT_NE(install_.policyctl({"action-group", "show", "KVSarnik"}), 0);
    EXPECT_EQ(install_.policyctl({"user", "show", "demo"}), 0) << "the store opens";
    ASSERT_NO_FATAL_FAILURE(expectThePageWithoutALogin());
}

// The object space of a host kvzkncfg configured, as an administrator
// browses it: the daemon it started runs the listing program it named for
// Apache over the host's document root.
TEST_F(DebianApache, ServerObjectsListTheDocumentRoot) {
    writeFile(docs_ + "/sub/inner.html", "<p>inner</p>\n");
    ASSERT_NO_FATAL_FAILURE(configureEveryHost());
    const std::string program = install_.root() + "/opt/kvsarnik/bin/zkn_apache_ls";
    EXPECT_NE(readFile(install_.etc() + "kvsarnik.conf").find("[apache]\nquery-contents = " + program + "\n"),
              std::string::npos);
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;

    const std::string policyctl = env("KV_TEST_BINARY_DIR") + "/platform/azn/policyctl/policyctl";
    // The daemon enters its name in the server list once it takes tasks.
    std::string server;
    ASSERT_TRUE(eventually([&] {
        const Result listed = run({policyctl, "--store", install_.store(), "server", "list"}, install_.environment());
        server = listed.out.substr(0, listed.out.find('\n'));
        return listed.status == 0 && !server.empty();
    }))
        << "no server in the list";
    const auto ask = [&](const char* what, const std::string& path) {
        return run({policyctl, "--store", install_.store(), "server", what, "--admin", "sec_warden", "--password-file",
                    install_.adminPasswordFile(), server, path},
                   install_.environment());
    };
    const std::string branch = "/KVSarnik/shop.test:" + std::to_string(port_);
    const Result root = ask("objects", branch);
    EXPECT_EQ(root.status, 0) << root.out << root.err;
    std::vector<std::string> listed;
    std::istringstream lines(root.out);
    for (std::string l; std::getline(lines, l);) listed.push_back(l);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{branch + "/page.html\t2\tattachable\tFile",
                                                branch + "/sub\t4\tattachable\tDirectory"}))
        << root.out << root.err;
    const Result below = ask("objects", branch + "/sub");
    EXPECT_EQ(below.out, branch + "/sub/inner.html\t2\tattachable\tFile\n") << below.err;
    const Result one = ask("object", branch + "/sub");
    EXPECT_EQ(one.out, branch + "/sub\t4\tattachable\tDirectory\n") << one.err;
    // A path the document root lacks: the program's failure, one text.
    const Result missing = ask("objects", branch + "/nosuch");
    EXPECT_NE(missing.out.find("DVZIC1344E   The administration service failed when querying path, " + branch +
                               "/nosuch: error: DVZIC1346E"),
              std::string::npos)
        << missing.out << missing.err;
    // Its message goes where the daemon's go (the manager's log).
    std::string logs;
    for (const auto& e : std::filesystem::directory_iterator(install_.logDir())) logs += readFile(e.path().string());
    EXPECT_NE(logs.find("DVZIC1361E   The listing program could not read " + docs_ + "/nosuch"), std::string::npos)
        << logs;
}

// The same installation with its policy in a directory: the
// administrator's calls, the daemon behind Apache and policyctl all work on
// the store in slapd.
class DebianApacheDirectoryStore : public DebianApache {
protected:
    void useStore() override {
        directory_ = std::make_unique<kvtest::DirectoryPolicyStore>(install_.root() + "/directory", "sec_warden",
                                                                    install_.adminPasswordFile());
        if (directory_->unavailable()) GTEST_SKIP() << directory_->error();
        ASSERT_TRUE(directory_->created()) << directory_->error();
        install_.useStore(directory_->location());
    }
    std::string storeFiles() const override { return directory_->home(); }
    std::unique_ptr<kvtest::DirectoryPolicyStore> directory_;
};

TEST_F(DebianApacheDirectoryStore, ConfiguredALoginWorksUnconfiguredThePageIsServedAgain) {
    ASSERT_NO_FATAL_FAILURE(configureEveryHost());
    // The daemon reads the directory and keeps its last read as its database.
    const std::string db = install_.root() + "/var/kvsarnik/db/kvsarnik.db";
    const std::string conf = readFile(install_.etc() + "kvsarnik.conf");
    for (const std::string& entry : {std::string("policy-store = directory"), "suffix = " + directory_->suffix(),
                                     "snapshot-file = " + db})
        EXPECT_NE(conf.find(entry), std::string::npos) << entry << "\n" << conf;
    EXPECT_EQ(install_.policyctl({"action-group", "show", "KVSarnik"}), 0);
    EXPECT_EQ(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0);
    EXPECT_EQ(install_.policyctl({"group", "show", "kvsarnik-servers"}), 0);
    EXPECT_NE(directory_->slapd().search(directory_->suffix(), "(kvObjectName=/KVSarnik)").find("kvObjectName"), std::string::npos)
        << "the object space is an entry of the directory";

    ASSERT_NO_FATAL_FAILURE(startApache());
    ASSERT_NO_FATAL_FAILURE(expectALoginGetsThePage());
    EXPECT_EQ(install_.policyctl({"check", "demo", "/KVSarnik/shop.test:" + std::to_string(port_) + "/page.html",
                                  "[KVSarnik]r"}),
              0);
    EXPECT_TRUE(exists(db)) << "the kept copy";
    stopApache();

    ASSERT_NO_FATAL_FAILURE(unconfigureWhatWasAdded());
    EXPECT_NE(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0);
    EXPECT_NE(install_.policyctl({"action-group", "show", "KVSarnik"}), 0);
    EXPECT_EQ(directory_->slapd().search(directory_->suffix(), "(kvObjectName=/KVSarnik)").find("kvObjectName"), std::string::npos);
    EXPECT_EQ(install_.policyctl({"user", "show", "demo"}), 0) << "the store opens";
    ASSERT_NO_FATAL_FAILURE(expectThePageWithoutALogin());
}

TEST_F(DebianApache, AFailedFirstConfigurationIsTakenBack) {
    std::filesystem::remove(install_.startupFile());
    const Result r = install_.kvzkncfg(configure({"-vhosts", "all"}));
    EXPECT_NE(r.status, 0);
    for (const char* said : {"DVZIC0005E", "DVZCO0211E", "DVZCO0242E", "DVZCO0131I", "DVZCO0076I"})
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
    expectApacheFilesAsBefore();
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
    EXPECT_FALSE(exists(install_.etc() + "kvsarnikmgr.conf"));
    EXPECT_TRUE(exists(install_.etc() + "kvsarnik.conf.bak"));
    EXPECT_TRUE(exists(install_.etc() + "kvsarnikmgr.conf.bak"));
    EXPECT_EQ(readFile(install_.store() + "/users.conf").find("KVSarnik/"), std::string::npos) << "the principal goes";
    EXPECT_EQ(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0) << "without -remove the ACLs stay";
}

TEST_F(DebianApache, PartialAndChosenRemovals) {
    ASSERT_EQ(install_.kvzkncfg(configure({"-vhosts", "zkncfg.test"})).status, 0);
    const std::string shop = "shop.test:" + std::to_string(port_);
    // A second run adding a host touches only that host.
    const std::string mainBefore = readFile(web_ + "/apache2.conf");
    const Result second = install_.kvzkncfg(configure({"-vhosts", shop}));
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(readFile(web_ + "/apache2.conf"), mainBefore);
    EXPECT_EQ(count(readFile(install_.etc() + "kvsarnik.conf"), "virtual-host = "), 2);
    EXPECT_EQ(count(readFile(install_.startupFile()), "kvsarnik_start"), 1);
    // Every host already protected.
    const Result all = install_.kvzkncfg(configure({"-vhosts", "all"}));
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.out.find("DVZCO0167E   All virtual hosts have already been protected."), std::string::npos) << all.out;
    // A host not recorded.
    const Result unknown = install_.kvzkncfg(unconfigure({"-vhosts", "nosuch"}));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.out.find("DVZCO0232E   The virtual host 'nosuch' does not exist."), std::string::npos);
    EXPECT_NE(unknown.out.find("DVZCO0428E"), std::string::npos);
    // One host with its object space: the other stays protected.
    const Result partial = install_.kvzkncfg(unconfigure({"-vhosts", shop, "-remove", "objspace"}));
    ASSERT_EQ(partial.status, 0) << partial.out;
    const std::string conf = readFile(install_.etc() + "kvsarnik.conf");
    EXPECT_EQ(conf.find("virtual-host = " + shop), std::string::npos);
    EXPECT_NE(conf.find("virtual-host = zkncfg.test"), std::string::npos);
    EXPECT_EQ(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0);
    EXPECT_EQ(count(readFile(install_.startupFile()), "kvsarnik_start"), 1);
    // The last host, its ACLs removed but not the object space.
    const Result rest = install_.kvzkncfg(unconfigure({"-remove", "acls"}));
    ASSERT_EQ(rest.status, 0) << rest.out;
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
    EXPECT_EQ(install_.policyctl({"acl", "show", "default-kvsarnik"}), 0) << "an object space remains";
    const Result nothing = install_.kvzkncfg(unconfigure());
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.out.find("DVZCO0241E"), std::string::npos);
}

TEST_F(DebianApache, WithoutThePolicyServerOnlyAForcedUnconfigurationGoesOn) {
    ASSERT_EQ(install_.kvzkncfg(configure({"-vhosts", "all"})).status, 0);
    std::map<std::string, std::string> env = install_.environment();
    env["YTADMIN_POLICY_STORE"] = install_.root() + "/no-store";
    std::vector<std::string> args{install_.program()};
    for (const std::string& a : unconfigure({"-remove", "all"})) args.push_back(a);
    const Result refused = run(args, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("DVZCO0216E"), std::string::npos) << refused.out;
    EXPECT_TRUE(exists(install_.etc() + "kvsarnik.conf")) << "nothing was unconfigured";
    args.insert(args.end(), {"-force", "yes"});
    const Result forced = run(args, env);
    EXPECT_EQ(forced.status, 1) << "the policy server's steps failed";
    EXPECT_NE(forced.out.find("DVZCO0244E"), std::string::npos) << forced.out;
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf"));
    expectApacheFilesAsBefore();
}

// The daemon appends its audit records, as its account, to the file the
// configuration names in the log directory: the configuration gives it the
// directory, even one left root's, and the demo user's login is there.
TEST_F(DebianApache, TheAuditFilesDirectoryBecomesTheProxysAccounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "owners change as root only";
    const std::string log = install_.root() + "/var/kvsarnik/log";
    ASSERT_EQ(::chown(log.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(configureEveryHost());
    const struct passwd* account = ::getpwnam("kvsarnik");
    ASSERT_NE(account, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account->pw_uid);
    ASSERT_NO_FATAL_FAILURE(startApache());
    ASSERT_NO_FATAL_FAILURE(expectALoginGetsThePage());
    EXPECT_TRUE(eventually([&] {
        const std::string audit = readFile(log + "/audit.log");
        return audit.find(".authn.forms.successful\"") != std::string::npos &&
               audit.find("\"principal\":\"demo\"") != std::string::npos;
    })) << readFile(log + "/audit.log");
    stopApache();
    ASSERT_NO_FATAL_FAILURE(unconfigureWhatWasAdded());
}

TEST_F(DebianApache, AnsweredAtATerminal) {
    // A third host, so the menu has three entries.
    const int extraPort = kvtest::free_port();
    writeFile(web_ + "/ports.conf", readFile(web_ + "/ports.conf") + "Listen 127.0.0.1:" + std::to_string(extraPort) + "\n");
    writeFile(web_ + "/sites-enabled/001-extra.conf", "<VirtualHost 127.0.0.1:" + std::to_string(extraPort) +
                                                          ">\n\tServerName extra.test\n\tDocumentRoot " + docs_ +
                                                          "\n</VirtualHost>\n");
    kvtest::Terminal t({install_.program()}, install_.environment(), install_.root());
    ASSERT_TRUE(t.expect("Enter 'u' for unconfiguration or 'c' for configuration : ")) << t.seen();
    t.send("c\n");
    ASSERT_TRUE(t.expect("Web Server Type:")) << t.seen();
    ASSERT_TRUE(t.expect("Menu choice (or enter 'x' to exit)> ")) << t.seen();
    t.send("2\n");
    ASSERT_TRUE(t.expect("Enter the full path name to the directory containing the Apache configuration file")) << t.seen();
    t.send(web_ + "\n");
    ASSERT_TRUE(t.expect("Which virtual hosts are to be protected:")) << t.seen();
    ASSERT_TRUE(t.expect("\t3. extra.test:" + std::to_string(extraPort))) << t.seen();
    ASSERT_TRUE(t.expect("Menu choice (or enter 'x' to exit)> ")) << t.seen();
    t.send("3,1\n");
    ASSERT_TRUE(t.expect("Enter the hostname to use for this server")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter the Corvane Security Davrel administrative user ID [sec_warden] : ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter the Corvane Security Davrel administrative user password : ")) << t.seen();
    const size_t typed = t.position();
    t.send("not-the-password\n");
    ASSERT_TRUE(t.expect("DVZCO0406I")) << t.seen();
    EXPECT_EQ(t.since(typed).find("not-the-password"), std::string::npos) << "a hidden answer is not echoed";
    ASSERT_TRUE(t.expect("administrative user ID [sec_warden] : ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("administrative user password : ")) << t.seen();
    t.send(install_.password() + "\n");
    ASSERT_TRUE(t.expect("Enter the port number on which to listen for authorization policy updates [7237] : "))
        << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("and the LDAP server (y/n) [y] : ")) << t.seen();
    t.send("n\n");
    ASSERT_TRUE(t.expect("DVZCO0153I   The plug-in configuration was successful.")) << t.seen();
    EXPECT_EQ(t.wait(), 0) << t.seen();
    const std::string conf = readFile(install_.etc() + "kvsarnik.conf");
    EXPECT_NE(conf.find("virtual-host = zkncfg.test\nvirtual-host = extra.test:" + std::to_string(extraPort)),
              std::string::npos)
        << conf;
    EXPECT_NE(conf.find("unprotected-virtual-host = shop.test:" + std::to_string(port_)), std::string::npos) << conf;
    for (const char* name : {"msg__kvzkncfg.log", "msg__kvzkncfg_utf8.log"}) {
        const std::string log = readFile(install_.logDir() + name);
        EXPECT_NE(log.find("****"), std::string::npos) << name;
        EXPECT_EQ(log.find(install_.password()), std::string::npos) << name;
        EXPECT_EQ(log.find("not-the-password"), std::string::npos) << name;
    }

    // Leaving a menu with x ends the run.
    kvtest::Terminal leave({install_.program(), "-action", "unconfig"}, install_.environment(), install_.root());
    ASSERT_TRUE(leave.expect("Which virtual hosts are to be unprotected:")) << leave.seen();
    ASSERT_TRUE(leave.expect("Menu choice (or enter 'x' to exit)> ")) << leave.seen();
    leave.send("x\n");
    ASSERT_TRUE(leave.expect("DVZCO0405I   The configuration has been canceled.")) << leave.seen();
    EXPECT_EQ(leave.wait(), 1);
    EXPECT_TRUE(exists(install_.etc() + "kvsarnik.conf"));
}

}  // namespace
}  // namespace zkncfg_test

namespace installed {
namespace {

using zkncfg_test::exists;
using zkncfg_test::readFile;
using zkncfg_test::run;

// "cmake --install --strip" of this build below a root of its own: the
// installed kvzkncfg configures the plug-in on a copy of Debian's Apache,
// the installed module, daemon, manager and start script serve a login, and
// the unconfiguration gives Apache back as it was.
class Installation : public zkncfg_test::DebianApache {
protected:
    Installation() : DebianApache(zkncfg_test::Installation::Laid::byCmakeInstall) {}
};

TEST_F(Installation, TheInstalledKvzkncfgPutsThePlugInOnApacheAndAUserLogsIn) {
    const std::string root = install_.root();
    const std::string sarnik = root + "/opt/kvsarnik";
    // Nothing of the build is reached: every program and module looks for
    // its libraries in the installation, and is stripped.
    for (const std::string& file : {sarnik + "/bin/kvzkncfg", sarnik + "/bin/kvsarnikd", sarnik + "/bin/kvsarnikmgrd",
                                    sarnik + "/bin/zkn_apache_ls", sarnik + "/plugin/lib/libkvzkn-apache20.so",
                                    root + "/opt/kvwebrte/lib/libreqauthn.so", root + "/opt/kvqlv/bin/kvqlvadmin"}) {
        const zkncfg_test::Result dynamic = run({"/usr/bin/readelf", "-d", "-S", file}, {});
        ASSERT_EQ(dynamic.status, 0) << file << dynamic.err;
        EXPECT_EQ(dynamic.out.find(zkncfg_test::env("KV_TEST_BINARY_DIR")), std::string::npos) << file;
        EXPECT_NE(dynamic.out.find("$ORIGIN"), std::string::npos) << file;
        EXPECT_EQ(dynamic.out.find(".debug_info"), std::string::npos) << file << " is stripped";
    }
    EXPECT_FALSE(exists(install_.etc() + "kvsarnik.conf")) << "installed, the plug-in is not configured yet";
    EXPECT_EQ(infoStatus(), 0);

    ASSERT_NO_FATAL_FAILURE(configureEveryHost());
    const std::string conf = readFile(install_.etc() + "kvsarnik.conf");
    for (const char* mechanism : {"libreqauthn.so", "libtlsauthn.so"})
        EXPECT_NE(conf.find(root + "/opt/kvwebrte/lib/" + mechanism), std::string::npos) << mechanism << "\n" << conf;
    EXPECT_EQ(readFile(web_ + "/apache2.conf").rfind("LoadModule kvsarnik_module " + sarnik +
                                                         "/plugin/lib/libkvzkn-apache20.so\n",
                                                     0),
              0u);
    ASSERT_NO_FATAL_FAILURE(startApache());
    ASSERT_NO_FATAL_FAILURE(expectALoginGetsThePage());
    stopApache();
    ASSERT_NO_FATAL_FAILURE(unconfigureWhatWasAdded());
    ASSERT_NO_FATAL_FAILURE(expectThePageWithoutALogin());
}

}  // namespace
}  // namespace installed

namespace readme {
namespace {

using zkncfg_test::exists;
using zkncfg_test::readFile;
using zkncfg_test::writeFile;

// The lines of the README block "<!-- plug-in steps: NAME -->", without the
// indentation that makes them code.
std::string block(const std::string& name) {
    std::istringstream in(readFile(zkncfg_test::env("KV_TEST_SOURCE_DIR") + "/README.md"));
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "<!-- plug-in steps: " + name + " -->") {
            inside = true;
            continue;
        }
        if (inside && line == "<!-- plug-in steps: end -->") return out;
        if (inside) out += (line.rfind("    ", 0) == 0 ? line.substr(4) : line) + "\n";
    }
    return "";
}

std::vector<std::string> linesWith(const std::string& text, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

// The README's steps on a machine with the plug-in alone: "cmake --install"
// of this build below a root of its own, no policy store but the one the
// steps make, a copy of Debian's Apache configuration that apache2ctl finds
// through APACHE_CONFDIR (its envvars naming the copy's run, lock and log
// directories), and the blocks run as a reader runs them, in one shell.
class ReadmeSteps : public zkncfg_test::DebianApache {
protected:
    ReadmeSteps() : DebianApache(zkncfg_test::Installation::Laid::byCmakeInstall) {}
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the README's steps are root's";
        ASSERT_NO_FATAL_FAILURE(DebianApache::SetUp());
        if (IsSkipped()) return;
        writeFile(web_ + "/envvars", "unset HOME\nexport APACHE_RUN_USER=www-data\nexport APACHE_RUN_GROUP=www-data\n"
                                     "export APACHE_PID_FILE=" + run_ + "/apache2.pid\nexport APACHE_RUN_DIR=" + run_ +
                                     "\nexport APACHE_LOCK_DIR=" + run_ + "\nexport APACHE_LOG_DIR=" + run_ +
                                     "\nexport LANG=C\n");
        before_ = zkncfg_test::treeOf(web_);
        work_ = install_.root() + "/work";
        std::filesystem::create_directories(work_);
        ::chmod(work_.c_str(), 0700);
    }
    // The blocks in one shell, one after the other; after the block
    // `pauseAfter` the shell runs `pause`.
    zkncfg_test::Result runBlocks(const std::vector<std::string>& names, const std::string& pauseAfter,
                                  const std::string& pause) const {
        std::string script;
        for (const std::string& name : names) {
            const std::string steps = block(name);
            EXPECT_FALSE(steps.empty()) << "no block " << name << " in the README";
            script += steps;
            if (name == pauseAfter) script += pause + "\n";
        }
        const std::map<std::string, std::string> environment = {
            {"KV_INSTALL_ROOT", install_.root()},
            {"APACHE_CONFDIR", web_},
            {"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
            {"HOME", work_},
            {"LANG", "C"},
            {"LC_ALL", "C"}};
        // A step that never ends (a daemon that never enters the server
        // list) ends the shell, so that the test reports it.
        return kvtest::runProgram({"/usr/bin/timeout", "1200", "/bin/bash", "-euo", "pipefail", "-c", script},
                                  {environment,
                                   {"YTADMIN_POLICY_STORE", "NLSPATH", "LD_LIBRARY_PATH", "KV_AUDIT_DIR", "KV_AUDIT_CONF"},
                                   "",
                                   work_});
    }
    // The shipped login form of the protected page, posted with the name
    // and password: the answer to the post.
    zkntest::HttpResult postLogin(const std::string& jar, const std::string& user, const std::string& password) {
        const zkntest::HttpResult form = get(jar, "/page.html");
        EXPECT_NE(form.body.find("name=\"password\""), std::string::npos) << form.status << form.body;
        std::vector<std::string> fields = {"username=" + user, "password=" + password};
        for (const char* hidden : {"zkn_url", "zkn_referer"}) {
            const std::string value = attribute(form.body, std::string("name=\"") + hidden + "\" value=");
            if (!value.empty()) fields.push_back(std::string(hidden) + "=" + value);
        }
        const std::string action = attribute(form.body, "action=");
        EXPECT_FALSE(action.empty()) << form.body;
        return get(jar, action, fields);
    }
    std::string work_;
};

TEST_F(ReadmeSteps, OnAMachineWithThePlugInAloneAUserLogsInAndTheAuditIsKept) {
    // Between the configuration and the removal the shell waits for the
    // test's logins.
    const std::string configured = work_ + "/configured", goOn = work_ + "/go-on";
    std::atomic<bool> ended{false};
    zkncfg_test::Result walked;
    std::thread shell([&] {
        walked = runBlocks({"store", "configure", "remove"}, "configure",
                           "touch configured; until [ -e go-on ]; do sleep 0.2; done");
        ended = true;
    });
    // Let the shell go on whatever happens here.
    struct Release {
        std::string goOn;
        std::thread& shell;
        ~Release() {
            writeFile(goOn, "");
            shell.join();
        }
    } release{goOn, shell};
    ASSERT_TRUE(eventually([&] { return exists(configured) || ended.load(); }, 1300)) << "the steps never ended";
    ASSERT_TRUE(exists(configured)) << walked.out << walked.err;
    ASSERT_TRUE(eventually([&] { return zkntest::port_accepts(port_); })) << readFile(run_ + "/error.log");

    // A login, a failed login and a logout of the user the steps made.
    std::string password = readFile(work_ + "/demo.pw");
    while (!password.empty() && password.back() == '\n') password.pop_back();
    ASSERT_FALSE(password.empty());
    const std::string jar = work_ + "/jar";
    postLogin(jar, "demo", password);
    const zkntest::HttpResult page = get(jar, "/page.html");
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("the shop's page"), std::string::npos) << page.body;
    const zkntest::HttpResult refused = postLogin(work_ + "/other-jar", "demo", password + "-wrong");
    EXPECT_NE(refused.body.find("name=\"password\""), std::string::npos) << "the form again: " << refused.body;
    get(jar, "/qzrvlogout");
    EXPECT_NE(get(jar, "/page.html").body.find("name=\"password\""), std::string::npos) << "logged out";

    // The three records in the file the configuration names (the daemon
    // writes a session's end once its last reference is gone).
    const std::string auditFile = install_.root() + "/var/kvsarnik/log/audit.log";
    EXPECT_NE(readFile(install_.etc() + "kvsarnik.conf").find("logcfg = audit:file path=" + auditFile + ","),
              std::string::npos);
    const std::vector<std::string> login = {".authn.forms.successful\"", "\"dvtrc authnprovider\":\"forms\"",
                                            "\"principal\":\"demo\""};
    const std::vector<std::string> failure = {".authn.forms.unsuccessful\"", "\"dvtrc principal\":\"demo\"",
                                              "\"dvtrc reason\":\"invalidUserPassword\""};
    const std::vector<std::string> logout = {"\"dvtrc termreason\":\"userLoggedOut\"", "\"principal\":\"demo\""};
    EXPECT_TRUE(eventually([&] { return !linesWith(readFile(auditFile), logout).empty(); })) << readFile(auditFile);
    const std::string audit = readFile(auditFile);
    EXPECT_EQ(linesWith(audit, login).size(), 1u) << audit;
    EXPECT_EQ(linesWith(audit, failure).size(), 1u) << audit;
    EXPECT_EQ(linesWith(audit, logout).size(), 1u) << audit;
    // The proxy's account's, for it alone.
    const struct passwd* account = ::getpwnam("kvsarnik");
    ASSERT_NE(account, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(auditFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, account->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(exists(install_.root() + "/var/kvweb")) << "no audit elsewhere";

    writeFile(goOn, "");
    ASSERT_TRUE(eventually([&] { return ended.load(); }, 1300));
    EXPECT_EQ(walked.status, 0) << walked.out << walked.err;
    EXPECT_NE(walked.out.find("DVZCO0153I   The plug-in configuration was successful."), std::string::npos)
        << walked.out;
    EXPECT_NE(walked.out.find("\nKVSarnik\n"), std::string::npos) << "the server list names it: " << walked.out;
    EXPECT_NE(walked.out.find("DVZCO0154I   The plug-in unconfiguration was successful."), std::string::npos)
        << walked.out;
    EXPECT_EQ(infoStatus(), 0);
    expectApacheFilesAsBefore();
}

}  // namespace
}  // namespace readme
