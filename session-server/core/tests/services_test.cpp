// The session library's own services: strict numbers, the command-line
// parser, paths, stanza additions, message set-up, the routing file and
// log archiving, messages in a locale.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dvs/DVSCmdLine.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsd_msgs.h"
#include "wsi_msgs.h"

namespace {

// A file that cannot be opened reads as an empty string, so a check for missing text passes on it
// as well.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory for one test, removed with all its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/dvscoreXXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& content) const {
        const std::string p = path_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the content is on
        // disk before the path is returned.
        std::ofstream(p) << content;
        return p;
    }

private:
    std::string path_;
};

// Runs body in a child process (the message system and the routes are set
// up once per process) and returns its exit status.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written a second time. Environment changes made by body end with the
    // child.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, for instance by abort, gives 128, which no body here returns, so
    // it can't pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The value is stored even when the status reports an error: "12x" leaves 12 and an overflowing
// number leaves LONG_MAX. Empty text counts as 0, because strtol stops at the terminator, which is
// all that the strict check looks for.
TEST(DvsStrtol, Table) {
    struct Case {
        const char* text;
        unsigned long status;
        long value;
    } cases[] = {
        {"12", 0, 12},
        {"12x", WMPSC0176E, 12},
        {"", 0, 0},
        {"123456789012345678901234567890", WMPSC0177E, LONG_MAX},
        {"-5", 0, -5},
    };
    for (const Case& c : cases) {
        long value = 99;
        EXPECT_EQ(dvs_strtol(c.text, 10, &value), c.status) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(DvsRandom, CountZeroIsRefusedAndBytesVary) {
    unsigned char a[16] = {}, b[16] = {};
    EXPECT_EQ(dvs_get_random_bytes(a, 0), WMPSC0155E);
    EXPECT_EQ(dvs_get_random_bytes(a, sizeof a), 0u);
    EXPECT_EQ(dvs_get_random_bytes(b, sizeof b), 0u);
    // Two independent draws of 16 bytes are equal with a chance of 1 in 2^128, so a match means
    // the generator repeats itself.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// The path table is filled once per process: the cases that set the
// environment run in a process of their own.
TEST(DvsPaths, TableAndCanonicalForm) {
    EXPECT_EQ(inChild([] {
                  // With the variable unset the table holds the default locations. Index 3 has no
                  // path, and -1 and 10 lie outside the table; all three give null.
                  unsetenv("KV_INSTALL_ROOT");
                  return dvs_get_path(3) == nullptr && dvs_get_path(10) == nullptr && dvs_get_path(-1) == nullptr &&
                                 std::string(dvs_get_path(2)) == "/opt/kvqlv/etc/" &&
                                 std::string(dvs_get_path(8)) == "/var/kvqlv/log/" &&
                                 std::string(dvs_get_path(9)) == "/opt/Quellmark/"
                             ? 0
                             : 1;
              }),
              0);
    // Blanks at both ends go, runs of slashes shrink to one and a trailing slash is dropped, which
    // turns "/" into an empty string. A blank inside the path stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  //a//b/  ", "/a/b"}, {"/", ""}, {"\ta b/c", "a b/c"}, {"x", "x"}};
    for (const Case& c : cases) {
        // The path is rewritten in place, so each case works on a writable copy.
        char buffer[64];
        strcpy(buffer, c.in);
        dvs_canonicalize_path(buffer);
        EXPECT_STREQ(buffer, c.out) << "'" << c.in << "'";
    }
}

TEST(DvsPaths, MoveWithTheInstallationRoot) {
    EXPECT_EQ(inChild([] {
                  // The root is put in front of the default path, so /opt/kvqlv/etc/ moves below
                  // /tmp/qlvroot.
                  setenv("KV_INSTALL_ROOT", "/tmp/qlvroot", 1);
                  return std::string(dvs_get_path(2)) == "/tmp/qlvroot/opt/kvqlv/etc/" ? 0 : 1;
              }),
              0);
}

// An empty value means the option was given without one; a null value means findOption must answer
// WMPSC0153E.
struct CmdCase {
    std::vector<const char*> argv;
    const char* name;
    const char* value;  // nullptr: not given
};

// An argument with a leading dash starts a new option and is never taken as a value, so "-n -5"
// gives the two options n and 5. When an option is repeated the first value is kept, words that
// belong to no option are ignored, and only one dash is stripped, so "--x" is found as "-x".
TEST(DvsCmdLineParse, Table) {
    const CmdCase cases[] = {
        {{"prog", "-action", "config", "-interactive", "no"}, "action", "config"},
        {{"prog", "-action", "config", "-interactive", "no"}, "interactive", "no"},
        {{"prog", "-x", "-y", "5"}, "x", ""},
        {{"prog", "-x", "-y", "5"}, "y", "5"},
        {{"prog", "-n", "-5"}, "n", ""},
        {{"prog", "-n", "-5"}, "5", ""},
        {{"prog", "-a", "1", "-a", "2"}, "a", "1"},
        {{"prog", "one", "two", "-c"}, "c", ""},
        {{"prog", "one", "two", "-c"}, "one", nullptr},
        {{"prog", "--x"}, "-x", ""},
    };
    for (const CmdCase& c : cases) {
        DVSCmdLine line;
        ASSERT_EQ(line.initialize(static_cast<int>(c.argv.size()), const_cast<const char**>(c.argv.data())), 0u);
        DVSStringRef value;
        const unsigned long status = line.findOption(DVSString(c.name), &value);
        if (c.value == nullptr) {
            EXPECT_EQ(status, WMPSC0153E) << c.name;
        } else {
            ASSERT_EQ(status, 0u) << c.name;
            // Built from pointer and length, since a reference's bytes need not be NUL-terminated.
            EXPECT_EQ(std::string(value.getData(), static_cast<size_t>(value.getLen())), c.value) << c.name;
        }
    }
}

TEST(DvsCmdLineParse, CommandNameDuplicatesFlagsAndInvalid) {
    // The first argument counts as the command name only if it doesn't look like an option, so
    // here there is none to return.
    const char* help[] = {"-help"};
    DVSCmdLine noName;
    noName.initialize(1, help);
    DVSStringRef name;
    EXPECT_EQ(noName.getCmdName(&name), WMPSC0153E);

    const char* repeated[] = {"prog", "-a", "1", "-a", "2"};
    DVSCmdLine dup;
    dup.initialize(5, repeated);
    // The later value doesn't replace the first one but is kept in a table of its own, where a
    // caller can find it to report it.
    ASSERT_EQ(dup.duplicateOptions().count(), 1);
    EXPECT_STREQ(dup.duplicateOptions().find(DVSString("a"))->value.getData(), "2");

    const char* flags[] = {"prog", "-a", "YES", "-b", "no", "-c", "y", "-d"};
    DVSCmdLine line;
    line.initialize(8, flags);
    // YES and no are accepted, so case doesn't matter, at least for yes. "y" and a missing value
    // give WMPSD0311E, and an option that wasn't given gives WMPSC0153E.
    struct Flag {
        const char* name;
        unsigned long status;
        bool value;
    } table[] = {{"a", 0, true}, {"b", 0, false}, {"c", WMPSD0311E, true}, {"d", WMPSD0311E, true},
                 {"e", WMPSC0153E, true}};
    for (const Flag& f : table) {
        // Starts as true so that "no" visibly changes it, while the three error cases show that
        // the output is left alone.
        bool value = true;
        EXPECT_EQ(line.findOption(DVSString(f.name), &value), f.status) << f.name;
        EXPECT_EQ(value, f.value) << f.name;
    }

    const char* bogus[] = {"prog", "-action", "config", "-bogus", "1"};
    DVSCmdLine check;
    check.initialize(5, bogus);
    // Options are marked as known one by one; invalidOptions then collects the ones given but not
    // marked, here only bogus.
    check.validated(DVSStringRef("action", -1));
    DVSCmdLine::Table& invalid = check.invalidOptions();
    ASSERT_EQ(invalid.count(), 1);
    EXPECT_NE(invalid.find(DVSString("bogus")), nullptr);
    check.validated(DVSStringRef("bogus", -1));
    EXPECT_EQ(check.invalidOptions().count(), 1);  // the table is a snapshot
}

TEST(DvsCmdLineParse, ResponseFileStanza) {
    TempDir dir;
    // Only the named stanza may be read: "nothing" under [other] must not show up anywhere.
    const std::string rsp = dir.file("r.rsp", "[other]\naction = nothing\n[kvqlvclicfg]\naction = unconfig\n"
                                              "instances = one,two\n");
    const char* argv[] = {"prog", "-action", "config"};
    DVSCmdLine line;
    // The command line is loaded before the response file, so its "config" stays in force and the
    // file's "unconfig" becomes a duplicate. An option given only in the file, such as instances,
    // is added normally.
    line.initialize(3, argv);
    ASSERT_EQ(line.loadRspFile(DVSStringRef(rsp.c_str(), -1), DVSStringRef("kvqlvclicfg", -1)), 0u);
    DVSStringRef value;
    ASSERT_EQ(line.findOption(DVSString("action"), &value), 0u);
    EXPECT_STREQ(value.getNullTermData(), "config");
    ASSERT_EQ(line.findOption(DVSString("instances"), &value), 0u);
    EXPECT_STREQ(value.getNullTermData(), "one,two");
    const DVSCmdLine::Option* dup = line.duplicateOptions().find(DVSString("action"));
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup->value.getData(), "unconfig");
    // A duplicate from a file remembers the file and stanza it came from, so a message can name
    // the place.
    EXPECT_EQ(dup->sourceFile.getData(), rsp);
    EXPECT_STREQ(dup->sourceStanza.getData(), "kvqlvclicfg");

    DVSCmdLine absent;
    absent.initialize(3, argv);
    // A stanza missing from a readable file is no error and adds nothing: the one option from the
    // command line remains. A file that can't be opened is an error, with the same status that
    // zknStzFileOpen gives for a missing file.
    EXPECT_EQ(absent.loadRspFile(DVSStringRef(rsp.c_str(), -1), DVSStringRef("missing", -1)), 0u);
    EXPECT_EQ(absent.getNumOptions(), 1);
    EXPECT_EQ(absent.loadRspFile(DVSStringRef("/nonexistent/r.rsp", -1), DVSStringRef("kvqlvclicfg", -1)),
              0x38c520a8u);
}

TEST(DvsStanza, AddWithCommentAndDeleteStanza) {
    TempDir dir;
    const std::string path = dir.file("s.conf", "[a]\nx = 1\n[b]\ny = 2\n[c]\nz = 3\n");
    uint32_t status = 0;
    zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
    ASSERT_NE(f, nullptr) << std::hex << status;
    // The stanza exists already, so the call succeeds without touching the file, and the comment
    // is not written either.
    EXPECT_EQ(dvsStzAddStanzaWithComment(f, "a", "# not written"), 1);
    EXPECT_EQ(dvsStzAddStanzaWithComment(f, "d", "# the d stanza"), 1);
    EXPECT_EQ(dvsStzDeleteStanza(f, "b"), 1);
    // Deleting a stanza that isn't there counts as success.
    EXPECT_EQ(dvsStzDeleteStanza(f, "nothere"), 1);
    // The handle is closed before the file is read back, so the check sees the finished content.
    zknStzFileClose(f);
    EXPECT_EQ(readFile(path), "[a]\nx = 1\n[c]\nz = 3\n# the d stanza\n[d]\n");

    zknStanzaFile* ro = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_ONLY, &status);
    ASSERT_NE(ro, nullptr);
    // On a read-only handle the deletion returns 0, and the reason is left in the handle's status.
    EXPECT_EQ(dvsStzDeleteStanza(ro, "a"), 0);
    EXPECT_EQ(ro->status, 0x38c520aeu);
    zknStzFileClose(ro);
    EXPECT_EQ(zknStzFileOpen((dir.path() + "/none").c_str(), ZKN_STZ_READ_ONLY, &status), nullptr);
    EXPECT_EQ(status, 0x38c520a8u);
}

// Only a stanza with nothing but blank lines under its header is removed:
// an entry or a comment keeps it, and the next stanza's lines stay.
TEST(DvsStanza, DeleteEmptyStanza) {
    // Blank lines under a removed header go with it, including lines that hold only spaces or a
    // carriage return. Blanks inside the brackets don't matter, so "[ e ]" is the same stanza. The
    // last case has no such stanza and must leave the file as it was.
    const struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"[a]\nx = 1\n[e]\n", "[a]\nx = 1\n"},
        {"[a]\nx = 1\n[e]\n\n  \n[b]\ny = 2\n", "[a]\nx = 1\n[b]\ny = 2\n"},
        {"[e]\r\n\r\n[b]\n", "[b]\n"},
        {"[a]\n[ e ]\n", "[a]\n"},
        {"[a]\nx = 1\n[e]\nk = v\n", "[a]\nx = 1\n[e]\nk = v\n"},
        {"[e]\n# the b stanza\n[b]\ny = 2\n", "[e]\n# the b stanza\n[b]\ny = 2\n"},
        {"[e]\n; note\n", "[e]\n; note\n"},
        {"[a]\nx = 1\n", "[a]\nx = 1\n"},
    };
    for (const Case& c : cases) {
        // Adds the input text to any failure message, since all cases share the same checks.
        SCOPED_TRACE(c.before);
        TempDir dir;
        const std::string path = dir.file("s.conf", c.before);
        uint32_t status = 0;
        zknStanzaFile* f = zknStzFileOpen(path.c_str(), ZKN_STZ_READ_WRITE, &status);
        ASSERT_NE(f, nullptr) << std::hex << status;
        // The result is 1 with status 0 whether the stanza was removed, kept or absent, so only
        // the file content tells these apart.
        EXPECT_EQ(dvsStzDeleteEmptyStanza(f, "e"), 1);
        EXPECT_EQ(f->status, 0u);
        zknStzFileClose(f);
        EXPECT_EQ(readFile(path), c.after);
    }
}

