// The identifier table as session data changes it: two sessions under one
// identifier (a session rebuilt from another's marshalled data carries the
// original's) each take out their own entry, so the other stays findable and
// no entry is left naming a session that is gone; an identifier that comes
// with imported or unmarshalled authentication data files the session
// under it.
#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "sessions_fixture.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/zkn_trace.h"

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

TEST(SessionIdentifierData, AnIdentifierFromSessionDataRefilesTheSession) {
    SessionWorld& world = SessionWorld::get();
    struct Case {
        const char* what;
        const char* given;
        bool unmarshal;  // else imported
    } const cases[] = {
        {"imported", "imported-identifier", false},
        {"unmarshalled", "unmarshalled-identifier", true},
    };
    for (const Case& c : cases) {
        ZKNSession* s = world.make(false);
        ZKNStringRef idRef;
        ASSERT_EQ(s->getSessionID(&idRef), 0u);
        const std::string before(idRef.getData(), static_cast<size_t>(idRef.getLen()));
        ZKNSessionAuthData other;
        ASSERT_EQ(other.setSessionID(ZKNStringRef(c.given)), 0u);
        if (c.unmarshal) {
            ZKNSessionDataStrings table;
            table.m_currentPrefix = ZKNSessionAuthData::m_instance;
            ASSERT_EQ(other.getData(table), 0u);
            ASSERT_EQ(s->dataMgr()->unmarshal(&table), 0u) << c.what;
        } else {
            ASSERT_EQ(s->setSessionData(ZKNSession::keyAuthData, &other, false), 0u) << c.what;
        }
        ZKNSession* found = nullptr;
        ASSERT_EQ(ZKNSession::locateSession(ZKNStringRef(c.given), &found), 0u) << c.what;
        EXPECT_EQ(found, s) << c.what;
        found->unlock();
        EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(before.c_str()), &found), DVZIC0384E)
            << c.what << ": the old identifier names nobody";
        s->deleteMe();
        EXPECT_EQ(ZKNSession::locateSession(ZKNStringRef(c.given), &found), DVZIC0384E)
            << c.what << ": the session took its entry with it";
    }
}

}  // namespace
