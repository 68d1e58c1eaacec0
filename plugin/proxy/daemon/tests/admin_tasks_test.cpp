// Commanding a running kvsarnikd with "policyctl server task": help and
// how commands are matched to tasks, commands refused before or by a task,
// the administration service once per branch, a daemon without the
// service's library, and an administrator without rights.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"

namespace kvsarnikd_test {
namespace {

const char kHelpText[] =
    "To obtain a list of server tasks available on this server issue the command:\n\n"
    "\tserver listtasks kvsarnik-test\n\n"
    "Help for a particular task is obtained by issuing the command:\n\n"
    "\tserver task kvsarnik-test help <task>\n";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class AdminTasks : public AdminDaemonTest {};

TEST_F(AdminTasks, HelpAndHowCommandsAreMatched) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    instance.writeConf(configuration(twoHosts()));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const std::string unknown = "The command is unknown or incomplete. Try one of:";
    const std::string notLoggedIn = "DVZIC0999I   The specified user is not logged in.";
    const struct Case {
        const char* command;
        std::string answer;   // the whole answer, or its start when prefix
        bool prefix;
        const char* errcode;
    } cases[] = {
        {"help", kHelpText, false, "0x0"},
        // "help" is matched exactly: another case or more words are not it.
        {"HELP", unknown, true, "0x0"},
        {"help please", unknown, true, "0x0"},
        {"help x", unknown, true, "0x0"},
        {"help terminate session",
         "Command:\n\tterminate session <session-ID>\n\nDescription:\n\tTerminates a user session specified by a "
         "session ID.",
         false, "0x0"},
        {"h t a",
         "Command:\n\tterminate all_sessions <user-ID> [-vhost <vhost>]\n\nDescription:\n\tTerminates all user "
         "sessions for a specified user ID, optionally within a specified virtual host.",
         false, "0x0"},
        // Abbreviated words in any case: the task runs (bob has no session).
        {"TERM ALL bob", notLoggedIn, false, "0x35f023e7"},
        // "-v" is "-vhost", before the user; the host is not configured.
        {"terminate all_sessions -v www1 bob", "DVZIC1000I   No configured virtual host matches the specified name.",
         false, "0x35f023e8"},
        {"terminate all_sessions -v protected bob", notLoggedIn, false, "0x35f023e7"},
        // A lone "-" ends the options: "-vhost" is the user.
        {"terminate all_sessions - -vhost", notLoggedIn, false, "0x35f023e7"},
        // Only the visible candidates are offered, not "terminate session".
        {"terminate all", unknown + "\n\tterminate all_sessions <user-ID> [-vhost <vhost>]", false, "0x0"},
        {"terminate all_sessions bob -vhost", unknown + "\n\tterminate all_sessions <user-ID> [-vhost <vhost>]",
         false, "0x0"},
        // Bad input: an open quote, bytes that are no UTF-8.
        {"terminate all_sessions \"bob", "DVZIC0002E   The requested data is not available.", false, "0x35f02002"},
        {"help \xff\xfe", "DVZIC1143E   The specified string contains badly formed UTF-8 characters.", false,
         "0x35f02477"},
    };
    for (const Case& c : cases) {
        const TaskAnswer t = line(c.command);
        if (c.prefix) EXPECT_EQ(t.answer.substr(0, c.answer.size()), c.answer) << c.command << "\n" << t.describe();
        else EXPECT_EQ(t.answer, c.answer) << c.command << "\n" << t.describe();
        EXPECT_EQ(t.errcode, c.errcode) << c.command << "\n" << t.describe();
        EXPECT_EQ(t.exit, std::string(c.errcode) == "0x0" ? 0 : 1) << c.command;
        EXPECT_EQ(t.answer.find("server listtasks") != std::string::npos, std::string(c.command) == "help")
            << c.command << ": only \"help\" runs the help command";
    }
    // A word no task starts with: the server knows no such task.
    const TaskAnswer none = line("nosuchtask at all");
    EXPECT_EQ(none.exit, 1) << none.describe();
    EXPECT_NE(none.err.find("knows no such task"), std::string::npos) << none.describe();
}

// One administration service per branch: the runtime asks every one of
// them, and the marker each leaves in the answer lets the first do the
// work; the tasks are listed once and a task runs once.
TEST_F(AdminTasks, TheServiceOfEveryBranchAnswersOnce) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    instance.writeConf(configuration(
        {{"protected", "protected-vh", "protected"}, {"second", "second-vh", "second"}, {"third", "third-vh", "third"}}));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const TaskAnswer list = taskList();
    ASSERT_EQ(list.exit, 0) << list.describe();
    EXPECT_EQ(list.answer,
              "stats list\nstats {on|off|reset|get} <component>\nterminate all_sessions <user-ID> [-vhost <vhost>]")
        << list.describe();
    // The service's own marks stay out of what the administrator reads.
    EXPECT_EQ(list.out.find("kvsarnik-admin-service-"), std::string::npos) << list.describe();
    EXPECT_EQ(list.out.find("kx-admin-errcode"), std::string::npos) << list.describe();
    // The command the help text names lists them as well.
    EXPECT_EQ(parse(runAsDaemonUser(serverCommand("listtasks", "yt_admin", ""))).out, list.out);

