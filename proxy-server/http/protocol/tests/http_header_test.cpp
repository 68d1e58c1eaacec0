// Header sets, their iterators and the well-known header table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "http/http_header_set.h"
#include "http/http_header_set_iterator.h"
#include "http/http_header_table.h"
#include "http/http_header_token_iterator.h"
#include "http_msg_capture.h"
#include "server/config/kx_config.h"
#include "wns_msgs.h"

namespace {

using http_test::MessageCapture;

// Lists the set in the iterator's own order as pairs of slot number and "name: value" text. A
// header kept by name instead of by slot comes out with slot 0. Names appear as the set stores
// them, which the tests below expect in lower case.
std::vector<std::pair<uint32_t, std::string>> walk(HTTPHeaderSet& set) {
    std::vector<std::pair<uint32_t, std::string>> out;
    HTTPHeaderSetIterator it(set);
    while (it.moveNext()) {
        // Both accessors must agree on the current header, so every walk in these tests checks
        // this too.
        EXPECT_EQ(it.getHeaderValue(), it.getHeaderValuePtr());
        out.emplace_back(it.getHeaderIndex(),
                         it.getHeaderName()->str() + ": " + it.getHeaderValue()->str());
    }
    return out;
}

TEST(HttpHeaderTable, EverySlotFromOneTo48OccursOnceWithItsLowerCasedName) {
    ASSERT_EQ(HTTPMessageSetup(), 0u);
    // One extra counter lets a slot number from 1 to HTTP_HDR_MAX be used directly as the index.
    std::vector<int> seen(HTTP_HDR_MAX + 1, 0);
    int rows = 0;
    // The list ends at a row whose name is null; that row isn't counted in rows.
    for (const HTTPHeaderInitRow* row = ghdrInitList; row->name != nullptr; ++row, ++rows) {
        // The range is asserted before the slot is used as an index, because a row outside 1 to
        // HTTP_HDR_MAX would write beyond the counters.
        ASSERT_GE(row->index, 1u);
        ASSERT_LE(row->index, HTTP_HDR_MAX);
        ++seen[row->index];
        ASSERT_NE(gintToName[row->index], nullptr);
        EXPECT_EQ(gintToName[row->index]->str(), row->name);
        EXPECT_EQ(HTTPHeaderSet::getHeaderIndex(row->name), row->index) << row->name;
    }
    // 48 rows, together with a count of exactly one for each slot below, mean that rows and slots
    // pair off with no slot shared or left out.
    EXPECT_EQ(rows, 48);
    EXPECT_EQ(gintToName[0], nullptr);
    for (uint32_t i = 1; i <= HTTP_HDR_MAX; ++i) EXPECT_EQ(seen[i], 1) << i;
}

TEST(HttpHeaderTable, NameLookUpIgnoresCaseAndAliasesOnlyTheIdentityHeaders) {
    // An expected index of 0 means the name has no slot. An underscore stands for a dash only in
    // some names: "YT_USER" and "yt-user" both give 22, while "content_type" gives 0 although
    // "Content-Type" is 11.
    const struct {
        const char* name;
        uint32_t index;
    } cases[] = {
        {"HOST", 15},          {"Host", 15},          {"accept", 1},
        {"Content-Type", 11},  {"content_type", 0},   {"YT_USER", 22},
        {"yt-user", 22},       {"Yt_User-L", 42},     {"yt_remote_address_ipv6", 41},
        {"set-cookie", 40},    {"upgrade", 48},       {"x-custom", 0},
        {"hos", 0},            {"hostx", 0},          {"", 0},
        {"HO\xd3T", 0},        {"te", 32},            {"TE_", 0},
        // Every length a name is compared by in words: 4-7, 8-16, 17-24.
        {"ETag", 13},          {"REFERER", 28},       {"Accept-Encoding", 2},
        {"CONTENT-LENGTH", 9}, {"content\rlength", 0}, {"X-Old-Content-Length", 37},
        {"x-old-content\rlength", 0},
    };
    // Some rows catch case folding that is too loose. Setting bit 0x20 on a carriage return (0x0d)
    // gives a dash (0x2d), so "content\rlength" must still not match. In "HO\xd3T" the third byte
    // is 'S' (0x53) with its top bit set, which must not be masked away.
    for (const auto& c : cases) EXPECT_EQ(HTTPHeaderSet::getHeaderIndex(c.name), c.index) << c.name;
    // A null name is answered like an unknown one.
    EXPECT_EQ(HTTPHeaderSet::getHeaderIndex(nullptr), 0u);
    // Longer than any known name, starting like one.
    EXPECT_EQ(HTTPHeaderSet::getHeaderIndex(("host" + std::string(200, 'x')).c_str()), 0u);
}

// A name is found by its length with its first and last bytes, then
// compared whole: every row's name in capitals finds the row, and every
// name that shares those three with a row but differs in one byte between
// them finds nothing.
TEST(HttpHeaderTable, ANameLikeARowInLengthAndEndsIsNoRow) {
    ASSERT_EQ(HTTPMessageSetup(), 0u);
    for (const HTTPHeaderInitRow* row = ghdrInitList; row->name != nullptr; ++row) {
        std::string upper(row->name);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a plain char may hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(HTTPHeaderSet::getHeaderIndex(upper.c_str()), row->index) << upper;
        const std::string name(row->name);
        // The first and last bytes stay as they are, so a two-letter name such as "te" gets no
        // round here. Writing at + 1 < size() instead of subtracting from the unsigned size also
        // avoids wrap-around for very short names.
        for (std::size_t at = 1; at + 1 < name.size(); ++at) {
            for (char other : {'q', '0', '.', '\0', '\x80'}) {
                // Where the name already has this byte, the change would leave it intact and the
                // look-up would rightly find it.
                if (name[at] == other || (row->alias != 0 && name[at] == '-' && other == '_')) continue;
                std::string like = name;
                like[at] = other;
                // This look-up takes a length, because one of the changed bytes is '\0' and would
                // cut a plain C string short. PrintToString keeps such bytes readable in a failure
                // message.
                EXPECT_EQ(HTTPHeaderSlot(like.data(), like.size()), 0u) << testing::PrintToString(like);
            }
        }
    }
}

TEST(HttpHeaderSet, NameAndSlotReachTheSameHeader) {
    HTTPHeaderSet set;
    set.put("Host", "a.example");
    EXPECT_STREQ(set.get("HOST"), "a.example");
    EXPECT_STREQ(set.get("host"), "a.example");
    EXPECT_STREQ(set.get(HDR_HOST), "a.example");
    // This compares addresses: name and slot must lead to the same stored string, not to two equal
    // copies.
    EXPECT_EQ(set.getZString("hOsT"), set.getZString(HDR_HOST));

    // A name outside the table has no slot to ask for, but its look-up ignores case all the same.
    set.put("x-custom", "1");
    EXPECT_STREQ(set.get("X-Custom"), "1");
    EXPECT_EQ(set.get("x-other"), nullptr);

    set.remove("X-CUSTOM");
    EXPECT_EQ(set.get("x-custom"), nullptr);
    // The header was put by name and is removed by slot, so both routes must act on one entry.
    set.remove(HDR_HOST);
    EXPECT_EQ(set.get("Host"), nullptr);
    set.remove("never-there");  // nothing happens
}

TEST(HttpHeaderSet, PutForms) {
    HTTPHeaderSet set;
    set.put(HDR_CONTENT_LENGTH, 1234);
    EXPECT_STREQ(set.get(HDR_CONTENT_LENGTH), "1234");
    // Zero is stored as the text "0"; it neither empties nor removes the header, and it replaces
    // the earlier "1234".
    set.put(HDR_CONTENT_LENGTH, 0);
    EXPECT_STREQ(set.get("content-length"), "0");
    // The largest 64-bit value needs all 20 digits, so a signed or narrower conversion would show
    // here.
    set.put("x-big", UINT64_MAX);
    EXPECT_STREQ(set.get("x-big"), "18446744073709551615");
    // Two texts are joined with nothing between them, unlike append, which puts ", " between
    // occurrences.
    set.put(HDR_LOCATION, "http://a", "/b");
    EXPECT_STREQ(set.get(HDR_LOCATION), "http://a/b");
    set.put("X-Two", "first", "second");
    EXPECT_STREQ(set.get("x-two"), "firstsecond");
    ZUTF8String_7_0_0* made = set.getOrMake("X-Made");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(set.get("x-made"), "");  // an empty value is a header
    // A second call finds the header made by the first, whatever the case of the name, and returns
    // the same string object.
    EXPECT_EQ(set.getOrMake("x-made"), made);
}

TEST(HttpHeaderSet, AppendJoinsOccurrences) {
    HTTPHeaderSet set;
    set.append(HDR_VIA, "a");
    set.append("VIA", "b");
    EXPECT_STREQ(set.get(HDR_VIA), "a, b");

    // The separator depends on there being text already, not on the header being present:
    // appending "b" to an empty value gives "b", not ", b".
    set.put("x-empty", "");
    set.append("X-Empty", "b");
    EXPECT_STREQ(set.get("x-empty"), "b");

    set.append("x-list", "1");
    set.append("x-list", "2");
    set.append("X-LIST", "3");
    EXPECT_STREQ(set.get("x-list"), "1, 2, 3");
}

TEST(HttpHeaderSet, WwwAuthenticateChallenges) {
    // This option is process-wide state. The test needs it at 1 here, turns it off for one append
    // further down and then sets it to 1 again.
    kxcfg.server_strip_www_authenticate_headers = 1;
    HTTPHeaderSet set;
    // Commas between the parameters of a Digest challenge are stored as byte 0x7f, which keeps
    // them apart from the ", " that append puts between challenges.
    set.append(HDR_WWW_AUTHENTICATE, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"");
    EXPECT_STREQ(set.get(HDR_WWW_AUTHENTICATE), "Digest realm=\"r\"\x7f nonce=\"n\"\x7f qop=\"auth\"");

    set.remove(HDR_WWW_AUTHENTICATE);
    set.append("WWW-Authenticate", "Basic realm=\"r\"");
    // With the option on and a last argument of 0, NTLM and Negotiate challenges are dropped, even
    // when data follows the scheme name. The Basic challenge stays, and the same Negotiate scheme
    // is kept once the argument is 1.
    set.append("www-authenticate", "NTLM", 0);
    set.append("www-authenticate", "Negotiate abc", 0);
    EXPECT_STREQ(set.get(HDR_WWW_AUTHENTICATE), "Basic realm=\"r\"");
    set.append("www-authenticate", "Negotiate", 1);
    EXPECT_STREQ(set.get(HDR_WWW_AUTHENTICATE), "Basic realm=\"r\", Negotiate");

    // With the option off, an argument of 0 no longer drops the challenge, so dropping takes both
    // conditions.
    kxcfg.server_strip_www_authenticate_headers = 0;
    set.append(HDR_WWW_AUTHENTICATE, "ntlm", 0);
    EXPECT_STREQ(set.get(HDR_WWW_AUTHENTICATE), "Basic realm=\"r\", Negotiate, ntlm");
    kxcfg.server_strip_www_authenticate_headers = 1;

    // Only "www-authenticate" gets the Digest treatment.
    set.append("x-auth", "Digest a=1, b=2");
    EXPECT_STREQ(set.get("x-auth"), "Digest a=1, b=2");
}

TEST(HttpHeaderSet, SlotOutsideTheTableIsLoggedAndChangesNothing) {
    MessageCapture& capture = MessageCapture::get();
    HTTPHeaderSet set;
    set.put(HDR_HOST, "h");
    const uint64_t sizeBefore = set.getSize();
    // 0 and 49 lie directly on either side of the valid range 1 to 48; 1000 is far outside it.
    for (uint32_t bad : {0u, 49u, 1000u}) {
        // The capture is shared, so it is emptied each round to make the count below cover this
        // round's calls alone.
        capture.clear();
        EXPECT_EQ(set.get(bad), nullptr);
        EXPECT_EQ(set.getZString(bad), nullptr);
        EXPECT_EQ(set.getOrMake(bad), nullptr);
        set.put(bad, "x");
        set.put(bad, 7);
        set.put(bad, "a", "b");
        set.append(bad, "x");
        set.remove(bad);
        const std::vector<http_test::Captured> records = capture.records();
        // Eight calls were made, three look-ups, three puts, one append and one remove, and each
        // must log exactly one record.
        ASSERT_EQ(records.size(), 8u) << bad;
        for (const http_test::Captured& r : records) {
            EXPECT_EQ(r.code, static_cast<unsigned long>(QNFNS0750E));
            // The record must quote the slot that was passed, for example '49'.
            EXPECT_NE(r.text.find("'" + std::to_string(bad) + "'"), std::string::npos) << r.text;
        }
    }
    EXPECT_EQ(set.getSize(), sizeBefore);
    EXPECT_EQ(walk(set).size(), 1u);
}

TEST(HttpHeaderSet, IterationGivesSlotsInOrderThenNamedHeaders) {
    HTTPHeaderSet set;
    set.put("Via", "1.1 p");
    set.put("X-B", "b");
    set.put("Host", "h");
    set.put("x-a", "a");
    const auto headers = walk(set);
    ASSERT_EQ(headers.size(), 4u);
    // Host was put after Via but comes first, because slot 15 is walked before slot 35.
    EXPECT_EQ(headers[0], std::make_pair(15u, std::string("host: h")));
    EXPECT_EQ(headers[1], std::make_pair(35u, std::string("via: 1.1 p")));
    // The order of named headers depends on their hash buckets, so they are sorted before the
    // comparison.
    std::vector<std::string> named = {headers[2].second, headers[3].second};
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"x-a: a", "x-b: b"}));
    EXPECT_EQ(headers[2].first, 0u);
    EXPECT_EQ(headers[3].first, 0u);

    HTTPHeaderSetIterator it(set);
    while (it.moveNext()) {
    }
    // Asking again after the end keeps answering false instead of starting over; only reset leads
    // back to the first header.
    EXPECT_FALSE(it.moveNext());
    it.reset();
    ASSERT_TRUE(it.moveNext());
    EXPECT_EQ(it.getHeaderIndex(), 15u);

    HTTPHeaderSet empty;
    HTTPHeaderSetIterator none(empty);
    EXPECT_FALSE(none.moveNext());
}

