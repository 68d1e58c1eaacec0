// The authentication modules' helpers: status mapping, identity records,
// the level argument, time-of-day access and extended-credential tags from
// a real registry store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kv/kv_registry.h"
#include "kv/kv_svc.h"
#include "kv/olq.h"
#include "webcore/authmech.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// Error messages logged while a test runs.
class Logged {
public:
    // Routes errors here again each time: a test run before may have routed
    // them elsewhere.
    static Logged& get() {
        // Created once and never deleted, because the message route keeps a pointer to it.
        static Logged* instance = new Logged;
        unsigned long status = 0;
        kv_svc_routing("ERROR:AUTHMECHCAPTURE:t", &status);
        // Cleared after the routing is set, so each caller starts with an empty list.
        instance->codes_.clear();
        return *instance;
    }
    std::vector<unsigned long> codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }

private:
    // Passes this as the route's argument; open() receives it as self, and so the static callbacks
    // find their object.
    Logged() {
        kvwrte_msg_init("authmech_tests", nullptr);
        unsigned long status = 0;
        kv_svc_add_route("AUTHMECHCAPTURE", this, open, print, close, &status);
    }
    static void open(const char*, const char*, void* self, void** data, int* ok) {
        *data = self;
        *ok = 1;
    }
    // Keeps only the message code. Tests compare codes, so a changed wording does not break them.
    static void print(void* self, void*, kv_svc_record_t* record, va_list) {
        auto* me = static_cast<Logged*>(self);
        std::lock_guard lock(me->mutex_);
        me->codes_.push_back(record->code);
    }
    static void close(const char*, void*, void*, int* result) { *result = 1; }
    std::mutex mutex_;
    std::vector<unsigned long> codes_;
};

TEST(AuthmechLevel, ArgumentsArePairsOfDashLAndDigits) {
    // level is the expected result, NULL both for no arguments and for refused ones; only status
    // tells these apart. A repeated "-l" lets the last value win. For "-L 2" two messages are
    // expected, one for each argument, so parsing has to go on after the first unknown one.
    const struct {
        std::vector<const char*> args;
        const char* level;
        unsigned long status;
        std::vector<unsigned long> logged;
    } cases[] = {
        {{}, nullptr, 0, {}},
        {{"-l", "2"}, "2", 0, {}},
        {{"-l", "2", "-l", "3"}, "3", 0, {}},
        {{"-l"}, nullptr, 0x1321206e, {QNFWA2087E}},
        {{"-l", "2a"}, nullptr, 0x1321206e, {QNFWA2089E}},
        {{"-l", ""}, nullptr, 0x1321206e, {QNFWA2089E}},
        {{"-x"}, nullptr, 0x1321206e, {QNFWA2088E}},
        {{"-L", "2"}, nullptr, 0x1321206e, {QNFWA2088E, QNFWA2088E}},
    };
    for (const auto& c : cases) {
        Logged& logged = Logged::get();
        // Starts at a value no case expects, so a parser that forgot to write the status would be
        // noticed.
        unsigned long status = 99;
        const char* level = authmech_parse_level(static_cast<int>(c.args.size()), const_cast<const char**>(c.args.data()), &status);
        EXPECT_EQ(status, c.status) << c.args.size();
        if (c.level == nullptr) EXPECT_EQ(level, nullptr);
        else EXPECT_STREQ(level, c.level);
        EXPECT_EQ(logged.codes(), c.logged);
    }
}

TEST(AuthmechStatus, RegistryStatusesMapToFrameworkStatuses) {
    // Several registry codes share one framework status, for example 48 and 234 both give
    // 0x132120c8, so the mapping cannot be reversed.
    const std::pair<unsigned long, unsigned long> cases[] = {
        {0, 0},           {48, 0x132120c8},  {234, 0x132120c8}, {81, 0x13212077},  {86, 0x132120c9},
        {211, 0x132120c9}, {88, 0x13212070}, {99, 0x1321206f},  {224, 0x13212076}, {178, 0x132120ca},
        {222, 0x132120cd}, {223, 0x132120cc}, {225, 0x1321212d}, {228, 0x1321212e}, {229, 0x13212130},
        {230, 0x13212131}, {231, 0x1321212f}, {232, 0x13212132}, {239, 0x13212135}, {5, 0x13212064},
        {255, 0x13212064},
    };
    for (const auto& [registry, framework] : cases) EXPECT_EQ(authmech_convert_olq_status(registry), framework) << registry;
}

TEST(AuthmechIdentity, AttributesAreCopiedAndFreedWithTheRecord) {
    // Built with calloc and strdup, since the cleanup call below frees the record and its strings.
    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    identity->type = 1;
    identity->name = strdup("cn=x");
    identity->mech_info = strdup("test");
    unsigned long status = 1;
    char name[] = "a", value[] = "1";
    add_extended_attribute(&identity->attrs, name, value, &status);
    EXPECT_EQ(status, 0u);
    name[0] = 'z';  // a copy was kept
    // A missing name or value is not an error: the status is 0 and nothing is added, so four calls
    // leave two pairs.
    add_extended_attribute(&identity->attrs, nullptr, "x", &status);
    EXPECT_EQ(status, 0u);
    add_extended_attribute(&identity->attrs, "b", nullptr, &status);
    add_extended_attribute(&identity->attrs, "b", "2", &status);
    // Fatal on a mismatch, because the next lines index into the pairs.
    ASSERT_EQ(identity->attrs.count, 2u);
    EXPECT_STREQ(identity->attrs.pairs[0].name, "a");
    EXPECT_STREQ(identity->attrs.pairs[1].value, "2");
    authmech_ident_cleanup(nullptr, identity, 0);  // frees everything (checked under sanitizers)
    authmech_ident_cleanup(nullptr, nullptr, 0);
}

