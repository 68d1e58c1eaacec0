// The authorization API in process: attribute lists, credentials, the
// permission information of decisions, rules, entitlements, policy queries,
// passwords and exported credentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "azn_test_support.h"
#include "exported_creds.h"
#include "kv/kv_creds_share.h"
#include "kv/kv_registry.h"
#include "policy_store.h"

namespace {

using azntest::credentialFor;
using azntest::stringValues;
using azntest::TempDir;

// Drives the azn_ calls in one process and, for exported credentials and the test store, the kvazn
// and kvreg code beneath them. The tests of attribute lists, status words and credentials need no
// started runtime, and one of them depends on none being up. The AznStore fixture saves a store
// built in code and starts the runtime over it for each of its tests of decisions, entitlements,
// queries and passwords. A handle of 0 stands for none, and deleting takes the variable's address
// and sets it to 0. Strings, name arrays and buffers handed out by the calls are given back
// through the matching release call.
TEST(AznAttrList, ValuesByNameAndIndex) {
    azn_attrlist_h_t list = 0;
    ASSERT_EQ(azn_attrlist_create(&list), 0u);
    // Starts at a wrong value so that a call which succeeds without writing the count is noticed.
    unsigned count = 99;
    ASSERT_EQ(azn_attrlist_get_num_names(list, &count), 0u);
    EXPECT_EQ(count, 0u);
    // The same name twice gives one name with two values. With "level" added, the list has 2 names
    // and 3 values.
    ASSERT_EQ(azn_attrlist_add_entry(list, "ICAP", "first"), 0u);
    ASSERT_EQ(azn_attrlist_add_entry(list, "ICAP", "second"), 0u);
    ASSERT_EQ(azn_attrlist_add_entry_ulong(list, "level", 7), 0u);
    // Names, not values.
    ASSERT_EQ(azn_attrlist_get_num_names(list, &count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(azn_attrlist_name_get_num(list, "ICAP", &count), 0u);
    EXPECT_EQ(count, 2u);
    // Counting the values of an absent name succeeds with 0, whereas reading one of them is an
    // error, as shown below.
    ASSERT_EQ(azn_attrlist_name_get_num(list, "absent", &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stringValues(list, "ICAP"), (std::vector<std::string>{"first", "second"}));

    // An index past the count, or an absent name, is "not present" (major 21).
    azn_string_t text = nullptr;
    // Indexes start at 0, so 2 is the first one past the two values.
    EXPECT_EQ(azn_error_major(azn_attrlist_get_entry_string_value(list, "ICAP", 2, &text)), 21u);
    EXPECT_EQ(azn_error_major(azn_attrlist_get_entry_string_value(list, "absent", 0, &text)), 21u);
    unsigned long number = 0;
    EXPECT_EQ(azn_error_major(azn_attrlist_get_entry_ulong_value(list, "level", 1, &number)), 21u);
    ASSERT_EQ(azn_attrlist_get_entry_ulong_value(list, "level", 0, &number), 0u);
    EXPECT_EQ(number, 7u);
    // A value of another type is an error, but not "not present".
    EXPECT_NE(azn_attrlist_get_entry_string_value(list, "level", 0, &text), 0u);
    // Callers that take 21 to mean "no such attribute" would otherwise mistake a value of the
    // wrong type for an absent one.
    EXPECT_NE(azn_error_major(azn_attrlist_get_entry_string_value(list, "level", 0, &text)), 21u);

    // The array ends with a null pointer and holds each name once, in the order of first use. It
    // is released as a whole, through its address.
    azn_string_t* names = nullptr;
    ASSERT_EQ(azn_attrlist_get_names(list, &names), 0u);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "ICAP");
    EXPECT_STREQ(names[1], "level");
    EXPECT_EQ(names[2], nullptr);
    azn_release_strings(&names);

    // The copy is independent: a third value added to the original afterwards leaves the copy with
    // two.
    azn_attrlist_h_t copy = 0;
    ASSERT_EQ(azn_attrlist_copy(list, &copy), 0u);
    azn_attrlist_add_entry(list, "ICAP", "third");
    EXPECT_EQ(stringValues(copy, "ICAP").size(), 2u);
    azn_attrlist_delete(&copy);

    // The caller's variable is set to 0, so a later use of it is refused as an invalid handle.
    ASSERT_EQ(azn_attrlist_delete(&list), 0u);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(azn_error_major(azn_attrlist_add_entry(list, "a", "b")), AZN_S_INVALID_ATTRLIST_HANDLE);
    EXPECT_EQ(azn_error_major(azn_attrlist_get_num_names(list, &count)), AZN_S_INVALID_ATTRLIST_HANDLE);
}

// A thread keeps lists it deleted for its next ones: a list made after
// another was deleted starts empty, whatever the old one held, and the
// deleted handle is refused while its object waits to be reused.
TEST(AznAttrList, ListMadeAfterADeletedOneStartsEmpty) {
    // The later rounds create their lists after the earlier rounds have deleted theirs, so they
    // can meet objects that were already used.
    for (int round = 0; round < 3; ++round) {
        azn_attrlist_h_t full = 0;
        ASSERT_EQ(azn_attrlist_create(&full), 0u);
        // Many names with long values, so that anything left over in a reused object shows up when
        // "name0" and "name3" are looked for below.
        for (int i = 0; i < 12; ++i) {
            const std::string name = "name" + std::to_string(i);
            ASSERT_EQ(azn_attrlist_add_entry(full, name.c_str(), "a value longer than a short string's room"), 0u);
        }
        // Deleting sets the variable to 0, so the old handle value is kept here to be tried
        // afterwards.
        const azn_attrlist_h_t stale = full;
        ASSERT_EQ(azn_attrlist_delete(&full), 0u);
        EXPECT_EQ(azn_error_major(azn_attrlist_add_entry(stale, "late", "x")), AZN_S_INVALID_ATTRLIST_HANDLE);
        EXPECT_EQ(azn_util_handle_is_valid(stale), 0);

        azn_attrlist_h_t next = 0;
        ASSERT_EQ(azn_attrlist_create(&next), 0u);
        azn_string_t* names = nullptr;
        ASSERT_EQ(azn_attrlist_get_names(next, &names), 0u);
        // An empty list may give no array at all or one that holds just the closing null; both
        // count as empty.
        EXPECT_TRUE(names == nullptr || names[0] == nullptr) << "round " << round;
        azn_release_strings(&names);
        unsigned count = 99;
        ASSERT_EQ(azn_attrlist_name_get_num(next, "name0", &count), 0u);
        EXPECT_EQ(count, 0u);
        ASSERT_EQ(azn_attrlist_add_entry(next, "fresh", "1"), 0u);
        EXPECT_EQ(stringValues(next, "fresh"), (std::vector<std::string>{"1"}));
        // A copy made from a kept object holds the copied entries only.
        azn_attrlist_h_t copy = 0;
        ASSERT_EQ(azn_attrlist_copy(next, &copy), 0u);
        ASSERT_EQ(azn_attrlist_name_get_num(copy, "name3", &count), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(stringValues(copy, "fresh"), (std::vector<std::string>{"1"}));
        azn_attrlist_delete(&copy);
        azn_attrlist_delete(&next);
    }
}

TEST(AznStatus, MajorAndMinorSurviveTheStatusWord) {
    // Covers neither code, a major alone, both together and a minor alone. The last case matters
    // because its major is 0 and yet the status must not read as success.
    const struct {
        unsigned major, minor;
    } cases[] = {{0, 0}, {21, 0}, {36, 0}, {1, 0x1005b3ba}, {10, 0x1005b2ef}, {73, 0}, {0, 0x1005b427}};
    for (const auto& c : cases) {
        azn_status_t st = azn_util_errcode(c.major, c.minor);
        EXPECT_EQ(azn_error_major(st), c.major);
        EXPECT_EQ(azn_error_minor(st), c.minor);
        EXPECT_EQ(st == 0, c.major == 0 && c.minor == 0);
        // A caller that keeps the lower half still sees a failure.
        EXPECT_EQ(static_cast<uint32_t>(st) == 0, st == 0) << c.major;
    }
    // Plug-ins return small raw numbers: they are major codes.
    EXPECT_EQ(azn_error_major(40), 40u);
    azn_string_t text = nullptr;
    ASSERT_EQ(azn_error_get_string(azn_util_errcode(10, 0x1005b2ef), &text), 0u);
    EXPECT_NE(std::strstr(text, "invalid object name"), nullptr) << text;
    azn_release_string(&text);
}

// Every test that starts the runtime shuts it down in its TearDown, so this holds in whatever
// order the tests run. Creating a credential needs no runtime; deciding, asking for entitlements,
// registering and shutting down do.
TEST(AznRuntime, CallsBeforeInitialisationReportMajor36) {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    int permission = 0;
    EXPECT_EQ(azn_error_major(azn_decision_access_allowed(creds, "/Vortane", "T", &permission)), 36u);
    // The call failed, and the permission still reads as a refusal, so a caller that looks only at
    // this value does not let anyone in.
    EXPECT_EQ(permission, AZN_C_NOT_PERMITTED);
    azn_attrlist_h_t out = 0;
    EXPECT_EQ(azn_error_major(azn_entitlement_get_entitlements(creds, "ZEL_REG_ENT_SVC", 0, &out)), 36u);
    azn_policy_update_h_t handle = 0;
    // The plus sign turns the lambda into a plain function pointer, which it can become because it
    // captures nothing.
    EXPECT_EQ(azn_error_major(azn_register_for_policy_update(nullptr, nullptr, nullptr, +[](void*) {}, &handle)), 36u);
    EXPECT_EQ(azn_error_major(azn_shutdown()), 36u);
    azn_creds_delete(&creds);
}

TEST(AznCredentials, CopiesShareUntilOneChanges) {
    azn_creds_h_t creds = 0, copy = 0;
    ASSERT_EQ(azn_creds_create(&creds), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, "tagvalue_x", "one"), 0u);
    ASSERT_EQ(azn_creds_copy(creds, &copy), 0u);
    // Changed after the copy was made, so the copy must go on reading "one".
    ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, "tagvalue_x", "two"), 0u);
    azn_string_t text = nullptr;
    ASSERT_EQ(azn_creds_get_attr_value_string(copy, 0, "tagvalue_x", &text), 0u);
    EXPECT_STREQ(text, "one");
    azn_release_string(&text);
    ASSERT_EQ(azn_creds_get_attr_value_string(creds, 0, "tagvalue_x", &text), 0u);
    EXPECT_STREQ(text, "two");
    azn_release_string(&text);
    EXPECT_EQ(azn_error_major(azn_creds_get_attr_value_string(creds, 0, "absent", &text)), 21u);
    // The second argument is the subject's index. This credential has only subject 0, so 1 is
    // refused with a code other than that for an absent attribute.
    EXPECT_EQ(azn_error_major(azn_creds_get_attr_value_string(creds, 1, "tagvalue_x", &text)),
              AZN_S_INVALID_SUBJECT_INDEX);

    // A modified credential: listed names replace all their values, the
    // others stay, and the original is untouched.
    azn_attrlist_h_t changes = 0;
    azn_attrlist_create(&changes);
    azn_attrlist_add_entry(changes, azn_cred_groups, "g1");
    azn_attrlist_add_entry(changes, azn_cred_groups, "g2");
    azn_creds_h_t modified = 0;
    // "tagvalue_x" is not among the changes and must be carried over, while the groups must appear
    // in the result only and not in creds.
    ASSERT_EQ(azn_creds_modify(creds, nullptr, changes, &modified), 0u);
    azn_attrlist_h_t attrs = 0;
    ASSERT_EQ(azn_creds_get_attrlist_for_subject(modified, 0, &attrs), 0u);
    EXPECT_EQ(stringValues(attrs, azn_cred_groups), (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(stringValues(attrs, "tagvalue_x"), (std::vector<std::string>{"two"}));
    azn_attrlist_delete(&attrs);
    ASSERT_EQ(azn_creds_get_attrlist_for_subject(creds, 0, &attrs), 0u);
    EXPECT_TRUE(stringValues(attrs, azn_cred_groups).empty());
    azn_attrlist_delete(&attrs);
    azn_attrlist_delete(&changes);
    azn_creds_delete(&modified);

    azn_creds_delete(&copy);
    azn_creds_delete(&creds);
    EXPECT_EQ(creds, 0u);
    EXPECT_EQ(azn_error_major(azn_creds_copy(creds, &copy)), AZN_S_INVALID_CREDS_HANDLE);
}

std::string stringOf(azn_creds_h_t creds, const char* name) {
    azn_string_t text = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, name, &text) != 0) return "<none>";
    std::string out = text;
    azn_release_string(&text);
    return out;
}

// The same value read in place.
std::string readInPlace(azn_creds_h_t creds, const char* name) {
    std::string out;
    // Captures nothing, so that it can be passed as a plain function pointer; the string to fill
    // travels through the context argument. The bytes are copied by length while the call runs, so
    // the result does not depend on the text afterwards.
    auto take = [](const char* text, size_t length, void* context) {
        static_cast<std::string*>(context)->assign(text, length);
        return 1;
    };
    if (azn_creds_read_attr_value(creds, 0, name, take, &out) != 0) return "<none>";
    return out;
}

// Goes through an attribute list made from the credential, so it shows the order a reader of the
// whole list would see. The loop also copes with a null array, which an empty list may give.
std::vector<std::string> namesOf(azn_creds_h_t creds) {
    azn_attrlist_h_t list = 0;
    EXPECT_EQ(azn_creds_get_attrlist_for_subject(creds, 0, &list), 0u);
    azn_string_t* all = nullptr;
    EXPECT_EQ(azn_attrlist_get_names(list, &all), 0u);
    std::vector<std::string> names;
    for (azn_string_t* name = all; name != nullptr && *name != nullptr; ++name) names.emplace_back(*name);
    azn_release_strings(&all);
    azn_attrlist_delete(&list);
    return names;
}

// The copies of one shared credential with each its own strings (the
// unauthenticated credential of each request): they read as one list, and
// no change of a copy reaches the shared one or another copy.
TEST(AznCredentials, CopiesWithStringsReadAsOneListAndNeverChangeTheShared) {
    azn_creds_h_t shared = 0;
    ASSERT_EQ(azn_creds_create(&shared), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(shared, 0, "first", "base-1"), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(shared, 0, "agent", "base-agent"), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(shared, 0, "last", "base-2"), 0u);

    // The null value of "skipped" must add no attribute at all, and "address" is given twice in
    // the second set to show which value counts.
    const azn_creds_string_t oneStrings[] = {{"agent", "One/1.0"}, {"address", "10.0.0.1"}, {"skipped", nullptr}};
    const azn_creds_string_t twoStrings[] = {{"agent", "Two/2.0"}, {"address", "10.0.0.2"}, {"address", "10.0.0.9"}};
    azn_creds_h_t one = 0, two = 0;
    ASSERT_EQ(azn_creds_copy_with_strings(shared, oneStrings, 3, &one), 0u);
    ASSERT_EQ(azn_creds_copy_with_strings(shared, twoStrings, 3, &two), 0u);
    EXPECT_EQ(stringOf(one, "agent"), "One/1.0");
    EXPECT_EQ(stringOf(two, "agent"), "Two/2.0");
    EXPECT_EQ(stringOf(two, "address"), "10.0.0.9") << "the last value given wins";
    EXPECT_EQ(stringOf(one, "skipped"), "<none>");
    EXPECT_EQ(stringOf(one, "first"), "base-1");
    // Reading a copied string and reading in place must agree, also for "skipped", where both find
    // nothing.
    for (const char* name : {"agent", "address", "first", "skipped"})
        EXPECT_EQ(readInPlace(one, name), stringOf(one, name)) << name;
    // As a list: a replaced name keeps its place, a new one comes last.
    EXPECT_EQ(namesOf(one), (std::vector<std::string>{"first", "agent", "last", "address"}));

    // A copy of a copy keeps its strings; the exported form carries them.
    azn_creds_h_t again = 0;
    // Taken before any change below, so this copy must still read "One/1.0" and "base-1" once the
    // credential it came from has been edited.
    ASSERT_EQ(azn_creds_copy(one, &again), 0u);
    EXPECT_EQ(stringOf(again, "agent"), "One/1.0");
    // Neither credential has a principal name, so they do not count as the same identity even
    // though they come from one base.
    int equal = 0;
    ASSERT_EQ(azn_creds_id_equal(one, two, &equal), 0u);
    EXPECT_EQ(equal, 0) << "no principal";

    // Changes, each the copy's own.
    ASSERT_EQ(azn_creds_set_attr_value_string(one, 0, "agent", "Changed"), 0u);
    // "agent" came with this copy's own strings, while "first" is read from the shared credential.
    // Writing to such a name is where a change could leak into the base, so it is checked on the
    // shared one and on the other copies below.
    ASSERT_EQ(azn_creds_set_attr_value_string(one, 0, "first", "changed-1"), 0u);
    azn_attrlist_h_t changes = 0;
    azn_attrlist_create(&changes);
    azn_attrlist_add_entry(changes, "last", "modified");
    azn_creds_h_t modified = 0;
    // Made from a copy with its own strings, so the result has to combine three sources: the
    // shared values, the strings of two, and the change to "last".
    ASSERT_EQ(azn_creds_modify(two, nullptr, changes, &modified), 0u);
    azn_attrlist_delete(&changes);
    EXPECT_EQ(stringOf(modified, "agent"), "Two/2.0") << "a modified copy keeps the strings";
    EXPECT_EQ(stringOf(modified, "last"), "modified");
    EXPECT_EQ(stringOf(one, "agent"), "Changed");
    EXPECT_EQ(stringOf(one, "address"), "10.0.0.1");
    EXPECT_EQ(stringOf(again, "agent"), "One/1.0");
    EXPECT_EQ(stringOf(again, "first"), "base-1");
    EXPECT_EQ(stringOf(two, "agent"), "Two/2.0");
    EXPECT_EQ(stringOf(two, "last"), "base-2");
    EXPECT_EQ(stringOf(shared, "agent"), "base-agent");
    EXPECT_EQ(stringOf(shared, "first"), "base-1");
    EXPECT_EQ(stringOf(shared, "address"), "<none>");
    EXPECT_EQ(stringOf(shared, "last"), "base-2");

    // Strings over strings: more than one overlay holds become a list of
    // the copy's own, still read the same way.
    azn_creds_string_t many[AZN_CREDS_MAX_COPY_STRINGS];
    // Owns the text that many points into. It has to live until the calls are done, and as a fixed
    // array it never moves its strings, so the pointers stay good.
    std::string names[AZN_CREDS_MAX_COPY_STRINGS];
    for (unsigned i = 0; i < AZN_CREDS_MAX_COPY_STRINGS; ++i) {
        names[i] = "n" + std::to_string(i);
        many[i] = {names[i].c_str(), "v"};
    }
    azn_creds_h_t crowded = 0;
    // The source already carries an agent and an address of its own, so the full number of new
    // strings comes on top of those.
    ASSERT_EQ(azn_creds_copy_with_strings(again, many, AZN_CREDS_MAX_COPY_STRINGS, &crowded), 0u);
    EXPECT_EQ(stringOf(crowded, "agent"), "One/1.0");
    // This name exists only while AZN_CREDS_MAX_COPY_STRINGS is at least 8.
    EXPECT_EQ(stringOf(crowded, "n7"), "v");
    // The array has just AZN_CREDS_MAX_COPY_STRINGS entries, so the count has to be refused before
    // the entry past its end is read.
    EXPECT_EQ(azn_error_major(azn_creds_copy_with_strings(again, many, AZN_CREDS_MAX_COPY_STRINGS + 1, &crowded)),
              AZN_S_FAILURE);
    // An empty name refuses the whole call, and the output handle stays 0, so there is nothing to
    // delete.
    const azn_creds_string_t unnamed[] = {{"", "x"}};
    azn_creds_h_t refused = 0;
    EXPECT_EQ(azn_error_major(azn_creds_copy_with_strings(again, unnamed, 1, &refused)), AZN_S_INVALID_ATTR_NAME);
    EXPECT_EQ(refused, 0u);

    // Walks over the addresses, not the values, because deleting needs the variable itself to set
    // it to 0.
    for (azn_creds_h_t* c : {&shared, &one, &two, &again, &modified, &crowded}) azn_creds_delete(c);
}

// The same strings over the same credential again give a handle over the
// copy made the first time. Each handle is its holder's, and reads its
// strings for as long as it lives: after the first copy, the thread that
// made them and the credentials made and deleted since are gone.
TEST(AznCredentials, CopiesWithTheSameStringsOutliveTheirMakerAndItsThread) {
    azn_creds_h_t shared = 0;
    ASSERT_EQ(azn_creds_create(&shared), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(shared, 0, "principal", "unauthenticated"), 0u);
    const azn_creds_string_t strings[] = {{"agent", "A/1.0"}, {"address", "10.0.0.1"}};
    azn_creds_h_t first = 0, second = 0, copied = 0;
    // A failed ASSERT inside the thread ends only the lambda, not the test. Whether the handles
    // were really made is therefore checked again after the join.
    std::thread maker([&] {
        ASSERT_EQ(azn_creds_copy_with_strings(shared, strings, 2, &first), 0u);
        ASSERT_EQ(azn_creds_copy_with_strings(shared, strings, 2, &second), 0u);
        ASSERT_EQ(azn_creds_copy(first, &copied), 0u);
        // More clients than the thread keeps: the first one's goes.
        for (int i = 0; i < 20; ++i) {
            // Each agent is new, so every round makes strings the thread has not seen before. The
            // handle is deleted at once, which leaves only what the thread itself keeps.
            const std::string agent = "Other/" + std::to_string(i);
            const azn_creds_string_t other[] = {{"agent", agent.c_str()}, {"address", "10.0.0.2"}};
            azn_creds_h_t c = 0;
            ASSERT_EQ(azn_creds_copy_with_strings(shared, other, 2, &c), 0u);
            EXPECT_EQ(stringOf(c, "agent"), agent);
            azn_creds_delete(&c);
        }
    });
    // The thread writes the three handles, so they may be read here only after it has ended.
    maker.join();
    ASSERT_NE(first, 0u);
    // Copying with the same strings gives two handles, unlike azn_creds_share_with_strings, which
    // gives the same one twice.
    EXPECT_NE(first, second) << "each holder deletes a handle of its own";
    // Blocks given back meanwhile are taken again by credentials of their own.
    for (int i = 0; i < 20; ++i) {
        // The address differs in each round, so no earlier copy fits. If one of these took over
        // memory still in use by the first copies, "Reused/9.9" would show in the reads below.
        const std::string address = std::to_string(i);
        const azn_creds_string_t other[] = {{"agent", "Reused/9.9"}, {"address", address.c_str()}};
        azn_creds_h_t c = 0;
        ASSERT_EQ(azn_creds_copy_with_strings(shared, other, 2, &c), 0u);
        azn_creds_delete(&c);
    }
    for (azn_creds_h_t c : {first, second, copied}) {
        EXPECT_EQ(stringOf(c, "agent"), "A/1.0");
        EXPECT_EQ(stringOf(c, "address"), "10.0.0.1");
        EXPECT_EQ(stringOf(c, "principal"), "unauthenticated");
    }
    // The copies made from the same strings must not depend on the first handle, so it goes before
    // the others are read and changed.
    azn_creds_delete(&first);
    EXPECT_EQ(stringOf(second, "agent"), "A/1.0");
    // A write through one handle must stay with that handle: copied still reads "A/1.0", while
    // second keeps its address next to the new agent.
    ASSERT_EQ(azn_creds_set_attr_value_string(second, 0, "agent", "Mine/2.0"), 0u);
    EXPECT_EQ(stringOf(copied, "agent"), "A/1.0");
    azn_creds_delete(&copied);
    EXPECT_EQ(stringOf(second, "agent"), "Mine/2.0");
    EXPECT_EQ(stringOf(second, "address"), "10.0.0.1");
    azn_creds_delete(&second);
    azn_creds_delete(&shared);
}

// A long text does not fit the small blocks credentials come from.
TEST(AznCredentials, CopyWithALongStringKeepsItWhole) {
    azn_creds_h_t shared = 0;
    ASSERT_EQ(azn_creds_create(&shared), 0u);
    // Given together with a short string, so the test also shows that the value after the long one
    // is kept.
    const std::string agent(5000, 'a');
    const azn_creds_string_t strings[] = {{"agent", agent.c_str()}, {"address", "10.0.0.1"}};
    azn_creds_h_t copy = 0;
    ASSERT_EQ(azn_creds_copy_with_strings(shared, strings, 2, &copy), 0u);
    EXPECT_EQ(stringOf(copy, "agent"), agent);
    EXPECT_EQ(stringOf(copy, "address"), "10.0.0.1");
    azn_creds_delete(&copy);
    azn_creds_delete(&shared);
}

// A shared credential is one object read by every holder: each deletes its
// hold, the last one ends it, and none may change it while another holds
// it; a holder that must change it changes a copy of its own.
TEST(AznCredentials, ASharedCredentialIsReadByAllItsHoldersAndChangedByNone) {
    azn_creds_h_t owner = 0;
    ASSERT_EQ(azn_creds_create(&owner), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(owner, 0, azn_cred_principal_name, "alice"), 0u);
    EXPECT_EQ(azn_creds_is_shared(owner), 0);
    azn_creds_h_t reader = 0, second = 0;
    // The second share is taken from the reader and not from the owner: any holder can pass the
    // credential on. The three variables now hold the same handle with three holds on it, so it
    // takes three deletes to end it.
    ASSERT_EQ(azn_creds_share(owner, &reader), 0u);
    ASSERT_EQ(azn_creds_share(reader, &second), 0u);
    EXPECT_EQ(reader, owner) << "no copy: the same credential";
    EXPECT_EQ(azn_creds_is_shared(owner), 1);

    // Every way of changing it is refused while it is shared.
    EXPECT_EQ(azn_error_major(azn_creds_set_attr_value_string(owner, 0, "tagvalue_x", "changed")), AZN_S_FAILURE);
    azn_attrlist_h_t changes = 0;
    azn_attrlist_create(&changes);
    azn_attrlist_add_entry(changes, "tagvalue_x", "modified");
    // Names the same credential as owner and reader, so a result stored there would change what
    // the other holders read. The call has to fail and leave "tagvalue_x" absent.
    azn_creds_h_t target = second;
    EXPECT_EQ(azn_error_major(azn_creds_modify(owner, nullptr, changes, &target)), AZN_S_FAILURE);
    EXPECT_EQ(stringOf(reader, "tagvalue_x"), "<none>");
    EXPECT_EQ(stringOf(reader, azn_cred_principal_name), "alice");

    // A copy is its holder's own to change.
    azn_creds_h_t own = 0;
    // A copy taken from a shared credential is not itself shared, so setting an attribute on it
    // succeeds at once.
    ASSERT_EQ(azn_creds_copy(reader, &own), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(own, 0, "tagvalue_x", "mine"), 0u);
    EXPECT_EQ(stringOf(second, "tagvalue_x"), "<none>");

    // The maker's hold goes first: the others still read it.
    ASSERT_EQ(azn_creds_delete(&owner), 0u);
    // Only the variable passed in is set to 0. reader and second still have the old handle value,
    // and it stays valid for them.
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(stringOf(reader, azn_cred_principal_name), "alice");
    ASSERT_EQ(azn_creds_delete(&second), 0u);
    // One holder left: it may change it again.
    EXPECT_EQ(azn_creds_is_shared(reader), 0);
    // The same list of changes that was refused above now goes through, with the last holder's
    // handle as the target. own had "mine" under this name, and the change replaces it with
    // "modified".
    ASSERT_EQ(azn_creds_modify(own, nullptr, changes, &reader), 0u);
    EXPECT_EQ(stringOf(reader, "tagvalue_x"), "modified");
    azn_attrlist_delete(&changes);
    ASSERT_EQ(azn_creds_delete(&reader), 0u);
    // That was the last hold and reader is now 0, so there is nothing left to share.
    EXPECT_EQ(azn_error_major(azn_creds_share(reader, &second)), AZN_S_INVALID_CREDS_HANDLE);
    azn_creds_delete(&own);
}

// The same connection values over the same credential, shared: every
// request of a client on the thread holds the one credential made for them,
// which lives on while a request holds it after the thread let it go and
// after the thread ended.
TEST(AznCredentials, SharedWithStringsIsOneCredentialPerValuesAndOutlivesItsThread) {
    azn_creds_h_t base = 0;
    ASSERT_EQ(azn_creds_create(&base), 0u);
    ASSERT_EQ(azn_creds_set_attr_value_string(base, 0, azn_cred_principal_name, "unauthenticated"), 0u);
    const azn_creds_string_t mine[] = {{"agent", "A/1.0"}, {"address", "10.0.0.1"}};
    azn_creds_h_t first = 0, second = 0, copied = 0, other = 0;
    std::thread serving([&] {
        ASSERT_EQ(azn_creds_share_with_strings(base, mine, 2, &first), 0u);
        // The same base and the same strings as the line before, so this must give the same handle
        // with one more hold on it.
        ASSERT_EQ(azn_creds_share_with_strings(base, mine, 2, &second), 0u);
        ASSERT_EQ(azn_creds_copy_with_strings(base, mine, 2, &copied), 0u);
        // Only the agent differs from the first set. The address is the same, so a credential may
        // be reused only when all the values agree.
        const azn_creds_string_t theirs[] = {{"agent", "B/1.0"}, {"address", "10.0.0.1"}};
        ASSERT_EQ(azn_creds_share_with_strings(base, theirs, 2, &other), 0u);
        // More clients than the thread keeps: the first one's is let go.
        for (int i = 0; i < 20; ++i) {
            // A new agent each time pushes the earlier credentials out of what the thread keeps;
            // first and other then live on through the holds taken above.
            const std::string agent = "Other/" + std::to_string(i);
            const azn_creds_string_t more[] = {{"agent", agent.c_str()}, {"address", "10.0.0.2"}};
            azn_creds_h_t c = 0;
            ASSERT_EQ(azn_creds_share_with_strings(base, more, 2, &c), 0u);
            azn_creds_delete(&c);
        }
    });
    // Joined before the handles are read, because the thread writes them and because they have to
    // outlive it.
    serving.join();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first, second) << "one credential for the same values";
    EXPECT_NE(first, other);
    EXPECT_NE(first, copied) << "a copy is a handle of its own";
    // first and second are two holds on one credential, which is why the change on the next line
    // is refused.
    EXPECT_EQ(azn_creds_is_shared(first), 1);
    EXPECT_EQ(azn_error_major(azn_creds_set_attr_value_string(first, 0, "agent", "Forged/1")), AZN_S_FAILURE);
    ASSERT_EQ(azn_creds_set_attr_value_string(copied, 0, "agent", "Mine/1.0"), 0u);
    // Gives back one of the two holds; the credential must stay readable through first.
    azn_creds_delete(&second);
    for (azn_creds_h_t c : {first, other}) {
        EXPECT_EQ(stringOf(c, "address"), "10.0.0.1");
        EXPECT_EQ(stringOf(c, azn_cred_principal_name), "unauthenticated");
    }
    // Still the original agent: neither the refused change nor the edit of the separate copy has
    // reached it.
    EXPECT_EQ(stringOf(first, "agent"), "A/1.0");
    EXPECT_EQ(stringOf(other, "agent"), "B/1.0");
    for (azn_creds_h_t* c : {&first, &other, &copied, &base}) azn_creds_delete(c);
}

