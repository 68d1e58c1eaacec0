// One object as several handlers report it: conflicts between their
// types, the warning text, and the object record for the authorization API.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/admin/zkn_objectspace_entry.h"
#include "zkn/zkn_msg_init.h"

namespace {

using E = ZKNObjectspaceEntry;

const ZKNString kDocs("docs", 4);
const ZKNString kUrls("dynurl", 6);
const ZKNStringRef kName("/KVSarnik/www/a");

class ObjectspaceEntry : public testing::Test {
protected:
    static void SetUpTestSuite() { zknmsg_init("kvzkn_admin_tests", 0); }
};

TEST_F(ObjectspaceEntry, TypesThatAgreeAndThatConflict) {
    const struct {
        E::objectTypes first, second;
        bool conflict;
        int aznType;  // of the object record when there is one
    } cases[] = {
        {E::zkn_leaf, E::zkn_no_type, false, 0},  // a record of type 0 is chosen
        {E::zkn_container, E::zkn_container_compat, false, 4},
        {E::zkn_container, E::zkn_container, false, 4},
        {E::zkn_leaf, E::zkn_leaf, true, 0},
        {E::zkn_program, E::zkn_program, true, 0},
        {E::zkn_leaf, E::zkn_leaf_container, true, 0},
        {E::zkn_container, E::zkn_leaf, true, 0},
    };
    for (const auto& c : cases) {
        E entry;
        ASSERT_EQ(entry.set(kName, ZKNStringRef("from docs"), c.first, true, kDocs), 0u);
        ASSERT_EQ(entry.set(kName, ZKNStringRef("from urls"), c.second, false, kUrls), 0u);
        EXPECT_EQ(entry.conflictingUsage(), c.conflict) << c.first << "/" << c.second;
        const azn_pobj_t* record = entry.getAznObject();
        EXPECT_EQ(record == nullptr, c.conflict);
        if (record != nullptr) {
            EXPECT_EQ(static_cast<int>(record->type), c.aznType) << c.first << "/" << c.second;
        }
    }
    // A leaf with objects below it shows as a container in the record and
    // as a file in a warning.
    E single;
    single.set(kName, ZKNStringRef("d"), E::zkn_leaf_container, true, kUrls);
    ASSERT_NE(single.getAznObject(), nullptr);
    EXPECT_EQ(single.getAznObject()->type, 4u);
    EXPECT_EQ(E::getConflictType(E::zkn_leaf_container), 2);
    EXPECT_EQ(E::getConflictType(static_cast<E::objectTypes>(9)), 0);
    EXPECT_EQ(E::convertToNewType(2), E::zkn_leaf);
    EXPECT_EQ(E::convertToNewType(3), E::zkn_program);
    EXPECT_EQ(E::convertToNewType(4), E::zkn_container);
    EXPECT_EQ(E::convertToNewType(7), E::zkn_other);
}

TEST_F(ObjectspaceEntry, RecordsTheWarningAndTheObjectRecord) {
    E entry;
    ASSERT_EQ(entry.set(kName, ZKNStringRef("A page"), E::zkn_leaf, false, kDocs), 0u);
    const azn_pobj_t* record = entry.getAznObject();
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "/KVSarnik/www/a");
    EXPECT_EQ(record->type, 2u);
    EXPECT_STREQ(record->desc, "A page");
    EXPECT_EQ(record->policy_attachable, 0u);
    // The same handler again replaces its record; another name is refused.
    ASSERT_EQ(entry.set(kName, ZKNStringRef("The page"), E::zkn_leaf, true, kDocs), 0u);
    EXPECT_EQ(entry.recordCount(), 1);
    EXPECT_STREQ(entry.getAznObject()->desc, "The page");
    EXPECT_EQ(entry.set(ZKNStringRef("/KVSarnik/www/b"), ZKNStringRef("x"), E::zkn_leaf, true, kUrls), DVZIC0053E);
    EXPECT_EQ(entry.recordCount(), 1);
    // A handler without a record: type 0, attachable.
    EXPECT_EQ(entry.getType(kUrls), E::zkn_no_type);
    EXPECT_TRUE(entry.getPolicyAttachable(kUrls));
    ZKNStringRef description;
    EXPECT_EQ(entry.getDescription(description, kUrls), DVZIC0053E);

    ZKNString none;
    EXPECT_EQ(entry.getConflictMessage(none, "C"), DVZIC0053E);
    EXPECT_EQ(none.getLen(), 0);
    ASSERT_EQ(entry.set(kName, ZKNStringRef("A link"), E::zkn_leaf, true, kUrls), 0u);
    ZKNString warning;
    ASSERT_EQ(entry.getConflictMessage(warning, "C"), 0u);
    const std::string text(warning.getData(), static_cast<size_t>(warning.getLen()));
    EXPECT_EQ(text.find("DVZIC1110W   Warning - conflicting usage of objectspace entry /KVSarnik/www/a detected. "),
              0u)
        << text;
    EXPECT_NE(text.find("docs considers this an item of type 2."), std::string::npos) << text;
    EXPECT_NE(text.find("dynurl considers this an item of type 2."), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');

    // A copy of one handler's record.
    E copy(entry, kUrls);
    EXPECT_EQ(copy.recordCount(), 1);
    EXPECT_EQ(copy.getType(kUrls), E::zkn_leaf);
    ASSERT_EQ(copy.getDescription(description, kUrls), 0u);
    EXPECT_EQ(std::string(description.getData(), static_cast<size_t>(description.getLen())), "A link");
    E empty;
    ZKNStringRef name;
    EXPECT_EQ(empty.getName(name), DVZIC0016E);
    EXPECT_FALSE(empty.hasData());
    EXPECT_EQ(empty.getAznObject(), nullptr);
}

}  // namespace