    const TaskAnswer help = line("help");
    EXPECT_EQ(occurrences(help.out, "server listtasks kvsarnik-test"), 1u) << help.describe();
    EXPECT_EQ(help.out.find("kvsarnik-admin-service-"), std::string::npos) << help.describe();
    EXPECT_EQ(occurrences(help.out, "kx-admin-errcode = 0x0"), 1u) << help.describe();
    // An unknown task: every instance gives the same answer.
    const TaskAnswer none = line("nosuchtask");
    EXPECT_EQ(none.exit, 1) << none.describe();
    EXPECT_EQ(none.out.find("kvsarnik-admin-service-"), std::string::npos) << none.describe();
    EXPECT_EQ(readFile(instance.daemonErr).find("DVZIC4075E"), std::string::npos);
}

// Without its library the daemon says so at error level when it starts,
// decides requests all the same, and takes no task.
TEST_F(AdminTasks, WithoutTheServiceLibraryRequestsAreStillDecided) {
    ASSERT_NO_FATAL_FAILURE(prepare(false));
    ASSERT_EQ(instance.ctl({"acl", "create", "open-page"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "unauthenticated", "Tr"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "set", "open-page", "any-other", "Tr"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/open", "open-page"}), 0);
    instance.writeConf(configuration({{"protected", "protected-vh", "protected"}}));
    const int port = addProtectedHost();
    apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
    apache.addDocument("open/index.html", "open page\n");
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());

    const std::string log = readFile(instance.daemonErr);
    const size_t at = log.find("DVZIC4075E");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("libkvzkn_admin_svc.so", at), std::string::npos) << log;
    EXPECT_NE(log.rfind("ERROR", at), std::string::npos) << log;
    const zkntest::HttpResult page =
        zkntest::curl({"http://127.0.0.1:" + std::to_string(port) + "/open/index.html"}, instance.root);
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body, "open page\n");
    const TaskAnswer help = line("help");
    EXPECT_EQ(help.exit, 1) << help.describe();
    EXPECT_NE(help.err.find("knows no such task"), std::string::npos) << help.describe();
}

