#include <string>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_http_auth_hdr.h"

namespace {

std::string base64(const std::string& bytes) {
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    zkn_base64_std_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(), out.size());
    out.resize(out.size() - 1);
    return out;
}

std::string text(const ZKNStringRefT<char>& ref) { return std::string(ref.getData(), static_cast<size_t>(ref.getLen())); }

TEST(HTTPAuthHdr, ParsesValues) {
    // Length byte 3, an unread byte, "abc", two unread bytes, the password.
    const std::string ldap6("\x03\x00" "abc\x00", 6);
    const std::string ldap7("\x03\x00" "abc\x00\x00", 7);
    const std::string ldap9("\x03\x00" "abc\x00\x00" "pw", 9);
    struct Case {
        std::string value;
        unsigned long status;
        int qualifier;
        const char* user;      // nullptr: getter reports no data
        const char* password;
    } cases[] = {
        {"basic " + base64("alice:secret"), 0, 0, "alice", "secret"},
        {"Basic " + base64("bob:a:b:c"), 0, 0, "bob", "a:b:c"},
        {"Basic " + base64(":"), 0, 0, nullptr, nullptr},
        {"Basic " + base64("nocolon"), DVZIC0388E, -1, nullptr, nullptr},
        {"Basic ", DVZIC0388E, -1, nullptr, nullptr},
        {"Negotiate abc", DVZIC0002E, -1, nullptr, nullptr},
        {"Basi", DVZIC0002E, -1, nullptr, nullptr},
        {"LDAPPWD " + base64(ldap6), DVZIC0388E, -1, nullptr, nullptr},
        {"ldappwd " + base64(ldap7), 0, 1, "abc", nullptr},
        {"ldappwd " + base64(ldap9), 0, 1, "abc", "pw"},
        {"ldappwd ", DVZIC0388E, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ZKNHTTPAuthHdr header;
        ZKNStringRef value(c.value.data(), static_cast<int>(c.value.size()));
        ASSERT_EQ(header.set(value), c.status) << c.value;
        if (c.status != 0) continue;
        EXPECT_EQ(header.getQualifier(), c.qualifier) << c.value;
        ZKNStringRefT<char> user, password;
        EXPECT_EQ(header.getUserName(&user), c.user ? 0u : DVZIC0002E) << c.value;
        EXPECT_EQ(header.getPassword(&password), c.password ? 0u : DVZIC0002E) << c.value;
        if (c.user) {
            EXPECT_EQ(text(user), c.user);
        }
        if (c.password) {
            EXPECT_EQ(text(password), c.password);
        }
        ZKNStringRef whole;
        ASSERT_EQ(header.getAuthHdr(&whole), 0u);
        EXPECT_EQ(std::string(whole.getData(), static_cast<size_t>(whole.getLen())), c.value);
    }
}

TEST(HTTPAuthHdr, AFailedParseKeepsThePreviousContents) {
    ZKNHTTPAuthHdr header;
    const std::string good = "Basic " + base64("carol:pw");
    ASSERT_EQ(header.set(ZKNStringRef(good.c_str())), 0u);
    ASSERT_EQ(header.set(ZKNStringRef("Basic ")), DVZIC0388E);
    ZKNStringRefT<char> user;
    ASSERT_EQ(header.getUserName(&user), 0u);
    EXPECT_EQ(text(user), "carol");
}

TEST(HTTPAuthHdr, BuiltValuesParseBack) {
    const std::string longPassword(1500, 'x');
    struct Case {
        int qualifier;
        std::string user, password, expected;
    } cases[] = {
        {0, "alice", "secret", "Basic " + base64("alice:secret")},
        {0, "u", longPassword, "Basic " + base64("u:" + longPassword)},
        {1, "bob", "pw", "ldappwd " + base64("bob:pw")},
    };
    for (const Case& c : cases) {
        ZKNHTTPAuthHdr built;
        ASSERT_EQ(built.set(c.qualifier, ZKNStringRefT<char>(c.user.c_str()), ZKNStringRefT<char>(c.password.c_str())),
                  0u);
        ZKNStringRef whole;
        ASSERT_EQ(built.getAuthHdr(&whole), 0u);
        const std::string value(whole.getData(), static_cast<size_t>(whole.getLen()));
        EXPECT_EQ(value, c.expected);
        if (c.qualifier != 0) continue;
        // Long payloads (1024 characters and more) decode through the heap.
        ZKNHTTPAuthHdr parsed;
        ASSERT_EQ(parsed.set(ZKNStringRef(value.c_str())), 0u);
        ZKNStringRefT<char> user, password;
        ASSERT_EQ(parsed.getUserName(&user), 0u);
        ASSERT_EQ(parsed.getPassword(&password), 0u);
        EXPECT_EQ(text(user), c.user);
        EXPECT_EQ(text(password), c.password);
    }
    ZKNHTTPAuthHdr bad;
    EXPECT_EQ(bad.set(2, ZKNStringRefT<char>("a"), ZKNStringRefT<char>("b")), DVZIC0053E);
}

}  // namespace
