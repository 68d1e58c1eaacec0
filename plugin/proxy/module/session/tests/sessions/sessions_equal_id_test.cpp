// Two sessions under one identifier (a session rebuilt from another's
// marshalled data carries the original's): each one leaving the table takes
// out its own entry, so the other stays findable and no entry is left
// naming a session that is gone.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "sessions_fixture.h"

namespace {

using zkntest::SessionWorld;

TEST(SessionEqualIdentifiers, EachSessionTakesOutItsOwnEntry) {
    SessionWorld& world = SessionWorld::get();
    // Either order of leaving: the one entered first, or the one entered last.
    for (const bool firstLeavesFirst : {true, false}) {
        ZKNSession* first = world.make(false);
        ZKNStringRef idRef;
        ASSERT_EQ(first->getSessionID(&idRef), 0u);
        const std::string id(idRef.getData(), static_cast<size_t>(idRef.getLen()));
        ZKNSession* second = world.make(false);
        const ZKNStringRef same(id.c_str());
        ASSERT_EQ(second->setSessionID(&same), 0u);

        ZKNSession* leaving = firstLeavesFirst ? first : second;
        ZKNSession* staying = firstLeavesFirst ? second : first;
        leaving->deleteMe();
        ZKNSession* found = nullptr;
        ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &found), 0u) << firstLeavesFirst;
        EXPECT_EQ(found, staying) << "the entry left names the session that stays";
        found->unlock();
        staying->removeFromSessionTable();
        EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(id.c_str()), &found), DVZIC0384E) << firstLeavesFirst;
        staying->deleteMe();
    }
}

}  // namespace