// A user of the store without the server-administration right runs no task
// and sees no object; a wrong password is refused before anything runs.
TEST_F(AdminTasks, AUserWithoutTheRightIsRefused) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::string bob = addUser("bob", "Bob-pass-1");
    instance.writeConf(configuration(twoHosts(), "", docRootStanza()));
    apache.addDocument("index.html", "home\n");
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    for (const char* command : {"terminate all_sessions alice -vhost protected", "stats list", "stats on kvsarnik.authn"}) {
        const TaskAnswer t = task({command}, "bob", bob);
        EXPECT_EQ(t.answer, "DVZIC0052E   Access is denied.") << command << "\n" << t.describe();
        EXPECT_EQ(t.errcode, "0x35f02034") << command;
        EXPECT_EQ(t.exit, 1);
    }
    // The administrator may on the first host only.
    EXPECT_EQ(line("terminate all_sessions alice -vhost second").errcode, "0x35f02034");
    EXPECT_EQ(line("terminate all_sessions alice -vhost protected").errcode, "0x35f023e7");
    const Outcome denied = objects("/KVSarnik/protected", true, "bob", bob);
    EXPECT_EQ(denied.exitCode, 2) << denied.out << denied.err;
    EXPECT_NE(denied.err.find("refused by the server: the user may not administer /KVSarnik/protected"),
              std::string::npos)
        << denied.err;
    EXPECT_EQ(denied.out.find("index.html"), std::string::npos) << denied.out;
    EXPECT_NE(objects("/KVSarnik/protected").out.find("/KVSarnik/protected/index.html\t2"), std::string::npos);

    write(instance.root + "/work/wrong.pw", "not-it\n");
    const TaskAnswer wrong = task({"help"}, "yt_admin", instance.root + "/work/wrong.pw");
    EXPECT_EQ(wrong.exit, 2) << wrong.describe();
    EXPECT_NE(wrong.err.find("the user name or password was not accepted"), std::string::npos) << wrong.describe();
}

// Statistics: the components of the configured hosts, switched on and off
// while the daemon runs.
TEST_F(AdminTasks, StatisticsComponentsByName) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // The counts are the whole daemon's: the administrator needs the right
    // on every protected host.
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/second", "branch-admin"}), 0);
    instance.writeConf(configuration(twoHosts()));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const TaskAnswer list = line("stats list");
    ASSERT_EQ(list.errcode, "0x0") << list.describe();
    for (const char* name : {"kvsarnik.authn", "kvsarnik.authz", "kvsarnik.sescache", "kvsarnik.threads",
                             "kvsarnik.vhosts.0", "kvsarnik.vhosts.1"})
        EXPECT_NE(list.answer.find(std::string(name) + "\n"), std::string::npos) << name << "\n" << list.answer;
    // Off, a component counts nothing and the answer says so; on, its records.
    const std::string off =
        "The statistics component kvsarnik.authz is off and counts nothing: \"stats on kvsarnik.authz\" switches it on.";
    EXPECT_EQ(line("stats get kvsarnik.authz").answer, off);
    EXPECT_EQ(line("stats on kvsarnik.authz").errcode, "0x0");
    const TaskAnswer on = line("stats get kvsarnik.authz");
    EXPECT_NE(on.answer.find("Authorization decisions permitted: 0\n"), std::string::npos) << on.describe();
    EXPECT_NE(on.answer.find("Authorization decisions denied   : 0\n"), std::string::npos) << on.describe();
    EXPECT_EQ(line("stats off kvsarnik.authz").errcode, "0x0");
    EXPECT_EQ(line("stats get kvsarnik.authz").answer, off);
    const TaskAnswer threads = line("st g kvsarnik.threads");
    EXPECT_NE(threads.answer.find("Total worker threads  : 8\n"), std::string::npos) << threads.describe();
    const TaskAnswer unknown = line("stats get kvsarnik.nothing");
    EXPECT_EQ(unknown.answer, "DVZIC4073E   The named statistics component is not registered with this server.");
    EXPECT_EQ(unknown.errcode, "0x35f02fe9");
    const TaskAnswer action = line("stats toggle kvsarnik.authn");
    EXPECT_EQ(action.answer, "DVZIC4074E   The statistics action must be one of on, off, reset or get.");
    EXPECT_EQ(action.errcode, "0x35f02fea");
    const TaskAnswer help = line("help stats");
    EXPECT_NE(help.answer.find("\tstats list\n\tstats {on|off|reset|get} <component>\n"), std::string::npos)
        << help.describe();
}