// The principal name as the request log shows it, kept with the credential.
TEST(AznCredentials, PrincipalNameIsReadInPlaceUntilTheCredentialChanges) {
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> attrs;
        azn_status_t major;
        const char* name;
    };
    // The last case has no principal name, so the call reports "not present" and there is no text
    // to compare.
    const Case cases[] = {
        {"a user", {{azn_cred_principal_name, "alice"}, {azn_cred_groups, "staff"}}, 0, "alice"},
        {"the unauthenticated one",
         {{azn_cred_principal_name, "unauthenticated"}, {azn_cred_mech_id, YT_UNAUTH}},
         0,
         "unauthenticated"},
        {"none", {{"tagvalue_x", "1"}}, AZN_S_ATTR_VALUE_NOT_PRESENT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        azn_creds_h_t creds = 0;
        ASSERT_EQ(azn_creds_create(&creds), 0u);
        for (const auto& [name, value] : c.attrs) ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, name, value), 0u);
        const char* text = nullptr;
        size_t length = 0;
        // The text is read where the credential keeps it: the test releases nothing and copies it
        // into a string before it changes the credential.
        const azn_status_t st = azn_creds_principal_name(creds, &text, &length);
        EXPECT_EQ(azn_error_major(st), c.major);
        if (c.name != nullptr) {
            EXPECT_EQ(std::string(text, length), c.name);
        }
        // A change of the name is read at once.
        ASSERT_EQ(azn_creds_set_attr_value_string(creds, 0, azn_cred_principal_name, "renamed"), 0u);
        // Asked again, because the pointer from the first call belongs to the name before the
        // change. In the last case the credential goes from no name to having one.
        ASSERT_EQ(azn_creds_principal_name(creds, &text, &length), 0u);
        EXPECT_EQ(std::string(text, length), "renamed");
        azn_creds_delete(&creds);
    }
    const char* text = nullptr;
    size_t length = 0;
    // A handle of 0 gives the invalid-handle code, so it can be told from a credential without a
    // name.
    EXPECT_EQ(azn_error_major(azn_creds_principal_name(0, &text, &length)), AZN_S_INVALID_CREDS_HANDLE);
}