TEST(DvsMsgInit, CatalogSearchPathAndSecondCall) {
    // Each failing step returns its own number, so the exit status in the test output shows which
    // check went wrong.
    EXPECT_EQ(inChild([] {
                  unsetenv("NLSPATH");
                  unsetenv("KV_INSTALL_ROOT");
                  if (dvsmsg_init("dvscore", 0) != 1) return 1;
                  const char* nls = getenv("NLSPATH");
                  if (nls == nullptr ||
                      std::string(nls) != "/opt/kvqlv/nls/msg//%L/%N:/opt/kvqlv/nls/msg//%L/%N.cat:")
                      return 2;
                  // A marker value: if the second call built the search path again, "changed"
                  // would be gone.
                  setenv("NLSPATH", "changed", 1);
                  if (dvsmsg_init("dvscore", 0) != 1 || std::string(getenv("NLSPATH")) != "changed") return 3;
                  return dvqlv_client_svc_handle != nullptr && dvqlv_deploy_svc_handle != nullptr &&
                                 dvqlv_if_svc_handle != nullptr
                             ? 0
                             : 4;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  unsetenv("KV_INSTALL_ROOT");
                  // The message directory is already one of the entries, so the path must stay
                  // exactly as it is, with nothing added in front or behind.
                  const std::string kept = "/x/%N:/opt/kvqlv/nls/msg/:/y/%N";
                  setenv("NLSPATH", kept.c_str(), 1);
                  dvsmsg_init("dvscore", 0);
                  return std::string(getenv("NLSPATH")) == kept ? 0 : 1;
              }),
              0);
}