// The audit file the configuration names ([aznapi-configuration] logcfg,
// as kvzkncfg writes it) is where every sink of the daemon appends; one
// that cannot be opened is logged once, as an error naming the file and the
// reason, and counted in the statistics, and the daemon serves anyway.
TEST_F(AdminTasks, TheConfiguredAuditFileAndOneThatCannotBeOpened) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/second", "branch-admin"}), 0);
    const auto withAudit = [&](const std::string& path) {
        std::string text = configuration(twoHosts());
        const std::string stanza = "[aznapi-configuration]\n";
        text.insert(text.find(stanza) + stanza.size(),
                    "logcfg = audit:file path=" + path +
                        ",log_id=audit,flush=20,rollover=0,buffer_size=8192,queue_size=48\nlogcfg = other:x\n");
        return text;
    };

    const std::string path = instance.root + "/var/kvsarnik/log/audit.log";
    instance.writeConf(withAudit(path));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << "the sinks opened it" << readFile(instance.daemonErr);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool elsewhere = false;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(instance.auditDir(), none)) elsewhere = !e.path().empty();
    EXPECT_FALSE(elsewhere) << "no sink has a file of its own";
    const TaskAnswer fine = line("stats get kvsarnik.audit");
    EXPECT_EQ(fine.answer, "Audit files that could not be opened   : 0\nAudit records that could not be written: 0\n")
        << fine.describe();
    EXPECT_NE(line("stats list").answer.find("kvsarnik.audit\n"), std::string::npos);
    EXPECT_EQ(instance.stop(SIGTERM), 0);

    // A file in place of its directory: every sink fails to open the file.
    const std::string plain = instance.root + "/var/kvsarnik/log/plain";
    write(plain, "not a directory\n");
    const std::string unopened = plain + "/audit.log";
    instance.writeConf(withAudit(unopened));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const std::string err = readFile(instance.daemonErr);
    EXPECT_EQ(occurrences(err, "DVZIC4110E"), 1u) << err;
    const size_t at = err.find("DVZIC4110E");
    ASSERT_NE(at, std::string::npos) << err;
    // The message with its heading line before it.
    const size_t lineStart = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    const size_t begin = lineStart == 0 || err.rfind('\n', lineStart - 2) == std::string::npos
                             ? 0
                             : err.rfind('\n', lineStart - 2) + 1;
    const std::string said = err.substr(begin, err.find('\n', at) - begin);
    EXPECT_NE(said.find(" 0x35F0300E kvsarnik ERROR "), std::string::npos) << said;
    EXPECT_NE(said.find(unopened), std::string::npos) << said;
    EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
    const TaskAnswer counted = line("stats get kvsarnik.audit");
    EXPECT_EQ(counted.answer.find("Audit files that could not be opened   : 0\n"), std::string::npos)
        << counted.describe();
    EXPECT_NE(counted.answer.find("Audit files that could not be opened   : "), std::string::npos)
        << counted.describe();
    // A reset counts from there.
    EXPECT_EQ(line("stats reset kvsarnik.audit").errcode, "0x0");
    EXPECT_EQ(line("stats get kvsarnik.audit").answer,
              "Audit files that could not be opened   : 0\nAudit records that could not be written: 0\n");
}

