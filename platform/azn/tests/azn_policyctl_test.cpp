// policyctl end to end: a store built with the tool, decisions checked with
// it, bad input refused with file and line, and exported credentials moved
// between stores that share the credential key.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "azn_test_support.h"
#include "kvtest/planted_links.h"

namespace {

using azntest::policyctl;
using azntest::CtlRun;
using azntest::TempDir;

// Each test gets a store of its own under dir_. The password file lies beside the store and not in
// it, so a test may move, damage or replace the store's directory and still use "pw" for later
// users.
class PolicyctlStore : public ::testing::Test {
protected:
    // The path is set first because ctl() puts store_ in front of every command. A fatal failure
    // in must() during SetUp makes gtest skip the test body, so no test runs on a store that was
    // not created.
    void SetUp() override {
        store_ = dir_.file("policy");
        dir_.write("pw", "Secret-1\n");
        must({"create", "--admin", "admin", "--password-file", dir_.file("pw")});
    }

    // The words are taken by value so that "--store" and the path can be put in front of the
    // caller's command: {"user", "list"} runs as --store <dir>/policy user list. The second
    // argument of policyctl is the directory the tool works in. The exit code is left to the
    // caller, which suits commands that are expected to fail.
    CtlRun ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--store", store_});
        return policyctl(args, dir_.path());
    }
    // For steps a test depends on. ASSERT_EQ returns from must() alone, so the calling test goes
    // on after a failure unless it wraps the call in ASSERT_NO_FATAL_FAILURE, as
    // ActionGroups::SetUp does. The message names args[0], so a command needs at least one word.
    void must(const std::vector<std::string>& args) {
        CtlRun run = ctl(args);
        ASSERT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    }

    TempDir dir_;
    std::string store_;
};

// Checks what the fixture's create left on disk as well as a create that is refused for want of a
// password.
TEST_F(PolicyctlStore, CreateNeedsAPasswordFileAndProtectsSecrets) {
    // The refused create runs in a directory of its own, so that it cannot meet the store SetUp
    // made and fail for another reason.
    TempDir other;
    CtlRun run = policyctl({"--store", other.file("p"), "create", "--admin", "admin"}, other.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("no built-in password"), std::string::npos) << run.err;

    struct stat st {};
    ASSERT_EQ(::stat((store_ + "/credential.key").c_str(), &st), 0);
    // st_mode also holds the file type, so it is masked with 0777 before it is compared. The key
    // may be read and written by its owner and by nobody else, and the same goes for users.conf
    // below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((store_ + "/users.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The password given in "pw" must not stand in users.conf as plain text.
    EXPECT_EQ(azntest::readFile(store_ + "/users.conf").find("Secret-1"), std::string::npos);

    // The start-up check of the proxy works on the default store.
    EXPECT_EQ(ctl({"check", "unauthenticated", "/Vortane", "T"}).exitCode, 0);
    // Both checks need the ACLs that create puts into a new store, since nothing has been attached
    // here.
    EXPECT_EQ(ctl({"check", "admin", "/Vortane", "T"}).exitCode, 0);
}

// The store's directory is the daemon's account's (and so may be the
// directory that holds it), and policyctl, kvzkncfg and dvwebcfg edit it
// as root: a link or a second name the account planted at the lock file or
// at a file of the store, or a link in place of the store's directory, is
// never written through (a store file planted so does not read as one,
// and the edit is refused).
TEST_F(PolicyctlStore, AnEditNeverWritesThroughALinkTheStoresAccountPlanted) {
    // Planting needs abilities a test run may lack. The test is then skipped with the reason,
    // which keeps it from passing without having tried a single link.
    kvtest::PlantedLinks links;
    if (!links.ready()) GTEST_SKIP() << links.why();
    links.own(dir_.path());
    // The store passes to the account that plants the links, while policyctl still runs as the
    // user of the test. That is the situation of an administrator editing a store owned by the
    // daemon.
    ASSERT_EQ(std::system(("chown -R " + std::to_string(links.uid()) + ":" + std::to_string(links.gid()) + " '" +
                           store_ + "'")
                              .c_str()),
              0);
    // Counts up over all rounds, so every edit adds a user with a name not used before and no
    // round can be refused as a duplicate of an earlier one.
    int added = 0;
    // Adding a user is the one edit tried, against the lock file and against three of the store's
    // files in turn.
    for (const char* name : {"store.lock", "users.conf", "groups.conf", "registry.conf"}) {
        for (const kvtest::PlantingCase& planting : kvtest::plantings()) {
            SCOPED_TRACE(std::string(name) + ", " + planting.name);
            const std::string saved = dir_.file("saved");
            // The trailing "/." copies the contents of the store, so "saved" becomes the store
            // itself and not a directory holding it. The mv at the end of the round takes "saved"
            // away again, and the next round starts with a fresh copy.
            ASSERT_EQ(std::system(("cp -a '" + store_ + "/.' '" + saved + "'").c_str()), 0);
            links.plant(planting.how, store_, name);
            // The exit code is deliberately not looked at. Whether the edit is refused or goes
            // through may depend on the file and the kind of planting; the rule tested is that the
            // link's target keeps its contents.
            ctl({"user", "add", "planted" + std::to_string(++added), "--password-file", dir_.file("pw")});
            // An empty answer means that the target was left alone; otherwise the text says what
            // happened to it.
            EXPECT_EQ(links.victimChanged(), "");
            links.clear(planting.how, store_, name);
            // Puts back the saved store after the planting is cleared, since the edit or the
            // planting may have changed any of its files. ASSERT ends the test if this fails,
            // because later rounds would run on a half-removed store.
            ASSERT_EQ(std::system(("rm -rf '" + store_ + "' && mv '" + saved + "' '" + store_ + "'").c_str()), 0);
        }
    }
    // As the account left it, the store takes the edit.
    must({"user", "add", "unplanted", "--password-file", dir_.file("pw")});
}