// Messages in a locale: the catalog's text converted to UTF-8 when one
// exists, else the built-in text (never allocated).
TEST(DvsLocaleMessages, CatalogAndBuiltIn) {
    EXPECT_EQ(inChild([] {
                  // The test needs this variable to point at the built catalogs; without it the
                  // child returns 10 and the test fails. Codes 10 and 11 mean that the set-up
                  // failed, 1 to 4 that a check did.
                  const char* nls = getenv("KV_TEST_NLS_DIR");
                  if (nls == nullptr) return 10;
                  TempDir dir;
                  // A French catalog of the client component with one text.
                  const std::string fr = dir.path() + "/fr_FR";
                  mkdir(fr.c_str(), 0755);
                  // Message 151 of set 1, with the accented letter written as its two UTF-8 bytes
                  // in octal.
                  std::ofstream(dir.path() + "/kvwsc.msg") << "$set 1\n151 WMPSC0151E   Plus de m\303\251moire.\n";
                  // gencat takes the catalog to write first and the message source second, and has
                  // to be found on the PATH.
                  const std::string gencat = "gencat " + fr + "/kvwsc.cat " + dir.path() + "/kvwsc.msg";
                  if (std::system(gencat.c_str()) != 0) return 11;
                  // %L stands for the locale and %N for the catalog name, so the French file is
                  // tried first and the C catalogs come second.
                  setenv("NLSPATH", (dir.path() + "/%L/%N:" + std::string(nls) + "/C/%N").c_str(), 1);
                  dvsmsg_init("dvscore", 1);
                  // Neither start value is a valid result, so the checks below prove that the call
                  // sets both outputs.
                  int allocated = -1;
                  unsigned long status = 1;
                  char* text = dvsmsg_get_utf8_locale_msg(WMPSC0151E, "fr_FR", &allocated, &status);
                  if (text == nullptr || status != 0 || allocated != 1 ||
                      std::string(text) != "WMPSC0151E   Plus de m\303\251moire.")
                      return 1;
                  // Only a text with allocated set to 1 is given back; the built-in texts below
                  // have 0 and must not be freed.
                  dvsmsg_free(text);
                  text = dvsmsg_get_utf8_locale_msg(WMPSC0151E, "C", &allocated, &status);
                  if (text == nullptr || allocated != 0 || std::string(text) != "WMPSC0151E   Memory could not be allocated.")
                      return 2;
                  // No catalog for the locale: the built-in text.
                  text = dvsmsg_get_utf8_locale_msg(WMPSC0152E, "fr_FR", &allocated, &status);
                  if (text == nullptr || allocated != 0) return 3;
                  // An identifier without a message gives null and a non-zero status here, unlike
                  // DVSMsgCache::getMessage, which hands out a fallback text.
                  text = dvsmsg_get_utf8_locale_msg(0x38c52fffu, "C", &allocated, &status);
                  return text == nullptr && status != 0 ? 0 : 4;
              }),
              0);
}

