// The external authentication session data in their serialised form (the
// form another daemon rebuilds them from) and the texts of the
// application's headers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_session_data_strings.h"
#include "zkn_eai_headers.h"
#include "zkn_eai_module.h"

namespace {

// These tests pin down the exchanged form of ZKNExtAuthIntData and the parsing of the header
// texts. The data tests fill a table by hand, import it with setData and export it with getData
// into a second table, so both directions are checked against literal values. The header tests
// call the free parsing functions directly and need no transaction or session.
const ZKNStringRef urlName("com.bexolin.dv.sarnik.ext-auth-int.url");
const ZKNStringRef methodName("com.bexolin.dv.sarnik.ext-auth-int.method");
const ZKNStringRef bodyName("com.bexolin.dv.sarnik.ext-auth-int.body");
const ZKNStringRef credentialName("com.bexolin.dv.sarnik.ext-auth-int.credential");
// The entry names are written out again here and must match those in the module byte for byte,
// this spelling included. A differing name would be read as an absent item, and the flag would not
// be taken from the table.
const ZKNStringRef reauthName("com.bexolin.dv.sarnik.ext-auth-int.is_reauthenticaing");

std::string text(const ZKNString& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

// What a remembered POST looks like when another daemon exports it, read
// back and written again unchanged; the credential item of a data object
// without a credential is the four bytes "null".
TEST(EAIData, TheSerialisedFormRoundTrips) {
    ZKNSessionDataStrings in;
    ASSERT_EQ(in.addString(urlName, ZKNStringRef("https://www.example.com/shop?item=1")), 0u);
    ASSERT_EQ(in.addString(methodName, ZKNStringRef("POST")), 0u);
    // The body goes through base64, so its "=" and "&" are data and not table syntax. The length 7
    // leaves out the terminating zero.
    ASSERT_EQ(in.addBase64String(bodyName, ZKNBuffer("a=1&b=2", 7)), 0u);
    ASSERT_EQ(in.addBase64String(credentialName, ZKNBuffer("null", 4)), 0u);
    ASSERT_EQ(in.addBool(reauthName, true), 0u);
    ZKNExtAuthIntData data(ZKNStringRef("eai"), 100);
    ASSERT_EQ(data.setData(in), 0u);
    EXPECT_EQ(data.storedURL(), "https://www.example.com/shop?item=1");
    EXPECT_EQ(data.storedMethod(), "POST");
    EXPECT_EQ(data.storedBody(), "a=1&b=2");
    EXPECT_TRUE(data.reauthenticating());
    EXPECT_EQ(data.getCredential(), 0u);
    // With no credential there is no level attribute to read, and getAuthnLevel falls back to 1.
    EXPECT_EQ(data.getAuthnLevel(), 1) << "no credential: level 1";

    ZKNSessionDataStrings out;
    ASSERT_EQ(data.getData(out), 0u);
    ZKNString value;
    ASSERT_EQ(out.getBase64String(credentialName, &value), 0u);
    EXPECT_EQ(text(value), "null");
    ASSERT_EQ(out.getBase64String(bodyName, &value), 0u);
    EXPECT_EQ(text(value), "a=1&b=2");
    ASSERT_EQ(out.getString(urlName, &value), 0u);
    EXPECT_EQ(text(value), "https://www.example.com/shop?item=1");
}

// Only the credential item is required; an empty body is not written.
TEST(EAIData, OnlyTheCredentialItemIsRequired) {
    ZKNExtAuthIntData data(ZKNStringRef("eai"), 100);
    ZKNSessionDataStrings none;
    // The URL alone is not enough: setData accepts each other item as absent but passes on
    // DVZIC0002E for the credential.
    ASSERT_EQ(none.addString(urlName, ZKNStringRef("http://h/p")), 0u);
    EXPECT_EQ(data.setData(none), DVZIC0002E);

    ZKNSessionDataStrings only;
    ASSERT_EQ(only.addBase64String(credentialName, ZKNBuffer("null", 4)), 0u);
    ZKNExtAuthIntData fresh(ZKNStringRef("eai"), 100);
    EXPECT_EQ(fresh.setData(only), 0u);
    ZKNSessionDataStrings out;
    ASSERT_EQ(fresh.getData(out), 0u);
    ZKNString value;
    // Importing no body leaves it empty, and getData then leaves the item out instead of writing
    // an empty one.
    EXPECT_EQ(out.getBase64String(bodyName, &value), DVZIC0002E);

    // A credential item that is no exported credential fails the import.
    ZKNSessionDataStrings forged;
    // These 16 bytes are not the four-byte "null" marker, so they reach the credential decoder,
    // whose failure must leave the object without a credential.
    ASSERT_EQ(forged.addBase64String(credentialName, ZKNBuffer("not a credential", 16)), 0u);
    ZKNExtAuthIntData other(ZKNStringRef("eai"), 100);
    EXPECT_NE(other.setData(forged), 0u);
    EXPECT_EQ(other.getCredential(), 0u);
}

TEST(EAIHeaders, AttributeListsSplitAsTheApplicationWritesThem) {
    // Blanks are dropped in front of a name but kept behind it, so "a ,b" starts with "a ". Each
    // comma separates two names even when one is empty, while an all-blank list has none.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {" a, b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"a ,b", {"a ", "b"}},
        {"   ", {}},
        {"dept", {"dept"}},
    };
    for (const auto& [list, names] : cases) EXPECT_EQ(zkn_eai_attribute_names(list), names) << "'" << list << "'";
}

TEST(EAIHeaders, LevelsLifetimesAndServerTasks) {
    // Leading digits count and whatever follows is ignored; text without leading digits gives 0.
    // Huge values stop at 1000000000.
    EXPECT_EQ(zkn_eai_leading_level("3"), 3);
    EXPECT_EQ(zkn_eai_leading_level("2x"), 2);
    EXPECT_EQ(zkn_eai_leading_level("abc"), 0);
    EXPECT_EQ(zkn_eai_leading_level("0"), 0);
    EXPECT_EQ(zkn_eai_leading_level("99999999999999999999"), 1000000000L) << "no overflow";

    long seconds = 0;
    EXPECT_TRUE(zkn_eai_lifetime_seconds("3600", &seconds));
    EXPECT_EQ(seconds, 3600);
    EXPECT_TRUE(zkn_eai_lifetime_seconds("  +60", &seconds));
    EXPECT_EQ(seconds, 60);
    // Lifetimes are stricter than levels: the number must be followed by nothing, not even a
    // blank. A sign needs digits, and a value too large for the type is refused, not capped.
    for (const char* bad : {"3600s", "", " ", "+", "60 ", "x", "99999999999999999999999"})
        EXPECT_FALSE(zkn_eai_lifetime_seconds(bad, &seconds)) << "'" << bad << "'";

    std::string id;
    EXPECT_TRUE(zkn_eai_server_task_session("terminate session x_ABC", &id));
    EXPECT_EQ(id, "ABC");
    EXPECT_TRUE(zkn_eai_server_task_session("terminate session ABC", &id));
    EXPECT_EQ(id, "ABC");
    EXPECT_TRUE(zkn_eai_server_task_session("terminate session a_b_c", &id));
    EXPECT_EQ(id, "b_c") << "only the text after the first \"_\"";
    // The command word is matched with its case, and the blank before the session id is required.
    EXPECT_FALSE(zkn_eai_server_task_session("Terminate session ABC", &id));
    EXPECT_FALSE(zkn_eai_server_task_session("terminate sessionABC", &id));
}

}  // namespace