TEST(AznExportedCredential, RefusesEveryDamagedForm) {
    // Two keys of the right length that differ in content, so a refusal with the second is about
    // the key's value and not its size.
    kvazn::Bytes key(kvazn::kPacKeyBytes, 7), otherKey(kvazn::kPacKeyBytes, 8);
    kvazn::AttrList attrs;
    attrs.add(azn_cred_principal_name, std::string("alice"));
    attrs.add(azn_cred_groups, std::string("a"));
    attrs.add(azn_cred_groups, std::string("b"));
    // With the entries around it, this covers each kind of value the export has to carry: text, a
    // name with two values, bytes that include 0 and 255, and a number too large for 32 bits.
    attrs.add("binary", kvazn::Bytes{0, 1, 255});
    attrs.add("number", 0x1234567890ul);
    const std::string text = kvazn::exportCredential(attrs, key);

    kvazn::AttrList back;
    ASSERT_EQ(kvazn::importCredential(text, key, back), 0u);
    EXPECT_TRUE(back == attrs);
    // One leading blank is accepted; the last of the cases below shows that two are not.
    ASSERT_EQ(kvazn::importCredential(" " + text, key, back), 0u);

    // Each case damages another part. Swapping the first seven characters or putting text in front
    // gives a bad version, cutting three characters off the end a failed check, and cutting at the
    // first dot a truncated credential. An empty text has no version to read.
    const struct {
        std::string text;
        unsigned minor;
    } cases[] = {
        {text, AZN_MINOR_PAC_BAD_MAC},  // with the other key below
        {"KVPAC2:" + text.substr(7), AZN_MINOR_PAC_BAD_VERSION},
        {"XYZ" + text, AZN_MINOR_PAC_BAD_VERSION},
        {text.substr(0, text.size() - 3), AZN_MINOR_PAC_BAD_MAC},
        {text.substr(0, text.find('.')), AZN_MINOR_PAC_TRUNCATED},
        {"", AZN_MINOR_PAC_BAD_VERSION},
        {"  " + text, AZN_MINOR_PAC_BAD_VERSION},  // only one leading blank is skipped
    };
    kvazn::AttrList untouched;
    // Only case 0 uses the other key, as its text is undamaged and must fail for the key alone.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(kvazn::importCredential(cases[i].text, i == 0 ? otherKey : key, untouched), cases[i].minor) << i;
    }
    // Any single byte changed is refused.
    for (size_t at = 0; at < text.size(); ++at) {
        std::string changed = text;
        // Picks a letter that is sure to differ from the one there: an 'A' becomes 'B', and
        // anything else becomes 'A'.
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_NE(kvazn::importCredential(changed, key, untouched), 0u) << at;
    }
    // The same list went into every refused import above, so this shows that none of them left
    // entries behind.
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(kvazn::importCredential(text, kvazn::Bytes{}, untouched), AZN_MINOR_PAC_NO_KEY);
}

