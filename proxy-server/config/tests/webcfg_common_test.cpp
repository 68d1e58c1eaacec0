// The configuration program's common functions and checks, called in this
// process below one private installation root (without a data directory):
// instance paths, generated passwords, instance names, ports and addresses,
// key files and labels, the in-process LDAP SSL test, files and the common
// log directory.
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dvweb/runtime_msg.h"
#include "kvtest/planted_links.h"
#include "kvtest/remove_at_exit.h"
#include "tlk/tlk.h"
#include "tlk/tlk_keydb_file.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_validate.h"
#include "webcfg/WebConfigIO.h"
#include "wcf_msgs.h"
#include "webcfg_test_support.h"

namespace {

using webcfg_test::readFile;
using webcfg_test::writeFile;

// One root for the process: the installation directories are found once.
const std::string& testRoot() {
    // The function-local static runs this lambda on the first call only, so later calls return the
    // same directory and the environment is set a single time.
    static const std::string root = [] {
        char pattern[] = "/tmp/webcfg_unit_XXXXXX";
        // mkdtemp replaces the X's in the buffer itself, so the pattern has to be a writable array
        // and not a pointer to a literal.
        std::string r = ::mkdtemp(pattern);
        ::setenv("KV_INSTALL_ROOT", r.c_str(), 1);
        // The Quellmark directory has to be there too: later tests put ldap.conf, kv.conf and
        // log.properties into it.
        for (const char* d : {"/opt/kvweb/etc", "/var/kvweb/log", "/opt/Quellmark/etc"})
            std::filesystem::create_directories(r + d);
        kvtest::removeAtExit(r);
        return r;
    }();
    return root;
}
// Comma expression used for its side effect: the root is made while the namespace's objects are
// initialised, so KV_INSTALL_ROOT is set before a test body calls into webcfg.
const bool rootMade = (testRoot(), true);

class WebcfgCommon : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests that check message texts find the
    // messages initialised.
    static void SetUpTestSuite() { webmsg_init("dvwebcfg_tests"); }
    // Members are initialised in the order they are declared, so root must stay above web and var,
    // which are built from it.
    std::string root = testRoot();
    std::string web = root + "/opt/kvweb";
    std::string var = root + "/var/kvweb";
};

