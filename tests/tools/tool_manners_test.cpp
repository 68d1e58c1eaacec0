// The manners every program the installation ships shows on its command
// line, as one table: what a request for help prints and where, what an
// unknown option prints and with which exit status, and that the version
// answers without any configuration and while the daemon it belongs to
// runs. Each program runs below an installation root of its own that holds
// nothing, so that no configuration of the machine is read, and with its
// standard input closed, so that a program that would ask instead of
// answering ends at once or is stopped at a deadline.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

struct Result {
    int status = -1;  // -2: stopped, still running at the deadline or writing without end
    std::string out;
    std::string err;
};

// More than any usage or refusal: a program past it writes in a loop.
constexpr off_t kMostOutput = 1 << 20;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(kMostOutput), '\0');
    in.read(text.data(), kMostOutput);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

off_t sizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Runs the program with the words, standard input closed, below the root;
// its two output streams are kept apart.
Result run(const std::string& program, const std::vector<std::string>& words, const std::string& root) {
    const std::string out = root + "/.out", err = root + "/.err";
    const pid_t child = fork();
    if (child == 0) {
        setenv("KV_INSTALL_ROOT", root.c_str(), 1);
        const std::string nls = env("KV_TEST_NLS_DIR");
        setenv("NLSPATH", (nls + "/%L/%N:" + nls + "/C/%N").c_str(), 1);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        close(0);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    // A generous deadline: only a program that waits for an answer that
    // never comes gets near it. One that asks again and again is stopped
    // once it has written more than any answer holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline &&
           sizeOf(out) <= kMostOutput && sizeOf(err) <= kMostOutput)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        r.status = -2;
    } else {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

enum Stream { kOut, kErr };

struct Case {
    const char* tool;
    std::vector<std::string> words;
    int status;
    Stream stream;           // where the text goes; the other stream stays empty
    const char* says;        // a piece of that text
    bool asRoot = false;     // the program refuses every other user first
};

const std::map<std::string, std::string>& programs() {
    static const std::map<std::string, std::string> made{
        {"vortaned", KV_TOOL_VORTANED},           {"kvweb_start", KV_TOOL_KVWEB_START},
        {"dvwebcfg", KV_TOOL_DVWEBCFG},           {"vortaned-secret", KV_TOOL_VORTANED_SECRET},
        {"xdomkeygen", KV_TOOL_XDOMKEYGEN},       {"policyctl", KV_TOOL_POLICYCTL},
        {"vaultctl", KV_TOOL_VAULTCTL},           {"kvacectl", KV_TOOL_KVACECTL},
        {"kvkeydb", KV_TOOL_KVKEYDB},             {"ruvokeyfile", KV_TOOL_RUVOKEYFILE},
        {"pwchange", KV_TOOL_PWCHANGE},           {"pwupdate", KV_TOOL_PWUPDATE},
        {"kvsarnikd", KV_TOOL_KVSARNIKD},         {"kvsarnikmgrd", KV_TOOL_KVSARNIKMGRD},
        {"kvzkn-info", KV_TOOL_KVZKN_INFO},       {"kvzkn-version", KV_TOOL_KVZKN_VERSION},
        {"kvzkncfg", KV_TOOL_KVZKNCFG},           {"kvsarnik_start", KV_TOOL_KVSARNIK_START},
        {"kvqlvadmin", KV_TOOL_KVQLVADMIN},       {"kvqlvclicfg", KV_TOOL_KVQLVCLICFG},
        {"zkn_apache_ls", KV_TOOL_ZKN_APACHE_LS}};
    return made;
}

// Our own tools: help (--help, -help) on standard output with status 0, the
// version likewise, an unknown option named with the usage on standard
// error and status 1. The programs with fixed words of their own keep
// them: the daemons and the plug-in's installation tools take "-help" for
// one more unknown word (usage, status 1; the daemon of the reverse proxy
// on standard error, the plug-in's on standard output); the reverse
// proxy's configuration program ends its help with 1 and writes it and its
// refusals to standard output; the plug-in's configuration program and the
// session tools answer their help with 0 on standard output, also as
// "--help", and their version; the sign-on password programs are CGI
// programs that answer every request with their page.
const Case kCases[] = {
    {"vortaned", {"-bogus"}, 1, kErr, "vortaned [-config config-file] [-foreground] [-version]"},
    {"vortaned", {"-help"}, 1, kErr, "USAGE:"},
    {"vortaned", {"--help"}, 1, kErr, "QNFWA0313I   \n USAGE:\n    vortaned [-config config-file] [-foreground] [-version]\n\n"},
    {"vortaned", {"-version"}, 0, kOut, "vortaned "},
    {"kvweb_start", {"--help"}, 0, kOut, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    {"kvweb_start", {"-help"}, 0, kOut, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    {"kvweb_start", {"--version"}, 0, kOut, "kvweb_start "},
    {"kvweb_start", {"--bogus"}, 1, kErr, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    // The configuration program reports every word it cannot take on
    // standard output (and in its log), as its console does.
    {"dvwebcfg", {"-bogus"}, 1, kOut, "QNFCF0478E"},
    {"dvwebcfg", {"--help"}, 1, kOut, "QNFCF0478E"},
    {"dvwebcfg", {"-action", "config", "-bogus"}, 1, kOut, "QNFCF0476E   The specified option '-bogus' is invalid."},
    {"dvwebcfg", {"-help", "-inst_name"}, 1, kOut, "-inst_name"},
    {"dvwebcfg", {"-?"}, 1, kOut, "\tdvwebcfg -usage\n"},
    {"vortaned-secret", {"--help"}, 0, kOut, "usage: vortaned-secret CONFIG-FILE STANZA KEY < value"},
    {"vortaned-secret", {"-help"}, 0, kOut, "usage: vortaned-secret CONFIG-FILE STANZA KEY < value"},
    {"vortaned-secret", {"--version"}, 0, kOut, "vortaned-secret "},
    {"vortaned-secret", {"--bogus"}, 1, kErr, "vortaned-secret: unknown option --bogus\nusage: vortaned-secret"},
    {"xdomkeygen", {"--help"}, 0, kOut, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"-help"}, 0, kOut, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"--version"}, 0, kOut, "xdomkeygen "},
    {"xdomkeygen", {"-?"}, 1, kOut, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"--bogus"}, 1, kErr, "Usage: xdomkeygen <file name>"},
    {"policyctl", {"--help"}, 0, kOut, "usage: policyctl --store STORE"},
    {"policyctl", {"-help"}, 0, kOut, "usage: policyctl --store STORE"},
    {"policyctl", {"--version"}, 0, kOut, "policyctl "},
    {"policyctl", {"--bogus"}, 1, kErr, "usage: policyctl --store STORE"},
    {"vaultctl", {"--help"}, 0, kOut, "usage: vaultctl"},
    {"vaultctl", {"-help"}, 0, kOut, "usage: vaultctl"},
    {"vaultctl", {"--version"}, 0, kOut, "vaultctl "},
    {"vaultctl", {"--bogus"}, 1, kErr, "usage: vaultctl"},
    {"kvacectl", {"--help"}, 0, kOut, "usage: kvacectl"},
    {"kvacectl", {"-help"}, 0, kOut, "usage: kvacectl"},
    {"kvacectl", {"--version"}, 0, kOut, "kvacectl "},
    {"kvacectl", {"--bogus"}, 1, kErr, "usage: kvacectl"},
    {"kvkeydb", {"--help"}, 0, kOut, "Usage: kvkeydb COMMAND --db FILE --stash FILE [options]"},
    {"kvkeydb", {"-help"}, 0, kOut, "Usage: kvkeydb COMMAND --db FILE --stash FILE [options]"},
    {"kvkeydb", {"--version"}, 0, kOut, "kvkeydb "},
    {"kvkeydb", {"--bogus"}, 1, kErr, "kvkeydb: unknown option --bogus\nUsage: kvkeydb COMMAND"},
    {"kvkeydb", {"list", "-x"}, 1, kErr, "kvkeydb: unknown option -x\nUsage: kvkeydb COMMAND"},
    {"ruvokeyfile", {"--help"}, 0, kOut, "usage: ruvokeyfile"},
    {"ruvokeyfile", {"-help"}, 0, kOut, "usage: ruvokeyfile"},
    {"ruvokeyfile", {"--version"}, 0, kOut, "ruvokeyfile "},
    {"ruvokeyfile", {"--bogus"}, 1, kErr, "usage: ruvokeyfile"},
    {"pwchange", {"--help"}, 0, kOut, "Content-type: text/html\n"},
    {"pwupdate", {"--help"}, 0, kOut, "Content-type: text/html\n"},
    {"kvsarnikd", {"-bogus"}, 1, kOut, "kvsarnikd [-foreground] [-checkcfg] [-upgrade] [-status] [-rotf] [-version]"},
    {"kvsarnikd", {"--help"}, 1, kOut, "Usage:\n    kvsarnikd [-foreground]"},
    {"kvsarnikd", {"-version"}, 0, kOut, "kvsarnik "},
    {"kvsarnikmgrd", {"-bogus"}, 1, kOut, "kvsarnikmgrd [-foreground] [-status] [-version]"},
    {"kvsarnikmgrd", {"-help"}, 1, kOut, "Usage:\n    kvsarnikmgrd [-foreground]"},
    {"kvsarnikmgrd", {"-version"}, 0, kOut, "kvsarnikmgrd "},
    {"kvzkn-info", {"-bogus"}, 1, kOut, "kvzkn-info [-status] [-name]"},
    {"kvzkn-info", {}, 1, kOut, "kvzkn-info [-status] [-name]"},
    {"kvzkn-info", {"--help"}, 1, kOut, "kvzkn-info [-status] [-name]"},
    {"kvzkn-info", {"-status"}, 0, kOut, "unconfigured\n"},
    {"kvzkn-version", {"-h"}, 0, kOut, "Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"--help"}, 0, kOut, "Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"-help"}, 0, kOut, "DVZIC0576I   Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"--version"}, 0, kOut, "kvzkn-version "},
    {"kvzkn-version", {"-x"}, 1, kOut, "The command line option '-x' is not recognized.\nDVZIC0576I   Usage:"},
    {"kvzkn-version", {"--bogus"}, 1, kOut, "Usage: kvzkn-version"},
    {"kvzkncfg", {"--help"}, 0, kOut, "\nConfiguration Options:\n"},
    {"kvzkncfg", {"-help"}, 0, kOut, "\nConfiguration Options:\n"},
    {"kvzkncfg", {"-?"}, 0, kOut, "Usage: kvzkncfg -action [config|unconfig] parameter1 parameter2 ...\n"},
    {"kvzkncfg", {"--version"}, 0, kOut, "kvzkncfg "},
    {"kvzkncfg", {"-action", "config", "--bogus"}, 1, kOut,
     "DVZCO0432E   The command line option '--bogus' is not valid."},
    // The listing program takes the document-root handler's words; help
    // and version only as the one word.
    {"zkn_apache_ls", {"--help"}, 0, kOut, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"zkn_apache_ls", {"-help"}, 0, kOut, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"zkn_apache_ls", {"--version"}, 0, kOut, "zkn_apache_ls "},
    {"zkn_apache_ls", {"--bogus"}, 1, kErr, "zkn_apache_ls: unknown option --bogus\nusage: zkn_apache_ls"},
    {"zkn_apache_ls", {}, 1, kErr, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"kvsarnik_start", {"--help"}, 0, kOut, "usage: kvsarnik_start start|stop|restart|status"},
    {"kvsarnik_start", {"-help"}, 0, kOut, "usage: kvsarnik_start start|stop|restart|status"},
    {"kvsarnik_start", {"--version"}, 0, kOut, "kvsarnik_start "},
    {"kvsarnik_start", {"--bogus"}, 1, kErr, "usage: kvsarnik_start start|stop|restart|status"},
    // Without any client configuration below the root.
    {"kvqlvadmin", {"--help"}, 0, kOut, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"-help"}, 0, kOut, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"-?"}, 0, kOut, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"--version"}, 0, kOut, "kvqlvadmin "},
    {"kvqlvadmin", {"--bogus"}, 0xc5, kOut, "WMPSD0412E   The command line option, --bogus, is not valid.\n"},
    {"kvqlvclicfg", {"--help"}, 0, kOut, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"-help"}, 0, kOut, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"-?"}, 0, kOut, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"--version"}, 0, kOut, "kvqlvclicfg "},
    {"kvqlvclicfg", {"-action", "name", "--bogus"}, 0xc5, kOut,
     "WMPSD0307E   The command line option, --bogus, is not valid for the name action.", true},
};