// A store built in code, and the runtime started over it.
class AznStore : public ::testing::Test {
protected:
    // The order matters: the store is saved, the key is created and the configuration is written
    // before the runtime starts, since it starts from these files. If an ASSERT fails here, the
    // test's body is not run.
    void SetUp() override {
        kvazn::PolicyStore store;
        std::string error;
        for (const char* name : {"alice", "bob"}) {
            kvreg::User user;
            user.name = name;
            // The passwords are "alice-pw" and "bob-pw"; the password tests rely on this pattern.
            user.passwordHash = kvreg::hashPassword(std::string(name) + "-pw");
            ASSERT_TRUE(store.registry.addUser(user, error)) << error;
        }
        // The pointer is used without a check because the loop above has just added alice. "dept"
        // appears twice on purpose, to show that both values are answered; bob is left without
        // policies.
        store.registry.findUser("alice")->policies = {{"dept", "sales"}, {"dept", "web"}, {"site", "north"}};
        kvreg::Group staff;
        staff.name = "staff";
        ASSERT_TRUE(store.registry.addGroup(staff, error));
        // Bob gets r only through this group, while alice has an ACL entry of her own.
        ASSERT_TRUE(store.registry.addMember("staff", "bob", error));

        kvazn::Acl acl{"app", "", {}, {}};
        // Attached at "/", so this one ACL governs every object in the tests. Alice and staff may
        // read everywhere, so differences between objects come from the POPs.
        acl.entries = {{kvazn::AclEntry::kUser, "alice", "Trx"}, {kvazn::AclEntry::kGroup, "staff", "Tr"},
                       {kvazn::AclEntry::kAnyOther, "", "T"}, {kvazn::AclEntry::kUnauthenticated, "", "T"}};
        store.acls.push_back(acl);
        kvazn::Pop transform;
        transform.name = "transform";
        // The values of the two names are interleaved, so a test can see that each name still gets
        // its own in order. "unlisted" is not among the names given to the runtime below.
        transform.attributes = {{"ICAP", "scan1"}, {"HTTPTransformation", "Request=req.xsl"},
                                {"ICAP", "scan2"}, {"HTTPTransformation", "Response=resp.xsl"},
                                {"unlisted", "x"}};
        kvazn::Pop ruled;
        ruled.name = "ruled";
        // The link is by name and must match rule.name below.
        ruled.rule = "needs-header";
        kvazn::Pop warn;
        warn.name = "warn";
        // Alice's ACL entry already grants r, so it is the level of 5 that gives the warning mode
        // a refusal to let pass.
        warn.warning = true;
        warn.authLevel = 5;
        store.pops = {transform, ruled, warn};
        kvazn::Rule rule;
        rule.name = "needs-header";
        rule.require = {"DVKX_hd_x-dept"};
        // The value contains characters that have to be escaped in XML, so it only matches if the
        // caller's data is unescaped before it is compared.
        rule.match = {{"DVKX_hd_x-dept", "R&D <west>"}};
        rule.reason = "wrong department";
        store.rules.push_back(rule);
        store.objects = {{"/Vortane", 10, "Vortane Objectspace"}};
        store.aclAttach = {{"/", "app"}};
        // The POPs sit on inner objects only. Objects below them, such as "/Vortane/t/page", have
        // none of their own and take the one above.
        store.popAttach = {{"/Vortane/t", "transform"}, {"/Vortane/rule", "ruled"}, {"/Vortane/warn", "warn"}};
        ASSERT_TRUE(store.save(dir_.path(), error)) << error;
        ASSERT_TRUE(kvazn::createPacKey(dir_.file("credential.key"), error)) << error;
        // The same directory holds the store, the key and this file. The limit of 3 failed logins
        // sets the counts used in the lock-out tests.
        dir_.write("azn.conf", "[aznapi-configuration]\ndb-file = " + dir_.path() +
                                   "\nmax-failed-logins = 3\n[aznapi-entitlement-services]\nZEL_REG_ENT_SVC = x\n");
        std::string detail;
        // Only the permission attributes named here are handed back with decisions, so a test that
        // needs another one has to add it to this list.
        ASSERT_EQ(azntest::startRuntime(dir_.file("azn.conf"),
                                        {azn_perminfo_qop_ulong, azn_perminfo_stepup_level, azn_perminfo_fail_reason,
                                         "ICAP", "HTTPTransformation"},
                                        &detail),
                  0u)
            << detail;
    }
    void TearDown() override { azn_shutdown(); }