TEST_F(WebcfgCommon, InstancePathsWithoutADataDirectory) {
    // The flag of the log and certificate functions decides the depth: false gives the log or
    // certs subdirectory, true stops at www-web1 above it. The var directory itself carries no
    // instance name.
    const std::pair<std::string, std::string> rows[] = {
        {webcfg::constructInstanceDir("web1"), web},
        {webcfg::constructConfFileName("web1"), web + "/etc/vortaned-web1.conf"},
        {webcfg::constructServerRootDir("web1"), web + "/www-web1"},
        {webcfg::constructInstanceVarDir("web1"), var},
        {webcfg::constructInstanceLogDir("web1", false), var + "/www-web1/log"},
        {webcfg::constructInstanceLogDir("web1", true), var + "/www-web1"},
        {webcfg::constructCertDir("web1", false), var + "/www-web1/certs"},
        {webcfg::constructCertDir("web1", true), var + "/www-web1"},
        {webcfg::constructKeytabDir("web1"), var + "/keytab-web1"},
        {webcfg::constructDotConfigFileName(), web + "/.configure"},
    };
    for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

TEST_F(WebcfgCommon, GeneratedPasswordsKeepTheirShapeAndSpread) {
    std::set<size_t> lengths;
    std::set<char> seen;
    // With an even choice among 62 characters, one given character is absent from position 0 in
    // all 4000 passwords with a chance of (61/62)^4000, about e^-65, so the checks after the loop
    // do not fail by bad luck.
    for (int i = 0; i < 4000; ++i) {
        const auto pwd = webcfg::genPwd();
        ASSERT_TRUE(pwd.has_value());
        // This has to be an ASSERT: the checks below index up to position 6, which a shorter
        // password would not have.
        ASSERT_GE(pwd->size(), 8u);
        ASSERT_LE(pwd->size(), 20u);
        lengths.insert(pwd->size());
        // The cast matters because the ctype functions are undefined for negative values, which a
        // plain char can hold.
        for (char c : *pwd) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *pwd;
        // Positions 2, 4 and 6 always hold a lower-case letter, a digit and an upper-case letter,
        // so even the shortest password of 8 contains all three kinds.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>((*pwd)[2]))) << *pwd;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>((*pwd)[4]))) << *pwd;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>((*pwd)[6]))) << *pwd;
        seen.insert((*pwd)[0]);
    }
    // Both limits are included: 8 to 20 gives 20 - 8 + 1 = 13 different lengths, and each one has
    // to occur.
    EXPECT_EQ(lengths.size(), 13u);
    // Every character of the alphabet turns up at a free position.
    EXPECT_EQ(seen.size(), 62u);
}

// The validators return 0 for an acceptable name and 1 for a refused one. Configuring and
// unconfiguring look at the same status entry and want opposite answers from it.
TEST_F(WebcfgCommon, InstanceNames) {
    writeFile(webcfg::constructConfFileName("taken"), "[vortane-config]\nstatus = config\n");
    // The file of an unconfigured instance may stay behind: it is the status in it, not the file's
    // existence, that decides whether the name is free.
    writeFile(webcfg::constructConfFileName("gone"), "[vortane-config]\nstatus = unconfig\n");
    // A dot is accepted inside a name but not at its start, which also rules out "." and "..". A
    // space, a slash and the empty name are refused as well.
    const std::pair<const char*, int> rows[] = {{"web-1", 0}, {"a.b", 0}, {"A_1", 0},  {"gone", 0},
                                                {"web 1", 1}, {"web/1", 1}, {".", 1}, {"..", 1},
                                                {".web", 1},  {"", 1},      {"taken", 1}};
    for (const auto& [name, want] : rows) EXPECT_EQ(webcfg::validateConfigInstName(name), want) << name;
    EXPECT_EQ(webcfg::validateUnconfigInstName("taken"), 0);
    EXPECT_EQ(webcfg::validateUnconfigInstName("gone"), 1);
    EXPECT_EQ(webcfg::validateUnconfigInstName(".."), 1);
    // The root is shared by the whole process, so the two files are taken away again lest another
    // test see these instances.
    std::filesystem::remove(webcfg::constructConfFileName("taken"));
    std::filesystem::remove(webcfg::constructConfFileName("gone"));
}

TEST_F(WebcfgCommon, PortsAndAddresses) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces zero the structure, which leaves port 0: bind then lets the kernel choose a
    // port that is free at that moment.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket must be listening, not just bound, to stand for a server that occupies the port.
    ASSERT_EQ(::listen(fd, 1), 0);
    // An in and out argument: it gives the buffer's size to getsockname, which then fills in the
    // port chosen by the kernel.
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    const std::string taken = std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(webcfg::validatePortInUse(taken, "127.0.0.1"), 1);
    EXPECT_EQ(webcfg::validatePortInUse(std::to_string(webcfg_test::freePort()), "127.0.0.1"), 0);
    // The search starts at the occupied port, so the result has to be strictly greater. The socket
    // is therefore kept open until this line has run.
    EXPECT_GT(webcfg::validateAvailPort(ntohs(a.sin_port), "127.0.0.1"), static_cast<unsigned>(ntohs(a.sin_port)));
    ::close(fd);
    // The second address is from a block reserved for documentation, and names below .invalid are
    // reserved never to resolve, so neither row depends on the machine's network.
    const std::pair<const char*, int> addresses[] = {{"127.0.0.1", 0}, {"192.0.2.77", 1}, {"no.such.host.invalid", 1}};
    for (const auto& [address, want] : addresses) EXPECT_EQ(webcfg::validateIPAddress(address), want) << address;
}

