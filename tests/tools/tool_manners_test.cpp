// The manners every program the installation ships shows on its command
// line, as the README's table of them says (read from the README, so that
// the two cannot drift): what a request for help prints and where, what an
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
#include <tuple>
#include <vector>

#include "manners_table.h"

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

using manners::Answer;
using manners::Clause;
using manners::Kind;
using manners::kindName;
using manners::kErr;
using manners::kHelp;
using manners::kOut;
using manners::kRefused;
using manners::kVersion;
using manners::Manners;
using manners::Table;

// A run of the table below: the words, which of the README's cells answers
// them, and a piece of the text the answer must hold.
struct Case {
    const char* tool;
    std::vector<std::string> words;
    Kind kind;
    const char* says;        // a piece of that text
    bool asRoot = false;     // the program refuses every other user first
    bool asks = false;       // the program asks its questions first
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

// The texts each program's answers hold. Where each goes and with which
// exit status is the README's (the table of "Help and options of the
// programs"), read by the test, which also runs every help and version
// word the README names that this table leaves out.
const Case kCases[] = {
    {"vortaned", {"-bogus"}, kRefused, "vortaned [-config config-file] [-foreground] [-version]"},
    {"vortaned", {"-help"}, kRefused, "USAGE:"},
    {"vortaned", {"--help"}, kRefused, "QNFWA0313I   \n USAGE:\n    vortaned [-config config-file] [-foreground] [-version]\n\n"},
    {"vortaned", {"-version"}, kVersion, "vortaned "},
    {"kvweb_start", {"--help"}, kHelp, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    {"kvweb_start", {"-help"}, kHelp, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    {"kvweb_start", {"--version"}, kVersion, "kvweb_start "},
    {"kvweb_start", {"--bogus"}, kRefused, "usage: kvweb_start start|stop|restart|status [INSTANCE]"},
    // The configuration program reports every word it cannot take on
    // standard output (and in its log), as its console does.
    {"dvwebcfg", {"-bogus"}, kRefused, "QNFCF0478E"},
    {"dvwebcfg", {"--help"}, kRefused, "QNFCF0478E"},
    {"dvwebcfg", {"-action", "config", "-bogus"}, kRefused, "QNFCF0476E   The specified option '-bogus' is invalid."},
    {"dvwebcfg", {"-help", "-inst_name"}, kHelp, "-inst_name"},
    {"dvwebcfg", {"-?"}, kHelp, "\tdvwebcfg -usage\n"},
    {"vortaned-secret", {"--help"}, kHelp, "usage: vortaned-secret CONFIG-FILE STANZA KEY < value"},
    {"vortaned-secret", {"-help"}, kHelp, "usage: vortaned-secret CONFIG-FILE STANZA KEY < value"},
    {"vortaned-secret", {"--version"}, kVersion, "vortaned-secret "},
    {"vortaned-secret", {"--bogus"}, kRefused, "vortaned-secret: unknown option --bogus\nusage: vortaned-secret"},
    {"xdomkeygen", {"--help"}, kHelp, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"-help"}, kHelp, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"--version"}, kVersion, "xdomkeygen "},
    {"xdomkeygen", {"-?"}, kHelp, "Usage: xdomkeygen <file name>"},
    {"xdomkeygen", {"--bogus"}, kRefused, "Usage: xdomkeygen <file name>"},
    {"policyctl", {"--help"}, kHelp, "usage: policyctl --store STORE"},
    {"policyctl", {"-help"}, kHelp, "usage: policyctl --store STORE"},
    {"policyctl", {"--version"}, kVersion, "policyctl "},
    {"policyctl", {"--bogus"}, kRefused, "usage: policyctl --store STORE"},
    {"vaultctl", {"--help"}, kHelp, "usage: vaultctl"},
    {"vaultctl", {"-help"}, kHelp, "usage: vaultctl"},
    {"vaultctl", {"--version"}, kVersion, "vaultctl "},
    {"vaultctl", {"--bogus"}, kRefused, "usage: vaultctl"},
    {"kvacectl", {"--help"}, kHelp, "usage: kvacectl"},
    {"kvacectl", {"-help"}, kHelp, "usage: kvacectl"},
    {"kvacectl", {"--version"}, kVersion, "kvacectl "},
    {"kvacectl", {"--bogus"}, kRefused, "usage: kvacectl"},
    {"kvkeydb", {"--help"}, kHelp, "Usage: kvkeydb COMMAND --db FILE --stash FILE [options]"},
    {"kvkeydb", {"-help"}, kHelp, "Usage: kvkeydb COMMAND --db FILE --stash FILE [options]"},
    {"kvkeydb", {"--version"}, kVersion, "kvkeydb "},
    {"kvkeydb", {"--bogus"}, kRefused, "kvkeydb: unknown option --bogus\nUsage: kvkeydb COMMAND"},
    {"kvkeydb", {"list", "-x"}, kRefused, "kvkeydb: unknown option -x\nUsage: kvkeydb COMMAND"},
    {"ruvokeyfile", {"--help"}, kHelp, "usage: ruvokeyfile"},
    {"ruvokeyfile", {"-help"}, kHelp, "usage: ruvokeyfile"},
    {"ruvokeyfile", {"--version"}, kVersion, "ruvokeyfile "},
    {"ruvokeyfile", {"--bogus"}, kRefused, "usage: ruvokeyfile"},
    {"pwchange", {"--help"}, kRefused, "Content-type: text/html\n"},
    {"pwupdate", {"--help"}, kRefused, "Content-type: text/html\n"},
    {"kvsarnikd", {"-bogus"}, kRefused, "kvsarnikd [-foreground] [-checkcfg] [-upgrade] [-status] [-rotf] [-version]"},
    {"kvsarnikd", {"--help"}, kRefused, "Usage:\n    kvsarnikd [-foreground]"},
    {"kvsarnikd", {"-version"}, kVersion, "kvsarnik "},
    {"kvsarnikmgrd", {"-bogus"}, kRefused, "kvsarnikmgrd [-foreground] [-status] [-version]"},
    {"kvsarnikmgrd", {"-help"}, kRefused, "Usage:\n    kvsarnikmgrd [-foreground]"},
    {"kvsarnikmgrd", {"-version"}, kVersion, "kvsarnikmgrd "},
    {"kvzkn-info", {"-bogus"}, kRefused, "kvzkn-info [-status] [-name]"},
    {"kvzkn-info", {}, kRefused, "kvzkn-info [-status] [-name]"},
    {"kvzkn-info", {"--help"}, kRefused, "kvzkn-info [-status] [-name]"},
    {"kvzkn-version", {"-h"}, kHelp, "Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"--help"}, kHelp, "Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"-help"}, kHelp, "DVZIC0576I   Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"-version"}, kHelp, "DVZIC0576I   Usage: kvzkn-version [-h] [-V] [-l | binary [binary ...]]\n"},
    {"kvzkn-version", {"--version"}, kVersion, "kvzkn-version "},
    {"kvzkn-version", {"-x"}, kRefused, "The command line option '-x' is not recognized.\nDVZIC0576I   Usage:"},
    {"kvzkn-version", {"--bogus"}, kRefused, "kvzkn-version: unrecognized option '--bogus'\nDVZIC0576I   Usage:"},
    {"kvzkncfg", {"--help"}, kHelp, "\nConfiguration Options:\n"},
    {"kvzkncfg", {"-help"}, kHelp, "\nConfiguration Options:\n"},
    {"kvzkncfg", {"-h"}, kHelp, "\nConfiguration Options:\n"},
    {"kvzkncfg", {"-?"}, kHelp, "Usage: kvzkncfg -action [config|unconfig] parameter1 parameter2 ...\n"},
    {"kvzkncfg", {"--version"}, kVersion, "kvzkncfg "},
    {"kvzkncfg", {"-action", "config", "--bogus"}, kRefused,
     "DVZCO0432E   The command line option '--bogus' is not valid."},
    // The listing program takes the document-root handler's words; help
    // and version only as the one word.
    {"zkn_apache_ls", {"--help"}, kHelp, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"zkn_apache_ls", {"-help"}, kHelp, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"zkn_apache_ls", {"--version"}, kVersion, "zkn_apache_ls "},
    {"zkn_apache_ls", {"--bogus"}, kRefused, "zkn_apache_ls: unknown option --bogus\nusage: zkn_apache_ls"},
    {"zkn_apache_ls", {}, kRefused, "usage: zkn_apache_ls PATH HOST-ID [LOG-FILE] [-d]\n"},
    {"kvsarnik_start", {"--help"}, kHelp, "usage: kvsarnik_start start|stop|restart|status"},
    {"kvsarnik_start", {"-help"}, kHelp, "usage: kvsarnik_start start|stop|restart|status"},
    {"kvsarnik_start", {"--version"}, kVersion, "kvsarnik_start "},
    {"kvsarnik_start", {"--bogus"}, kRefused, "usage: kvsarnik_start start|stop|restart|status"},
    // Without any client configuration below the root.
    {"kvqlvadmin", {"--help"}, kHelp, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"-help"}, kHelp, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"-?"}, kHelp, "[-interactive (yes|no)]\n          [-help]\n\n Parameters:\n"},
    {"kvqlvadmin", {"--version"}, kVersion, "kvqlvadmin "},
    {"kvqlvadmin", {"--bogus"}, kRefused, "WMPSD0412E   The command line option, --bogus, is not valid.\n"},
    {"kvqlvclicfg", {"--help"}, kHelp, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"-help"}, kHelp, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"-?"}, kHelp, "[-webservice_location <host:port>]"},
    {"kvqlvclicfg", {"--version"}, kVersion, "kvqlvclicfg "},
    {"kvqlvclicfg", {"-action", "name", "--bogus"}, kRefused,
     "WMPSD0307E   The command line option, --bogus, is not valid for the name action.", true},
    // The configuration, its questions unanswered (standard input closed).
    {"kvqlvclicfg", {"--bogus"}, kRefused,
     "WMPSD0307E   The command line option, --bogus, is not valid for the config action.", true, true},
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

