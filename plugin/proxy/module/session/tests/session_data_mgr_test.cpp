// A session's data manager: elements and ownership, moving and clearing,
// the data-object list, marshalling with deletion markers, and rebuilding
// objects from a received list.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_allocator.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_auth_data.h"
#include "zkn/module/zkn_session_cred_data.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_data_mgr.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn/module/zkn_session_trans_data.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"

namespace {

std::string text(const ZKNStringRef& r) { return std::string(r.getData(), static_cast<size_t>(r.getLen())); }

/* A module's kind: one string field, replicated, counting its lives. */
class NoteData : public ZKNSessionData {
public:
    static const ZKNStringRef type;
    static const ZKNStringRef instance;
    static const ZKNStringRef field;
    static int alive;

    NoteData() : ZKNSessionData(type, instance) { ++alive; }
    ~NoteData() override { --alive; }
    ReplicationPriority getReplicationPriority() const override { return kReplicated; }
    uint32_t getData(ZKNSessionDataStrings& table) const override {
        if (failGet) return DVZIC0012E;
        return table.addString(field, ZKNStringRef(note.data(), static_cast<int>(note.size())));
    }
    uint32_t setData(const ZKNSessionDataStrings& table) override {
        ++reads;
        if (setStatus != 0) return setStatus;
        ZKNStringRef value;
        uint32_t status = table.getString(field, &value);
        if (status == 0) note = text(value);
        return status;
    }

    class Creator : public ZKNSessionDataCreator {
    public:
        Creator() : ZKNSessionDataCreator(type, instance) {}
        ZKNSessionData* createData() const override { return new (m_allocator) NoteData(); }
    };

    std::string note;
    bool failGet = false;
    uint32_t setStatus = 0;
    int reads = 0;
};
const ZKNStringRef NoteData::type("note");
const ZKNStringRef NoteData::instance("mod");
const ZKNStringRef NoteData::field("com.example.note");
int NoteData::alive = 0;

/* The three built-in kinds under 0, 1 and 2 and a module kind under 3, as
 * a configured module manager has them. */
class DataMgr : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(keys.initialize(nullptr), 0u);
        ASSERT_EQ(keys.reserveKey(ZKNSessionCredData::m_type, ZKNSessionCredData::m_instance, 0, &credCreator), 0u);
        ASSERT_EQ(keys.reserveKey(ZKNSessionAuthData::m_type, ZKNSessionAuthData::m_instance, 1, &authCreator), 0u);
        ASSERT_EQ(keys.reserveKey(ZKNSessionTransData::m_type, ZKNSessionTransData::m_instance, 2, &transCreator),
                  0u);
        ASSERT_EQ(keys.createKey(NoteData::type, NoteData::instance, &noteKey, &noteCreator), 0u);
        NoteData::alive = 0;
    }
    void TearDown() override { EXPECT_EQ(NoteData::alive, 0); }

    /* A manager holding the session's own built-in objects (not owned). */
    ZKNSessionDataMgr* sessionLike(ZKNSessionDataMgr& mgr) {
        mgr.m_trace = &trace;
        mgr.addDataObj(1, &auth, false);
        mgr.addDataObj(2, &trans, false);
        return &mgr;
    }

    ZKNSessionDataKeyManager keys;
    ZKNSessionCredData::Creator credCreator;
    ZKNSessionAuthData::Creator authCreator;
    ZKNSessionTransData::Creator transCreator;
    NoteData::Creator noteCreator;
    int noteKey = -1;
    ZKNTrace trace{9, "test.session-data", nullptr};
    ZKNSessionAuthData auth;
    ZKNSessionTransData trans;
};

std::map<std::string, std::pair<std::string, uint32_t>> entries(const ZKNSessionDataStrings& table) {
    std::map<std::string, std::pair<std::string, uint32_t>> out;
    table.forEach([&](const ZKNSessionDataStrings::Key& key, const ZKNSessionDataStrings::Data& data) {
        out[text(key.prefix()) + "/" + text(key.name())] = {std::string(data.value().getData(), data.value().getLen()),
                                                            data.priority()};
    });
    return out;
}

TEST_F(DataMgr, AManagerHasOneElementPerKeyAndOneMore) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    EXPECT_EQ(noteKey, 3);
    EXPECT_EQ(mgr.elementCount(), 5);
    for (int key = 0; key < 5; ++key) EXPECT_EQ(mgr.getDataObj(key), nullptr);
    EXPECT_FALSE(mgr.hasChanged());
    EXPECT_DEATH(mgr.getDataObj(5), "key < m_dataElements");
    EXPECT_DEATH(mgr.addDataObj(-1, nullptr, true), "key >= 0");
}