// The routing file names routes per severity or trace component; "*"
// serves every name of its kind.
TEST(DvsRouting, RoutingFileLinesByKind) {
    // The shape of a line decides its kind: "*:STDOUT:-" is for severities, while "*:*.9:STDOUT:-"
    // has a level part and is for trace components. A "*" of one kind must not answer for the
    // other, so "wsc" finds nothing in the first file and "ERROR" nothing in the second.
    TempDir dir;
    // Comment and blank lines are skipped, and the trace file shows that leading blanks are too.
    const std::string severities = dir.file("sev", "# comment\n\n*:STDOUT:-\n");
    const std::string traces = dir.file("trace", "  *:*.9:STDOUT:-\n");
    // WARNING has a line of its own and takes it, while NOTICE has none and falls to the "*" line
    // for severities.
    const std::string both = dir.file("both", "WARNING:FILE:" + dir.path() + "/w.log\n*:*.4:STDERR:-\n*:STDOUT:-\n");
    struct Case {
        std::string file;
        const char* name;
        std::string route;  // empty: none
    } cases[] = {
        {severities, "ERROR", "STDOUT:-"},
        {severities, "wsc", ""},
        {traces, "ERROR", ""},
        {traces, "wsc", "*.9:STDOUT:-"},
        {both, "WARNING", "FILE:" + dir.path() + "/w.log"},
        {both, "NOTICE", "STDOUT:-"},
        {both, "wsc", "*.4:STDERR:-"},
    };
    for (const Case& c : cases) {
        // The variable is set anew for each case in the same process, so dvs_svc__linefor must
        // read the file on each call.
        setenv("KV_SVC_ROUTING_FILE", c.file.c_str(), 1);
        // The result is the line without its leading name, on the heap and owned by the caller; it
        // is null if no line fits, which free accepts.
        char* route = dvs_svc__linefor(c.name);
        if (c.route.empty()) {
            EXPECT_EQ(route, nullptr) << c.name;
        } else {
            ASSERT_NE(route, nullptr) << c.name;
            EXPECT_EQ(std::string(route), c.route) << c.name;
        }
        free(route);
    }
    unsetenv("KV_SVC_ROUTING_FILE");
}

