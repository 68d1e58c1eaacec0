// Key-list and whole-stanza schemas over a real stanza file.
#include <map>
#include <string>
#include <vector>

#include "config_test_fixture.h"

namespace {

using Schemas = ConfigFileTest;

// Each case takes away one more source: the qualified stanza wins with 5, the plain one then gives
// 9, and with neither the default 30 is used. isFromDefault() is true in the last case but not for
// an inherited value.
TEST_F(Schemas, QualifiedEntryFallsBackToThePlainStanzaThenTheDefault) {
    struct Case {
        const char* file;
        int value;
        bool fromDefault;
        const char* dumpSuffix;
    } cases[] = {
        {"[vh-a:www]\ntimeout = 5\n[vh-a]\ntimeout = 9\n", 5, false, "\n"},
        {"[vh-a]\ntimeout = 9\n", 9, false, " # inherited from [vh-a]\n"},
        {"[other]\n", 30, true, " # default\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        load(c.file);
        // Registered with the manager, which deletes its schemas on the next load(), so the
        // pointer is good for this round of the loop and no longer.
        ZKNConfigEntriesSchema* schema = entries("www", {{"vh-a", "timeout", true, "30"}});
        ZKNConfigInt value;
        EXPECT_EQ(schema->loadData(&value, 0), 0u);
        EXPECT_EQ(value.getValue(), c.value);
        EXPECT_EQ(value.isFromDefault(), c.fromDefault);
        // Name and value are each padded to 25 characters. "timeout" has 7, hence the 18 spaces;
        // the value "5" gets 24 and "30" gets 23. In the first case nothing follows the padding
        // but the newline.
        const std::string line = std::string("timeout") + std::string(18, ' ') + " = " +
                                 std::to_string(c.value) + std::string(25 - std::to_string(c.value).size(), ' ') +
                                 c.dumpSuffix;
        // The heading names the qualified stanza in all three cases, even when the value came from
        // the plain one or the default; the remark at the end of the line tells them apart.
        EXPECT_EQ(dumpOf(*schema), "\n[vh-a:www]\n" + line);
    }
}

TEST_F(Schemas, LoadingRules) {
    // Key k stands in three forms of the stanza with a different text in each, so the text that
    // comes back shows which form was read.
    load("[vh-a:]\nk = empty-qualifier\n[vh-a:www]\nk = bad\nlist = q1\nlist = q2\nlist = q3\n"
         "[vh-a]\nk = 1\nk = 2\nlist = p1\nlist = p2\n");
    ZKNConfigEntriesSchema* plain = entries(nullptr, {{"vh-a", "k", false, nullptr}});
    ZKNConfigString first;
    EXPECT_EQ(plain->loadData(&first, 0), 0u);
    EXPECT_STREQ(first.getValue(), "1");  // the first line of a single value

    // A qualified entry in a schema without a qualifier looks in [vh-a:], with the bare colon, and
    // not in [vh-a].
    ZKNConfigEntriesSchema* no_qualifier = entries(nullptr, {{"vh-a", "k", true, nullptr}});
    ZKNConfigString colon;
    EXPECT_EQ(no_qualifier->loadData(&colon, 0), 0u);
    EXPECT_STREQ(colon.getValue(), "empty-qualifier");

    ZKNConfigEntriesSchema* www = entries("www", {{"vh-a", "k", true, nullptr}, {"vh-a", "list", true, nullptr}});
    ZKNConfigInt refused;
    // "bad" is no integer. The load returns one code and logs another, and the usable 1 in [vh-a]
    // is not tried: fall-back is for a missing key, not for a refused text.
    EXPECT_EQ(www->loadData(&refused, 0), 0x35f020dcu);  // no fall-back after a refused text
    EXPECT_EQ(capture_->codes(), std::vector<unsigned long>{0x35f020db});
    ZKNConfigMVString list;
    // Index 1 is the second entry of the schema. Its three lines are joined with commas in file
    // order, and p1 and p2 from the plain stanza are not added.
    EXPECT_EQ(www->loadData(&list, 1), 0u);
    EXPECT_STREQ(list.getValue().getData(), "q1,q2,q3");

    ZKNConfigString none;
    // The schema has two entries, so 5 lies beyond the end, and -2 is refused as well.
    EXPECT_EQ(www->loadData(&none, 5), 0x35f020dau);
    EXPECT_EQ(www->loadData(&none, -2), 0x35f020dau);
    ZKNConfigEntriesSchema* empty = entries(nullptr, {});
    // The cast picks the overload that takes an array of pointers. With no entries to load, the
    // null array is accepted and the result is success.
    EXPECT_EQ(empty->loadData(static_cast<ZKNConfigData**>(nullptr), -1), 0u);
}

TEST_F(Schemas, ValidationWarnsOfUnknownKeys) {
    // The schema declares k1 as qualified and k2 as plain. That leaves k3, which no entry names,
    // and a k2 inside [s:q], where the schema does not look for it; [t] belongs to no entry at
    // all.
    load("[s]\nk1 = x\nk2 = y\nk3 = z\n[s:q]\nk1 = a\nk2 = y\n[t]\nanything = 1\n");
    auto* schema = new ZKNConfigEntriesSchema("v");
    schema->setQualifier("q");
    for (auto [key, qualified] : {std::pair{"k1", true}, std::pair{"k2", false}}) {
        auto* e = new ZKNConfigSchemaEntry;
        e->set("s", key, qualified, nullptr);
        schema->addEntry(e);
    }
    mgr_.registerSchema(schema, nullptr, true);
    // Unknown keys show in the status kept by the schema and as one logged message each, two here.
    EXPECT_EQ(schema->getStatus(), 0x35f020e7u);
    EXPECT_EQ(capture_->codes(), (std::vector<unsigned long>{0x35f020e6, 0x35f020e6}));
    EXPECT_NE(capture_->textOf(0x35f020e6).find("k3 = z"), std::string::npos) << capture_->textOf(0x35f020e6);
}

TEST_F(Schemas, EqualSchemasMatch) {
    load("[s]\n");
    // The name is only what the dump shows: schemas that differ in it alone
    // still match.
    auto make = [&](const char* name, const char* fallback) {
        // entries() registers what it makes, so the manager owns the schemas and the unnamed
        // results below need no delete.
        return entries("q", {{"s", "k", true, fallback}}, name);
    };
    EXPECT_TRUE(make("one", "1")->matches(make("two", "1")));
    // A different default is enough to make two schemas unequal.
    EXPECT_FALSE(make("one", "1")->matches(make("one", "2")));
}

// Loads the whole stanza as a table and copies it into an ordered map for comparison. The load
// itself must succeed, even for a stanza that is not in the file. The origins are handed over when
// the caller passes a map for them.
std::map<std::string, std::string> table_of(ZKNConfigStanzaSchema* schema, std::map<std::string, bool>* origins) {
    ZKNHashTable<ZKNString, ZKNString> table(nullptr, 11, true);
    ZKNHashTable<ZKNString, bool> from(nullptr, 11, true);
    EXPECT_EQ(schema->loadData(table, &from), 0u);
    std::map<std::string, std::string> out;
    table.forEach([&](const ZKNString& k, ZKNString* v) {
        out[k.getData()] = v->getData();
        if (origins != nullptr) (*origins)[k.getData()] = *from.find(k);
    });
    return out;
}

// Loads the stanza as a list, which keeps repeated keys as separate pairs. The status goes back to
// the caller instead of being checked here, because a missing stanza is an error for the list
// though not for the table.
std::vector<std::pair<std::string, std::string>> pairs_of(ZKNConfigStanzaSchema* schema, uint32_t* status) {
    ZKNConfigStanzaSchema::RuleList pairs(nullptr, true);
    *status = schema->loadData(pairs);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto it = pairs.begin(); it.valid(); it.next())
        out.emplace_back(it.element()->key.getData(), it.element()->value.getData());
    return out;
}

TEST_F(Schemas, WholeStanzaMergesOrReplaces) {
    // The table and the list are expected separately because they differ. An empty [modules:www]
    // lets the table fall back to b = 2 but leaves the list empty. When both stanzas have a,
    // merging gives the table the qualified 1, while the list holds both pairs, qualified first.
    // Two lines of k become "x, y" in the table and two pairs in the list.
    struct Case {
        const char* file;
        bool merge;
        std::map<std::string, std::string> table;
        std::vector<std::pair<std::string, std::string>> pairs;
        uint32_t pairStatus;
    } cases[] = {
        {"[modules:www]\na = 1\n[modules]\nb = 2\n", false, {{"a", "1"}}, {{"a", "1"}}, 0},
        {"[modules:www]\na = 1\n[modules]\nb = 2\n", true, {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}, 0},
        {"[modules:www]\n[modules]\nb = 2\n", false, {{"b", "2"}}, {}, 0},
        {"[modules]\nb = 2\n", false, {{"b", "2"}}, {{"b", "2"}}, 0},
        {"[modules:www]\na = 1\n[modules]\na = 2\n", true, {{"a", "1"}}, {{"a", "1"}, {"a", "2"}}, 0},
        {"[modules]\nk = x\nk = y\n", true, {{"k", "x, y"}}, {{"k", "x"}, {"k", "y"}}, 0},
        {"[other]\n", true, {}, {}, 0x35f02002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        load(c.file);
        auto* schema = new ZKNConfigStanzaSchema("modules");
        schema->stanzaName.set("modules", -1);
        schema->setQualifier("www");
        schema->merge = c.merge;
        mgr_.registerSchema(schema, nullptr, false);
        EXPECT_EQ(table_of(schema, nullptr), c.table);
        // Starts as 1 so that a load that never wrote the status could not pass for success.
        uint32_t status = 1;
        EXPECT_EQ(pairs_of(schema, &status), c.pairs);
        EXPECT_EQ(status, c.pairStatus);
    }
    load("[modules:www]\na = 1\n[modules]\nb = 2\n");
    // The merge member is left as constructed; the inherited line expected in the dump shows that
    // merging is the default.
    auto* merged = new ZKNConfigStanzaSchema("modules");
    merged->stanzaName.set("modules", -1);
    merged->setQualifier("www");
    mgr_.registerSchema(merged, nullptr, false);
    const std::string dump = dumpOf(*merged);
    EXPECT_NE(dump.find("\n[modules:www]\n"), std::string::npos);
    EXPECT_NE(dump.find("b                         = 2                         # inherited from [modules]\n"),
              std::string::npos)
        << dump;
    auto* other = new ZKNConfigStanzaSchema("x");
    other->stanzaName.set("modules", -1);
    other->setQualifier("www");
    // Differing in merge alone makes the schemas unequal. Setting it to true, the default that the
    // first schema kept, makes them match.
    other->merge = false;
    EXPECT_FALSE(merged->matches(other));
    other->merge = true;
    EXPECT_TRUE(merged->matches(other));
    // This schema was never registered, so the test deletes it; the registered one is left to the
    // manager.
    delete other;
}

TEST_F(Schemas, WholeStanzaValidationAgainstAllowedKeys) {
    // Keys are compared with their case: "Session" is as unknown as "transaction" when "session"
    // is allowed, which makes two warnings.
    load("[s]\nsession = 1\nauthentication = 2\nSession = 3\ntransaction = 4\n");
    auto* schema = new ZKNConfigStanzaSchema("s");
    schema->stanzaName.set("s", -1);
    schema->allowedKeys.set("session, authentication", -1);
    mgr_.registerSchema(schema, nullptr, true);
    EXPECT_EQ(schema->getStatus(), 0x35f020e7u);
    EXPECT_EQ(capture_->codes(), (std::vector<unsigned long>{0x35f020e6, 0x35f020e6}));
    capture_ = &zkntest::SvcCapture::get();
    schema->allowedKeys.set("", 0);
    // Validation can be repeated on a registered schema after its members were changed.
    EXPECT_EQ(schema->validate(), 0x35f020e7u);
    EXPECT_EQ(capture_->codes().size(), 4u);
}

}  // namespace