// Gives each test its own install root with a configuration file and a saved registry store
// holding the one user "gina", then opens the adapter on that store. The tests therefore depend on
// no installed configuration.
class AuthmechRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        Logged::get();
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/authmech-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("KV_INSTALL_ROOT", root_.c_str(), 1);
        ASSERT_EQ(std::system(("mkdir -p '" + root_ + "/opt/Quellmark/etc' '" + root_ + "/store'").c_str()), 0);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the adapter is opened. The user gets no roomNumber below, which makes the "room"
        // tag the case of a missing attribute.
        std::ofstream(root_ + "/opt/Quellmark/etc/kv.conf")
            << "[ldap-ext-cred-tags-41]\nemail = mail\nroom = roomNumber\n";
        kvreg::Registry registry;
        std::string error;
        kvreg::User gina;
        gina.name = "gina";
        gina.registryId = "cn=gina,o=example";
        // Two values under one name, to show how a tag joins them.
        gina.attributes = {{"mail", "gina@example.com"}, {"mail", "g@example.com"}};
        kvreg::TimeOfDay tod;
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        gmtime_r(&now, &parts);
        static const char* days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
        // Allows access for one minute on the weekday three days ahead, so the present moment is
        // outside the window whenever the test runs. On a Friday tm_wday is 5, (5 + 3) % 7 is 1,
        // and the text is "mon:0100-0101:utc".
        ASSERT_TRUE(kvreg::parseTimeOfDay(std::string(days[(parts.tm_wday + 3) % 7]) + ":0100-0101:utc", tod, error));
        gina.tod = tod;
        ASSERT_TRUE(registry.addUser(gina, error));
        // Part of what save() writes, so a derived fixture must have chosen its value before this
        // SetUp runs.
        registry.settings().adapterEnabled = adapterEnabled_;
        ASSERT_TRUE(registry.save(root_ + "/store", error)) << error;
        ASSERT_EQ(kvreg_adapter_open((root_ + "/store").c_str(), nullptr), OLQ_S_OK);
    }
    void TearDown() override {
        // The adapter is closed before the directory holding its store is removed.
        kvreg_adapter_close();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    static std::vector<std::pair<std::string, std::string>> pairs(const yt_ident_attrs_t& list) {
        std::vector<std::pair<std::string, std::string>> out;
        for (uint32_t i = 0; i < list.count; ++i) out.emplace_back(list.pairs[i].name, list.pairs[i].value);
        return out;
    }
    // Frees the strings, then the array, and resets the list so that it can be filled again.
    static void clear(yt_ident_attrs_t& list) {
        for (uint32_t i = 0; i < list.count; ++i) {
            std::free(list.pairs[i].name);
            std::free(list.pairs[i].value);
        }
        std::free(list.pairs);
        list = {};
    }
    bool adapterEnabled_ = false;
    std::string root_;
};

// A tag is the configured name with "tagvalue_" in front, several values are joined by "::", and
// an attribute the user lacks yields "NOT_FOUND" instead of being left out.
TEST_F(AuthmechRegistry, TagsJoinValuesByShortOrDistinguishedName) {
    yt_ident_attrs_t list{};
    unsigned long status = 1;
    authmech_append_extcred_tags("gina", &list, &status);
    ASSERT_EQ(status, 0u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tagvalue_email", "gina@example.com::g@example.com"}, {"tagvalue_room", "NOT_FOUND"}};
    EXPECT_EQ(pairs(list), expected);
    // add_ empties the list first and answers a framework status.
    EXPECT_EQ(authmech_add_extcred_tags("CN=Gina,O=Example", &list, &status), 0u);
    EXPECT_EQ(pairs(list), expected);
    // An unknown user gives the same status as return value and through the pointer, and the pairs
    // of the call before are gone.
    EXPECT_EQ(authmech_add_extcred_tags("nobody", &list, &status), 0x132120ca);
    EXPECT_EQ(status, 0x132120ca);
    EXPECT_EQ(list.count, 0u);
    clear(list);
}

// The short and the distinguished name both lead to the user's closed window, hence 0x132120ce. A
// name the registry does not know is not restricted and gets 0.
TEST_F(AuthmechRegistry, TimeOfDayIsAskedOfTheRegistry) {
    EXPECT_EQ(authmech_check_tod_access2("Default", "gina"), 0x132120ceu);
    EXPECT_EQ(authmech_check_tod_access("cn=gina,o=example"), 0x132120ceu);
    EXPECT_EQ(authmech_check_tod_access("someone-else"), 0u);
}

class AuthmechEnabledAdapter : public AuthmechRegistry {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which saves the setting into the store.
        adapterEnabled_ = true;
        AuthmechRegistry::SetUp();
    }
};

TEST_F(AuthmechEnabledAdapter, TheAdapterAnswersForTheRegistry) {
    // The same user and the same closed window as in the test above; only the enabled adapter
    // turns the refusal into 0.
    EXPECT_EQ(authmech_check_tod_access2("Default", "gina"), 0u) << "the check is left to the adapter";
    yt_ident_attrs_t list{};
    unsigned long status = 1;
    authmech_append_extcred_tags("gina", &list, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(list.count, 0u);
}

}  // namespace