TEST_F(DataMgr, OwnershipDecidesWhoDeletesReplacedAndRemovedObjects) {
    ZKNSessionDataMgr mgr(reinterpret_cast<ZKNSession*>(0x10), &keys, nullptr);
    auto* first = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    auto* second = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    NoteData kept;

    ASSERT_EQ(mgr.addDataObj(noteKey, first, true), 0u);
    EXPECT_EQ(first->getSession(), reinterpret_cast<ZKNSession*>(0x10));
    ASSERT_EQ(mgr.addDataObj(noteKey, second, true), 0u);  // first deleted
    EXPECT_EQ(NoteData::alive, 2);
    ASSERT_EQ(mgr.addDataObj(noteKey, &kept, false), 0u);  // second deleted
    EXPECT_EQ(NoteData::alive, 1);
    ASSERT_EQ(mgr.addDataObj(noteKey, second = new (static_cast<ZKNAllocator*>(nullptr)) NoteData(), true), 0u);
    EXPECT_EQ(NoteData::alive, 2);  // the unowned one is left alone

    // Removing: hidden at once, deleted at the commit.
    ASSERT_EQ(mgr.addDataObj(noteKey, nullptr, true), 0u);
    EXPECT_EQ(mgr.getDataObj(noteKey), nullptr);
    EXPECT_TRUE(mgr.hasChanged());
    EXPECT_EQ(NoteData::alive, 2);
    mgr.commitChange();
    EXPECT_EQ(NoteData::alive, 1);
    EXPECT_FALSE(mgr.hasChanged());
    // Removing from an empty element changes nothing.
    ASSERT_EQ(mgr.addDataObj(noteKey, nullptr, true), 0u);
    EXPECT_FALSE(mgr.hasChanged());

    // Changes of held objects are seen and committed.
    ASSERT_EQ(mgr.addDataObj(noteKey, &kept, false), 0u);
    kept.changed();
    EXPECT_TRUE(mgr.hasChanged());
    mgr.commitChange();
    EXPECT_FALSE(kept.hasChanged());

    // The destructor deletes only what the manager owns.
    ASSERT_EQ(mgr.addDataObj(4, new (static_cast<ZKNAllocator*>(nullptr)) NoteData(), true), 0u);
}

TEST_F(DataMgr, TheListNamesPresentObjectsInKeyOrder) {
    ZKNSessionCredData cred;
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    EXPECT_EQ(std::string(mgr.getDataObjects().getData()), "");
    mgr.addDataObj(2, &trans, false);
    mgr.addDataObj(0, &cred, false);
    EXPECT_EQ(std::string(mgr.getDataObjects().getData()), "qx\tqlv\ntrans\tsession\n");
    mgr.addDataObj(1, &auth, false);
    EXPECT_EQ(std::string(mgr.getDataObjects().getData()), "qx\tqlv\nsession\tsession\ntrans\tsession\n");
    EXPECT_EQ(mgr.getDataObjects().getLen(), 37);
    mgr.addDataObj(0, nullptr, false);
    EXPECT_EQ(std::string(mgr.getDataObjects().getData()), "session\tsession\ntrans\tsession\n");
    mgr.addDataObj(0, &cred, false);
    EXPECT_EQ(mgr.getDataObjects().getLen(), 37);
}