    // Decides and returns the permission; perminfo stays for inspection.
    int decide(azn_creds_h_t creds, const char* object, const char* op, azn_attrlist_h_t context = 0,
               azn_status_t* statusOut = nullptr) {
        // Each decision starts with a fresh list, so nothing from the one before can be taken for
        // its answer.
        if (perminfo_ != 0) azn_attrlist_delete(&perminfo_);
        azn_attrlist_create(&perminfo_);
        // A start value that shows when the call has left the permission unwritten.
        int permission = -5;
        azn_status_t st = azn_decision_access_allowed_ext(creds, object, op, context, &permission, &perminfo_);
        if (statusOut != nullptr) *statusOut = st;
        return permission;
    }

    TempDir dir_;
    // Holds the list of the latest decision, or 0. TearDown does not delete it, so a test that
    // calls decide deletes it at its end.
    azn_attrlist_h_t perminfo_ = 0;
};

TEST_F(AznStore, PermissionInformationHoldsExactlyTheNamedAttributesInOrder) {
    azn_creds_h_t alice = credentialFor("alice");
    ASSERT_NE(alice, 0u);
    // The page has no POP of its own and takes the one attached at "/Vortane/t".
    EXPECT_EQ(decide(alice, "/Vortane/t/page", "r"), AZN_C_PERMITTED);
    EXPECT_EQ(stringValues(perminfo_, "ICAP"), (std::vector<std::string>{"scan1", "scan2"}));
    EXPECT_EQ(stringValues(perminfo_, "HTTPTransformation"),
              (std::vector<std::string>{"Request=req.xsl", "Response=resp.xsl"}));
    unsigned count = 1;
    azn_attrlist_name_get_num(perminfo_, "unlisted", &count);
    EXPECT_EQ(count, 0u) << "not named at initialisation";
    azn_attrlist_delete(&perminfo_);
    azn_creds_delete(&alice);
}