TEST_F(WebcfgCommon, KeyFilesLabelsAndTheLdapSslTest) {
    const std::string dir = root + "/keys";
    std::filesystem::create_directories(dir);
    const std::string kdb = dir + "/client.kdb";
    // A database with one signer and no personal certificate, and one that
    // is no database at all.
    ASSERT_EQ(tlk_keydb::write(kdb, "kdb-pass-1", {}), TLK_OK);
    writeFile(dir + "/garbage.kdb", "not a key database\n");
    // A directory is refused although it exists, so existence alone is not enough; the empty name
    // fails as well.
    const std::pair<std::string, int> files[] = {{"", 1}, {dir + "/missing.kdb", 1}, {dir, 1}, {kdb, 0}};
    for (const auto& [file, want] : files) EXPECT_EQ(webcfg::validateKeyFile(file), want) << file;
    // The password is right here, so the refusal comes from the label alone.
    EXPECT_EQ(webcfg::validateKeyFileDN(kdb, "kdb-pass-1", "no-such-label"), 1);
    {
        // A personal certificate under its label.
        std::vector<tlk_keydb::Entry> entries(1);
        entries[0].label = "client-label";
        entries[0].key = EVP_RSA_gen(2048);
        entries[0].cert = X509_new();
        X509_set_pubkey(entries[0].cert, entries[0].key);
        // The certificate is valid from now for 3600 seconds, which is ample for this test.
        X509_gmtime_adj(X509_getm_notBefore(entries[0].cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(entries[0].cert), 3600);
        // Signing comes last because the signature covers the public key and the dates set above.
        // The certificate is signed with its own key, so no issuer is needed.
        X509_sign(entries[0].cert, entries[0].key, EVP_sha256());
        ASSERT_EQ(tlk_keydb::write(dir + "/personal.kdb", "kdb-pass-2", entries), TLK_OK);
        // The entries hold raw OpenSSL pointers, so they are released only after the database has
        // been written from them.
        tlk_keydb::release(&entries);
    }
    EXPECT_EQ(webcfg::validateKeyFileDN(dir + "/personal.kdb", "kdb-pass-2", "client-label"), 0);
    EXPECT_EQ(webcfg::validateKeyFileDN(dir + "/personal.kdb", "kdb-pass-2", "other-label"), 1);
    EXPECT_EQ(webcfg::validateKeyFileDN(kdb, "wrong", "no-such-label"), 1);

    // With nothing listening on this port, the three results below show how far each call gets
    // before it needs a server.
    const std::string closed = std::to_string(webcfg_test::freePort());
    // The wrong password is reported as 1 and not as a failed connection, so the database is
    // opened before the server matters.
    EXPECT_EQ(webcfg::runLdapSslSearch("127.0.0.1", closed, kdb, "wrong"), 1);
    // An existing file that is no key database has a result of its own, different from that of a
    // wrong password.
    EXPECT_EQ(webcfg::runLdapSslSearch("127.0.0.1", closed, dir + "/garbage.kdb", "x"), 116);
    // The database and its password are good, so what remains is the connection, which nobody
    // answers.
    EXPECT_EQ(webcfg::runLdapSslSearch("127.0.0.1", closed, kdb, "kdb-pass-1"), 81);
}

// The SSL test against a real OpenLDAP slapd on ldaps: the key database's
// signer is the server's certificate, or another one it does not trust.
TEST_F(WebcfgCommon, LdapSslSearchAgainstSlapd) {
    if (!webcfg_test::exists("/usr/sbin/slapd")) GTEST_SKIP() << "slapd is not installed";
    const std::string dir = root + "/slapd";
    std::filesystem::create_directories(dir);
    // Both certificates are self-signed for the same subject and address and differ in their keys,
    // so a refusal below cannot come from a name mismatch.
    for (const char* name : {"server", "other"}) {
        const webcfg_test::Result made = webcfg_test::run(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/" + name + ".key",
             "-out", dir + "/" + name + ".pem", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"},
            {});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    writeFile(dir + "/slapd.conf", "include /etc/ldap/schema/core.schema\npidfile " + dir + "/slapd.pid\n" +
                                       "TLSCertificateFile " + dir + "/server.pem\nTLSCertificateKeyFile " + dir +
                                       "/server.key\n");
    const int port = webcfg_test::freePort();
    // The test goes on in the parent while the child becomes slapd. If exec fails, the child
    // leaves through _exit, so it neither runs the rest of the test nor the parent's exit
    // handlers.
    const pid_t slapd = ::fork();
    if (slapd == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Given -d, even with level 0, slapd stays in the foreground. The pid from fork is
        // therefore the server's own, which the clean-up below relies on.
        const std::string url = "ldaps://127.0.0.1:" + std::to_string(port) + "/";
        ::execl("/usr/sbin/slapd", "slapd", "-f", (dir + "/slapd.conf").c_str(), "-h", url.c_str(), "-d", "0",
                static_cast<char*>(nullptr));
        ::_exit(126);
    }
    // Stopped however the test ends.
    struct Stop {
        pid_t pid;
        // A failing ASSERT returns from the test at once, and this destructor still runs then.
        // Waiting after the signal reaps the child and makes sure that slapd has ended before the
        // test does.
        ~Stop() {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } stop{slapd};
    // slapd needs a moment to bind its port, so the connection is tried again every 100 ms, for
    // 120 seconds at most.
    ASSERT_TRUE(webcfg_test::eventually([&] { return webcfg_test::accepts(port); }));
    // Reads one of the PEM files and writes it as the sole entry of a new database, without key or
    // label.
    auto signerDb = [&](const char* cert, const std::string& file) {
        std::FILE* in = std::fopen((dir + "/" + cert + ".pem").c_str(), "r");
        std::vector<tlk_keydb::Entry> entries(1);
        entries[0].cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
        std::fclose(in);
        EXPECT_EQ(tlk_keydb::write(file, "signer-pass", entries), TLK_OK);
        tlk_keydb::release(&entries);
    };
    signerDb("server", dir + "/trusting.kdb");
    signerDb("other", dir + "/stranger.kdb");
    const std::string p = std::to_string(port);
    EXPECT_EQ(webcfg::runLdapSslSearch("127.0.0.1", p, dir + "/trusting.kdb", "signer-pass"), 0);
    // Same server, port and password as in the line above, another signer: a server that is not
    // trusted gives the same 81 as one that does not answer.
    EXPECT_EQ(webcfg::runLdapSslSearch("127.0.0.1", p, dir + "/stranger.kdb", "signer-pass"), 81);
    // validateSSLInfo takes no host argument, so the host is provided in the [ldap] stanza of this
    // file before the calls.
    writeFile(root + "/opt/Quellmark/etc/ldap.conf", "[ldap]\nhost = 127.0.0.1\n");
    EXPECT_EQ(webcfg::validateSSLInfo(dir + "/trusting.kdb", "signer-pass", p), 0);
    EXPECT_EQ(webcfg::validateSSLInfo(dir + "/trusting.kdb", "wrong", p), 1);
    // Taken away so that later tests in the same root do not find an LDAP host configured.
    std::filesystem::remove(root + "/opt/Quellmark/etc/ldap.conf");
}

TEST_F(WebcfgCommon, FilesDirectoriesAndRouting) {
    // Only the last directory of a path is made: with the parents missing the call fails, while
    // "made" directly below the root is created.
    EXPECT_EQ(webcfg::checkDir(root + "/no/such/parent"), 1);
    EXPECT_EQ(webcfg::checkDir(root + "/made"), 0);
    EXPECT_EQ(webcfg::isDir(root + "/made"), 0);
    writeFile(root + "/from", "new\n");
    writeFile(root + "/to", "old\n");
    // Without the overwrite flag an existing target is kept, and that still counts as success; the
    // caller cannot tell from the 0 that nothing was copied.
    EXPECT_EQ(webcfg::copyFile(root + "/from", root + "/to", false), 0);
    EXPECT_EQ(readFile(root + "/to"), "old\n");
    EXPECT_EQ(webcfg::copyFile(root + "/from", root + "/to", true), 0);
    EXPECT_EQ(readFile(root + "/to"), "new\n");
    // The second line has no placeholder and must come through unchanged.
    writeFile(root + "/routing.template", "A:FILE:%KVWEBLOGDIR%/x.log\nB:STDERR:\n");
    // The key is passed without its percent signs. Backslashes in the value become slashes, so
    // C:\logs\q followed by /x.log ends up as C:/logs/q/x.log.
    EXPECT_EQ(webcfg::createRoutingFile(root + "/routing.template", root + "/routing", "KVWEBLOGDIR", "C:\\logs\\q"), 0);
    EXPECT_EQ(readFile(root + "/routing"), "A:FILE:C:/logs/q/x.log\nB:STDERR:\n");
    EXPECT_EQ(webcfg::createRoutingFile(root + "/missing.template", root + "/routing", "KVWEBLOGDIR", "x"), 1);
}

// The files dvwebcfg writes as root in the instance's directories, which
// it gives to "ytmgr": a link or a second name that account planted at the
// name, or a link in place of the directory, is never written through
// (where the file is put in place whole, the name gets a new file and the
// link goes).
TEST_F(WebcfgCommon, InstanceFilesAreNeverWrittenThroughALinkTheDaemonsAccountPlanted) {
    kvtest::PlantedLinks links("ytmgr");
    if (!links.ready()) GTEST_SKIP() << links.why();
    const std::string parent = root + "/planted", dir = parent + "/etc";
    links.own(parent);
    links.own(dir);
    writeFile(root + "/routing.template", "A:FILE:%KVWEBLOGDIR%/x.log\n");
    writeFile(root + "/conf.template", "[server]\nserver-name = x\n");
    // Gives the four functions one signature, so that each can be run against each way of planting
    // a link.
    struct Writer {
        const char* name;
        std::function<int(const std::string&)> write;  // 0 when written
    } const writers[] = {
        {"the routing file",
         [&](const std::string& at) {
             return webcfg::createRoutingFile(root + "/routing.template", at, "KVWEBLOGDIR", "/l");
         }},
        {"the instance's configuration copied",
         [&](const std::string& at) { return webcfg::copyFile(root + "/conf.template", at, true); }},
        {"the status marker", [](const std::string& at) { return webcfg::createEmptyFile(at); }},
        {"an entry set in the configuration",
         [](const std::string& at) { return webcfg::setConfigValue(at, "server", "server-name", "y", false); }},
    };
    for (const Writer& w : writers) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            // Failures inside helpers would not tell which of the combinations was running, so the
            // trace names the writer and the planting.
            SCOPED_TRACE(std::string(w.name) + ", " + planting.name);
            links.plant(planting.how, dir, "vortaned-web1.conf");
            const int written = w.write(dir + "/vortaned-web1.conf");
            // The result is fixed only for a link in place of the directory, where the write has
            // to fail. In the other cases it may succeed or fail, as long as the victim stays as
            // it was.
            if (planting.how == kvtest::Planting::directoryLink) EXPECT_NE(written, 0);
            EXPECT_EQ(links.victimChanged(), "");
            // Undone after each round, because the next one plants at the same name.
            links.clear(planting.how, dir, "vortaned-web1.conf");
        }
    }
}

TEST_F(WebcfgCommon, OldDefaultInstanceKeepsItsServerName) {
    const std::string f = webcfg::constructConfFileName("default");
    // The current version is the same in every row, so only orig-version decides: 0 for 5.0.0, and
    // 1 from 5.1.0 on.
    const std::pair<const char*, int> rows[] = {{"5.0.0", 0}, {"5.1.0", 1}, {"6.0.0", 1}, {"7.0.0", 1}};
    for (const auto& [orig, want] : rows) {
        writeFile(f, std::string("[vortane-config]\norig-version = ") + orig + "\nversion = 7.0.0\n");
        EXPECT_EQ(webcfg::isDefaultUpgrade("default"), want) << orig;
    }
    // Any other instance name gives 1; the 5.0.0 case applies to "default".
    EXPECT_EQ(webcfg::isDefaultUpgrade("web1"), 1);
    std::filesystem::remove(f);
}

TEST_F(WebcfgCommon, CommonLogDirectoryMovesWithAllFourFiles) {
    const std::string kvconf = root + "/opt/Quellmark/etc/kv.conf";
    const std::string props = root + "/opt/Quellmark/etc/log.properties";
    const std::string oldDir = root + "/qcd-old", newDir = root + "/qcd-new";
    // The second round leaves out request.log to show what a partly failed move does to the files
    // and to the configuration.
    for (bool complete : {true, false}) {
        std::error_code ignored;
        std::filesystem::remove_all(oldDir, ignored);
        std::filesystem::remove_all(newDir, ignored);
        std::filesystem::create_directories(newDir);
        // Both product files name the new directory while the instance's configuration below still
        // records the old one; this difference is what sets off the move.
        writeFile(kvconf, "[kvrte]\nbexolin_common_dir = " + newDir + "\n");
        writeFile(props, "bexolin_common_dir=" + newDir + "\n");
        const std::string f = root + "/inst.conf";
        writeFile(f, "[vortane-config]\ninstance-name = web1\nbexolin_common_dir = " + oldDir + "\n[logging]\n");
        const std::string logs = oldDir + "/QNF/logs";
        writeFile(logs + "/msg__vortaned-web1.log", "message log\n");
        writeFile(logs + "/www-web1/log/agent.log", "agents\n");
        writeFile(logs + "/www-web1/log/referer.log", "referers\n");
        if (complete) writeFile(logs + "/www-web1/log/request.log", "requests\n");
        EXPECT_EQ(webcfg::bexolinCommonDir(f), complete ? 0 : 1);
        // The old instance directory is removed only after a complete move, so a failure does not
        // take away what could not be moved.
        EXPECT_EQ(webcfg_test::exists(logs + "/www-web1"), !complete);
        EXPECT_EQ(readFile(newDir + "/QNF/logs/msg__vortaned-web1.log"), "message log\n");
        // The [logging] stanza starts out empty, so this entry is written by the call, and it is
        // written even in the round where request.log was missing.
        EXPECT_EQ(webcfg_test::stanzaValue(f, "logging", "requests-file"), newDir + "/QNF/logs/www-web1/log/request.log");
        EXPECT_EQ(webcfg_test::stanzaValue(f, "vortane-config", "bexolin_common_dir"), newDir);
        // Recorded already: nothing to do.
        EXPECT_EQ(webcfg::bexolinCommonDir(f), 0);
    }
    std::filesystem::remove(kvconf);
}

}  // namespace