// The daemon on a host of its own takes tasks on a TLS port (127.0.0.3)
// from the certificate of a listed server of another host, and refuses a
// certificate of another CA before any task runs, saying so in its log.
class TasksAcrossHostsPlugin : public AdminDaemonTest {
protected:
    // A CA, or a certificate CN=NAME it issued in the key database NAME.p12
    // (label NAME, the CA as signer, a 0600 stash), readable by the
    // daemon's account.
    bool openssl(const std::string& dir, const std::string& args) {
        return std::system(("cd '" + dir + "' && /usr/bin/openssl " + args + " >>openssl.log 2>&1").c_str()) == 0;
    }
    bool ca(const std::string& dir, const std::string& name) {
        return openssl(dir, "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
                                ".key -out " + name + ".pem -days 2 -subj '/O=Kv Test/CN=" + name + "'");
    }
    bool database(const std::string& dir, const std::string& name, const std::string& issuer) {
        const bool ok = openssl(dir, "req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
                                         ".key -out " + name + ".csr -subj '/O=Kv Test/CN=" + name + "'") &&
                        openssl(dir, "x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
                                         ".key -CAcreateserial -out " + name + ".pem -days 2") &&
                        openssl(dir, "pkcs12 -export -in " + name + ".pem -inkey " + name + ".key -certfile " +
                                         issuer + ".pem -name " + name + " -out " + name + ".p12 -passout pass:kdb-" +
                                         name);
        write(dir + "/" + name + ".p12", readFile(dir + "/" + name + ".p12"));
        write(dir + "/" + name + ".sth", "kdb-" + name + "\n");
        return ok;
    }
    std::string channel(const std::string& dir, const std::string& name, const std::string& address) const {
        return "[task-channel]\naddress = " + address + "\nport = 0\nkeyfile = " + dir + "/" + name +
               ".p12\nstash-file = " + dir + "/" + name + ".sth\nlabel = " + name + "\n";
    }
    TaskAnswer taskWith(const std::string& taskConfig, const std::vector<std::string>& words) {
        std::vector<std::string> argv{policyctlPath(), "--store", instance.store, "server", "task", "--admin",
                                      "yt_admin", "--password-file", adminPasswordFile, "--task-config",
                                      taskConfig, kServer};
        argv.insert(argv.end(), words.begin(), words.end());
        return parse(runAsDaemonUser(argv));
    }
};

TEST_F(TasksAcrossHostsPlugin, ATaskFromAListedServerOfAnotherHostRunsAndAStrangerIsRefused) {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "needs the openssl command";
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::string pki = instance.root + "/work/pki";
    ASSERT_EQ(mkdir(pki.c_str(), 0700), 0);
    const zkntest::TestAccount& account = zkntest::test_account();
    if (account.root) {
        ASSERT_EQ(chown(pki.c_str(), account.uid, account.gid), 0);
    }
    ASSERT_TRUE(ca(pki, "deployment") && ca(pki, "elsewhere") && database(pki, "kvsarnik", "deployment") &&
                database(pki, "web1", "deployment") && database(pki, "stranger", "elsewhere"))
        << readFile(pki + "/openssl.log");
    instance.writeConf(configuration(twoHosts(), "", channel(pki, "kvsarnik", "127.0.0.3")));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // The daemon entered its host, port and subject in the server list; a
    // vortaned of another host stands beside it.
    const std::string list = instance.store + "/servers.conf";
    ASSERT_NE(readFile(list).find("cert-subject = CN=kvsarnik,O=Kv Test"), std::string::npos)
        << readFile(list) << readFile(instance.daemonErr);
    EXPECT_NE(readFile(list).find("host = 127.0.0.3"), std::string::npos) << readFile(list);
    write(list, readFile(list) +
                    "[server web1]\nkind = vortaned\nhost = 127.0.0.2\ntask-port = 1\ncert-subject = CN=web1,O=Kv Test\n",
          0644);
    write(pki + "/web1.conf", channel(pki, "web1", "127.0.0.2"));
    write(pki + "/stranger.conf", channel(pki, "stranger", "127.0.0.2"));

    const TaskAnswer t = taskWith(pki + "/web1.conf", {"help", "terminate", "session"});
    EXPECT_EQ(t.exit, 0) << t.describe();
    EXPECT_EQ(t.answer.rfind("Command:\n\tterminate session <session-ID>", 0), 0u) << t.describe();

    const TaskAnswer refused = taskWith(pki + "/stranger.conf", {"help"});
    EXPECT_NE(refused.exit, 0) << refused.describe();
    EXPECT_EQ(refused.answer.find("server listtasks"), std::string::npos) << refused.describe();
    bool logged = false;
    for (int i = 0; i < 100 && !logged; ++i) {
        logged = readFile(instance.daemonErr).find("DVZIC4097W") != std::string::npos;
        if (!logged) usleep(50000);
    }
    EXPECT_TRUE(logged) << readFile(instance.daemonErr);
}

}  // namespace
}  // namespace kvsarnikd_test