TEST(HttpHeaderSet, NamedHeadersSharingABucketComeNewestFirstAndCopiesKeepTheOrder) {
    HTTPHeaderSet set;
    // Enough names that several share a bucket of the sixteen.
    std::vector<std::string> names;
    // Forty names over sixteen buckets put at least three in one bucket, so the order within a
    // bucket is certain to be exercised.
    for (int i = 0; i < 40; ++i) names.push_back("x-h" + std::to_string(i));
    for (const std::string& n : names) set.put(n.c_str(), n.c_str());
    const auto order = walk(set);
    ASSERT_EQ(order.size(), names.size());

    // Within one bucket the later insertion comes first.
    const uint32_t buckets = hashTable<ZUTF8String_7_0_0, ZUTF8String_7_0_0>::bucketsFor(11);
    // The bucket numbers worked out below use this count, so it has to match the sixteen buckets
    // the set spreads its names over.
    EXPECT_EQ(buckets, 16u);
    auto bucketOf = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find(':'));
        return ZUTF8String_7_0_0(name.c_str()).hash() % buckets;
    };
    auto positionInArrival = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find(':'));
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    // Neighbours in the walk must have rising or equal buckets, and within one bucket the later
    // arrival comes first: if x-h3 and x-h20 share a bucket, x-h20 precedes x-h3.
    for (size_t i = 1; i < order.size(); ++i) {
        const auto b0 = bucketOf(order[i - 1].second), b1 = bucketOf(order[i].second);
        EXPECT_LE(b0, b1);
        if (b0 == b1) {
            EXPECT_GT(positionInArrival(order[i - 1].second), positionInArrival(order[i].second));
        }
    }

    HTTPHeaderSet copy;
    copy.put("x-stale", "gone");
    copy.copyFrom(set);
    // Putting the source's headers into the copy in walk order would reverse every shared bucket,
    // since the newest comes first. Equal walks show that the copy keeps the order within each
    // bucket.
    EXPECT_EQ(walk(copy), order);
    EXPECT_EQ(copy.get("x-stale"), nullptr);
    // Deep copies: changing the copy leaves the source alone.
    copy.put("x-h1", "changed");
    EXPECT_STREQ(set.get("x-h1"), "x-h1");
}