TEST_F(AznStore, RuleAsksForDataThenDecidesOnIt) {
    azn_creds_h_t alice = credentialFor("alice");
    // No context is passed, so the rule lacks the value it requires. The decision is a refusal
    // that names the missing attribute, and the caller is expected to fetch it and ask again.
    EXPECT_EQ(decide(alice, "/Vortane/rule/x", "r"), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(stringValues(perminfo_, azn_perminfo_rules_adi_request), (std::vector<std::string>{"DVKX_hd_x-dept"}));

    // The caller's second decision carries the value XML-wrapped and escaped.
    azn_attrlist_h_t context = 0;
    azn_attrlist_create(&context);
    // The value is wrapped in an element with the attribute's own name. Unescaped it reads R&D
    // <west>, which is what the rule has to match.
    azn_attrlist_add_entry(context, "DVKX_hd_x-dept", "<DVKX_hd_x-dept>R&amp;D &lt;west&gt;</DVKX_hd_x-dept>");
    EXPECT_EQ(decide(alice, "/Vortane/rule/x", "r", context), AZN_C_PERMITTED);
    azn_attrlist_delete(&context);

    azn_attrlist_create(&context);
    // Now the value is present but wrong, so the answer carries the rule's reason for the failure.
    azn_attrlist_add_entry(context, "DVKX_hd_x-dept", "<DVKX_hd_x-dept>sales</DVKX_hd_x-dept>");
    EXPECT_EQ(decide(alice, "/Vortane/rule/x", "r", context), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(stringValues(perminfo_, azn_perminfo_reason_rule_failed),
              (std::vector<std::string>{"wrong department"}));
    azn_attrlist_delete(&context);
    azn_attrlist_delete(&perminfo_);
    azn_creds_delete(&alice);
}

TEST_F(AznStore, WarningModeLetsARefusalPassAndSaysSo) {
    azn_creds_h_t alice = credentialFor("alice");
    EXPECT_EQ(decide(alice, "/Vortane/warn", "r"), AZN_C_PERMITTED);
    unsigned long flag = 0;
    // The permission alone cannot be told from an ordinary grant; this flag is what says that a
    // refusal was passed over.
    ASSERT_EQ(azn_attrlist_get_entry_ulong_value(perminfo_, azn_perminfo_warningmode_ulong, 0, &flag), 0u);
    EXPECT_EQ(flag, 1u);
    azn_attrlist_delete(&perminfo_);
    azn_creds_delete(&alice);
}

TEST_F(AznStore, BadHandlesAndNamesGiveTheStatusesCallersCompare) {
    azn_creds_h_t alice = credentialFor("alice");
    azn_status_t st = 0;
    // The tab makes the object name invalid. This and the empty operation below are told apart by
    // their minor codes, while the missing credential is told by its major code. The permission is
    // a refusal in all three.
    EXPECT_EQ(decide(alice, "/Vortane/a\tb", "r", 0, &st), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(azn_error_minor(st), AZN_MINOR_INVALID_OBJECT_NAME);
    EXPECT_EQ(decide(alice, "/Vortane", "", 0, &st), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(azn_error_minor(st), AZN_MINOR_INVALID_OPERATION);
    EXPECT_EQ(decide(0, "/Vortane", "r", 0, &st), AZN_C_NOT_PERMITTED);
    EXPECT_EQ(azn_error_major(st), AZN_S_INVALID_CREDS_HANDLE);
    // Unknown users get no credential.
    azn_creds_h_t nobody = credentialFor("nobody");
    // The failed login leaves the handle at 0, so there is nothing to delete for this user.
    EXPECT_EQ(nobody, 0u);
    if (perminfo_ != 0) azn_attrlist_delete(&perminfo_);
    azn_creds_delete(&alice);
}

TEST_F(AznStore, IdentityRecordFieldsReachTheCredential) {
    azn_creds_h_t creds = 0;
    azn_creds_create(&creds);
    // The proxy's unauthenticated start-up record: a 32-bit value after the
    // first 16 bytes, then the three texts.
    unsigned char record[128] = {};
    // The rest of the record is zero, so only the address and the three texts are given.
    const uint32_t address = 0x0a0000ff;
    const char* texts[] = {"unauth_qop", "unauth_user_info", "unauth_browser_info"};
    std::memcpy(record + 16, &address, sizeof address);
    // Copies the pointers and not the texts, so the strings must outlive the call. With 8-byte
    // pointers they fill bytes 24 to 47; the address takes 16 to 19, and 20 to 23 stay unused.
    std::memcpy(record + 24, texts, sizeof texts);
    azn_buffer_desc identity{sizeof record, record};
    ASSERT_EQ(azn_id_get_creds2(nullptr, YT_UNAUTH, &identity, creds), 0u);
    azn_attrlist_h_t attrs = 0;
    ASSERT_EQ(azn_creds_get_attrlist_for_subject(creds, 0, &attrs), 0u);
    EXPECT_EQ(stringValues(attrs, azn_cred_mech_id), (std::vector<std::string>{YT_UNAUTH}));
    EXPECT_EQ(stringValues(attrs, azn_cred_qop_info), (std::vector<std::string>{"unauth_qop"}));
    EXPECT_EQ(stringValues(attrs, azn_cred_user_info), (std::vector<std::string>{"unauth_user_info"}));
    EXPECT_EQ(stringValues(attrs, azn_cred_browser_info), (std::vector<std::string>{"unauth_browser_info"}));
    // 10.0.0.255 in host order, written as the value lies in memory (the
    // last octet first), which the client identity reads back.
    EXPECT_EQ(stringValues(attrs, azn_cred_ip_address), (std::vector<std::string>{"0xff00000a"}));
    azn_attrlist_delete(&attrs);
    int permission = -1;
    // T is all that the ACL's unauthenticated entry grants, so this shows that the credential is
    // recognised as such.
    EXPECT_EQ(azn_decision_access_allowed(creds, "/Vortane", "T", &permission), 0u);
    EXPECT_EQ(permission, AZN_C_PERMITTED);
    azn_creds_delete(&creds);
}

TEST_F(AznStore, RegistryEntitlementsAnswerPerUserPolicies) {
    azn_attrlist_h_t query = 0, answer = 0;
    azn_attrlist_create(&query);
    // Asks by registry ID, with "#" before the policy's name. The answer comes under the ID, each
    // value as name and value joined by a colon, and alice's "site" policy is not included.
    azn_attrlist_add_entry(query, azn_ent_registry_get_policy, "cn=alice#dept");
    ASSERT_EQ(azn_entitlement_get_entitlements(0, "ZEL_REG_ENT_SVC", query, &answer), 0u);
    EXPECT_EQ(stringValues(answer, "cn=alice"), (std::vector<std::string>{"dept:sales", "dept:web"}));
    azn_attrlist_delete(&answer);
    azn_attrlist_delete(&query);

    // By user name and ":", as the plug-in asks for a user's session
    // policy: answered under the name asked. bob has no registry ID, which
    // matches no query by ID; an unknown name or policy gives nothing.
    struct {
        const char* asked;
        const char* under;
        std::vector<std::string> values;
    } const byName[] = {
        {"alice:site", "alice", {"site:north"}},
        {"alice:dept", "alice", {"dept:sales", "dept:web"}},
        {"bob:site", "bob", {}},
        {"carol:site", "carol", {}},
        {":site", "", {}},
    };
    for (const auto& c : byName) {
        azn_attrlist_create(&query);
        azn_attrlist_add_entry(query, azn_ent_registry_get_policy, c.asked);
        // This service is not in the azn.conf that SetUp writes, unlike the one asked above, and
        // is answered all the same. Finding nothing is a success with no values, so the status is
        // 0 for every row.
        ASSERT_EQ(azn_entitlement_get_entitlements(0, "ZKN_AZN_REGISTRY_ENT_SVC", query, &answer), 0u) << c.asked;
        EXPECT_EQ(stringValues(answer, c.under), c.values) << c.asked;
        azn_attrlist_delete(&answer);
        azn_attrlist_delete(&query);
    }

    // The POP's extended attributes; MUST_EXIST refuses an object without its own POP.
    azn_attrlist_create(&query);
    azn_attrlist_add_entry(query, "POP", "/Vortane/t");
    azn_attrlist_add_entry(query, "MUST_EXIST", "1");
    ASSERT_EQ(azn_entitlement_get_entitlements(0, "AZN_ENT_EXT_ATTR", query, &answer), 0u);
    EXPECT_EQ(stringValues(answer, "ICAP"), (std::vector<std::string>{"scan1", "scan2"}));
    azn_attrlist_delete(&answer);
    azn_attrlist_delete(&query);
    azn_attrlist_create(&query);
    // This object only takes over the POP of "/Vortane/t" above it. MUST_EXIST asks for one
    // attached to the object itself, so the same kind of query now fails.
    azn_attrlist_add_entry(query, "POP", "/Vortane/t/below");
    azn_attrlist_add_entry(query, "MUST_EXIST", "1");
    azn_status_t st = azn_entitlement_get_entitlements(0, "AZN_ENT_EXT_ATTR", query, &answer);
    EXPECT_EQ(azn_error_minor(st), AZN_MINOR_NO_POLICY);
    // The earlier answer was deleted, which set the variable to 0, and the failed call must not
    // put a handle there.
    EXPECT_EQ(answer, 0u);
    azn_attrlist_delete(&query);
    EXPECT_EQ(azn_error_major(azn_entitlement_get_entitlements(0, "NO_SUCH_SVC", 0, &answer)),
              AZN_S_INVALID_ENTITLEMENTS_SVC);
}

TEST_F(AznStore, PolicyQueryListsObjectsBelowTheBranchWithFlags) {
    azn_attrlist_h_t query = 0, result = 0, extra = 0;
    azn_attrlist_create(&query);
    azn_attrlist_add_entry(query, azn_query_resources, "1");
    azn_attrlist_add_entry(query, azn_subtree, "/Vortane");
    ASSERT_EQ(azn_query_policy(nullptr, nullptr, query, &result, &extra), 0u);
    std::vector<std::pair<unsigned, std::string>> seen;
    // The number of elements is not known beforehand, so the loop reads on until an index is
    // refused.
    for (unsigned i = 0;; ++i) {
        azn_buffer_t value = nullptr;
        if (azn_attrlist_get_entry_buffer_value(result, azn_query_policy_element, i, &value) != 0) break;
        // An element is the flags followed by the object's name up to a closing zero byte. The
        // flags are copied out with memcpy because the buffer need not be aligned for an unsigned.
        ASSERT_GE(value->length, 8u);
        unsigned flags = 0;
        std::memcpy(&flags, value->value, sizeof flags);
        seen.emplace_back(flags, static_cast<const char*>(value->value) + sizeof flags);
        azn_release_buffer(&value);
    }
    // The objects come sorted by name, not in the order they were attached. "/Vortane" is listed
    // as an object without a POP of its own, hence 0, and "/Vortane/rule" also has the rule flag
    // because its POP names a rule. "/" lies above the branch and is left out.
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {0, "/Vortane"}, {AZN_QUERY_FLAG_POP | AZN_QUERY_FLAG_RULE, "/Vortane/rule"},
        {AZN_QUERY_FLAG_POP, "/Vortane/t"}, {AZN_QUERY_FLAG_POP, "/Vortane/warn"}};
    EXPECT_EQ(seen, expected);
    azn_attrlist_delete(&result);
    azn_attrlist_delete(&extra);
    azn_attrlist_delete(&query);
}

TEST_F(AznStore, PasswordsLockOutAndNeverAcceptEmpty) {
    azn_attrlist_h_t info = 0;
    azn_creds_h_t creds = 0;
    ASSERT_EQ(azn_util_password_authenticate2("alice", "alice-pw", 0, &info, &creds), 0u);
    azn_string_t name = nullptr;
    ASSERT_EQ(azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &name), 0u);
    EXPECT_STREQ(name, "alice");
    azn_release_string(&name);
    azn_creds_delete(&creds);
    azn_attrlist_delete(&info);

    // An empty and a null password give the same code, which differs from that for a wrong one.
    EXPECT_EQ(azn_error_minor(azn_util_password_authenticate2("alice", "", 0, nullptr, nullptr)),
              AZN_MINOR_EMPTY_PASSWORD);
    EXPECT_EQ(azn_error_minor(azn_util_password_authenticate2("alice", nullptr, 0, nullptr, nullptr)),
              AZN_MINOR_EMPTY_PASSWORD);
    // A name nobody has fails as a wrong password does; its minor code (the
    // administrator's) says which it was.
    const azn_status_t unknown = azn_util_password_authenticate2("nobody", "alice-pw", 0, nullptr, nullptr);
    EXPECT_EQ(azn_error_major(unknown), AZN_S_AUTHENTICATION_FAILURE);
    EXPECT_EQ(azn_error_minor(unknown), AZN_MINOR_UNKNOWN_USER);

    azn_attrlist_h_t notice = 0;
    azn_attrlist_create(&notice);
    azn_attrlist_add_entry_ulong(notice, azn_reg_lockout_notice, 1);
    // With max-failed-logins = 3, the first two wrong passwords are reported as such and the
    // third, below, reports the lock.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(azn_error_minor(azn_util_password_authenticate2("bob", "wrong", notice, nullptr, nullptr)),
                  AZN_MINOR_BAD_PASSWORD);
    EXPECT_EQ(azn_error_major(azn_util_password_authenticate2("bob", "wrong", notice, nullptr, nullptr)),
              AZN_S_ACCOUNT_LOCKED);
    // Locked: even the right password fails; without the notice it is an
    // authentication failure whose minor code alone tells the lock-out.
    EXPECT_EQ(azn_error_major(azn_util_password_authenticate2("bob", "bob-pw", notice, nullptr, nullptr)),
              AZN_S_ACCOUNT_LOCKED);
    const azn_status_t quiet = azn_util_password_authenticate2("bob", "bob-pw", 0, nullptr, nullptr);
    EXPECT_EQ(azn_error_major(quiet), AZN_S_AUTHENTICATION_FAILURE);
    EXPECT_EQ(azn_error_minor(quiet), AZN_MINOR_LOCKED_QUIETLY);
    azn_attrlist_delete(&notice);

    // The refused change comes first, so the login tests after the real change also show which
    // password the account ended up with.
    EXPECT_NE(azn_util_password_change("alice", ""), 0u);
    ASSERT_EQ(azn_util_password_change("alice", "fresh-pw"), 0u);
    EXPECT_NE(azn_util_password_authenticate2("alice", "alice-pw", 0, nullptr, nullptr), 0u);
    EXPECT_EQ(azn_util_password_authenticate2("alice", "fresh-pw", 0, nullptr, nullptr), 0u);
    EXPECT_EQ(azn_error_minor(azn_util_password_change("nobody", "x")), AZN_MINOR_UNKNOWN_USER);
}

}  // namespace