class ToolManners : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv_tool_manners_XXXXXX";
        root_ = mkdtemp(pattern);
        // The machine's own configuration files are not below the root.
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string root_;
};

TEST_F(ToolManners, HelpVersionAndUnknownOptionsOfEveryTool) {
    std::map<std::string, int> seen;
    for (const Case& c : kCases) {
        std::string words;
        for (const std::string& w : c.words) words += " " + w;
        SCOPED_TRACE(std::string(c.tool) + words);
        ++seen[c.tool];
        if (c.asRoot && geteuid() != 0) continue;
        const Result r = run(programs().at(c.tool), c.words, root_);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string& text = c.stream == kOut ? r.out : r.err;
        const std::string& other = c.stream == kOut ? r.err : r.out;
        EXPECT_NE(text.find(c.says), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
        // dvwebcfg ends every run with an empty line of its own.
        if (std::string(c.tool) != "dvwebcfg") EXPECT_EQ(other, "") << "out: " << r.out << "\nerr: " << r.err;
        else EXPECT_EQ(other.find_first_not_of('\n'), std::string::npos) << other;
        // Nothing was asked: the configuration programs' prompts end in
        // " : ".
        EXPECT_EQ(r.out.find(" : "), std::string::npos) << r.out;
    }
    // No program of the list is left out of the table.
    for (const auto& [tool, path] : programs()) EXPECT_GT(seen[tool], 0) << tool;
}

// The product name on a line of its own.
TEST_F(ToolManners, TheInformationToolEndsItsLines) {
    const Result name = run(programs().at("kvzkn-info"), {"-name"}, root_);
    EXPECT_EQ(name.status, 0);
    ASSERT_FALSE(name.out.empty());
    EXPECT_EQ(name.out.back(), '\n');
    EXPECT_EQ(name.out.find('\n'), name.out.size() - 1) << name.out;

    std::filesystem::create_directories(root_ + "/opt/kvsarnik/etc");
    std::ofstream(root_ + "/opt/kvsarnik/etc/kvsarnik.conf") << "[kvweb-plugins]\n";
    const Result configured = run(programs().at("kvzkn-info"), {"-status"}, root_);
    EXPECT_EQ(configured.status, 3);
    EXPECT_EQ(configured.out, "configured\n");
}

// While a daemon of the root holds its lock (as a running one does), the
// version still answers.
TEST_F(ToolManners, TheVersionAnswersWhileTheDaemonRuns) {
    std::filesystem::create_directories(root_ + "/var/kvsarnik/sm");
    for (const auto& [tool, lock] : std::vector<std::pair<std::string, std::string>>{
             {"kvsarnikmgrd", "kvsarnikmgrd.lck"}, {"kvsarnikd", "kvsarnik.lck"}}) {
        const std::string path = root_ + "/var/kvsarnik/sm/" + lock;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        const Result r = run(programs().at(tool), {"-version"}, root_);
        EXPECT_EQ(r.status, 0) << tool << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(tool == "kvsarnikd" ? "kvsarnik " : "kvsarnikmgrd "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << tool;
        close(fd);
    }
}

// The daemon's configuration check: a broken stanza is named by file and
// line; while the daemon runs the check fails, saying it did not run; the
// reload request
// without the entry that lets the daemon listen for it says so.
TEST_F(ToolManners, TheAuthorizationDaemonsQueriesExplainThemselves) {
    const std::string etc = root_ + "/opt/kvsarnik/etc";
    std::filesystem::create_directories(etc);
    std::filesystem::create_directories(root_ + "/var/kvsarnik/sm");
    std::filesystem::create_directories(root_ + "/var/kvsarnik/log");
    const std::string user = env("USER").empty() ? "root" : env("USER");
    const std::string conf = etc + "/kvsarnik.conf";
    std::ofstream(conf) << "[kvweb-plugins]\nuser = " << user << "\ngroup = " << user
                        << "\n\n[proxy-if\nid = 7\n";
    const Result broken = run(programs().at("kvsarnikd"), {"-checkcfg"}, root_);
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE((broken.out + broken.err).find("DVZIC1123E   The '" + conf + ":5' configuration file is not valid"),
              std::string::npos)
        << broken.out << broken.err;

    std::ofstream(conf) << "[kvweb-plugins]\nuser = " << user << "\ngroup = " << user << "\n\n[proxy-if]\nid = 7\n";
    const Result reload = run(programs().at("kvsarnikd"), {"-rotf"}, root_);
    EXPECT_EQ(reload.status, 1);
    EXPECT_NE((reload.out + reload.err).find("DVZIC1353E   The -rotf option needs the entry \"unsupported-rotf = true\""),
              std::string::npos)
        << reload.out << reload.err;
    EXPECT_EQ((reload.out + reload.err).find("DVZIC0055E"), std::string::npos) << reload.err;

    const int fd = open((root_ + "/var/kvsarnik/sm/kvsarnik.lck").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Beside a running daemon (its lock held) the check cannot build the
    // proxy object: it did not run, and says so and why, alone (the held
    // lock is its answer, not a failed system routine).
    const Result running = run(programs().at("kvsarnikd"), {"-checkcfg"}, root_);
    EXPECT_EQ(running.status, 1) << running.out << running.err;
    EXPECT_EQ((running.out + running.err).find("DVZIC0055E"), std::string::npos) << running.out << running.err;
    EXPECT_NE((running.out + running.err).find("DVZIC1354E"), std::string::npos) << running.out << running.err;
    EXPECT_EQ((running.out + running.err).find("<unknown>"), std::string::npos) << running.out << running.err;
    close(fd);
}

}  // namespace
