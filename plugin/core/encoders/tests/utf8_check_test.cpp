#include <gtest/gtest.h>

#include <string>

#include "zkn/zkn_utf8_check.h"

namespace {

TEST(ZKNUtf8Check, Table) {
    struct Case {
        std::string bytes;
        int valid;
        int ascii;
    } cases[] = {
        {"plain text", 1, 1},
        {"caf\xC3\xA9", 1, 0},              // a Latin letter with an accent
        {"\xE2\x82\xAC euro", 1, 0},        // three bytes
        {"\xF0\x9F\x98\x80", 1, 0},         // four bytes
        {"\x80", 0, 1},                     // a lone continuation byte
        {"ab\xE2", 0, 0},                   // a three-byte lead cut by the end
        {"\xE2\x82x", 0, 0},                // cut by a non-continuation byte
        {"\xFE", 0, 1},                     // never a lead byte
        {"\xFF", 0, 1},
        {std::string("ok\0\xFF", 4), 1, 1},  // a NUL ends the check
        {"", 1, 1},
    };
    for (const auto& c : cases) {
        int ascii = -1;
        EXPECT_EQ(zkn_validate_utf8_buffer(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                           c.bytes.size(), &ascii),
                  c.valid)
            << c.bytes;
        EXPECT_EQ(ascii, c.ascii) << c.bytes;
    }
    EXPECT_EQ(zkn_is_qmidr_qenv_env(), 0);
}

}  // namespace