TEST(HttpHeaderSet, SizeCountsLowerCasedNamesAndValues) {
    HTTPHeaderSet set;
    EXPECT_EQ(set.getSize(), 0u);
    set.put("Host", "a.b");
    // "host" has 4 bytes and "a.b" has 3. No separator or line end is counted.
    EXPECT_EQ(set.getSize(), 7u);
    set.put("X-Long-Name", "vv");
    EXPECT_EQ(set.getSize(), 7u + 11u + 2u);
    set.removeAll();
    EXPECT_EQ(set.getSize(), 0u);
    EXPECT_EQ(walk(set).size(), 0u);
}

TEST(HttpHeaderTokens, TokenAndListModes) {
    // In mode 0 blanks, commas and semicolons end a token, and '=' starts its value. In mode 1
    // only commas separate, so "x=1" stays whole and "b " keeps its trailing blank, though leading
    // blanks are skipped. In mode 0 quotes around a token are dropped, and a line end finishes the
    // whole text.
    const struct {
        const char* text;
        uint8_t listMode;
        std::vector<std::pair<std::string, std::string>> tokens;
    } cases[] = {
        {nullptr, 0, {}},
        {"", 1, {}},
        {"close, Keep-Alive", 0, {{"close", ""}, {"Keep-Alive", ""}}},
        {"max-age=0, no-cache", 0, {{"max-age", "0"}, {"no-cache", ""}}},
        {"a, b ,c", 1, {{"a", ""}, {"b ", ""}, {"c", ""}}},
        {"x=1, y", 1, {{"x=1", ""}, {"y", ""}}},
        {"  text/html;q=0.9 ;level=1", 0, {{"text/html", ""}, {"q", "0.9"}, {"level", "1"}}},
        {"\"quoted\" tok", 0, {{"quoted", ""}, {"tok", ""}}},
        {"one\r\ntwo", 0, {{"one", ""}}},
        {"a=,b", 0, {{"a", ""}, {"b", ""}}},
        {",,, ,", 1, {}},
    };
    for (const auto& c : cases) {
        HTTPHeaderTokenIterator it(c.text, c.listMode);
        std::vector<std::pair<std::string, std::string>> got;
        // A new iterator already stands on its first token, so hasMore is asked before the first
        // moveNext.
        for (; it.hasMore(); it.moveNext()) {
            EXPECT_EQ(it.getTokenLen(), std::string(it.getToken()).size());
            // A token without a value must give an empty string here, not null, since std::string
            // can't be built from a null pointer.
            EXPECT_EQ(it.getValueLen(), std::string(it.getValue()).size());
            got.emplace_back(it.getToken(), it.getValue());
            // No case has more than three tokens, so reaching twenty means the iterator isn't
            // advancing.
            ASSERT_LT(got.size(), 20u);
        }
        EXPECT_EQ(got, c.tokens) << (c.text ? c.text : "(null)");
        // The one-token shortcut reads the first token as the iterator does.
        EXPECT_EQ(std::string(HTTPHeaderTokenIterator::firstToken(c.text, c.listMode)),
                  c.tokens.empty() ? std::string() : c.tokens.front().first)
            << (c.text ? c.text : "(null)");
    }
}