TEST_F(DataMgr, MovingHandsEveryObjectOverAndClearingDeletesOwnedOnes) {
    ZKNSessionDataMgr from(reinterpret_cast<ZKNSession*>(0x1), &keys, nullptr);
    ZKNSessionDataMgr to(reinterpret_cast<ZKNSession*>(0x2), &keys, nullptr);
    auto* note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    from.addDataObj(noteKey, note, true);
    from.addDataObj(2, &trans, false);
    from.addDataObj(2, nullptr, false);  // marked deleted: moves as such
    auto* stale = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    to.addDataObj(4, stale, true);

    ASSERT_EQ(from.moveSessionData(&to), 0u);
    EXPECT_EQ(NoteData::alive, 1);  // the target was cleared first
    EXPECT_EQ(to.getDataObj(noteKey), note);
    EXPECT_EQ(note->getSession(), reinterpret_cast<ZKNSession*>(0x2));
    EXPECT_EQ(to.getDataObj(2), nullptr);
    EXPECT_TRUE(to.hasChanged());
    EXPECT_EQ(from.getDataObj(noteKey), nullptr);
    EXPECT_FALSE(from.hasChanged());
    EXPECT_EQ(std::string(from.getDataObjects().getData()), "");
    EXPECT_EQ(std::string(to.getDataObjects().getData()), "note\tmod\n");

    // A smaller target cannot take them.
    ZKNSessionDataKeyManager fewer;
    ASSERT_EQ(fewer.initialize(nullptr), 0u);
    ZKNSessionDataMgr small(nullptr, &fewer, nullptr);
    EXPECT_EQ(to.moveSessionData(&small), DVZIC0053E);
    EXPECT_EQ(to.getDataObj(noteKey), note);

    ASSERT_EQ(to.clear(), 0u);
    EXPECT_EQ(NoteData::alive, 0);
    EXPECT_EQ(to.getDataObj(noteKey), nullptr);
}

TEST_F(DataMgr, MarshallingWritesChangedObjectsTheListAndDeletionMarkers) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);

    // Nothing changed: nothing at all.
    ZKNSessionDataStrings none;
    ASSERT_EQ(mgr.marshal(&none, false), 0u);
    EXPECT_EQ(none.getCount(), 0);

    // All: every present object and the list with its NUL.
    ZKNSessionDataStrings full;
    ASSERT_EQ(mgr.marshal(&full, true), 0u);
    auto written = entries(full);
    EXPECT_EQ(written.size(), 11u + 10u + 1u);
    const auto& list = written["session/com.bexolin.dv.sarnik.session.session-data-objects"];
    EXPECT_EQ(list.second, 2u);
    ZKNBinaryString decoded;
    const ZKNStringRef session("session");
    ASSERT_EQ(full.getBase64String(ZKNSessionDataMgr::m_sessionListName, &decoded, &session), 0u);
    EXPECT_EQ(decoded.getLen(), 30 + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.getData()), decoded.getLen()),
              std::string("session\tsession\ntrans\tsession\n\0", 31));

    // Only a changed object, and a removed one as empty entries without list.
    auto* note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    note->note = "hello";
    mgr.addDataObj(noteKey, note, true);
    mgr.commitChange();
    trans.changed();
    mgr.addDataObj(noteKey, nullptr, true);
    ZKNSessionDataStrings changed;
    ASSERT_EQ(mgr.marshal(&changed, false), 0u);
    written = entries(changed);
    EXPECT_EQ(written.size(), 10u + 1u + 1u);
    EXPECT_EQ(written["mod/com.example.note"], std::make_pair(std::string(), 2u));
    EXPECT_EQ(written.count("session/com.bexolin.dv.sarnik.session.session-data-objects"), 1u);
    ASSERT_EQ(changed.getBase64String(ZKNSessionDataMgr::m_sessionListName, &decoded, &session), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded.getData())), "session\tsession\ntrans\tsession\n");

    // Markers alone carry no list.
    mgr.commitChange();
    EXPECT_EQ(NoteData::alive, 0);
    note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    mgr.addDataObj(noteKey, note, true);
    mgr.commitChange();
    mgr.addDataObj(noteKey, nullptr, true);
    ZKNSessionDataStrings markers;
    ASSERT_EQ(mgr.marshal(&markers, false), 0u);
    written = entries(markers);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "mod/com.example.note");
    mgr.commitChange();
}

TEST_F(DataMgr, AFailingObjectEndsMarshallingWithItsStatus) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);
    auto* note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    note->failGet = true;
    mgr.addDataObj(noteKey, note, true);
    ZKNSessionDataStrings table;
    EXPECT_EQ(mgr.marshal(&table, true), DVZIC0012E);
    EXPECT_EQ(table.getCount(), 11 + 10);  // what came before stays
}

