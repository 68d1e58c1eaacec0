/*
 * Exercises the foundation classes through their public interface: strings, containers, locks,
 * stanza files and threads. Ownership is checked with Probe, whose destructor raises a counter, so
 * an expected value of deaths is the running total of objects destroyed up to that line. The
 * stanza test works in a temporary directory of its own, and the thread test holds a run at a gate
 * so that its state is known while it is checked.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "hashTable.h"
#include "nqe/nqe.h"
#include "zfc/ZArrayList.h"
#include "zfc/ZHashKeyMap.h"
#include "zfc/ZLCString.h"
#include "zfc/ZReadWriteLock.h"
#include "zfc/ZStanzaFileProperties.h"
#include "zfc/ZUTF8ConstString.h"
#include "zfc/ZUTF8String.h"

namespace {

// Counts its deaths, so ownership errors show.
class Probe : public ZObject_7_0_0 {
public:
    Probe(int id, int* deaths) : id(id), deaths(deaths) {}
    ~Probe() override { ++*deaths; }
    std::uint32_t hash() const override { return static_cast<std::uint32_t>(id); }
    int compare(const ZObject_7_0_0& o) const override {
        auto* p = dynamic_cast<const Probe*>(&o);
        // The sign of the difference gives the order, and equal ids give 0, so a temporary Probe
        // can stand for a stored one in a search.
        return p ? id - p->id : ZObject_7_0_0::compare(o);
    }
    // The clone shares the counter, so its death adds to the same total as the original's.
    ZObject_7_0_0* clone() const override { return new Probe(id, deaths); }
    int id;
    int* deaths;
};

TEST(FoundationStrings, OwningAndConstantStringsAgree) {
    char buffer[] = "kvweb.wan.azn";
    ZUTF8ConstString_7_0_0 constant(buffer);
    ZUTF8String_7_0_0 owning("kvweb.wan.azn");
    EXPECT_TRUE(constant.equals(owning));
    EXPECT_TRUE(owning.equals(constant));
    EXPECT_EQ(constant.hash(), owning.hash());
    EXPECT_EQ(constant.compare(owning), 0);
    EXPECT_LT(ZUTF8String_7_0_0("abc").compare(ZUTF8String_7_0_0("abd")), 0);
    // The first differing byte decides, not the length: "b" sorts after the longer "abc".
    EXPECT_GT(ZUTF8String_7_0_0("b").compare(ZUTF8String_7_0_0("abc")), 0);
    EXPECT_EQ(ZUTF8String_7_0_0(nullptr).length(), 0u);

    // A clone of a constant string must not depend on the caller's buffer.
    ZObject_7_0_0* copy = constant.clone();
    // The last byte is spared, so the buffer stays a terminated string while its text changes.
    std::memset(buffer, 'x', sizeof buffer - 1);
    EXPECT_TRUE(copy->equals(ZUTF8String_7_0_0("kvweb.wan.azn")));
    delete copy;

    // Strings with a NUL inside or other objects never compare equal to text.
    EXPECT_FALSE(ZUTF8String_7_0_0("a\0b", 3).equals(ZUTF8String_7_0_0("a")));
    int deaths = 0;
    Probe p(1, &deaths);
    EXPECT_FALSE(owning.equals(p));
}

TEST(FoundationStrings, KeysOfTheProxyHashTable) {
    hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0> table(true, 23);
    table.put(ZUTF8String_7_0_0("GET"), new ZUTF8String_7_0_0("read"));
    table.put(ZUTF8String_7_0_0("POST"), new ZUTF8String_7_0_0("write"));
    std::string probe = "POST";
    // The key is built from another buffer, so the lookup succeeds by content and not by address.
    ZUTF8String_7_0_0* v = table.find(ZUTF8String_7_0_0(probe.c_str()));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->getChars(), "write");
    EXPECT_EQ(table.find(ZUTF8String_7_0_0("post")), nullptr);
}

TEST(FoundationStrings, LocalCodePageConversion) {
    ZLCString_7_0_0 plain(ZUTF8String_7_0_0("/var/kvweb/log"));
    EXPECT_TRUE(plain.isValid());
    EXPECT_STREQ(plain.getChars(), "/var/kvweb/log");
    EXPECT_STREQ(plain.toUTF8().getChars(), "/var/kvweb/log");

    // The bytes C3 A9 are one character in UTF-8, so a code page without it yields a single '?',
    // not two.
    ZLCString_7_0_0 accented(ZUTF8String_7_0_0("caf\xc3\xa9"));
    EXPECT_TRUE(accented.isValid());
    char cs[64] = "";
    nqe_os_cs_nam(cs, sizeof cs);
    const bool utf8 = strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0;
    // A character the local code page lacks becomes '?'.
    EXPECT_STREQ(accented.getChars(), utf8 ? "caf\xc3\xa9" : "caf?") << cs;

    // C3 opens a two-byte sequence that never gets its second byte. The conversion then gives an
    // empty string, not the readable part "bad ".
    ZLCString_7_0_0 broken(ZUTF8String_7_0_0("bad \xc3"));
    EXPECT_FALSE(broken.isValid());
    EXPECT_STREQ(broken.getChars(), "");
}

TEST(FoundationArrayList, OwnershipAndBounds) {
    int deaths = 0;
    {
        ZArrayList_7_0_0 list(1, true);
        list.add(new Probe(1, &deaths));
        list.add(new Probe(3, &deaths));
        EXPECT_TRUE(list.insertAt(1, new Probe(2, &deaths)));
        // Index 3 equals the current size, the highest position that insertAt accepts.
        EXPECT_TRUE(list.insertAt(3, new Probe(4, &deaths)));  // at the end
        auto* stray = new Probe(9, &deaths);
        // With four elements, index 9 is refused and the list does not take the object, so the
        // caller still has to delete it: the first death.
        EXPECT_FALSE(list.insertAt(9, stray));
        delete stray;
        ASSERT_EQ(list.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<Probe*>(list.get(i))->id, i + 1);
        EXPECT_EQ(list.get(4), nullptr);
        EXPECT_EQ(list.indexOf(Probe(3, &deaths)), 2);  // the temporary dies: deaths 2
        EXPECT_EQ(list.indexOf(Probe(7, &deaths)), -1);
        // The stray and the two search temporaries make 3; no element of the list has died yet.
        EXPECT_EQ(deaths, 3);

        EXPECT_TRUE(list.removeAt(0));
        EXPECT_EQ(deaths, 4);
        EXPECT_FALSE(list.removeAt(10));
        // Detaching hands the object to the caller without deleting it, so the count stays at 4
        // until kept is deleted and makes it 5.
        ZObject_7_0_0* kept = list.detachAt(0);
        EXPECT_EQ(static_cast<Probe*>(kept)->id, 2);
        EXPECT_EQ(deaths, 4);
        delete kept;

        ZArrayList_7_0_0 copy(list);  // owning: clones
        EXPECT_EQ(copy.size(), 2u);
        // Different addresses show that the elements were cloned; sharing them would have both
        // owning lists delete the same objects.
        EXPECT_NE(copy.get(0), list.get(0));
        EXPECT_EQ(deaths, 5);
    }
    EXPECT_EQ(deaths, 9);  // both lists deleted their two elements

    Probe a(1, &deaths);
    {
        // A list that does not own must leave its elements alone on removal and on its own
        // destruction. Here the element is a local variable, which must not be deleted, and it
        // outlives the list, so the count stays at 9.
        ZArrayList_7_0_0 borrowed(4, false);
        borrowed.add(&a);
        borrowed.removeAt(0);
        borrowed.add(&a);
    }
    EXPECT_EQ(deaths, 9);
}

TEST(FoundationHashKeyMap, KeysCopiedValuesOwned) {
    int deaths = 0;
    {
        ZHashKeyMap_7_0_0 map(4, true);
        std::string name = "alpha";
        // This key refers to the characters of name, which the next assignment overwrites.
        EXPECT_TRUE(map.put(ZUTF8ConstString_7_0_0(name.c_str()), new Probe(1, &deaths)));
        name = "xxxxx";  // the stored key is the map's own copy
        EXPECT_NE(map.get(ZUTF8String_7_0_0("alpha")), nullptr);
        EXPECT_EQ(map.get(ZUTF8String_7_0_0("xxxxx")), nullptr);

        EXPECT_TRUE(map.put(ZUTF8String_7_0_0("alpha"), new Probe(2, &deaths)));
        EXPECT_EQ(deaths, 1);  // replaced value deleted
        EXPECT_EQ(map.size(), 1u);
        // A refused value stays with the caller. This one is a local variable, so it adds its
        // death at the end of the block, not at the failed put.
        Probe refused(3, &deaths);
        EXPECT_FALSE(map.put(ZObject_7_0_0(), &refused));
        EXPECT_EQ(map.size(), 1u);  // a key that cannot clone itself is refused
        EXPECT_EQ(deaths, 1);

        map.put(ZUTF8String_7_0_0("beta"), new Probe(4, &deaths));
        ZObject_7_0_0* detached = map.detach(ZUTF8String_7_0_0("beta"));
        ASSERT_NE(detached, nullptr);
        // The map gave this value up without deleting it, so the second death comes from this
        // line.
        delete detached;
        EXPECT_EQ(deaths, 2);
        EXPECT_FALSE(map.remove(ZUTF8String_7_0_0("beta")));
        // Unlike detach, remove deletes the value: Probe 2, the replacement stored under "alpha",
        // is the third death.
        EXPECT_TRUE(map.remove(ZUTF8String_7_0_0("alpha")));
        EXPECT_EQ(deaths, 3);
        map.put(ZUTF8String_7_0_0("gamma"), new Probe(5, &deaths));
    }
    EXPECT_EQ(deaths, 5);  // gamma's value and the refused probe
}

TEST(FoundationReadWriteLock, ReadersShareWritersExclude) {
    ZReadWriteLock_7_0_0 lock;
    ASSERT_EQ(lock.readLock(), 0);
    // A second read hold is granted beside the first, so two unlocks are needed before the write
    // lock below can be taken.
    EXPECT_EQ(lock.tryReadLock(), 0);
    // The try form reports EBUSY instead of blocking, which would hang this single thread.
    EXPECT_EQ(lock.tryWriteLock(), EBUSY);
    EXPECT_EQ(lock.unlock(), 0);
    EXPECT_EQ(lock.unlock(), 0);
    ASSERT_EQ(lock.writeLock(), 0);
    EXPECT_EQ(lock.tryReadLock(), EBUSY);
    EXPECT_EQ(lock.unlock(), 0);
}

}  // namespace

namespace {

TEST(FoundationStanzaProperties, EveryValueOfAKeyInFileOrder) {
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    char dir[] = "/tmp/kv_zfc_values.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/values.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The commented line and the stanza [one:qualified] must not add values to "one", although
    // both mention server.
    std::fputs("[one]\nserver = 9,http://a\n# server = commented\nother = x\nserver = 5,http://b\n"
               "[one:qualified]\nserver = q\n[two]\nserver = only\n",
               f);
    std::fclose(f);
    ZStanzaFileProperties_7_0_0 properties;
    properties.load(path);
    EXPECT_EQ(properties.getValues("one", "server"), (std::vector<std::string>{"9,http://a", "5,http://b"}));
    EXPECT_EQ(properties.getValues("one:qualified", "server"), std::vector<std::string>{"q"});
    EXPECT_EQ(properties.getValues("two", "server"), std::vector<std::string>{"only"});
    // A missing key and a missing stanza both give an empty list, not an error.
    EXPECT_TRUE(properties.getValues("two", "missing").empty());
    EXPECT_TRUE(properties.getValues("three", "server").empty());
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace

#include <atomic>
#include <chrono>

#include "zfc/ZCondition.h"
#include "zfc/ZThread.h"

namespace {

// Each run waits at the gate until open is set, then counts itself. The test can thus keep a run
// alive for as long as it needs.
class CountingThread : public ZThread_7_0_0 {
public:
    // The wait belongs in this destructor: by the time the base destructor runs, gate and runs are
    // already destroyed, and a live run would still be using them.
    ~CountingThread() override { waitForExit(); }
    std::atomic<int> runs{0};
    ZCondition_7_0_0 gate;
    bool open = false;

protected:
    void run() override {
        // open is read under the gate's lock, and the loop checks it again after each wake-up,
        // since a wait may return without a broadcast.
        ZConditionLock_7_0_0 hold(gate);
        while (!open) gate.wait();
        ++runs;
    }
};

// One run at a time; an ended run can be started again; a timed wait of 0
// seconds does not wait.
TEST(FoundationThread, RunsAgainAfterItsRunEndedAndConditionsTimeOut) {
    CountingThread t;
    ASSERT_EQ(t.start(), 0);
    // The run cannot have ended, because open is still false, so this refusal does not depend on
    // timing.
    EXPECT_EQ(t.start(), EBUSY);
    {
        // Setting open under the lock means the run either sees it before waiting or is already
        // waiting when the broadcast comes.
        ZConditionLock_7_0_0 hold(t.gate);
        t.open = true;
        t.gate.broadcast();
    }
    EXPECT_EQ(t.waitForExit(), 0);
    EXPECT_EQ(t.runs.load(), 1);
    // open remains true, so the second run passes the gate without another broadcast.
    ASSERT_EQ(t.start(), 0);
    EXPECT_EQ(t.waitForExit(), 0);
    EXPECT_EQ(t.runs.load(), 2);

    ZCondition_7_0_0 c;
    ZConditionLock_7_0_0 hold(c);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(c.waitFor(0), ETIMEDOUT);
    EXPECT_EQ(c.waitFor(1), ETIMEDOUT);
    // The bound is a little under the one second asked for, which tolerates a wait that ends
    // slightly early but not one that returns at once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
}

}  // namespace