namespace {

// Standard input from a text for one prompt, standard output to a file.
class Console {
public:
    explicit Console(const std::string& input) {
        const std::string in = testRoot() + "/console.in";
        writeFile(in, input);
        // Text still buffered from before belongs to the real output; without this flush it would
        // end up in the file.
        std::fflush(stdout);
        savedIn_ = ::dup(0);
        savedOut_ = ::dup(1);
        const int fd = ::open(in.c_str(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        out_ = testRoot() + "/console.out";
        const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::close(o);
        // An earlier prompt may have read to the end of its input, and stdin would keep that state
        // although descriptor 0 now refers to a new file.
        std::clearerr(stdin);
    }
    ~Console() { restore(); }
    std::string output() {
        // Restoring first also flushes, so the file is complete when it is read. The destructor's
        // later call then finds nothing left to do.
        restore();
        return readFile(out_);
    }

private:
    void restore() {
        // A negative descriptor marks the console as restored already, which makes repeated calls
        // harmless.
        if (savedIn_ < 0) return;
        // Has to come before dup2: the buffered prompt must be written while descriptor 1 still
        // refers to the file.
        std::fflush(stdout);
        ::dup2(savedIn_, 0);
        ::dup2(savedOut_, 1);
        ::close(savedIn_);
        ::close(savedOut_);
        savedIn_ = savedOut_ = -1;
        std::clearerr(stdin);
    }
    int savedIn_ = -1, savedOut_ = -1;
    std::string out_;
};

TEST_F(WebcfgCommon, ConsolePrompts) {
    webcfg::WebConfigConsoleIO io;
    struct TextRow {
        std::string input;
        std::string start;
        unsigned hidden;
        std::string want;
        std::string shown;
    };
    // An empty line and the end of input both keep the starting value. A carriage return before
    // the newline is dropped, so "web1\r\n" gives "web1".
    const TextRow texts[] = {
        {"\n", "7234", 0, "7234", "Enter Vortane listening port [7234]: "},
        {"", "7234", 0, "7234", "[7234]"},
        {"web1\r\n", "", 0, "web1", "Enter Vortane instance name: "},
        {"s3cret\n", "old", 1, "s3cret", "Enter administrator password: "},
    };
    for (const TextRow& row : texts) {
        std::string value = row.start;
        Console console(row.input);
        io.retrieve(row.input == "web1\r\n" ? wcf_prompt_inst_name
                    : row.hidden != 0      ? wcf_prompt_admin_pwd
                                           : wcf_prompt_listen,
                    &value, row.hidden);
        const std::string shown = console.output();
        EXPECT_EQ(value, row.want) << row.input;
        EXPECT_THAT(shown, ::testing::HasSubstr(row.shown));
        // A hidden prompt must not give away the present value, which the other prompts show in
        // brackets.
        if (row.hidden != 0) {
            EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("old")));
        }
    }

