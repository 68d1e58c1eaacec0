// The object space of a running kvsarnikd as "policyctl server objects"
// shows it: the document root of a protected host listed by /bin/ls or by
// a listing program, paths that must not reach outside the document root,
// a listing that fails, a host whose configuration lacks what its type
// needs, two sources that disagree about an object, and an ACL attached to
// an object found there deciding the next request.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_daemon_test.h"

namespace kvsarnikd_test {
namespace {

std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

class AdminObjectspace : public AdminDaemonTest {
protected:
    void documents() {
        apache.addDocument("index.html", "home\n");
        apache.addDocument("secret.html", "the secret\n");
        apache.addDocument("sub/a.txt", "a\n");
        apache.addDocument("sub/deeper/b.txt", "b\n");
        apache.addDocument("run.cgi", "#!/bin/sh\n");
        chmod((apache.docRoot() + "/run.cgi").c_str(), 0755);
        apache.addDocument(".hidden", "not listed by ls\n");
        // A link from the tree to a directory outside it.
        ASSERT_EQ(symlink("/etc", (apache.docRoot() + "/outside").c_str()), 0);
    }
    std::string listingProgram() const { return instance.root + "/work/list-contents"; }
    /* Where the listing program (run as the daemon's account) writes. */
    std::string listingArguments() const { return instance.root + "/var/kvsarnik/log/list-contents.args"; }
    /* A listing program of the test: it records its arguments, fails for a
     * path with "fail" in it, answers one object for "-d", and otherwise
     * prints object lines around a line that is none. */
    void writeListingProgram() const {
        write(listingProgram(),
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> '" + listingArguments() + "'\n"
              "case \"$1\" in *fail*) exit 3;; esac\n"
              "for last in \"$@\"; do :; done\n"
              "if [ \"$last\" = -d ]; then\n"
              "  printf '<Object Type=\"2\" Description=\"One page\" Attachable=\"false\">ignored</Object>\\n'\n"
              "  exit 0\n"
              "fi\n"
              "printf '<Object Type=\"4\" Description=\"Pages\" Attachable=\"true\">pages</Object>\\n'\n"
              "printf 'a line that is no object\\n'\n"
              "printf '<Object Type=\"3\" Description=\"A tool\" Attachable=\"TRUE\">tool</Object>\\r\\n'\n"
              "printf '<Object Type=\"9\" Description=\"Odd\" Attachable=\"no\">odd</Object>\\n'\n",
              0755);
    }
};

TEST_F(AdminObjectspace, TheDocumentRootListedByBinLs) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/second", "branch-admin"}), 0);
    ASSERT_NO_FATAL_FAILURE(documents());
    // The second host's type needs a document root it does not name.
    instance.writeConf(configuration(twoHosts(), "", docRootStanza()));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const Outcome root = objects("/KVSarnik/protected");
    EXPECT_EQ(root.exitCode, 0) << root.out << root.err;
    EXPECT_EQ(lines(root.out), (std::set<std::string>{"/KVSarnik/protected/index.html\t2\tattachable\tFile",
                                                      "/KVSarnik/protected/secret.html\t2\tattachable\tFile",
                                                      "/KVSarnik/protected/sub\t4\tattachable\tDirectory",
                                                      "/KVSarnik/protected/run.cgi\t3\tattachable\tProgram",
                                                      "/KVSarnik/protected/outside\t4\tattachable\tDirectory"}))
        << root.out;
    // A path below, also as written with dot segments and doubled slashes.
    for (const char* path : {"/KVSarnik/protected/sub", "/KVSarnik/protected/sub/", "/KVSarnik/protected/./sub//"}) {
        const Outcome sub = objects(path);
        EXPECT_EQ(lines(sub.out), (std::set<std::string>{"/KVSarnik/protected/sub/a.txt\t2\tattachable\tFile",
                                                         "/KVSarnik/protected/sub/deeper\t4\tattachable\tDirectory"}))
            << path << "\n" << sub.out << sub.err;
    }
    EXPECT_EQ(objects("/KVSarnik/protected/sub/deeper/../deeper").out,
              "/KVSarnik/protected/sub/deeper/b.txt\t2\tattachable\tFile\n");
    // One object; the branch itself is none of the tree's.
    EXPECT_EQ(objects("/KVSarnik/protected/sub/a.txt", false).out, "/KVSarnik/protected/sub/a.txt\t2\tattachable\tFile\n");
    EXPECT_EQ(objects("/KVSarnik/protected/sub", false).out, "/KVSarnik/protected/sub\t4\tattachable\tDirectory\n");
    const Outcome branch = objects("/KVSarnik/protected", false);
    EXPECT_EQ(branch.exitCode, 0);
    EXPECT_EQ(branch.out, "");

