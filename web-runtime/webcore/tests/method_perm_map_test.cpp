// The HTTP method permission map: loading its stanza, look-ups, the
// iteration, and validation of its permission strings by the policy store.
#include <map>
#include <string>

#include "store_test_support.h"
#include "webcore/KVSMethodPermMap.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using store_test::ConfigFile;
using store_test::configInterface;

// Each test describes its configuration in a ConfigFile, which load() writes to path_ before the
// map is built from it. The one path serves all the cases of a test, so a map has to be judged
// before the next load().
class MethodPermMap : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        path_ = dir_ + "/perms.conf";
    }
    // The file has to be on disk before the initializer runs, as that is given just the path. Its
    // status comes back unchanged, and the map arrives through the pointer, so a caller can check
    // both, on failure too.
    unsigned long load(const ConfigFile& file, KVSMethodPermMap** map, const char* qualifier = nullptr) {
        file.write(path_);
        return kvsMethodPermMap_initialize(path_.c_str(), configInterface(), "http-method-perms", qualifier, map);
    }
    std::string path_;
};

TEST_F(MethodPermMap, LoadsLooksUpAndRefusesBadStanzas) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> entries;  // of [http-method-perms]
        unsigned long status;
        std::map<std::string, std::string> lookups;                // method -> permission
    };
    // Methods are matched by exact spelling: with GET set to "r" and a default of "rm", "get"
    // yields "rm". The empty method name falls back to the default as well.
    const Case cases[] = {
        {"OnlyDefault", {{"<default>", "r"}}, 0, {{"GET", "r"}, {"DELETE", "r"}, {"", "r"}}},
        {"MethodsAndDefault",
         {{"GET", "r"}, {"PUT", "m"}, {"<default>", "rm"}},
         0,
         {{"GET", "r"}, {"PUT", "m"}, {"get", "rm"}, {"POST", "rm"}}},
        {"LaterEntryWins", {{"<default>", "r"}, {"PUT", "m"}, {"PUT", "d"}}, 0, {{"PUT", "d"}}},
        {"NoDefault", {{"GET", "r"}, {"PUT", "m"}}, QNFWA2054E, {}},
        {"EntryWithoutValue", {{"<default>", "r"}, {"PUT", ""}}, QNFYT0166E, {}},
    };
    for (const Case& c : cases) {
        capture_->clear();
        ConfigFile file;
        // An unrelated stanza stands first, so the loader has to select by stanza name and not
        // take whatever comes first.
        file.add("other", "x", "y");
        // Entries keep the order of the table, which LaterEntryWins needs: PUT is given "m", then
        // "d", and a look-up must yield "d".
        for (const auto& [k, v] : c.entries) file.add("http-method-perms", k, v);
        KVSMethodPermMap* map = nullptr;
        EXPECT_EQ(load(file, &map), c.status) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(map, nullptr) << c.name;
            // The entry without a value must also leave QNFWA2008E in the log, next to the status
            // it returns.
            if (c.status == QNFYT0166E) {
                EXPECT_TRUE(logged(QNFWA2008E)) << c.name;
            }
            // A failed load hands out a null map, so there is nothing to look up or shut down.
            continue;
        }
        ASSERT_NE(map, nullptr) << c.name;
        for (const auto& [method, perms] : c.lookups) {
            EXPECT_STREQ(kvsMethodPermMap_getPermBits(map, method.c_str()), perms.c_str()) << c.name << " " << method;
        }
        EXPECT_EQ(kvsMethodPermMap_shutdown(map), 0u);
    }
    // A file without the stanza has its own status, QNFWA2055E, distinct from the QNFWA2054E of a
    // stanza that lacks a default.
    ConfigFile none;
    none.add("other", "x", "y");
    KVSMethodPermMap* map = nullptr;
    EXPECT_EQ(load(none, &map), QNFWA2055E);
    EXPECT_EQ(map, nullptr);
    // Shutting down a null map counts as success, so a caller may clean up after a failed load
    // without a check.
    EXPECT_EQ(kvsMethodPermMap_shutdown(nullptr), 0u);
}

