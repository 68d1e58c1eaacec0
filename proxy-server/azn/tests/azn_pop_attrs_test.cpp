// The per-request policy lists filled from a decision's permission
// information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "azn.h"
#include "azn/KXPOPAttrs.h"

namespace {

// Builds the permission information a decision would return. A name may occur several times, and
// its values keep their order, which the tests below rely on. The caller deletes the list.
azn_attrlist_h_t list_of(const std::vector<std::pair<const char*, const char*>>& entries) {
    azn_attrlist_h_t list = 0;
    EXPECT_EQ(azn_attrlist_create(&list), 0u);
    for (const auto& [name, value] : entries) azn_attrlist_add_entry(list, name, value);
    return list;
}

TEST(PopAttrs, IcapResourcesInOrder) {
    azn_attrlist_h_t info = list_of({{"ICAP", "scan"}, {"other", "x"}, {"ICAP", "log"}});
    KXPOPAttrs attrs;
    EXPECT_EQ(attrs.populate(info, KXPOPAttrs::ICAP), 0u);
    // The array ends with a null pointer and holds only the ICAP values, in list order. It belongs
    // to attrs: after clear() the accessor returns null, so the pointer must not be used beyond
    // that.
    char** names = attrs.icapNames();
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "scan");
    EXPECT_STREQ(names[1], "log");
    EXPECT_EQ(names[2], nullptr);
    EXPECT_EQ(attrs.transformationRules(), nullptr);
    EXPECT_EQ(attrs.clear(), 0u);
    EXPECT_EQ(attrs.icapNames(), nullptr);
    EXPECT_EQ(attrs.clear(), 0u) << "a second clear does nothing";
    azn_attrlist_delete(&info);
}

TEST(PopAttrs, TransformationRulesFirstOfEachKind) {
    azn_attrlist_h_t info = list_of({{"HTTPTransformation", "Something=else"},
                                     {"HTTPTransformation", "Response=r1"},
                                     {"HTTPTransformation", "Request=q1"},
                                     {"HTTPTransformation", "Request=q2"},
                                     {"HTTPTransformation", "Response=r2"}});
    KXPOPAttrs attrs;
    // The first value of each kind wins, so q2 and r2 are passed over, and a value that is neither
    // request nor response is skipped. The stored text keeps its "Request=" or "Response=" prefix.
    EXPECT_EQ(attrs.populate(info, KXPOPAttrs::HTTP_TRANSFORMATION), 0u);
    const KXPOPAttrs::HTTPTransformationRules* rules = attrs.transformationRules();
    ASSERT_NE(rules, nullptr);
    EXPECT_STREQ(rules->request, "Request=q1");
    EXPECT_STREQ(rules->response, "Response=r1");
    azn_attrlist_delete(&info);
}

TEST(PopAttrs, NothingNamedLeavesTheSlotsEmpty) {
    azn_attrlist_h_t info = list_of({{"audithttp", "no"}});
    KXPOPAttrs attrs;
    // A missing attribute is no error: the status is 0 and the accessors return null, which
    // callers have to check.
    EXPECT_EQ(attrs.populate(info, KXPOPAttrs::ICAP), 0u);
    EXPECT_EQ(attrs.populate(info, KXPOPAttrs::HTTP_TRANSFORMATION), 0u);
    EXPECT_EQ(attrs.icapNames(), nullptr);
    EXPECT_EQ(attrs.transformationRules(), nullptr);
    azn_attrlist_delete(&info);
}

}  // namespace
