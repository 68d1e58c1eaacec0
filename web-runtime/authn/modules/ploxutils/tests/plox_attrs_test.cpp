#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "plox/ploxutils.h"

namespace {

// A list {groups: [a, b], mail: [m], groups: [c]}: two attributes share a name.
cdsso_attrlist* sample() {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    cdsso_user_attr* groups = plox_create_usr_attr("groups");
    EXPECT_EQ(plox_add_value_to_attr("a", groups), 1);
    EXPECT_EQ(plox_add_value_to_attr("b", groups), 1);
    EXPECT_EQ(plox_add_attr_to_list(groups, list), 1);
    cdsso_user_attr* mail = plox_create_usr_attr("mail");
    plox_add_value_to_attr("m", mail);
    plox_add_attr_to_list(mail, list);
    cdsso_user_attr* again = plox_create_usr_attr("groups");
    plox_add_value_to_attr("c", again);
    plox_add_attr_to_list(again, list);
    return list;
}

std::string value(const cdsso_attrlist* list, const char* name, uint32_t index) {
    char* v = reinterpret_cast<char*>(1);
    plox_get_attr_value(list, name, index, &v);
    return v != nullptr ? v : "<NULL>";
}

int32_t count(const cdsso_attrlist* list, const char* name) {
    int32_t n = -1;
    plox_get_num_attr_values(list, name, &n);
    return n;
}

TEST(PloxAttrs, NewListAndAttributeAreEmptyAndOwnCopies) {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->items, nullptr);
    char name[] = "role";
    cdsso_user_attr* attr = plox_create_usr_attr(name);
    name[0] = 'X';
    EXPECT_STREQ(attr->name, "role");
    EXPECT_EQ(attr->count, 0);
    EXPECT_EQ(attr->values, nullptr);
    char v[] = "admin";
    plox_add_value_to_attr(v, attr);
    v[0] = 'X';
    EXPECT_STREQ(attr->values[0], "admin");
    plox_add_attr_to_list(attr, list);
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(list->items[0], attr);
    plox_destroy_usr_attr_list(list);
}

TEST(PloxAttrs, LookupsTakeTheFirstAttributeOfAName) {
    cdsso_attrlist* list = sample();
    EXPECT_EQ(count(list, "groups"), 2);
    EXPECT_EQ(value(list, "groups", 0), "a");
    EXPECT_EQ(value(list, "groups", 1), "b");
    EXPECT_EQ(count(list, "mail"), 1);
    plox_destroy_usr_attr_list(list);
}

struct Lookup {
    const char* name;
    uint32_t index;
    const char* expected;
};

void PrintTo(const Lookup& c, std::ostream* os) { *os << c.name << "[" << c.index << "]"; }

class PloxAttrValue : public ::testing::TestWithParam<Lookup> {};

TEST_P(PloxAttrValue, FindsOrGivesNull) {
    cdsso_attrlist* list = sample();
    EXPECT_EQ(value(list, GetParam().name, GetParam().index), GetParam().expected);
    plox_destroy_usr_attr_list(list);
}

INSTANTIATE_TEST_SUITE_P(Cases, PloxAttrValue,
                         ::testing::Values(Lookup{"groups", 2, "<NULL>"},  // index equal to the count
                                           Lookup{"mail", 1, "<NULL>"},
                                           Lookup{"absent", 0, "<NULL>"},
                                           Lookup{"Groups", 0, "<NULL>"},  // case counts
                                           Lookup{"groups", UINT32_MAX, "<NULL>"}));

TEST(PloxAttrs, AbsentNameAndNullListCountZero) {
    cdsso_attrlist* list = sample();
    EXPECT_EQ(count(list, "absent"), 0);
    EXPECT_EQ(count(nullptr, "groups"), 0);
    EXPECT_EQ(value(nullptr, "groups", 0), "<NULL>");
    EXPECT_EQ(value(list, nullptr, 0), "<NULL>");
    plox_destroy_usr_attr_list(list);
}

TEST(PloxAttrs, ReplaceChangesEveryAttributeOfTheNameThatHasTheIndex) {
    cdsso_attrlist* list = sample();
    EXPECT_EQ(plox_replace_attr_value("groups", 0, "z", list), 1);
    EXPECT_STREQ(list->items[0]->values[0], "z");
    EXPECT_STREQ(list->items[2]->values[0], "z");
    // Index 1 exists only in the first "groups".
    EXPECT_EQ(plox_replace_attr_value("groups", 1, "y", list), 1);
    EXPECT_STREQ(list->items[0]->values[1], "y");
    EXPECT_EQ(list->items[2]->count, 1);
    EXPECT_EQ(plox_replace_attr_value("groups", 2, "x", list), 0);
    EXPECT_EQ(plox_replace_attr_value("absent", 0, "x", list), 0);
    EXPECT_EQ(plox_replace_attr_value("groups", 0, "x", nullptr), 0);
    cdsso_attrlist* empty = plox_create_usr_attr_list();
    EXPECT_EQ(plox_replace_attr_value("groups", 0, "x", empty), 0);
    plox_destroy_usr_attr_list(empty);
    plox_destroy_usr_attr_list(list);
}

TEST(PloxAttrs, NullArgumentsAreRefusedOrIgnored) {
    EXPECT_EQ(plox_add_value_to_attr("v", nullptr), 0);
    cdsso_user_attr* attr = plox_create_usr_attr("n");
    EXPECT_EQ(plox_add_attr_to_list(attr, nullptr), 0);
    plox_destroy_usr_attr(attr);
    plox_destroy_usr_attr(nullptr);
    plox_destroy_usr_attr_list(nullptr);
}

TEST(PloxAttrs, NullItemsInAHandBuiltListAreSkipped) {
    cdsso_attrlist* list = sample();
    plox_destroy_usr_attr(list->items[0]);
    list->items[0] = nullptr;
    EXPECT_EQ(value(list, "groups", 0), "c");
    EXPECT_EQ(plox_replace_attr_value("groups", 0, "w", list), 1);
    EXPECT_EQ(value(list, "groups", 0), "w");
    plox_destroy_usr_attr_list(list);
}

TEST(PloxAttrs, ManyValuesGrowTheArray) {
    cdsso_user_attr* attr = plox_create_usr_attr("n");
    for (int i = 0; i < 1000; ++i) plox_add_value_to_attr(std::to_string(i).c_str(), attr);
    ASSERT_EQ(attr->count, 1000);
    EXPECT_STREQ(attr->values[999], "999");
    plox_destroy_usr_attr(attr);
}

}  // namespace