TEST_F(DataMgr, UnmarshallingCreatesListedKindsAndLoadsEveryObject) {
    // A writer session with a note.
    ZKNSessionAuthData wAuth;
    ZKNSessionTransData wTrans;
    ZKNSessionDataMgr writer(nullptr, &keys, nullptr);
    writer.m_trace = &trace;
    writer.addDataObj(1, &wAuth, false);
    writer.addDataObj(2, &wTrans, false);
    wAuth.m_authModuleID = 12;
    ASSERT_EQ(wAuth.setSessionID(ZKNStringRef("sid-9")), 0u);
    wTrans.m_mfa = 3;
    auto* note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    note->note = "carried";
    writer.addDataObj(noteKey, note, true);
    ZKNSessionDataStrings table;
    ASSERT_EQ(writer.marshal(&table, true), 0u);

    ZKNSessionDataMgr reader(nullptr, &keys, nullptr);
    sessionLike(reader);
    ASSERT_EQ(reader.unmarshal(&table), 0u);
    auto* made = dynamic_cast<NoteData*>(reader.getDataObj(noteKey));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->note, "carried");
    EXPECT_EQ(auth.m_authModuleID, 12u);
    EXPECT_TRUE(auth.m_sessionIDRef.equals("sid-9"));
    EXPECT_EQ(trans.m_mfa, 3u);
    EXPECT_EQ(std::string(reader.getDataObjects().getData()), "session\tsession\ntrans\tsession\nnote\tmod\n");
}

TEST_F(DataMgr, WithoutAListOnlyHeldObjectsAreLoaded) {
    ZKNSessionDataStrings table;
    const ZKNStringRef mod("mod");
    ASSERT_EQ(table.addString(NoteData::field, ZKNStringRef("x"), &mod), 0u);
    table.m_currentPrefix = ZKNSessionTransData::m_instance;
    ASSERT_EQ(table.addNumber(ZKNSessionTransData::m_mfaName, 5UL), 0u);
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);
    ASSERT_EQ(mgr.unmarshal(&table), 0u);
    EXPECT_EQ(mgr.getDataObj(noteKey), nullptr);
    EXPECT_EQ(trans.m_mfa, 5u);
}

TEST_F(DataMgr, ListedKindsClearTheDeletedMarkOfHeldObjects) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);
    mgr.addDataObj(2, nullptr, false);
    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNSessionDataMgr::m_sessionListInstance;
    const char list[] = "trans\tsession\n";
    ASSERT_EQ(table.addBase64String(ZKNSessionDataMgr::m_sessionListName, ZKNBuffer(list, sizeof list)), 0u);
    ASSERT_EQ(mgr.unmarshal(&table), 0u);
    EXPECT_EQ(mgr.getDataObj(2), &trans);
}

struct ListCase {
    const char* what;
    std::string list;
    uint32_t status;
    unsigned long logged;  // 0: nothing
    bool noteMade;
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }
};