TEST(HttpHeaderTokens, HasTokenConsumesUpToTheMatch) {
    HTTPHeaderTokenIterator it("close, Keep-Alive, Upgrade", 0);
    // The search passes over "close" and stays on the match, which is why getToken still returns
    // it in the header's own spelling.
    EXPECT_TRUE(it.hasTokenIgnoreCase("keep-alive"));
    EXPECT_STREQ(it.getToken(), "Keep-Alive");
    // Searching only goes forward, so this failed search also uses up "Upgrade" and leaves
    // nothing.
    EXPECT_FALSE(it.hasToken("close"));  // already passed
    EXPECT_FALSE(it.hasMore());

    HTTPHeaderTokenIterator exact("close, Keep-Alive", 0);
    EXPECT_FALSE(exact.hasToken("keep-alive"));
    HTTPHeaderTokenIterator again("close", 0);
    // A null name matches nothing and moves nothing, so "close" can still be found two lines
    // later.
    EXPECT_FALSE(again.hasToken(nullptr));
    EXPECT_FALSE(again.hasTokenIgnoreCase(nullptr));
    EXPECT_TRUE(again.hasToken("close"));
}

TEST(HttpHeaderUtilities, LowerCaseMapsLatin1Capitals) {
    // Latin-1 capitals lie 0x20 below their small letters, so 0xc0 becomes 0xe0. The bytes 0xd7,
    // the multiplication sign, and 0xdf, the sharp s, have no such partner and must stay.
    char text[] = "ABCxyz\xc0\xd6\xd7\xde\xdf-Z";
    lRWtoLower(text);
    EXPECT_STREQ(text, "abcxyz\xe0\xf6\xd7\xfe\xdf-z");
    ZUTF8String_7_0_0 s("MiXeD");
    lRWtoLower(s);
    EXPECT_EQ(s.str(), "mixed");
}