// One store serves all the rows: the ACL "app" covers /Vortane/app and what lies below it,
// "closed" replaces it for one subtree, and the POPs add conditions to single objects. The rows
// only ask for decisions, so their order does not matter.
TEST_F(PolicyctlStore, CheckTableOfDecisions) {
    for (const char* user : {"alice", "bob", "carol"}) must({"user", "add", user, "--password-file", dir_.file("pw")});
    // bob is put into two groups whose entries grant different letters. He gets the union, Tx and
    // Tv giving Txv, which is why the row asking for "xv" at once is permitted.
    must({"group", "add", "staff", "--description", "Staff"});
    must({"group", "member", "staff", "bob"});
    must({"group", "add", "auditors"});
    must({"group", "member", "auditors", "bob"});
    must({"acl", "create", "app"});
    // alice's own entry is the one that counts for her. It has no l, and although any-other grants
    // l she is refused it.
    must({"acl", "set", "app", "user", "alice", "Tr"});
    must({"acl", "set", "app", "group", "staff", "Tx"});
    must({"acl", "set", "app", "group", "auditors", "Tv"});
    // any-other is also the mask for callers without a login. The unauthenticated entry below
    // grants Tlr, and masked with Tl it leaves Tl: l is permitted and r is denied.
    must({"acl", "set", "app", "any-other", "Tl"});
    must({"acl", "set", "app", "unauthenticated", "Tlr"});
    must({"acl", "attach", "/Vortane/app", "app"});
    must({"acl", "create", "closed"});
    // There is no T in this entry. carol may read the object the ACL is attached to, but nothing
    // below it, because passing through /Vortane/app/closed needs traverse.
    must({"acl", "set", "closed", "any-other", "r"});
    must({"acl", "attach", "/Vortane/app/closed", "closed"});
    // The two settings act differently. The protection level is only reported with the answer,
    // while a credential below level 2 is denied and told the level to step up to. Level 3 passes
    // without such a hint.
    must({"pop", "create", "strong", "--qop", "privacy", "--auth-level", "2"});
    must({"pop", "attach", "/Vortane/app/strong", "strong"});
    // The window is worked out from the present time, so the row is denied at whatever hour the
    // test runs.
    must({"pop", "create", "office", "--tod", azntest::windowExcludingNow()});
    must({"pop", "attach", "/Vortane/app/office", "office"});
    // 2400 is accepted as the end of a day, so this window never closes, and the rows using it
    // show a time check that passes.
    must({"pop", "create", "always", "--tod", "mon-sun:0000-2400:utc"});
    must({"pop", "attach", "/Vortane/app/open", "always"});
    // The same POP as above, but under the ACL without traverse. A POP that permits must not hide
    // the missing T of its ancestors.
    must({"pop", "attach", "/Vortane/app/closed/open", "always"});
    // The POP wants a recent login. A check that gives no authentication time is denied with
    // "reauth = yes", and one with a time inside the window is permitted with the same attribute
    // still reported.
    must({"pop", "create", "fresh", "--reauth-window", "600"});
    must({"pop", "attach", "/Vortane/app/fresh", "fresh"});
    // Five seconds back is well inside the window of 600, and leaves room for the time the rows
    // before it take.
    const std::string justNow = std::to_string(std::time(nullptr) - 5);

    // The words in args follow "check" on the command line: who, object, operation and then
    // options. Exit code 0 stands for permitted and 1 for denied, also when the object name or the
    // operation is not valid.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        // Texts the output must hold. Some end with a blank, so that "azn_perminfo_stepup_level =
        // 2 " does not match a longer number that begins with 2.
        std::vector<const char*> present;
        // Texts the output must not hold, for attributes that would be wrong with this decision,
        // such as a step-up level for a credential that is already high enough.
        std::vector<const char*> absent;
    } cases[] = {
        {"user entry", {"alice", "/Vortane/app/doc", "r"}, 0, {}, {}},
        {"user entry does not add any-other", {"alice", "/Vortane/app/doc", "l"}, 1, {}, {}},
        {"union of group entries", {"bob", "/Vortane/app/doc", "xv"}, 0, {}, {}},
        {"group entries replace any-other", {"bob", "/Vortane/app/doc", "l"}, 1, {}, {}},
        {"any-other", {"carol", "/Vortane/app/doc", "l"}, 0, {}, {}},
        {"any-other only", {"carol", "/Vortane/app/doc", "r"}, 1, {}, {}},
        {"unauthenticated masked by any-other", {"unauthenticated", "/Vortane/app/doc", "l"}, 0, {}, {}},
        {"unauthenticated r not in any-other", {"unauthenticated", "/Vortane/app/doc", "r"}, 1, {}, {}},
        {"nearest ancestor", {"alice", "/Vortane/app/a/b/c", "r"}, 0, {}, {}},
        {"the ACL of the object itself", {"carol", "/Vortane/app/closed", "r"}, 0, {}, {}},
        {"missing traverse on an ancestor", {"carol", "/Vortane/app/closed/doc", "r"}, 1, {}, {}},
        // A POP attached below still leaves the ancestors' traverse to check.
        {"missing traverse above a POP", {"carol", "/Vortane/app/closed/open", "r"}, 1, {}, {}},
        {"missing traverse above a POP's object", {"carol", "/Vortane/app/closed/open/doc", "r"}, 1, {}, {}},
        {"the POP's object under the nearest ACL", {"alice", "/Vortane/app/open/doc", "r"}, 0, {}, {}},
        {"protection level reported, not refused",
         {"alice", "/Vortane/app/strong", "r", "--level", "2"}, 0,
         {"azn_perminfo_qop_ulong = 2 ", "azn_perminfo_qop = privacy"}, {"azn_perminfo_stepup_level"}},
        {"step-up when the level is lower",
         {"alice", "/Vortane/app/strong", "r", "--level", "1"}, 1, {"azn_perminfo_stepup_level = 2 "}, {}},
        {"no step-up when the level is higher",
         {"alice", "/Vortane/app/strong/x", "r", "--level", "3"}, 0, {}, {"azn_perminfo_stepup_level"}},
        {"outside the time window", {"alice", "/Vortane/app/office", "r"}, 1,
         {"azn_perminfo_fail_reason = 268809261 (0x1005b42d)"}, {}},
        {"inside the time window", {"alice", "/Vortane/app/open", "r"}, 0, {}, {"azn_perminfo_fail_reason"}},
        {"reauthentication needed", {"alice", "/Vortane/app/fresh", "r"}, 1,
         {"azn_perminfo_fail_reason = 268809262 (0x1005b42e)", "reauth = yes"}, {}},
        {"recent authentication", {"alice", "/Vortane/app/fresh", "r", "--auth-time", justNow}, 0, {"reauth = yes"},
         {"azn_perminfo_fail_reason"}},
        {"invalid object name", {"alice", "/Vortane//app", "r"}, 1, {"minor=0x1005b2ef"}, {}},
        {"object name without a leading slash", {"alice", "Vortane/app", "r"}, 1, {"minor=0x1005b2ef"}, {}},
        {"unknown permission", {"alice", "/Vortane/app/doc", "rQ"}, 1, {"minor=0x1005b1d7"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CtlRun run = ctl(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out << run.err;
        // rfind with position 0 looks at the start of the text alone, so this asks whether the
        // output begins with the word, not whether the word occurs somewhere in it.
        EXPECT_EQ(run.out.rfind(c.exitCode == 0 ? "permitted" : "denied", 0), 0u) << c.what << "\n" << run.out;
        for (const char* text : c.present)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.what << ": no '" << text << "' in\n" << run.out;
        for (const char* text : c.absent)
            EXPECT_EQ(run.out.find(text), std::string::npos) << c.what << ": '" << text << "' in\n" << run.out;
    }
}

// A store with the plug-in's action group "KVSarnik" (its seven actions), a
// second group "Extra" that shares the letter p, and one ACL whose entries
// mix primary letters and group parts; proxy is a member of the agents'
// group.
class ActionGroups : public PolicyctlStore {
protected:
    // The base store is made first, and a failure there ends this SetUp at once. Without the
    // wrapper the commands below would all fail on a store that does not exist and bury the first
    // message.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PolicyctlStore::SetUp());
        // These users get no password. Decisions for them do not need one, as policyctl check and
        // azntest::credentialFor work from the name.
        for (const char* user : {"proxy", "alice", "bob", "carol"}) must({"user", "add", user});
        // The order matters: a group comes before its members, an action group before its actions,
        // the actions before the ACL entries that use their letters, and the ACL before its
        // attachment. A name or letter that is not yet known would be refused.
        const std::vector<std::vector<std::string>> shape = {
            {"group", "add", "staff"},
            {"group", "member", "staff", "bob"},
            {"group", "add", "kvsarnik-mpa-servers"},
            {"group", "member", "kvsarnik-mpa-servers", "proxy"},
            {"action-group", "create", "KVSarnik"},
            {"action", "create", "r", "Read", "HTTP", "KVSarnik"},
            {"action", "create", "m", "Modify", "HTTP", "KVSarnik"},
            {"action", "create", "d", "Delete", "HTTP", "KVSarnik"},
            {"action", "create", "N", "Create", "WebDAV", "KVSarnik"},
            {"action", "create", "R", "Property Read", "WebDAV", "KVSarnik"},
            {"action", "create", "M", "Property Modify", "WebDAV", "KVSarnik"},
            {"action", "create", "p", "Proxy", "Proxy", "KVSarnik"},
            {"action-group", "create", "Extra"},
            {"action", "create", "p", "Publish", "Custom", "Extra"},
            {"acl", "create", "default-kvsarnik"},
            {"acl", "set", "default-kvsarnik", "group", "kvsarnik-mpa-servers", "BRT[KVSarnik]p"},
            {"acl", "set", "default-kvsarnik", "user", "alice", "T[KVSarnik]Rr[Extra]p"},
            {"acl", "set", "default-kvsarnik", "group", "staff", "Tr"},
            {"acl", "set", "default-kvsarnik", "any-other", "T[KVSarnik]r"},
            {"acl", "set", "default-kvsarnik", "unauthenticated", "T"},
            {"acl", "attach", "/KVSarnik", "default-kvsarnik"},
        };
        // Stops at the first command that fails, since the later ones build on it.
        for (const auto& args : shape) ASSERT_NO_FATAL_FAILURE(must(args));
    }
};

// Who may do what: a group's letters are granted only inside its brackets,
// never by the primary letters (or by another group's same letter), and
// the other way round. Each case runs through policyctl check and through
// a decision of the runtime in this process; an operation that names an
// unknown group, a letter outside its group or malformed brackets is not a
// valid operation.
TEST_F(ActionGroups, TableOfEntriesAndOperations) {
    // kDenied and kInvalid both end policyctl with exit code 1. They are told apart by the status:
    // a denial is a decision that was reached, with status 0, while an invalid operation carries
    // an error code.
    enum Outcome { kPermitted, kDenied, kInvalid };
    // The same rows are used twice below, so the tool and the runtime cannot drift apart without a
    // failure.
    const struct {
        const char* who;
        const char* operation;
        Outcome outcome;
    } cases[] = {
        {"proxy", "[KVSarnik]p", kPermitted},
        {"proxy", "T[KVSarnik]p", kPermitted},
        {"proxy", "B[KVSarnik]p", kPermitted},
        {"proxy", "[primary]T[KVSarnik]p", kPermitted},
        {"proxy", "[KVSarnik]r", kDenied},
        {"proxy", "r", kDenied},
        {"alice", "[KVSarnik]Rr", kPermitted},
        {"alice", "[KVSarnik]r[KVSarnik]R", kPermitted},
        {"alice", "[Extra]p", kPermitted},
        {"alice", "[KVSarnik]p", kDenied},           // p of Extra is not p of KVSarnik
        {"alice", "r", kDenied},                     // group r is not primary r
        {"alice", "T[KVSarnik]r[Extra]p", kPermitted},
        {"alice", "T[KVSarnik]m", kDenied},
        {"bob", "r", kPermitted},
        {"bob", "[primary]r", kPermitted},
        {"bob", "[KVSarnik]r", kDenied},             // primary r is not group r; a group entry replaces any-other
        {"carol", "[KVSarnik]r", kPermitted},        // any-other
        {"carol", "T[KVSarnik]rR", kDenied},
        {"unauthenticated", "[KVSarnik]r", kDenied}, // not in the unauthenticated entry
        {"proxy", "[Nope]p", kInvalid},
        {"proxy", "[KVSarnik]x", kInvalid},
        {"proxy", "[KVSarnik]p!", kInvalid},
        {"proxy", "[KVSarnik", kInvalid},
        {"proxy", "T[]p", kInvalid},
        {"proxy", "T[KVSarnik]", kInvalid},
        {"proxy", "T]p", kInvalid},
        {"proxy", "[primary]", kInvalid},
    };
    // The object lies two levels below /KVSarnik, where the ACL is attached, so the entries are
    // inherited. Each entry of that ACL has T, which keeps a missing traverse from being the
    // reason for a denial.
    const char* object = "/KVSarnik/host/mpa";
    for (const auto& c : cases) {
        CtlRun run = ctl({"check", c.who, object, c.operation});
        const std::string what = std::string(c.who) + " " + c.operation;
        EXPECT_EQ(run.exitCode, c.outcome == kPermitted ? 0 : 1) << what << "\n" << run.out << run.err;
        // An invalid operation must be reported as such. If "[Nope]p" came back as a plain denial,
        // the exit code alone would not show it.
        if (c.outcome == kInvalid)
            EXPECT_NE(run.out.find("minor=0x1005b1d7"), std::string::npos) << what << "\n" << run.out;
        else
            EXPECT_NE(run.out.find(" status=0x0 "), std::string::npos) << what << "\n" << run.out;
    }

    // The second half points the runtime in this process at the store the commands above have
    // built, by way of a configuration file that names it.
    dir_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + store_ + "\n");
    std::string detail;
    // The runtime must be up before credentials can be made. Its own explanation is collected in
    // detail and printed if the start fails.
    ASSERT_EQ(azntest::startRuntime(dir_.file("azn.conf"), {}, &detail), 0u) << detail;
    for (const auto& c : cases) {
        azn_creds_h_t creds = azntest::credentialFor(c.who);
        ASSERT_NE(creds, 0u) << c.who;
        // Set to a value of neither outcome before each call, so a call that leaves it untouched
        // cannot pass with the answer of the row before.
        int permission = -1;
        const azn_status_t st = azn_decision_access_allowed_ext(creds, object, c.operation, 0, &permission, nullptr);
        const std::string what = std::string(c.who) + " " + c.operation;
        if (c.outcome == kInvalid) {
            // Only the major part of the status is compared, as the minor code is already covered
            // by the check through policyctl.
            EXPECT_EQ(azn_error_major(st), AZN_S_INVALID_OPERATION) << what;
        } else {
            // A denial is a successful call: the status is 0 and the answer stands in permission.
            // Reading the status alone would take every denial for a permit.
            EXPECT_EQ(st, 0u) << what;
            EXPECT_EQ(permission, c.outcome == kPermitted ? AZN_C_PERMITTED : AZN_C_NOT_PERMITTED) << what;
        }
        // The handle belongs to this round and is released before the next credential is made.
        azn_creds_delete(&creds);
    }
    // Ends the runtime started above, so that a later test in the same process can start it with a
    // store of its own.
    azn_shutdown();
}

