// The table of junction kinds: every kind of the server is there by its own
// registration, and jct_setup and jct_close use whatever the table holds,
// a kind of the test's own included.
#include <gtest/gtest.h>

#include "jctfw_support.h"
#include "junctions/JunctionKinds.h"

namespace {

using namespace jctfw;

constexpr uint32_t kTestType = 42;
std::vector<std::string> events;

struct TestKindFactory : JunctionFactory {
    bool handlesJunctionType(uint32_t type) const override { return type == kTestType; }
    Junction* newJunction(const char* point, uint32_t) override {
        events.push_back("made");
        return new LocalJunction(point);
    }
};

JunctionKind testKind(unsigned long (*setUp)()) {
    JunctionKind kind;
    kind.type = kTestType;
    kind.makeFactory = [] () -> JunctionFactory* { return new TestKindFactory(); };
    kind.setUp = setUp;
    kind.shutDown = [] { events.push_back("shut down"); };
    return kind;
}

class JunctionKinds : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        events.clear();
    }
    void TearDown() override {
        InterfaceTest::TearDown();
        jct_unregister_kind(kTestType);
    }
};

TEST(JunctionKindTable, EveryKindOfTheServerRegistersItselfInTypeOrder) {
    std::vector<uint32_t> types;
    int roots = 0;
    for (const JunctionKind& kind : jct_registered_kinds()) {
        types.push_back(kind.type);
        EXPECT_NE(kind.makeFactory, nullptr) << kind.type;
        if (kind.makeRootJunction != nullptr) ++roots;
    }
    EXPECT_EQ(types, (std::vector<uint32_t>{JCT_TYPE_TCP, JCT_TYPE_SSL, JCT_TYPE_LOCAL, JCT_TYPE_TCP_PROXY,
                                            JCT_TYPE_SSL_PROXY, JCT_TYPE_MUTUAL}));
    EXPECT_EQ(roots, 1);
}

TEST_F(JunctionKinds, ARegisteredKindIsSetUpBuiltAndShutDownByTheFramework) {
    jct_register_kind(testKind([]() -> unsigned long {
        events.push_back("set up");
        return 0;
    }));
    setup();
    EXPECT_EQ(events, (std::vector<std::string>{"set up"}));
    // The server's factory hands the kind's type to the kind's factory.
    ASSERT_NE(JunctionFactory::factory_, nullptr);
    EXPECT_TRUE(JunctionFactory::factory_->handlesJunctionType(kTestType));
    Junction* junction = JunctionFactory::factory_->newJunction("/own", kTestType);
    ASSERT_NE(junction, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"set up", "made"}));
    delete junction;
    // The root junction still comes from the local kind.
    EXPECT_EQ(points(), (std::vector<std::string>{"/"}));
    unsigned long st = 1;
    jct_close(&st);
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"set up", "made", "shut down"}));
}

TEST_F(JunctionKinds, AKindWhoseSetUpFailsStopsTheSetUp) {
    jct_register_kind(testKind([]() -> unsigned long { return QNFWA1200E; }));
    unsigned long st = 0;
    jct_setup(&st);
    EXPECT_EQ(st, QNFWA1200E);
    // The kinds set up before it are shut down again; its own is not.
    EXPECT_TRUE(events.empty());
    // Without it the set-up succeeds.
    jct_unregister_kind(kTestType);
    setup();
}

TEST_F(JunctionKinds, WithoutLocalJunctionsTheRegularTableHasNoRoot) {
    kxcfg.junction_disable_local_junctions = 1;
    setup();
    EXPECT_TRUE(points().empty());
    kxcfg.junction_disable_local_junctions = 0;
}

}  // namespace
