/*
 * Checks the decision record on its own, with no request handler behind it. Branch and object name
 * are joined into a full object name that is kept until one of them changes, and a join that fails
 * is reported through a status instead of a shortened name. The decision, its reason and the
 * requirements attached to it change together on a bypass or a reset, but not all of them are
 * cleared. The record owns its attribute lists, and a list passed in remains the caller's to
 * delete.
 */
#include <string>

#include <gtest/gtest.h>

#include "azn.h"
#include "zkn/rh/zkn_proxy_decision.h"

namespace {

// Built from the length, so the text compared is exactly what the string reports and does not
// depend on a terminator.
std::string str(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

/* Hands out a fixed number of blocks, then fails every request. */
class RationedAllocator : public ZKNAllocator {
public:
    explicit RationedAllocator(int blocks) : left_(blocks) {}
    // The count is tested before it drops: a ration of 2 serves two requests and refuses the
    // third, and a ration of 0 refuses the first.
    void* do_allocate(uint64_t size) override { return left_-- > 0 ? ::operator new(size) : nullptr; }
    void do_deallocate(void* block) override { ::operator delete(block); }
    // Growing a block in place is refused whatever ration is left.
    void* do_reallocate(void*, uint64_t, uint64_t) override { return nullptr; }

private:
    int left_;
};

// At most one trailing slash is dropped from the joined name, so "/docs//" keeps one of its two.
// When nothing is left, as with an empty branch and "/", the full name is "/" and not empty.
TEST(ProxyDecision, FullObjectNames) {
    struct Case {
        const char *branch, *object, *full;
    } const cases[] = {
        {"/KVSarnik/www", "/docs/a.html", "/KVSarnik/www/docs/a.html"},
        {"/KVSarnik/www", "/", "/KVSarnik/www"},
        {"/KVSarnik/www", "", "/KVSarnik/www"},
        {"/KVSarnik/www", "/docs//", "/KVSarnik/www/docs/"},
        {"", "", "/"},
        {"", "/", "/"},
        {"", "/x", "/x"},
    };
    for (const Case& c : cases) {
        ZKNProxyDecision d(nullptr);
        ASSERT_EQ(d.setBranch(ZKNStringRef(c.branch)), 0u) << c.branch;
        ASSERT_EQ(d.setObjectName(ZKNStringRef(c.object)), 0u) << c.object;
        EXPECT_EQ(str(d.getFullObjectName()), c.full) << c.branch << " + " << c.object;
        EXPECT_EQ(d.getFullObjectNameStatus(), 0u);
    }
    // A name without a leading "/" given to the full constructor is joined with one.
    int status = 1;
    // status starts at 1, so the 0 checked below must have been written by the constructor. Unlike
    // setObjectName, it accepts "docs/" without a leading slash.
    ZKNProxyDecision direct(ZKNStringRef("/KVSarnik/www"), ZKNStringRef("docs/"), ZKNStringRef("[KVSarnik]p"), 0, 0,
                            nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(str(direct.getFullObjectName()), "/KVSarnik/www/docs");
    EXPECT_EQ(str(direct.getAction()), "[KVSarnik]p");
}

TEST(ProxyDecision, NamesMustBeginWithASlashAndTheCacheFollowsThem) {
    ZKNProxyDecision d(nullptr);
    ASSERT_EQ(d.setBranch(ZKNStringRef("/b")), 0u);
    ASSERT_EQ(d.setObjectName(ZKNStringRef("/one")), 0u);
    EXPECT_EQ(str(d.getFullObjectName()), "/b/one");
    // A refused setter must leave both the stored part and the joined name as they were; a
    // successful one must make the next read join again, as "/two" shows.
    EXPECT_EQ(d.setObjectName(ZKNStringRef("docs")), 0x35f02035u);
    EXPECT_EQ(d.setBranch(ZKNStringRef("b")), 0x35f02035u);
    EXPECT_EQ(str(d.getObjectName()), "/one") << "a refused name leaves the old one";
    EXPECT_EQ(str(d.getFullObjectName()), "/b/one");
    ASSERT_EQ(d.setObjectName(ZKNStringRef("/two")), 0u);
    EXPECT_EQ(str(d.getFullObjectName()), "/b/two");
    ASSERT_EQ(d.setAction(ZKNStringRef("rw")), 0u);
    EXPECT_EQ(str(d.getFullObjectName()), "/b/two");
}

TEST(ProxyDecision, ANameThatRunsOutOfMemoryIsNeverShortened) {
    // Long enough that joining needs the heap; the branch and object fit their own
    // buffers and the full name is the first that must grow.
    const std::string branch = "/" + std::string(200, 'b');
    // Each part is 201 characters and is stored without the allocator, which has nothing to give.
    // Joined they make 402, which needs a block, so the join is the first step to fail.
    const std::string object = "/" + std::string(200, 'o');
    RationedAllocator rationed(0);
    ZKNProxyDecision d(&rationed);
    ASSERT_EQ(d.setBranch(ZKNStringRef(branch.c_str())), 0u);
    ASSERT_EQ(d.setObjectName(ZKNStringRef(object.c_str())), 0u);
    EXPECT_EQ(d.getFullObjectNameStatus(), 0x35f0200cu);
    EXPECT_EQ(d.getFullObjectName().getLen(), 0) << "no part of the name is offered as the name";
    // Names too long for the inline buffer cannot even be set.
    const std::string longer = "/" + std::string(400, 'x');
    EXPECT_EQ(d.setObjectName(ZKNStringRef(longer.c_str())), 0x35f0200cu);
    EXPECT_EQ(str(d.getObjectName()), object);
    int status = 0;
    // The credential handle 7 is passed in, yet the record reports 0 after the failure, so a
    // caller must check status before using it.
    ZKNProxyDecision direct(ZKNStringRef(longer.c_str()), ZKNStringRef("/"), ZKNStringRef("r"), 7, 0, &rationed,
                            &status);
    EXPECT_EQ(status, 0x35f0200c);
    EXPECT_EQ(direct.getCredential(), 0u);
}

TEST(ProxyDecision, DecisionStates) {
    ZKNProxyDecision d(nullptr);
    // A new record refuses by default, although nothing has been decided yet.
    EXPECT_FALSE(d.permitted());
    EXPECT_FALSE(d.decided());
    EXPECT_FALSE(d.bypassed());
    EXPECT_EQ(d.getRequiredQoP(), ZKN_QOP_VALUE_NONE);

    // A bypass can also refuse: false gives decision 1 with a reason of its own, and still counts
    // as decided.
    d.bypassDecision(false);
    EXPECT_EQ(d.getDecision(), 1);
    EXPECT_EQ(d.getDecisionReason(), 0x35f02034u);
    EXPECT_TRUE(d.decided());
    EXPECT_TRUE(d.bypassed());
    // These requirements are set before the second bypass to show which ones a permitting bypass
    // clears: the level and the multi-factor flag go, the reauthentication request stays.
    d.needsReauth();
    *d.requiredAuthnLevelSlot() = 2;
    d.setMultiFactor(true);
    d.bypassDecision(true);
    EXPECT_TRUE(d.permitted());
    EXPECT_EQ(d.getDecisionReason(), 0u);
    EXPECT_EQ(d.getRequiredAuthnLevel(), 0u);
    EXPECT_FALSE(d.getMultiFactor());
    EXPECT_TRUE(d.getNeedsReauth()) << "a bypass leaves the module's request to reauthenticate";

    d.setDecision(1, 0x35f02120u, true);
    d.setWarning(true);
    *d.requiredQoPSlot() = ZKN_QOP_VALUE_PRIVACY;
    // Reset clears the warning, the bypass mark and the quality of protection, but keeps the
    // decision and its reason.
    d.resetDecision();
    EXPECT_EQ(d.getDecision(), 1) << "the last decision stays until the next call";
    EXPECT_EQ(d.getDecisionReason(), 0x35f02120u);
    EXPECT_TRUE(d.decided());
    EXPECT_FALSE(d.warning());
    EXPECT_FALSE(d.bypassed());
    EXPECT_EQ(d.getRequiredQoP(), ZKN_QOP_VALUE_NONE);
}

TEST(ProxyDecision, AttributeListsAreCopiedAndOwned) {
    azn_attrlist_h_t mine = 0;
    ASSERT_EQ(azn_attrlist_create(&mine), 0u);
    ASSERT_EQ(azn_attrlist_add_entry(mine, "colour", "blue"), 0u);
    {
        ZKNProxyDecision d(nullptr);
        d.setOutputAttributes(mine);
        const unsigned long held = d.getOutputAttributes();
        ASSERT_NE(held, 0u);
        EXPECT_NE(held, mine) << "the record keeps a copy";
        // Passing the record its own list must be recognised; deleting the old list before copying
        // would read a freed one.
        d.setOutputAttributes(held);
        EXPECT_EQ(d.getOutputAttributes(), held) << "the held list is neither deleted nor copied";
        azn_string_t value = nullptr;
        ASSERT_EQ(azn_attrlist_get_entry_string_value(held, "colour", 0, &value), 0u);
        EXPECT_STREQ(value, "blue");
        azn_release_string(&value);
        EXPECT_EQ(d.createInputAttributeList(), 0u);
        const unsigned long input = d.getInputAttributes();
        EXPECT_NE(input, 0u);
        // A second call keeps the existing input list, so handles taken earlier stay valid.
        EXPECT_EQ(d.createInputAttributeList(), 0u);
        EXPECT_EQ(d.getInputAttributes(), input);
        // Only the output list belongs to one decision and is dropped; the input list outlives the
        // reset.
        d.resetDecision();
        EXPECT_EQ(d.getOutputAttributes(), 0u);
        EXPECT_EQ(d.getInputAttributes(), input);
    }
    // The record was destroyed at the end of the block above, so reading the list here shows it
    // did not delete the caller's.
    unsigned int count = 0;
    EXPECT_EQ(azn_attrlist_name_get_num(mine, "colour", &count), 0u) << "the caller's list survives the record";
    EXPECT_EQ(count, 1u);
    azn_attrlist_delete(&mine);
}

}  // namespace