namespace {

// The password-hash rounds one refused password check spends.
uint64_t refusalRounds(const char* user, const char* password) {
    // Only the difference is used, so hashing done earlier, such as that of SetUp, does not count.
    // The password must be one that is refused, because the helper expects a failure.
    const uint64_t before = kvreg::passwordHashRounds();
    EXPECT_NE(azn_util_password_authenticate2(user, password, 0, nullptr, nullptr), 0u) << user;
    return kvreg::passwordHashRounds() - before;
}

// A refusal costs one password hash whatever the reason, so how long the
// answer takes does not tell whether the user exists. The work is counted,
// not timed: the same rounds of the same hash.
TEST_F(AznStore, RefusalTakesOneHashWhetherOrNotTheUserExists) {
    for (int i = 0; i < 2; ++i) {  // below the lock-out count of 3
        const uint64_t wrongPassword = refusalRounds("alice", "not-her-password");
        // Without this, two refusals that did no hashing at all would also compare as equal.
        EXPECT_GT(wrongPassword, 0u);
        EXPECT_EQ(refusalRounds("no-such-user", "not-her-password"), wrongPassword);
    }
    // A locked account answers no faster either.
    const uint64_t wrongPassword = refusalRounds("alice", "not-her-password");
    // The loop and the line above make three wrong passwords for alice, which reaches the limit.
    // Her right password is now refused because of the lock, and it must still cost the same
    // number of rounds.
    EXPECT_EQ(refusalRounds("alice", "alice-pw"), wrongPassword);
}

}  // namespace
