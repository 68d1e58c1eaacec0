// Keys of the kinds of session data: reserved, created, conflicting, and the
// objects the key manager makes through the kinds' creators.
#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_singleton_session_data.h"

namespace {

class CountingCreator : public ZKNSessionDataCreator {
public:
    CountingCreator(const char* type, const char* instance, bool fails = false)
        : ZKNSessionDataCreator(ZKNStringRef(type), ZKNStringRef(instance)), m_fails(fails) {}
    ZKNSessionData* createData() const override {
        ++made;
        if (m_fails) return nullptr;
        return new (static_cast<ZKNAllocator*>(nullptr)) ZKNSessionData(m_typeRef, m_instanceRef);
    }
    mutable int made = 0;

private:
    bool m_fails;
};

const ZKNStringRef A("A"), B("B"), C("C"), D("D"), inst("inst");

class KeyManager : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(keys.initialize(nullptr), 0u); }
    ZKNSessionDataKeyManager keys;
    CountingCreator c0{"A", "inst"}, c1{"B", "inst"}, c2{"C", "inst"};
};

TEST_F(KeyManager, ReservationsAndCreationsShareOneKeySpace) {
    struct Step {
        const char* what;
        bool reserve;
        const ZKNStringRef* type;
        int key;  // reserve: the key asked for; create: the key expected
        const ZKNSessionDataCreator* creator;
        uint32_t status;
        int next;  // next free key afterwards
    };
    CountingCreator other{"A", "inst"};
    const Step steps[] = {
        {"reserve A at 0", true, &A, 0, &c0, 0, 1},
        {"reserve B at 1", true, &B, 1, &c1, 0, 2},
        {"reserve C at 2", true, &C, 2, &c2, 0, 3},
        {"create a new kind after them", false, &D, 3, nullptr, 0, 4},
        {"ask again for a created kind", false, &D, 3, nullptr, 0, 4},
        {"reserve an existing kind with its key and creator", true, &A, 0, &c0, 0, 4},
        {"reserve an existing kind with another creator", true, &A, 0, &other, DVZIC0053E, 4},
        {"reserve an existing kind under another key", true, &B, 9, &c1, DVZIC0053E, 4},
        {"create an existing kind with another creator", false, &B, 1, &other, DVZIC0053E, 4},
        {"reserve a new kind below the next key", true, &inst, 1, nullptr, DVZIC0053E, 4},
        {"reserve a new kind past the next key", true, &inst, 6, nullptr, 0, 7},
    };
    for (const Step& s : steps) {
        if (s.reserve) {
            EXPECT_EQ(keys.reserveKey(*s.type, inst, s.key, s.creator), s.status) << s.what;
        } else {
            int key = -1;
            EXPECT_EQ(keys.createKey(*s.type, inst, &key, s.creator), s.status) << s.what;
            EXPECT_EQ(key, s.key) << s.what;
        }
        EXPECT_EQ(keys.getNextKey(), s.next) << s.what;
    }
}

TEST_F(KeyManager, NullOrNegativeKeysAreRefused) {
    EXPECT_EQ(keys.createKey(A, inst, nullptr, &c0), DVZIC0053E);
    EXPECT_EQ(keys.reserveKey(A, inst, -1, &c0), DVZIC0053E);
    int key = -1;
    EXPECT_EQ(keys.create(A, inst, nullptr, &key), DVZIC0053E);
    ZKNSessionData* object = nullptr;
    EXPECT_EQ(keys.create(A, inst, &object, nullptr), DVZIC0053E);
    EXPECT_EQ(keys.getNextKey(), 0);
    // Nothing was registered by the refused calls.
    ASSERT_EQ(keys.createKey(B, inst, &key, &c1), 0u);
    EXPECT_EQ(key, 0);
}