TEST(DvsRouting, FillInOrderRoutingFileThenDefaults) {
    TempDir dir;
    const std::string out = dir.path() + "/out.log";
    const std::string routing = dir.file("routing", "*:FILE:" + out + "\n");
    EXPECT_EQ(inChild([&] {
                  setenv("KV_SVC_ROUTING_FILE", routing.c_str(), 1);
                  // With no variable for errors, their route has to come from the routing file.
                  // Warnings have SVC_WARNING, which discards them.
                  unsetenv("SVC_ERROR");
                  setenv("SVC_WARNING", "DISCARD:", 1);
                  dvsmsg_init("dvscore", 0);
                  KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0151E);
                  KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_warning, WMPSC0326W);
                  return 0;
              }),
              0);
    // Read after the child has ended, so all that it logged is in the file.
    const std::string log = readFile(out);
    EXPECT_NE(log.find("WMPSC0151E"), std::string::npos) << log;
    // SVC_WARNING wins over the routing file for warnings.
    EXPECT_EQ(log.find("WMPSC0326W"), std::string::npos) << log;
}

TEST(DvsRouting, ArchivesRotateRoundRobin) {
    TempDir dir;
    const std::string log = dir.path() + "/r.log";
    auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
    // Archives 1 and 3 present: the run archives into 2 (at open), then 3,
    // then 1.
    std::ofstream(log + ".1") << "one\n";
    // With archive 2 missing, the rotation starts in that gap instead of at 1. Archive 3 gets
    // overwritten when its turn comes.
    std::ofstream(log + ".3") << "three\n";
    std::ofstream(log) << "start\n";
    EXPECT_EQ(inChild([&] {
                  unsetenv("KV_SVC_ROUTING_FILE");
                  dvsmsg_init("dvscore", 0);
                  unsigned long status = 0;
                  // Up to three archives with one record per file. Opening moves "start" to .2;
                  // the first message goes to a new log, the second moves it to .3, and the third
                  // moves the second to .1 and stays in the log itself.
                  dvs_svc_routing(("ERROR:FILE.3.1:" + log).c_str(), &status);
                  if (status != 0) return 1;
                  // One record per file: each message after the first archives.
                  for (int i = 0; i < 3; ++i) KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0151E);
                  return 0;
              }),
              0);
    EXPECT_EQ(readFile(log + ".2"), "start\n");
    // Before the run this archive held "three", so finding the message here proves that it was
    // replaced.
    EXPECT_NE(readFile(log + ".3").find("WMPSC0151E"), std::string::npos);
    EXPECT_NE(readFile(log + ".1").find("WMPSC0151E"), std::string::npos);
    EXPECT_TRUE(exists(log));

    // Size 0 turns rotation off: nothing is archived.
    const std::string plain = dir.path() + "/x.log";
    std::ofstream(plain) << "kept\n";
    EXPECT_EQ(inChild([&] {
                  dvsmsg_init("dvscore", 0);
                  unsigned long status = 0;
                  dvs_svc_routing(("ERROR:FILE.3.0:" + plain).c_str(), &status);
                  KV_SVC_MSG(dvqlv_client_svc_handle, 0, svc_c_sev_error, WMPSC0151E);
                  return status == 0 ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(exists(plain + ".1"));
    // rfind with position 0 tests for a prefix: the old line must still begin the file, so the log
    // was neither truncated nor moved.
    EXPECT_EQ(readFile(plain).rfind("kept\n", 0), 0u);
}

}  // namespace