TEST(HttpHeaderUtilities, LoweringWithItsHashGivesTheTableHashOfTheLoweredName) {
    const std::string names[] = {
        "", "x", "X-Custom", "Upgrade-Insecure-Requests", "SEC-FETCH-DEST", "\xc0\xd7\xde-Z",
        std::string(127, 'Q'), std::string(128, 'q'),
    };
    for (const std::string& name : names) {
        std::string lowered(name.size(), '\0');
        const uint32_t hash = lRWtoLowerHashed(name, lowered.data());
        ZUTF8String_7_0_0 expected(name.c_str());
        lRWtoLower(expected);
        EXPECT_EQ(lowered, expected.str()) << name;
        // The hash made while lowering must equal the stored string's own hash; otherwise a
        // look-up by it could go to a different bucket from the one the name was stored in.
        EXPECT_EQ(hash, expected.hash()) << name;
    }
}

// Values of an emptied set go back to the thread and come out again for
// the next headers: whatever path emptied them, they come out empty (a
// stale text would be joined to the new one with ", ").
TEST(HttpHeaderSet, ValuesOfAnEmptiedSetComeBackEmpty) {
    auto fill = [](HTTPHeaderSet& set) {
        set.put(HDR_ACCEPT, "old-accept");
        set.put(HDR_UPGRADE, "old-upgrade");
        set.put("X-Old-One", "old-named");
        set.put("x-old-two", "old-named-2");
    };
    // The three ways of emptying are removeAll, a copy from an empty set, and the destructor at
    // the end of the inner block. That block closes before the next set is made, so the old values
    // have been given up by then.
    for (int way = 0; way < 3; ++way) {
        {
            HTTPHeaderSet set;
            fill(set);
            if (way == 0) set.removeAll();
            if (way == 1) {
                HTTPHeaderSet other;
                set.copyFrom(other);  // empties the set first
            }
            // way 2: the set's end.
            if (way != 2) {
                EXPECT_TRUE(walk(set).empty()) << way;
                EXPECT_EQ(set.get(HDR_ACCEPT), nullptr);
                EXPECT_EQ(set.get("x-old-one"), nullptr);
            }
        }
        HTTPHeaderSet next;
        // Two of these slots were filled before and two were not. append is used because put would
        // overwrite stale text and hide it, while append would show "old-accept, new".
        for (uint32_t index : {HDR_ACCEPT, HDR_UPGRADE, HDR_HOST, HDR_VIA}) next.append(index, std::string_view("new"));
        next.appendUnlisted("X-New-One", "new");
        next.appendUnlisted("X-New-Two", "new");
        // The value starts two characters after the colon, behind ": ".
        for (const auto& [index, text] : walk(next)) EXPECT_EQ(text.substr(text.find(':') + 2), "new") << way << text;
        // A removed slot is no longer walked or emptied twice.
        next.remove(HDR_UPGRADE);
        next.removeAll();
        EXPECT_TRUE(walk(next).empty());
    }
}

TEST(HttpHeaderUtilities, Base64) {
    // Three bytes become four characters; one left-over byte is padded with "==" and two with "=".
    // The last row has bytes above 0x7f, which must not be sign-extended.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        char* encoded = encode_base64(c.in);
        // Null input still gives an allocated empty string, so the caller can free the result in
        // every case.
        ASSERT_NE(encoded, nullptr);
        EXPECT_STREQ(encoded, c.out);
        free(encoded);
    }
}

}  // namespace