TEST_F(KeyManager, CreatedKeysCountFromZeroAndNamesAreCaseSensitive) {
    int key = -1;
    ASSERT_EQ(keys.createKey(ZKNStringRef("Type"), inst, &key, nullptr), 0u);
    EXPECT_EQ(key, 0);
    ASSERT_EQ(keys.createKey(ZKNStringRef("type"), inst, &key, nullptr), 0u);
    EXPECT_EQ(key, 1);
    ASSERT_EQ(keys.createKey(ZKNStringRef("type"), ZKNStringRef("Inst"), &key, nullptr), 0u);
    EXPECT_EQ(key, 2);
    ASSERT_EQ(keys.createKey(ZKNStringRef("type"), inst, &key, nullptr), 0u);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(keys.getNextKey(), 3);
}

TEST_F(KeyManager, CreateMakesObjectsOnlyOfRegisteredKindsWithCreators) {
    CountingCreator failing{"F", "inst", true};
    ASSERT_EQ(keys.reserveKey(A, inst, 0, &c0), 0u);
    ASSERT_EQ(keys.reserveKey(B, inst, 1, nullptr), 0u);
    ASSERT_EQ(keys.reserveKey(ZKNStringRef("F"), inst, 2, &failing), 0u);

    ZKNSessionData* object = reinterpret_cast<ZKNSessionData*>(&keys);
    int key = -1;
    ASSERT_EQ(keys.create(A, inst, &object, &key), 0u);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(object->matchType(A, inst));
    object->deleteMe();

    key = -1;
    EXPECT_EQ(keys.create(B, inst, &object, &key), 0u);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(key, 1);

    key = 77;
    EXPECT_EQ(keys.create(C, inst, &object, &key), DVZIC0053E);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(key, 77);

    EXPECT_EQ(keys.create(ZKNStringRef("F"), inst, &object, &key), DVZIC0012E);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(key, 2);
    EXPECT_EQ(failing.made, 1);
}

TEST_F(KeyManager, ASecondInitializeKeepsRegistrationsAndShutdownDropsThem) {
    ASSERT_EQ(keys.reserveKey(A, inst, 0, &c0), 0u);
    EXPECT_EQ(keys.initialize(nullptr), 0u);
    int key = -1;
    ASSERT_EQ(keys.createKey(A, inst, &key, &c0), 0u);
    EXPECT_EQ(key, 0);
    ASSERT_EQ(keys.shutdown(), 0u);
    EXPECT_FALSE(keys.isInitialized());
    EXPECT_EQ(keys.createKey(A, inst, &key, &c0), DVZIC0053E);
    ASSERT_EQ(keys.initialize(nullptr), 0u);
    ASSERT_EQ(keys.createKey(B, inst, &key, &c1), 0u);
    EXPECT_EQ(key, 0);
    ZKNSessionData* object = nullptr;
    EXPECT_EQ(keys.create(A, inst, &object, &key), DVZIC0053E);
}

TEST(SingletonSessionData, OneObjectServesEverySessionAndWritesOneEntry) {
    using Singleton = ZKNSingletonSessionData<ZKNSessionData::kReplicated>;
    Singleton::Creator creator(ZKNStringRef("marker"), ZKNStringRef("mod"));
    ZKNSessionData* first = creator.createData();
    ZKNSessionData* second = creator.createData();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getReplicationPriority(), ZKNSessionData::kReplicated);
    first->deleteMe();  // stays: it belongs to the creator

    ZKNSessionDataStrings table;
    const ZKNStringRef prefix("mod");
    table.m_currentPrefix = prefix;
    table.m_currentPriority = first->getReplicationPriority();
    ASSERT_EQ(first->getData(table), 0u);
    EXPECT_EQ(table.getCount(), 1);
    ZKNStringRef value;
    ASSERT_EQ(table.getString(ZKNStringRef("set"), &value, &prefix), 0u);
    EXPECT_TRUE(value.equals("true"));
    ZKNSessionDataStrings empty;
    EXPECT_EQ(second->setData(empty), 0u);
}

}  // namespace