class ListReader : public DataMgr, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListReader, ReadsTheListAsTheServerSendsIt) {
    const ListCase& c = GetParam();
    auto& log = zkntest::LogCapture::get();
    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNSessionDataMgr::m_sessionListInstance;
    ASSERT_EQ(table.addBase64String(ZKNSessionDataMgr::m_sessionListName,
                                    ZKNBuffer(c.list.data(), static_cast<int>(c.list.size()))),
              0u);
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);
    EXPECT_EQ(mgr.unmarshal(&table), c.status) << c.what;
    EXPECT_EQ(mgr.getDataObj(noteKey) != nullptr, c.noteMade) << c.what;
    if (c.logged != 0) {
        EXPECT_TRUE(log.has(c.logged)) << c.what;
    } else {
        EXPECT_TRUE(log.codes().empty()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SessionServerLists, ListReader,
    ::testing::Values(
        ListCase{"kind and instance", "note\tmod\n", 0, 0, true},
        ListCase{"blanks before names and text after a second tab", "  note\t  mod\tignored\n", 0, 0, true},
        ListCase{"last line without end", "trans\tsession\nnote\tmod", 0, 0, true},
        ListCase{"NUL ends a line", std::string("note\tmod\0trans\tsession\n", 23), 0, 0, true},
        ListCase{"an empty line ends the list", "trans\tsession\n\nnote\tmod\n", 0, 0, false},
        ListCase{"a blank line ends the list", "   \nnote\tmod\n", 0, 0, false},
        ListCase{"instance missing", "x\t\n", DVZIC0053E, DVZIC1066E, false},
        ListCase{"one name alone", "note\n", DVZIC0053E, DVZIC1066E, false},
        ListCase{"type missing", "\tmod\n", DVZIC0053E, DVZIC1066E, false},
        ListCase{"created before the bad line stays", "note\tmod\nbad\n", DVZIC0053E, DVZIC1066E, true},
        ListCase{"unknown kind", "nobody\there\n", DVZIC0053E, DVZIC1056E, false},
        ListCase{"case matters", "Note\tmod\n", DVZIC0053E, DVZIC1056E, false},
        ListCase{"empty list", "", 0, 0, false}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(DataMgr, AKindKeyedAfterTheManagerWasMadeIsAnUnknownKind) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);  // 5 elements: keys 0..4
    sessionLike(mgr);
    NoteData::Creator late;
    int key = -1;
    ASSERT_EQ(keys.reserveKey(ZKNStringRef("late"), ZKNStringRef("mod"), 9, &late), 0u);
    (void)key;
    auto& log = zkntest::LogCapture::get();
    ZKNSessionDataStrings table;
    table.m_currentPrefix = ZKNSessionDataMgr::m_sessionListInstance;
    const char list[] = "late\tmod\n";
    ASSERT_EQ(table.addBase64String(ZKNSessionDataMgr::m_sessionListName, ZKNBuffer(list, sizeof list)), 0u);
    EXPECT_EQ(mgr.unmarshal(&table), DVZIC0053E);
    EXPECT_TRUE(log.has(DVZIC1056E));
    EXPECT_EQ(NoteData::alive, 0);
}

TEST_F(DataMgr, ReadingGoesOnPastAbsentAndInvalidDataButStopsAtOtherFailures) {
    struct Case {
        uint32_t firstStatus;
        uint32_t result;
        int secondReads;
    };
    const Case cases[] = {{DVZIC0002E, 0, 1}, {DVZIC0053E, 0, 1}, {DVZIC0012E, DVZIC0012E, 0}};
    for (const Case& c : cases) {
        ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
        mgr.m_trace = &trace;
        auto* first = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
        auto* second = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
        first->setStatus = c.firstStatus;
        mgr.addDataObj(noteKey, first, true);
        mgr.addDataObj(noteKey + 1, second, true);
        ZKNSessionDataStrings table;
        EXPECT_EQ(mgr.unmarshal(&table), c.result) << std::hex << c.firstStatus;
        EXPECT_EQ(first->reads, 1);
        EXPECT_EQ(second->reads, c.secondReads) << std::hex << c.firstStatus;
    }
}

TEST_F(DataMgr, TheTraceTextNamesEntriesButNeverValues) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    sessionLike(mgr);
    auto* note = new (static_cast<ZKNAllocator*>(nullptr)) NoteData();
    note->note = "secret-value";
    mgr.addDataObj(noteKey, note, true);
    note->changed();
    mgr.addDataObj(2, nullptr, false);
    ZKNString out;
    ASSERT_EQ(mgr.constructTraceString(&out), 0u);
    const std::string trace(out.getData(), out.getLen());
    EXPECT_NE(trace.find("Session Data: note - mod (has changed)\n   com.example.note\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Session Data: trans - session\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("   com.bexolin.dv.sarnik.trans.mfa = <deleted>\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("   com.bexolin.dv.sarnik.session.is-proxy\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret-value"), std::string::npos);
}

TEST_F(DataMgr, AManagerWithoutItsArrayRefusesEverything) {
    FailingAllocator allocator;
    allocator.failFrom(0);
    ZKNSessionDataMgr mgr(nullptr, &keys, &allocator);
    allocator.failFrom(-1);
    mgr.m_trace = &trace;
    EXPECT_FALSE(mgr.usable());
    NoteData note;
    EXPECT_EQ(mgr.addDataObj(0, &note, false), DVZIC0012E);
    EXPECT_EQ(mgr.getDataObj(0), nullptr);
    EXPECT_FALSE(mgr.hasChanged());
    EXPECT_EQ(mgr.clear(), DVZIC0012E);
    ZKNSessionDataStrings table;
    EXPECT_EQ(mgr.marshal(&table, true), DVZIC0012E);
    EXPECT_EQ(mgr.unmarshal(&table), DVZIC0012E);
    ZKNSessionDataMgr other(nullptr, &keys, nullptr);
    EXPECT_EQ(mgr.moveSessionData(&other), DVZIC0012E);
}

TEST_F(DataMgr, MarshalAndUnmarshalNeedTheTrace) {
    ZKNSessionDataMgr mgr(nullptr, &keys, nullptr);
    ZKNSessionDataStrings table;
    EXPECT_DEATH(mgr.marshal(&table, true), "m_trace");
    EXPECT_DEATH(mgr.unmarshal(&table), "m_trace");
}

}  // namespace