TEST_F(MethodPermMap, IterationHandsOutEachPairOnceUnderItsLock) {
    ConfigFile file;
    file.add("http-method-perms", "<default>", "r");
    // The default goes into the file but not into the expected pairs: the iteration must leave it
    // out, and it is read through its own getter below.
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string method = "METHOD" + std::to_string(i);
        const std::string perms = i % 2 == 0 ? "r" : "rm";
        file.add("http-method-perms", method, perms);
        expected[method] = perms;
    }
    KVSMethodPermMap* map = nullptr;
    ASSERT_EQ(load(file, &map), 0u);
    EXPECT_STREQ(kvsMethodPermMap_getDefaultPermission(map), "r");
    for (int round = 0; round < 2; ++round) {  // a reset starts over
        std::map<std::string, std::string> seen;
        // The iteration position lives in the map, as iterNext gets no cursor. Reset and all steps
        // therefore run between lock and unlock.
        kvsMethodPermMap_iterLock(map);
        kvsMethodPermMap_iterReset(map);
        const char* method = nullptr;
        const char* perms = nullptr;
        while (kvsMethodPermMap_iterNext(map, &method, &perms) == 1) {
            // emplace reports false when the method is already there, which is how a pair handed
            // out twice is noticed.
            EXPECT_TRUE(seen.emplace(method, perms).second) << "twice: " << method;
        }
        // A further call after the end must keep answering 0 and not wrap round to the first pair.
        EXPECT_EQ(kvsMethodPermMap_iterNext(map, &method, &perms), 0);
        kvsMethodPermMap_iterUnlock(map);
        // Comparing whole maps finds missing pairs, surplus ones such as the default, and wrong
        // permissions in one step.
        EXPECT_EQ(seen, expected);
    }
    kvsMethodPermMap_shutdown(map);
}

TEST_F(MethodPermMap, ValidationReportsEveryStringThePolicyStoreRefuses) {
    start();
    struct Case {
        const char* name;
        const char* validation;  // nullptr: not configured
        std::vector<std::pair<const char*, const char*>> entries;
        bool valid;
        const char* reported;  // the method named in the report
    };
    // The first case shows that "m" is accepted, so in "mz" it is the "z" that gets PUT refused.
    // The default is checked like a method and is reported under its own key, "<default>". The
    // validation value appears with and without a leading slash, and both forms must reach the
    // letter check.
    const Case cases[] = {
        {"KnownLetters", "perm-check", {{"<default>", "r"}, {"PUT", "m"}, {"DELETE", "d"}}, true, nullptr},
        {"UnknownLetterOfAMethod", "/perm-check", {{"<default>", "r"}, {"PUT", "mz"}}, false, "PUT"},
        {"UnknownLetterOfTheDefault", "perm-check", {{"<default>", "Q"}, {"GET", "r"}}, false, "<default>"},
    };
    for (const Case& c : cases) {
        capture_->clear();
        ConfigFile file;
        for (const auto& [k, v] : c.entries) file.add("http-method-perms", k, v);
        if (c.validation != nullptr) file.add("http-method-perms", "<validation>", c.validation);
        KVSMethodPermMap* map = nullptr;
        // Loading must succeed even with unknown letters: the strings are judged later, by
        // kvsMethodPermMap_validatePerms.
        ASSERT_EQ(load(file, &map), 0u) << c.name;
        const unsigned long status = kvsMethodPermMap_validatePerms(map, "http-method-perms");
        if (c.valid) {
            EXPECT_EQ(status, 0u) << c.name;
            EXPECT_FALSE(logged(QNFYT0204E)) << c.name;
        } else {
            EXPECT_NE(status, 0u) << c.name;
            ASSERT_TRUE(logged(QNFYT0204E)) << c.name;
            // The report has to name the offending entry, so for "mz" the text must contain "for
            // the PUT method".
            EXPECT_NE(capture_->textOf(QNFYT0204E).find(std::string("for the ") + c.reported + " method"),
                      std::string::npos)
                << capture_->textOf(QNFYT0204E);
        }
        kvsMethodPermMap_shutdown(map);
    }
}

}  // namespace