// Every program the installation ships answers as the README's table says:
// each help and version word it names, and words the program does not
// take; the identifiers a clause names are in one of its answers at least.
TEST_F(ToolManners, HelpVersionAndUnknownOptionsAsTheReadmeSays) {
    const Table table = manners::readmeTable();
    ASSERT_EQ(table.error, "");
    for (const auto& [tool, path] : programs()) EXPECT_TRUE(table.rows.count(tool)) << tool << " has no row";
    for (const auto& [tool, row] : table.rows) EXPECT_TRUE(programs().count(tool)) << tool << " is not built";

    // This table's runs, then those of the README's words it leaves out.
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    const auto covered = [&](const std::string& tool, const std::string& word, Kind kind) {
        for (const Case& c : cases)
            if (tool == c.tool && c.kind == kind && !c.words.empty() && c.words.front() == word) return true;
        return false;
    };
    for (const auto& [tool, path] : programs()) {
        const auto row = table.rows.find(tool);
        if (row == table.rows.end()) continue;
        for (Kind kind : {kHelp, kVersion})
            for (const Clause& clause : row->second.clauses[kind])
                for (const std::string& word : clause.words)
                    if (!covered(tool, word, kind)) cases.push_back({tool.c_str(), {word}, kind, ""});
        for (const std::string& word : row->second.refusedWords)
            if (!covered(tool, word, kRefused)) cases.push_back({tool.c_str(), {word}, kRefused, ""});
    }

    // What the runs each clause answers printed.
    std::map<std::tuple<std::string, Kind, int>, std::string> said;
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) words += " " + w;
        SCOPED_TRACE(std::string(c.tool) + words + " (" + kindName(c.kind) + ")");
        const auto row = table.rows.find(c.tool);
        if (row == table.rows.end()) continue;
        const int clause = manners::clauseFor(row->second, c.kind, c.words);
        ASSERT_GE(clause, 0) << "the README's " << kindName(c.kind) << " cell of " << c.tool << " does not say this";
        const Answer& expected = row->second.clauses[c.kind][static_cast<size_t>(clause)].answer;
        if (c.asRoot && geteuid() != 0) continue;
        const Result r = run(programs().at(c.tool), c.words, root_);
        EXPECT_EQ(r.status, expected.status) << r.out << r.err;
        const std::string& text = expected.stream == kOut ? r.out : r.err;
        const std::string& other = expected.stream == kOut ? r.err : r.out;
        EXPECT_NE(text.find(c.says), std::string::npos) << "out: " << r.out << "\nerr: " << r.err;
        // dvwebcfg ends every run with an empty line of its own.
        if (std::string(c.tool) != "dvwebcfg") EXPECT_EQ(other, "") << "out: " << r.out << "\nerr: " << r.err;
        else EXPECT_EQ(other.find_first_not_of('\n'), std::string::npos) << other;
        // Nothing was asked of a run that needs no answer: the
        // configuration programs' prompts end in " : ".
        if (!c.asks) {
            EXPECT_EQ(r.out.find(" : "), std::string::npos) << r.out;
        }
        said[{c.tool, c.kind, clause}] += text;
    }
    for (const auto& [tool, row] : table.rows) {
        for (Kind kind : {kHelp, kVersion, kRefused}) {
            for (size_t i = 0; i < row.clauses[kind].size(); ++i) {
                const auto text = said.find({tool, kind, static_cast<int>(i)});
                // Every clause is run, unless only as root.
                if (text == said.end()) {
                    if (geteuid() == 0) ADD_FAILURE() << tool << ": no run of " << kindName(kind) << " clause " << i;
                    continue;
                }
                for (const std::string& id : row.clauses[kind][i].answer.ids)
                    EXPECT_NE(text->second.find(id), std::string::npos) << tool << ": no answer says " << id;
            }
        }
    }
}

// The product name on a line of its own, and the installation's state.
TEST_F(ToolManners, TheInformationToolEndsItsLines) {
    const Result name = run(programs().at("kvzkn-info"), {"-name"}, root_);
    EXPECT_EQ(name.status, 0);
    ASSERT_FALSE(name.out.empty());
    EXPECT_EQ(name.out.back(), '\n');
    EXPECT_EQ(name.out.find('\n'), name.out.size() - 1) << name.out;

    const Result unconfigured = run(programs().at("kvzkn-info"), {"-status"}, root_);
    EXPECT_EQ(unconfigured.status, 0);
    EXPECT_EQ(unconfigured.out, "unconfigured\n");
    EXPECT_EQ(unconfigured.err, "");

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