// Entries with bad brackets, unknown groups or letters outside their group
// are refused naming the entry, and the store stays as it was; so are bad
// edits of groups and actions.
TEST_F(ActionGroups, BadEntriesAndEditsAreRefusedAndChangeNothing) {
    // Both files are kept as they are after SetUp and compared whole at the end, so even a
    // harmless-looking rewrite of an entry by a refused edit would be noticed.
    const std::string acls = azntest::readFile(store_ + "/acls.conf");
    const std::string actions = azntest::readFile(store_ + "/actions.conf");
    const struct {
        std::vector<std::string> args;
        // A piece of the expected message. For entries it includes the entry as it was typed,
        // because a bare "unknown action" would not tell which of several parts is wrong.
        const char* message;
    } cases[] = {
        {{"acl", "set", "default-kvsarnik", "any-other", "T[KVSarnik"}, "is not closed with \"]\" in 'T[KVSarnik'"},
        {{"acl", "set", "default-kvsarnik", "any-other", "T[]r"}, "\"[]\" names no action group in 'T[]r'"},
        {{"acl", "set", "default-kvsarnik", "user", "carol", "T[KVSarnik]!"},
         "'!' is not an action of the action group 'KVSarnik' in 'T[KVSarnik]!'"},
        {{"acl", "set", "default-kvsarnik", "any-other", "T[G]!"}, "unknown action group 'G' in 'T[G]!'"},
        {{"acl", "set", "default-kvsarnik", "group", "staff", "T[KVSarnik]x"},
         "'x' is not an action of the action group 'KVSarnik' in 'T[KVSarnik]x'"},
        {{"acl", "set", "default-kvsarnik", "any-other", "T[KVSarnik]"}, "has no letters after it in 'T[KVSarnik]'"},
        {{"acl", "set", "default-kvsarnik", "any-other", "Tp[KVSarnik]r"}, "unknown permission letter 'p' in 'Tp[KVSarnik]r'"},
        {{"action-group", "create", "KVSarnik"}, "duplicate action group 'KVSarnik'"},
        {{"action-group", "create", "primary"}, "'primary' is the built-in action group"},
        {{"action-group", "create", "a[b"}, "invalid action-group name 'a[b'"},
        {{"action-group", "create", "two words"}, "invalid action-group name 'two words'"},
        {{"action-group", "delete", "Nope"}, "unknown action group 'Nope'"},
        {{"action-group", "delete", "primary"}, "cannot be removed"},
        {{"action", "create", "p", "Proxy", "Proxy", "KVSarnik"}, "has an action 'p' already"},
        {{"action", "create", "!", "Bang", "HTTP", "KVSarnik"}, "invalid action letter '!'"},
        {{"action", "create", "xy", "Two", "HTTP", "KVSarnik"}, "an action is one letter or digit, not 'xy'"},
        {{"action", "create", "x", "Label", "two words", "KVSarnik"}, "invalid action type 'two words'"},
        {{"action", "create", "x", "", "HTTP", "KVSarnik"}, "invalid action label ''"},
        {{"action", "create", "x", "Label", "HTTP", "Nope"}, "unknown action group 'Nope'"},
        {{"action", "create", "x", "Label", "HTTP", "primary"}, "built-in action group 'primary' are fixed"},
        {{"action", "delete", "x", "KVSarnik"}, "the action group 'KVSarnik' has no action 'x'"},
        {{"action", "create", "x", "Label", "HTTP"}, "'action create' needs 4 arguments"},
        {{"action-group", "frob", "x"}, "unknown command 'action-group frob'"},
    };
    // No row changes the store, so the rows do not depend on each other: "x" can be tried as a new
    // action again and again without ever existing.
    for (const auto& c : cases) {
        CtlRun run = ctl(c.args);
        // Exit code 2 marks a command that was refused, as against 1 for a check that is denied.
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << " " << c.args[1] << " " << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in " << run.err;
    }
    // The comparison comes after all rows, so one refused edit that did write would show up here
    // even if its message was right.
    EXPECT_EQ(azntest::readFile(store_ + "/acls.conf"), acls);
    EXPECT_EQ(azntest::readFile(store_ + "/actions.conf"), actions);
}