    unsigned flag = 1;
    {
        // Only a single letter is taken: "yes" is refused and the question comes again, now
        // showing n as its default, and the "y" on the second line sets the flag to 1.
        Console console("yes\ny\n");
        io.retrieve(wcf_prompt_http_yn, &flag);
        const std::string shown = console.output();
        EXPECT_EQ(flag, 1u);
        EXPECT_THAT(shown, ::testing::HasSubstr("Allow HTTP access (y/n) [y]? "));
        EXPECT_THAT(shown, ::testing::HasSubstr("Allow HTTP access (y/n) [n]? "));
    }

    // The null pointer ends the list; no count is passed to the menu.
    const char* items[] = {"one", "two", "three", nullptr};
    // Menu numbers start at 1 and the result's indexes at 0, each followed by a space: "2, 3"
    // becomes "1 2 ". With three items, 4 is out of range and the next line is read instead.
    const std::pair<std::string, std::string> selections[] = {{"2, 3\n", "1 2 "}, {"all\n", "0 1 2 "},
                                                              {"4\n2\n", "1 "}};
    for (const auto& [input, want] : selections) {
        std::string selection;
        Console console(input);
        io.retrieve(wcf_prompt_menu, items, &selection);
        const std::string shown = console.output();
        EXPECT_EQ(selection, want) << input;
        EXPECT_THAT(shown, ::testing::HasSubstr("\t3. three\n"));
    }
}

}  // namespace