    // Refused before any program runs: above the document root, through a
    // link out of it, a backquote, a parent of the branch.
    const std::string refused = "DVZIC0053E   Input data to a system routine is invalid.";
    for (const auto& [path, listing] : std::vector<std::pair<std::string, bool>>{
             {"/KVSarnik/protected/../../etc", true},
             {"/KVSarnik/protected/sub/../../../etc", true},
             {"/KVSarnik/protected/outside", true},
             {"/KVSarnik/protected/outside/passwd", false},
             {"/KVSarnik/protected/a`id`", true},
             {"/KVSarnik", false}}) {
        const Outcome o = objects(path, listing);
        EXPECT_NE(o.out.find("DVZIC1344E   The administration service failed when querying path, " + path + ": error: " +
                             refused),
                  std::string::npos)
            << path << "\n" << o.out << o.err;
        EXPECT_NE(o.out.find("(error code: 0x35f02035)"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("passwd\t"), std::string::npos) << o.out;
    }
    EXPECT_NE(readFile(instance.daemonErr).find("DVZIC1350E   The administration service was passed invalid data: /a`id`/."),
              std::string::npos)
        << readFile(instance.daemonErr);
    // The second host is left out (its configuration was refused at start):
    // its branch is outside every branch the document trees know.
    EXPECT_NE(objects("/KVSarnik/second").out.find("DVZIC1344E   The administration service failed when querying path, "
                                                   "/KVSarnik/second: error: DVZIC0053E"),
              std::string::npos);
    const std::string log = readFile(instance.daemonErr);
    EXPECT_NE(log.find("DVZIC1126E   The administration service could not read configuration information for branch "
                       "'/KVSarnik/second' and web server type 'apache': error: DVZIC1128E"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DVZIC1124E"), std::string::npos) << log;
}

TEST_F(AdminObjectspace, AListingProgramOfTheInstallation) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(documents());
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/second", "branch-admin"}), 0);
    writeListingProgram();
    // The third host names no web server at all.
    std::vector<Host> hosts = twoHosts();
    hosts.push_back({"third", "third-vh", "third"});
    instance.writeConf(configuration(
        hosts, "",
        docRootStanza() + "query-contents = " + listingProgram() + "\nquery-log-file = listing.log\n"
                          // The second host's type needs no document root.
                          "[other]\nquery-contents = " + listingProgram() + "\n",
        ShippedConfig()));
    std::string text = readFile(instance.conf);
    text.replace(text.find("web-server = apache\n"), 20, "");
    text.replace(text.find("[protected]"), 11, "[protected]\nweb-server = apache");
    text.replace(text.find("[second]"), 8, "[second]\nweb-server = other");
    instance.writeConf(text);
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const Outcome listed = objects("/KVSarnik/protected");
    EXPECT_EQ(lines(listed.out), (std::set<std::string>{"/KVSarnik/protected/pages\t4\tattachable\tPages",
                                                        "/KVSarnik/protected/tool\t3\tattachable\tA tool",
                                                        "/KVSarnik/protected/odd\t16\tnot-attachable\tOdd"}))
        << listed.out << listed.err;
    EXPECT_EQ(objects("/KVSarnik/protected/sub/x", false).out,
              "/KVSarnik/protected/sub/x\t2\tnot-attachable\tOne page\n");
    EXPECT_EQ(lines(objects("/KVSarnik/second/docs").out).count("/KVSarnik/second/docs/pages\t4\tattachable\tPages"), 1u);
    // A program that fails: one error text.
    const Outcome failed = objects("/KVSarnik/protected/fail");
    EXPECT_NE(failed.out.find("DVZIC1344E   The administration service failed when querying path, "
                              "/KVSarnik/protected/fail: error: DVZIC1346E"),
              std::string::npos)
        << failed.out;
    EXPECT_EQ(lines(failed.out).size(), 1u) << failed.out;
    EXPECT_EQ(objects("/KVSarnik/protected/../../etc").out.find("pages"), std::string::npos);
    const std::string log = readFile(instance.daemonErr);
    EXPECT_NE(log.find("DVZIC1125E   The administration service could not read configuration information for virtual "
                       "host 'third': error: DVZIC1127E   The web server type for this virtual host is not specified"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DVZIC1124E"), std::string::npos);
    EXPECT_NE(log.find("DVZIC1347E   The administration service query contents command '" + listingProgram() + " " +
                       apache.docRoot() + "/fail protected-vh "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("failed: exit status: 3."), std::string::npos) << log;

    // The arguments: the directory below the document root, the host's id,
    // the log file below the log directory, "-d" for one object; nothing
    // outside the document root ever reached the program.
    const std::string logFile = instance.root + "/var/kvsarnik/log/listing.log";
    const std::set<std::string> calls = lines(readFile(listingArguments()));
    EXPECT_EQ(calls.count(apache.docRoot() + "/ protected-vh " + logFile), 1u) << readFile(listingArguments()) << "\n" << logFile;
    EXPECT_EQ(calls.count(apache.docRoot() + "/sub/x protected-vh " + logFile + " -d"), 1u);
    EXPECT_EQ(calls.count("/docs second-vh"), 1u) << readFile(listingArguments());
    for (const std::string& call : calls) EXPECT_EQ(call.find("etc"), std::string::npos) << call;
}

// A listing program that writes without end, or never ends, is stopped at
// a bound (1 MiB of output, 30 seconds) and the query fails with one error
// text; the daemon answers the next query as before.
TEST_F(AdminObjectspace, AListingProgramPastItsBoundsIsStopped) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(documents());
    write(listingProgram(),
          "#!/bin/sh\n"
          "case \"$1\" in\n"
          "  *flood*) exec yes '<Object Type=\"2\" Description=\"Again\" Attachable=\"false\">again</Object>' ;;\n"
          "  *hang*) exec sleep 600 ;;\n"
          "esac\n"
          "printf '<Object Type=\"4\" Description=\"Pages\" Attachable=\"true\">pages</Object>\\n'\n",
          0755);
    instance.writeConf(configuration(twoHosts(), "", docRootStanza() + "query-contents = " + listingProgram() + "\n",
                                     ShippedConfig()));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    for (const char* path : {"/KVSarnik/protected/flood", "/KVSarnik/protected/hang"}) {
        const Outcome stopped = objects(path);
        EXPECT_EQ(stopped.out.find(std::string("DVZIC1344E   The administration service failed when querying path, ") +
                                   path + ": error: DVZIC1346E"),
                  0u)
            << stopped.out;
        EXPECT_EQ(lines(stopped.out).size(), 1u) << stopped.out.substr(0, 500);
    }
    const std::string log = readFile(instance.daemonErr);
    EXPECT_NE(log.find("DVZIC1352E   The administration service query contents command '" + listingProgram() + " " +
                       apache.docRoot() + "/flood protected-vh"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("wrote more than 1048576 bytes and was stopped."), std::string::npos) << log;
    EXPECT_NE(log.find("/hang protected-vh"), std::string::npos) << log;
    EXPECT_NE(log.find("did not finish within 30 seconds and was stopped."), std::string::npos) << log;
    EXPECT_EQ(lines(objects("/KVSarnik/protected").out),
              (std::set<std::string>{"/KVSarnik/protected/pages\t4\tattachable\tPages"}));
}

// Two sources of objects: where they agree an object is listed, where
// they disagree the answer says so once; a source that fails ends the
// answer with its error text alone.
TEST_F(AdminObjectspace, SourcesThatDisagreeOrFail) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(documents());
    ASSERT_EQ(mkdir((apache.docRoot() + "/broken").c_str(), 0755), 0);
    ShippedConfig shipped;
    shipped.set("modules", "test-objects", "kvzkntest-objectspace");
    instance.writeConf(configuration(twoHosts(), "", docRootStanza(), shipped, "transaction = test-objects\n"));
    ASSERT_NO_FATAL_FAILURE(startDaemon());

    const Outcome listed = objects("/KVSarnik/protected");
    const std::set<std::string> got = lines(listed.out);
    EXPECT_EQ(got.count("/KVSarnik/protected/virtual\t2\tattachable\tFrom the test source"), 1u) << listed.out;
    EXPECT_EQ(got.count("/KVSarnik/protected/secret.html\t2\tattachable\tFile"), 1u) << listed.out;
    EXPECT_EQ(listed.out.find("/KVSarnik/protected/index.html\t"), std::string::npos) << listed.out;
    const std::string warning = "DVZIC1110W   Warning - conflicting usage of objectspace entry "
                                "/KVSarnik/protected/index.html detected.";
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const std::string& l) { return l.find(warning) == 0; }), 1)
        << listed.out;
    for (const char* part : {"KVSarnik Directory Listing handler considers this an item of type 2.",
                             "Test object source considers this an item of type 4."})
        EXPECT_NE(listed.out.find(part), std::string::npos) << listed.out;
    const Outcome shown = objects("/KVSarnik/protected/index.html", false);
    EXPECT_EQ(shown.out.find(warning), 0u) << shown.out;

    // The document tree lists the directory (it is empty); the other
    // source fails.
    const Outcome broken = objects("/KVSarnik/protected/broken");
    EXPECT_EQ(broken.out.find("DVZIC1344E   The administration service failed when querying path, "
                              "/KVSarnik/protected/broken: error: DVZIC0054E   A system routine failed."),
              0u)
        << broken.out;
    EXPECT_NE(broken.out.find("(error code: 0x35f02036).\n"), std::string::npos) << broken.out;
    EXPECT_EQ(lines(broken.out).size(), 1u) << broken.out;
}

// An ACL attached with policyctl to an object found in the listing decides
// the next request for it.
TEST_F(AdminObjectspace, AnAclOnAListedObjectDecidesTheNextRequest) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(documents());
    instance.writeConf(configuration({{"protected", "protected-vh", "protected"}}, "", docRootStanza()));
    const int port = addProtectedHost();
    apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
    ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/secret.html";
    ASSERT_EQ(zkntest::curl({url}, instance.root).body, "the secret\n");

    const Outcome listed = objects("/KVSarnik/protected");
    ASSERT_NE(listed.out.find("/KVSarnik/protected/secret.html\t2\tattachable"), std::string::npos) << listed.out;
    ASSERT_EQ(instance.ctl({"acl", "create", "nobody-reads"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "set", "nobody-reads", "group", "yt-admin", "T"}), 0);
    ASSERT_EQ(instance.ctl({"acl", "attach", "/KVSarnik/protected/secret.html", "nobody-reads"}), 0);
    // The runtime reads the changed store within its refresh interval.
    zkntest::HttpResult after;
    for (int i = 0; i < 100; ++i) {
        after = zkntest::curl({url}, instance.root);
        if (after.body != "the secret\n") break;
        usleep(100 * 1000);
    }
    EXPECT_NE(after.body, "the secret\n");
    EXPECT_EQ(after.body.find("the secret"), std::string::npos) << after.status;
    EXPECT_EQ(zkntest::curl({"http://127.0.0.1:" + std::to_string(port) + "/index.html"}, instance.root).body, "home\n");
}

}  // namespace
}  // namespace kvsarnikd_test