// Groups are listed and shown as kept; removing an action or a group takes
// it out of every entry (a part left without letters goes), and the store
// still loads and decides.
TEST_F(ActionGroups, RemovingAnActionOrAGroupTakesItOutOfTheEntries) {
    CtlRun run = ctl({"action-group", "list"});
    // The built-in group comes first and the others follow in the order they were created, not by
    // name: KVSarnik stands before Extra.
    EXPECT_EQ(run.out, "primary\nKVSarnik\nExtra\n") << run.err;
    run = ctl({"action-group", "show", "KVSarnik"});
    // The actions also keep their order of creation. A line gives letter, type and label, with the
    // label last because it may hold blanks, as "Property Read" does.
    EXPECT_EQ(run.out,
              "name: KVSarnik\naction: r HTTP Read\naction: m HTTP Modify\naction: d HTTP Delete\n"
              "action: N WebDAV Create\naction: R WebDAV Property Read\naction: M WebDAV Property Modify\n"
              "action: p Proxy Proxy\n")
        << run.err;
    // The built-in letters do not include p. That is why p can be granted inside the brackets of a
    // group, while "Tp[KVSarnik]r" is refused as an entry.
    EXPECT_NE(ctl({"action-group", "show", "primary"}).out.find("actions: TcmdbvarxlsBRgW"), std::string::npos);
    EXPECT_EQ(ctl({"action-group", "show", "Nope"}).exitCode, 2);

    // Takes the last letter from alice's [Extra] part, so the whole part goes. With R removed
    // next, her T[KVSarnik]Rr[Extra]p becomes T[KVSarnik]r.
    must({"action", "delete", "p", "Extra"});
    must({"action", "delete", "R", "KVSarnik"});
    run = ctl({"acl", "show", "default-kvsarnik"});
    EXPECT_NE(run.out.find("entry: user alice T[KVSarnik]r\n"), std::string::npos) << run.out;
    // Letters of the same name elsewhere are untouched: the p of KVSarnik stays although Extra's
    // was deleted, and the R before the bracket stays because it is the built-in one.
    EXPECT_NE(run.out.find("entry: group kvsarnik-mpa-servers BRT[KVSarnik]p\n"), std::string::npos) << run.out;
    EXPECT_EQ(ctl({"check", "alice", "/KVSarnik/x", "[KVSarnik]r"}).exitCode, 0);

    // Removes the group together with the actions it still has. No command empties it first.
    must({"action-group", "delete", "KVSarnik"});
    run = ctl({"acl", "show", "default-kvsarnik"});
    // An entry that loses all its group parts is kept with its primary letters. It does not
    // disappear, which would change who falls back to any-other.
    EXPECT_NE(run.out.find("entry: user alice T\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("entry: group kvsarnik-mpa-servers BRT\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("entry: any-other T\n"), std::string::npos) << run.out;
    EXPECT_EQ(ctl({"check", "proxy", "/KVSarnik/x", "T"}).exitCode, 0);
    // The same question was permitted for proxy before the deletion. It is now an invalid
    // operation and not merely a denial, since the name in the brackets is no longer known.
    run = ctl({"check", "proxy", "/KVSarnik/x", "[KVSarnik]p"});
    EXPECT_NE(run.out.find("minor=0x1005b1d7"), std::string::npos) << "an unknown group now\n" << run.out;
    // Extra is still listed although its only action is gone: a group may be empty.
    EXPECT_EQ(ctl({"action-group", "list"}).out, "primary\nExtra\n");
}

// A store written before action groups existed has no actions.conf: it
// loads and decides as it always did, and the first edit adds the file.
TEST_F(PolicyctlStore, AStoreWithoutActionGroupsReadsAsBefore) {
    // The store is given an ordinary ACL first, so that the decisions below rest on entries made
    // of primary letters alone.
    must({"user", "add", "alice"});
    must({"acl", "create", "app"});
    must({"acl", "set", "app", "user", "alice", "Tr"});
    must({"acl", "attach", "/Vortane/app", "app"});
    // The unlink must succeed, which also shows that create does make the file. Otherwise the test
    // would prove nothing about a store without it.
    ASSERT_EQ(::unlink((store_ + "/actions.conf").c_str()), 0);
    EXPECT_EQ(ctl({"check", "alice", "/Vortane/app/doc", "r"}).exitCode, 0);
    EXPECT_EQ(ctl({"check", "alice", "/Vortane/app/doc", "x"}).exitCode, 1);
    // The built-in group does not come from the file, so it is listed without one.
    EXPECT_EQ(ctl({"action-group", "list"}).out, "primary\n");
    EXPECT_NE(ctl({"acl", "show", "app"}).out.find("entry: user alice Tr\n"), std::string::npos);
    must({"action-group", "create", "KVSarnik"});
    // The file is compared whole: a group without actions is written as its header and nothing
    // else.
    EXPECT_EQ(azntest::readFile(store_ + "/actions.conf"), "[action-group KVSarnik]\n");
}

TEST_F(PolicyctlStore, BadInputIsRefusedWithAReason) {
    // These three objects are what the duplicate rows run into, and they let the rows with a bad
    // letter or path fail for that reason and not for an unknown name.
    must({"user", "add", "alice"});
    must({"group", "add", "staff"});
    must({"acl", "create", "app"});
    const struct {
        std::vector<std::string> args;
        // A piece of the message that names the offending word, so a refusal for some other reason
        // does not pass.
        const char* message;
    } cases[] = {
        {{"acl", "set", "app", "user", "alice", "TQ"}, "unknown permission letter 'Q'"},
        {{"acl", "set", "app", "any-other", "r1"}, "unknown permission letter '1'"},
        {{"acl", "attach", "/Vortane/x", "nosuch"}, "unknown ACL 'nosuch'"},
        {{"pop", "attach", "/Vortane/x", "nosuch"}, "unknown POP 'nosuch'"},
        {{"acl", "attach", "Vortane/x", "app"}, "invalid object name"},
        {{"acl", "attach", "/Vortane//x", "app"}, "invalid object name"},
        {{"acl", "attach", "/Vortane/x\x01y", "app"}, "invalid object name"},
        {{"acl", "attach", "/Vortane/x/", "app"}, "invalid object name"},
        {{"user", "add", "alice"}, "duplicate user 'alice'"},
        {{"group", "add", "staff"}, "duplicate group 'staff'"},
        {{"acl", "create", "app"}, "duplicate ACL 'app'"},
        {{"pop", "create", "p", "--qop", "secret"}, "bad protection level 'secret'"},
        {{"pop", "create", "p", "--auth-level", "high"}, "bad authentication level"},
        {{"pop", "create", "p", "--tod", "mon:2500-0100"}, "bad time range"},
        {{"pop", "create", "p", "--tod", "mon:0900-0900"}, "empty time range"},
        {{"pop", "create", "p", "--tod", "someday:0900-1000"}, "unknown day 'someday'"},
        {{"pop", "create", "p", "--tod", "mon:0900-1000:mars"}, "time zone"},
        {{"pop", "create", "p", "--rule", "nosuch"}, "unknown rule 'nosuch'"},
    };
    // The POP rows can all use the name "p", because none of them succeeds. Each must fail on its
    // option: 2500 is no hour, and 0900-0900 leaves no time at all.
    for (const auto& c : cases) {
        CtlRun run = ctl(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args[0] << " " << c.args[1];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in " << run.err;
    }
    // Nothing of the refused edits reached the store.
    EXPECT_EQ(azntest::readFile(store_ + "/pops.conf"), "");
}

// Each row spoils one file, runs a command that has to load the store, and puts the file back.
TEST_F(PolicyctlStore, HandEditedStoreErrorsNameFileAndLine) {
    const std::string acls = store_ + "/acls.conf";
    // Kept from before the first row, so that the end of the test can show that the restoring
    // worked.
    const std::string original = azntest::readFile(acls);
    const struct {
        const char* file;
        // The faulty line must be the last one and end in a newline, because the expected line
        // number is counted from the end of the file.
        const char* append;
        const char* message;
    } cases[] = {
        {"acls.conf", "\n[acl broken]\nuser = admin TZ\n", "unknown permission letter 'Z'"},
        {"acls.conf", "\n[acl broken]\nany-other = T[KVSarnik]p\n", "unknown action group 'KVSarnik'"},
        {"actions.conf", "[action-group G]\naction = ! HTTP Bang\n", "invalid action letter '!'"},
        {"actions.conf", "[action-group G]\naction = p Proxy\n", "an action is written <letter> <type> <label>"},
        {"actions.conf", "[action-group G]\naction = p Proxy Proxy\naction = p Other Other\n",
         "the action group 'G' has an action 'p' already"},
        {"actions.conf", "[action-group G]\nlabel = x\n", "unknown key 'label' for an action group"},
        {"actions.conf", "[action-group primary]\n", "'primary' is the built-in action group"},
        {"actions.conf", "[group G]\n", "unexpected stanza [group G]"},
        {"objects.conf", "\n[acl-attach]\n/Vortane/x = nosuch\n", "unknown ACL 'nosuch'"},
        {"objects.conf", "\n[pop-attach]\n/Vortane/x = nosuch\n", "unknown POP 'nosuch'"},
        {"objects.conf", "\n[acl-attach]\n/Vortane//x = default-root\n", "invalid object name"},
        {"pops.conf", "[pop p]\nqop = strong\n", "bad protection level 'strong'"},
        {"pops.conf", "[pop p]\ntod = mon:0900-0961\n", "bad time range"},
    };
    for (const auto& c : cases) {
        const std::string path = store_ + "/" + c.file;
        const std::string before = azntest::readFile(path);
        // The stream is a temporary, closed at the end of this statement. The text is therefore on
        // disk before the file is read back and before policyctl starts.
        std::ofstream(path, std::ios::app) << c.append;
        // The line of the bad entry: the last line of the file.
        std::string after = azntest::readFile(path);
        size_t lines = static_cast<size_t>(std::count(after.begin(), after.end(), '\n'));
        CtlRun run = ctl({"check", "admin", "/Vortane", "r"});
        // 2 and not 1: a store that cannot be loaded must not look like a denial for the user.
        EXPECT_EQ(run.exitCode, 2) << c.append;
        const std::string where = path + ":" + std::to_string(lines) + ": ";
        // Position and message are searched as one string, so the right line with another
        // complaint, or the right complaint at another line, fails.
        EXPECT_NE(run.err.find(where + c.message), std::string::npos)
            << "expected '" << where << c.message << "' in " << run.err;
        // Truncates and writes back the earlier contents. If the fault stayed, the next row would
        // meet this row's error first.
        std::ofstream(path, std::ios::trunc) << before;
    }
    EXPECT_EQ(azntest::readFile(acls), original);
}

// Every file of the store as it stands.
std::string storeFiles(const std::string& store) {
    std::string all;
    // The name of the file goes in front of its contents, so text that moves from one file to
    // another changes the result too. The lock file and the credential key are not part of it.
    for (const char* name : {"users.conf", "groups.conf", "registry.conf", "actions.conf", "acls.conf", "pops.conf",
                             "rules.conf", "objects.conf"})
        all += std::string(name) + ":\n" + azntest::readFile(store + "/" + name);
    return all;
}

// A value holding a control character would break its line in the file
// and leave the store unreadable: every edit that writes a text refuses
// one, naming the character, and writes nothing.
TEST_F(PolicyctlStore, ControlCharactersInAValueAreRefusedAndNothingIsWritten) {
    // alice exists before the snapshot is taken, because some of the edits below change an account
    // and must fail on the value, not on the name.
    must({"user", "add", "alice"});
    const std::string before = storeFiles(store_);
    // Runs one edit and expects three things: exit code 2, the character named by its code, and
    // the assurance that nothing was changed. The messages use args[2], so each command needs at
    // least three words.
    auto refused = [&](const std::vector<std::string>& args, const std::string& code) {
        const CtlRun run = ctl(args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_NE(run.err.find("control character " + code), std::string::npos) << args[0] << " " << args[2] << ": " << run.err;
        EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    };
    // The corruption that was met: CR LF in any value an edit writes ...
    for (const auto& args : azntest::editsWritingAText("a\r\n[user root]")) refused(args, "0x0d");
    // ... and every other control character in one of them.
    const struct {
        // A string literal here may be split in two: a hex escape takes as many hex digits as
        // follow, so "\x01b" would be the one character 0x1b and not 0x01 followed by b.
        std::string value;
        const char* code;
    } characters[] = {{"a\nb", "0x0a"}, {"a\tb", "0x09"}, {"a\x01" "b", "0x01"}, {"a\x1b[2J", "0x1b"}, {"a\x7f", "0x7f"}};
    // One edit is enough for these characters, as the loop before has gone through the different
    // edits with CR LF.
    for (const auto& c : characters) refused({"account", "alice", "--attribute", "note=" + c.value}, c.code);
    // Compared once after all refusals, over all the files that storeFiles reads.
    EXPECT_EQ(storeFiles(store_), before);
    // The store still reads, and takes an edit with a plain value.
    must({"account", "alice", "--attribute", "note=a b"});
    EXPECT_EQ(ctl({"user", "show", "alice"}).exitCode, 0);
}

// A line that does not read (as the value with CR LF above once left in
// users.conf) no longer makes the store unusable. policyctl reads the
// rest, names the line, and writes the store again only with an edit that
// changes the object the line stood in, which mends the file; other edits
// are refused until then, and so are a server's reads of that file.
TEST_F(PolicyctlStore, AFileWithALineThatDoesNotReadIsReadWithoutItAndMendedByAnEditOfItsObject) {
    // alice has a description and bob a password and an ACL entry, so the test can see later that
    // mending one line did not lose anything else.
    must({"user", "add", "alice", "--description", "Alice A."});
    must({"user", "add", "bob", "--password-file", dir_.file("pw")});
    must({"acl", "create", "web"});
    must({"acl", "set", "web", "user", "bob", "Tr"});
    must({"acl", "attach", "/Vortane/web", "web"});
    const std::string users = store_ + "/users.conf";
    std::string text = azntest::readFile(users);
    // Looks for the header with its newline, so the text is put directly below it and inside
    // alice's stanza.
    const size_t alice = text.find("[user alice]\n");
    ASSERT_NE(alice, std::string::npos);
    const size_t afterHeader = alice + std::string("[user alice]\n").size();
    // To a reader that goes by lines this one value is two: "attribute = note:a" with a CR at its
    // end, which reads, and "b", which has no separator and does not.
    text.insert(afterHeader, "attribute = note:a\r\nb\n");
    std::ofstream(users, std::ios::trunc) << text;
    const size_t badLine = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(afterHeader), '\n')) + 2;
    const std::string where = users + ":" + std::to_string(badLine);

    // Looked at: the line is named with what is wrong with it, the rest
    // reads.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"user", "show", "alice"}, {"user", "list"}, {"account", "alice"}, {"acl", "show", "web"}}) {
        const CtlRun run = ctl(args);
        // Looking succeeds with exit code 0 although there is a complaint on the error output. It
        // appears for "acl show" as well, because the whole store is read whatever is asked for.
        EXPECT_EQ(run.exitCode, 0) << args[0] << " " << args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(where + " refused: No separator between entry name and value (in [user alice])"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_NE(ctl({"user", "list"}).out.find("bob"), std::string::npos);
    // A server reads no store from a file it cannot read whole.
    CtlRun run = ctl({"check", "bob", "/Vortane/web", "r"});
    // check reads as a server does and refuses the file, though bob and his ACL are not touched by
    // the bad line. Deciding with part of the users could give a wrong answer.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(where), std::string::npos) << run.err;
    // An edit of something else would drop the line unasked: refused.
    run = ctl({"user", "add", "carol"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(where), std::string::npos) << run.err;
    // The message names the object whose edit would be accepted, which tells the administrator
    // what to do next.
    EXPECT_NE(run.err.find("does not change [user alice]"), std::string::npos) << run.err;
    // The refused edit must leave the file exactly as it was, with the bad line still in it.
    EXPECT_EQ(azntest::readFile(users), text);

    // The edit of alice's account mends the file; nothing else changed.
    must({"account", "alice", "--clear-attributes"});
    run = ctl({"user", "show", "alice"});
    EXPECT_EQ(run.exitCode, 0);
    // An empty error output shows that the line is really gone from the file and is not just
    // passed over once more.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Alice A."), std::string::npos) << run.out;
    EXPECT_EQ(ctl({"check", "bob", "/Vortane/web", "r"}).exitCode, 0);
    // Denied, and not refused with exit code 2: the store loads again, and alice has no entry in
    // the ACL.
    EXPECT_EQ(ctl({"check", "alice", "/Vortane/web", "r"}).exitCode, 1);
    // The very command that was refused above now goes through.
    must({"user", "add", "carol"});
}

// A header without its "]" leaves the lines below it to no object anybody
// knows: the store is read without them, and no edit is written.
TEST_F(PolicyctlStore, AHeaderThatDoesNotReadRefusesEveryEditUntilMendedByHand) {
    must({"user", "add", "alice"});
    const std::string users = store_ + "/users.conf";
    // "uuid = 1" follows a header that does not read. It must not be taken for a line of the
    // stanza before it, so it belongs to nothing.
    const std::string text = azntest::readFile(users) + "\n[user dave\nuuid = 1\n";
    std::ofstream(users, std::ios::trunc) << text;
    CtlRun run = ctl({"user", "show", "alice"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("mended by hand"), std::string::npos) << run.err;
    // The second edit changes alice, which was enough to mend the file in the test before. Here it
    // is refused too, because no edit can be said to concern the lines below the broken header.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"user", "add", "carol"}, {"account", "alice", "--disable"}}) {
        run = ctl(args);
        EXPECT_EQ(run.exitCode, 2) << args[1];
        EXPECT_NE(run.err.find("mend the file by hand"), std::string::npos) << run.err;
    }
    EXPECT_EQ(azntest::readFile(users), text);
}

// The credential travels as text from the first store to the other two. Whether it is accepted
// depends on the key and not on the user, whom all three stores know.
TEST_F(PolicyctlStore, ExportedCredentialMovesBetweenStoresSharingTheKey) {
    must({"user", "add", "alice"});
    // A second store that takes over the first one's key, and a third with its own.
    TempDir second, third;
    // Both stores are made in the same way with their own keys and a user alice. What differs
    // between them later is only that the second imports the first one's key.
    for (TempDir* d : {&second, &third}) {
        d->write("pw", "Other-2\n");
        CtlRun run = policyctl({"--store", d->file("policy"), "create", "--admin", "admin", "--password-file",
                             d->file("pw")}, d->path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = policyctl({"--store", d->file("policy"), "user", "add", "alice"}, d->path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    must({"key", "export", dir_.file("shared.key")});
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("shared.key").c_str(), &st), 0);
    // The exported copy is as secret as the key in the store, so it gets the same mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CtlRun run = policyctl({"--store", second.file("policy"), "key", "import", dir_.file("shared.key")}, second.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    run = ctl({"cred", "export", "alice", "--level", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Takes the first line of the output without its newline, as the token is handed on as a
    // single argument.
    std::string exported = run.out.substr(0, run.out.find('\n'));
    // Blanks, commas, semicolons and quotes separate or enclose parts of a header value. A token
    // without them can be sent without quoting.
    EXPECT_EQ(exported.find_first_of(" \t\r\n,;\""), std::string::npos) << "one header-safe token: " << exported;

    run = policyctl({"--store", second.file("policy"), "cred", "import", exported}, second.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("AZN_CRED_PRINCIPAL_NAME = alice"), std::string::npos) << run.out;
    // The level is part of the credential and arrives as it was exported.
    EXPECT_NE(run.out.find("AUTHENTICATION_LEVEL = 2"), std::string::npos) << run.out;

    // A leading blank, as a header value may carry, is skipped.
    run = policyctl({"--store", second.file("policy"), "cred", "import", " " + exported}, second.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;

    run = policyctl({"--store", third.file("policy"), "cred", "import", exported}, third.path());
    // Exit code 1, with the key named as the reason: the third store has alice too, so an unknown
    // user cannot be the cause.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not signed by the shared key"), std::string::npos) << run.err;

    // One changed byte anywhere is refused.
    for (size_t at : {size_t{10}, exported.size() / 2, exported.size() - 1}) {
        std::string changed = exported;
        // Replacing by A, or by B where an A stood, makes sure that the byte really changes. It
        // also stays a plain letter, so the refusal is not about a character that cannot occur.
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        run = policyctl({"--store", second.file("policy"), "cred", "import", changed}, second.path());
        EXPECT_EQ(run.exitCode, 1) << "byte " << at;
        EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
    }
}

// Every command with the store, key and files named relative to the working
// directory: the store is found wherever the tool or the runtime reads it.
TEST(PolicyctlRelativePaths, EveryCommandWorksWithARelativeStore) {
    // Not built on the fixture, which names its store by a full path.
    TempDir dir;
    dir.write("pw", "Secret-1\n");
    ::mkdir(dir.file("sub").c_str(), 0700);
    // The steps form one sequence on one store: later rows list, show and export what earlier rows
    // made, and the removals come last. A row moved up or left out makes others fail.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        // A piece of the output. An empty string is found in any text, so rows with "" check the
        // exit code alone.
        const char* out;
    } steps[] = {
        {{"create", "--admin", "admin", "--password-file", "pw"}, 0, "created the policy store in " },
        {{"user", "add", "alice", "--password-file", "pw", "--description", "Alice"}, 0, ""},
        {{"user", "add", "bob"}, 0, ""},
        {{"user", "policy", "alice", "max-login-failures", "3"}, 0, ""},
        {{"group", "add", "staff", "--description", "Staff"}, 0, ""},
        {{"group", "member", "staff", "alice"}, 0, ""},
        {{"acl", "create", "app", "--description", "App"}, 0, ""},
        {{"acl", "set", "app", "user", "alice", "Tr"}, 0, ""},
        {{"acl", "set", "app", "group", "staff", "Tx"}, 0, ""},
        {{"acl", "set", "app", "any-other", "T"}, 0, ""},
        {{"acl", "set", "app", "unauthenticated", "T"}, 0, ""},
        {{"acl", "attach", "/Vortane/app", "app"}, 0, ""},
        {{"rule", "create", "weekday", "--reason", "always"}, 0, ""},
        {{"pop", "create", "strong", "--auth-level", "1", "--rule", "weekday"}, 0, ""},
        {{"pop", "attach", "/Vortane/app/strong", "strong"}, 0, ""},
        {{"object", "create", "/Vortane/app", "10", "The", "app"}, 0, ""},
        {{"user", "list"}, 0, "alice\n"},
        {{"user", "show", "alice"}, 0, "groups: staff\n"},
        {{"group", "list"}, 0, "staff\n"},
        {{"group", "show", "staff"}, 0, "members: alice\n"},
        {{"acl", "list"}, 0, "app\n"},
        {{"acl", "show", "app"}, 0, "entry: user alice Tr\n"},
        {{"pop", "list"}, 0, "strong\n"},
        {{"pop", "show", "strong"}, 0, "attached: /Vortane/app/strong\n"},
        {{"attachment", "list"}, 0, "acl /Vortane/app app\n"},
        {{"attachment", "show", "/Vortane/app/x"}, 0, "acl: app (inherited from /Vortane/app)\n"},
        {{"check", "alice", "/Vortane/app/doc", "r"}, 0, "permitted"},
        {{"check", "bob", "/Vortane/app/doc", "r"}, 1, "denied"},
        {{"cred", "export", "alice"}, 0, ""},
        {{"key", "export", "sub/shared.key"}, 0, "exported the credential key to "},
        {{"key", "import", "sub/shared.key"}, 0, ""},
        {{"user", "remove", "bob"}, 0, ""},
        {{"group", "remove", "staff"}, 0, ""},
    };
    std::string exported;
    for (const auto& step : steps) {
        // "policy" has no directory in front of it and is looked up in the directory passed to
        // policyctl below.
        std::vector<std::string> args{"--store", "policy"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        CtlRun run = policyctl(args, dir.path());
        const std::string what = step.args[0] + " " + step.args[1];
        EXPECT_EQ(run.exitCode, step.exitCode) << what << ": " << run.out << run.err;
        EXPECT_NE(run.out.find(step.out), std::string::npos) << what << ": " << run.out;
        // The token is kept for the import after the loop, which needs the key file that a later
        // row exports.
        if (step.args[0] == "cred") exported = run.out.substr(0, run.out.find('\n'));
    }
    // The credential key named relative to the working directory, too.
    CtlRun run = policyctl({"--store", "policy", "--key", "sub/shared.key", "cred", "import", exported}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("AZN_CRED_PRINCIPAL_NAME = alice"), std::string::npos) << run.out;
    // Only the store below the working directory was made.
    struct stat st {};
    // The files are looked up by their full path here, which shows that the relative name led to
    // this directory.
    EXPECT_EQ(::stat(dir.file("policy/users.conf").c_str(), &st), 0);
    EXPECT_EQ(::stat(dir.file("policy/credential.key").c_str(), &st), 0);
}

// What the tool says about its own command line.
TEST_F(PolicyctlStore, CommandLineMistakesAreNamed) {
    const struct {
        std::vector<std::string> args;
        // False for commands that need no store, and for the row that tests the complaint about a
        // missing --store.
        bool withStore;
        // An unknown option before the command gives 1, while the other mistakes in this table
        // give 2.
        int exitCode;
        // As with err, an empty string matches anything, so such a row makes no claim about this
        // stream.
        const char* out;
        const char* err;
    } cases[] = {
        {{"--version"}, false, 0, "policyctl 7.0.0\n", ""},
        {{"--help"}, false, 0, "usage: policyctl --store STORE", ""},
        {{"-h"}, false, 0, "attachment show OBJECT", ""},
        {{}, true, 2, "", "missing command"},
        {{"user", "list"}, false, 2, "", "--store STORE is required"},
        {{"--bogus", "x"}, false, 1, "", "unknown option --bogus"},
        {{"frob"}, true, 2, "", "unknown command 'frob'"},
        {{"user"}, true, 2, "", "'user' needs a sub-command"},
        {{"user", "frob"}, true, 2, "", "unknown command 'user frob'"},
        {{"attachment", "frob"}, true, 2, "", "unknown command 'attachment frob'"},
        {{"user", "add", "carol", "--bogus"}, true, 2, "", "unknown option --bogus for 'user add'"},
        {{"user", "add", "carol", "--description"}, true, 2, "", "option --description of 'user add' needs a value"},
        {{"user", "remove", "admin", "extra"}, true, 2, "", "unexpected word 'extra' after 'user remove'"},
        {{"acl", "set", "default-vortane", "user", "nobody", "Tr"}, true, 2, "", "unknown user 'nobody'"},
        {{"acl", "set", "default-vortane", "group", "nobody", "Tr"}, true, 2, "", "unknown group 'nobody'"},
        {{"acl", "set", "default-vortane", "any-other"}, true, 2, "", "'acl set' is written"},
        {{"user", "show", "nobody"}, true, 2, "", "unknown user 'nobody'"},
        {{"acl", "show", "nothing"}, true, 2, "", "unknown ACL 'nothing'"},
        // A negative value: read as an option unless "--" comes before it.
        {{"user", "policy", "admin", "max-concurrent-web-sessions", "-3"}, true, 2, "",
         "unknown option -3 for 'user policy' (a value beginning with '-' goes after '--'"},
        {{"user", "policy", "admin", "max-concurrent-web-sessions", "--", "-3"}, true, 0, "", ""},
        {{"user", "show", "admin"}, true, 0, "policy: max-concurrent-web-sessions = -3\n", ""},
    };
    // acls.conf is the file the refused "acl set" rows would have written. The one edit that
    // succeeds sets a user's policy and leaves it alone.
    const std::string before = azntest::readFile(store_ + "/acls.conf");
    for (const auto& c : cases) {
        std::vector<std::string> args;
        if (c.withStore) args = {"--store", store_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CtlRun run = policyctl(args, dir_.path());
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.exitCode, c.exitCode) << what << ": " << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << what << ": " << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << what << ": " << run.err;
    }
    EXPECT_EQ(azntest::readFile(store_ + "/acls.conf"), before) << "a refused edit changed the store";

    // A store that does not exist is never taken for an empty one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"user", "list"}, {"check", "admin", "/Vortane", "r"}, {"user", "add", "x"}}) {
        // No such directory has been made. Listing, deciding and adding are all tried, since the
        // adding command might otherwise create a store on the way.
        std::vector<std::string> all{"--store", dir_.file("none")};
        all.insert(all.end(), args.begin(), args.end());
        CtlRun run = policyctl(all, dir_.path());
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_NE(run.err.find("no policy store in " + dir_.file("none")), std::string::npos) << run.err;
    }
    struct stat st {};
    // A successful stat would mean that one of the commands above made the directory, which only
    // create may do.
    EXPECT_NE(::stat(dir_.file("none").c_str(), &st), 0) << "a missing store was created";
}

// An object's type by the name "object show" prints or by its number, in
// any case; a word that is neither is refused and the store keeps nothing
// of it; every name is in the help. A type the store could not read back
// (above 65535) is refused too.
TEST_F(PolicyctlStore, ObjectTypesByNameOrNumber) {
    const struct {
        // Given to "object create" as typed. Names are taken in any case, but are shown in small
        // letters together with their number.
        const char* type;
        int exitCode;
        const char* shown;  // the "type:" line of "object show", or a piece of the refusal
    } cases[] = {
        {"none", 0, "0 (none)"},           {"file", 0, "2 (file)"},
        {"File", 0, "2 (file)"},           {"program", 0, "3 (program)"},
        {"DIRECTORY", 0, "4 (directory)"}, {"server", 0, "5 (server)"},
        {"object-space", 0, "10 (object-space)"}, {"other", 0, "16 (other)"},
        {"4", 0, "4 (directory)"},         {"7", 0, "7"},
        {"65535", 0, "65535"},             {"65536", 2, "bad object type '65536'"},
        {"99999", 2, "bad object type '99999'"}, {"folder", 2, "bad object type 'folder' (a number from 0 to 65535"},
        {"-1", 2, "unknown option -1 for 'object create'"}, {"", 2, "bad object type ''"},
        {"dir", 2, "or one of none, file, program, directory, server, object-space, other)"},
    };
    // Read once before the loop, to be compared with the types that "object show" prints.
    const std::string help = policyctl({"--help"}, dir_.path()).out;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The counter also goes up for rows that are refused, so the number in the name is the
        // row's place in the table. The last accepted type, 65535, is row 11 and the first refused
        // one is row 12.
        const std::string object = "/Vortane/typed/" + std::to_string(++n);
        const CtlRun made = ctl({"object", "create", object, c.type, "A", "thing"});
        EXPECT_EQ(made.exitCode, c.exitCode) << made.err;
        const CtlRun shown = ctl({"object", "show", object});
        // For a refused type the second command must not find the object, which shows that nothing
        // of it was kept.
        if (c.exitCode != 0) {
            EXPECT_NE(made.err.find(c.shown), std::string::npos) << made.err;
            EXPECT_EQ(shown.exitCode, 2);
            EXPECT_NE(shown.err.find("unknown object '" + object + "'"), std::string::npos) << shown.err;
            continue;
        }
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        // The whole output is compared. "A" and "thing" were given as two words and come back
        // joined by a blank.
        EXPECT_EQ(shown.out, "name: " + object + "\ntype: " + c.shown + "\ndescription: A thing\nobject-space: no\n");
        // A name shown is one the help lists with its number.
        const std::string text = c.shown;
        // A type without a name, such as 7, is shown as a bare number and has nothing to look for
        // in the help.
        const size_t open = text.find(" (");
        if (open != std::string::npos) {
            // Turns the shown form round into the one of the help. For "2 (file)" open is 1, so
            // the name is the 4 characters from position 3, and the text searched is "file (2)".
            EXPECT_NE(help.find(text.substr(open + 2, text.size() - open - 3) + " (" + text.substr(0, open) + ")"),
                      std::string::npos)
                << help;
        }
    }
    // The store still reads: every object made is listed, the object
    // spaces the store was made with first.
    const CtlRun listed = ctl({"object", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // Position 0 means that the list starts with these lines: the object spaces first, then the
    // first object made here.
    EXPECT_EQ(listed.out.find("/Management\n/Vortane\n/Vortane/typed/1\n"), 0u) << listed.out;
    EXPECT_NE(listed.out.find("/Vortane/typed/11\n"), std::string::npos) << listed.out;
    // Objects 11 and 12 are the two sides of the limit: 65535 was accepted and is listed, 65536
    // was refused and is not.
    EXPECT_EQ(listed.out.find("/Vortane/typed/12\n"), std::string::npos) << listed.out;
    EXPECT_EQ(ctl({"object", "show", "/Vortane"}).out,
              "name: /Vortane\ntype: 10 (object-space)\ndescription: Vortane Objectspace\nobject-space: yes\n");
}

// Every option the README gives policyctl is in its help ("--ldap-*"
// stands for options that begin so).
TEST(PolicyctlHelp, NamesEveryOptionTheReadmeGivesIt) {
    // The README is read from the source directory, which the environment has to name. Without it
    // the test fails and does not skip.
    const char* source = std::getenv("KV_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string readme = azntest::readFile(std::string(source) + "/README.md");
    ASSERT_FALSE(readme.empty());
    TempDir dir;
    const CtlRun help = policyctl({"--help"}, dir.path());
    ASSERT_EQ(help.exitCode, 0);
    // An option has to end in a letter, so "--ldap-*" gives "--ldap" without the hyphen. Whether a
    // hyphen and a star follow is looked at separately below.
    const std::regex option("--[a-z][a-z-]*[a-z]");
    std::set<std::string> named;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        const size_t tool = line.find("policyctl");
        if (tool == std::string::npos) continue;
        // Cuts off what stands before the tool's name, as options there may belong to another
        // command on the same line. Lines that do not name policyctl are left out altogether.
        const std::string words = line.substr(tool);
        for (auto m = std::sregex_iterator(words.begin(), words.end(), option); m != std::sregex_iterator(); ++m) {
            const size_t end = static_cast<size_t>(m->position() + m->length());
            // A hyphen is put back for a family, so "--ldap-*" is kept as "--ldap-" and can be
            // told from a full name. The set drops options named more than once. At the end of the
            // line compare() has nothing to read and finds no match.
            named.insert(m->str() + (words.compare(end, 2, "-*") == 0 ? "-" : ""));
        }
    }
    // Keeps the test from passing with nothing checked, should the README change so that the loop
    // above finds no options.
    EXPECT_GT(named.size(), 5u) << "the README's policyctl lines were not found";
    for (const std::string& name : named) {
        const bool family = name.back() == '-';
        // A family needs just its beginning somewhere in the help. A full name must be followed by
        // a character that cannot continue an option, so "--rule" is not found in a longer name
        // such as "--rules".
        const bool listed = family ? help.out.find(name) != std::string::npos
                                   : std::regex_search(help.out, std::regex(name + "([^a-z-]|$)"));
        EXPECT_TRUE(listed) << name << " is not in policyctl --help";
    }
}

TEST_F(PolicyctlStore, ShowCommandsNeverPrintPasswordHashes) {
    // The password is needed here: without one there would be no hash that could be printed.
    must({"user", "add", "alice", "--password-file", dir_.file("pw"), "--dn", "cn=alice,o=x"});
    CtlRun run = ctl({"user", "show", "alice"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Compared whole, so any further line, a hash among them, fails the test. The password appears
    // only as being set.
    EXPECT_EQ(run.out, "name: alice\ndn: cn=alice,o=x\npassword: set\naccount-valid: yes\n");
    run = ctl({"user", "show", "admin"});
    EXPECT_NE(run.out.find("groups: yt-admin, securitygroup\n"), std::string::npos) << run.out;
    run = ctl({"attachment", "show", "/Other/x"});
    // Nothing is attached on the way to /Other/x, so the answer comes from the root, and the
    // output names the object it is inherited from.
    EXPECT_EQ(run.out, "object: /Other/x\nacl: default-root (inherited from /)\npop: none\n");
    run = ctl({"attachment", "show", "/Vortane"});
    // Here the ACL is attached to the object itself, and the output says so in place of naming an
    // ancestor.
    EXPECT_EQ(run.out, "object: /Vortane\nacl: default-vortane (attached here)\npop: none\n");
}

}  // namespace
