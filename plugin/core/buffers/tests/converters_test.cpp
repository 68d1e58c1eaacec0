#include <gtest/gtest.h>
#include <locale.h>

#include <string>

#include "pic_msgs.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_strings.h"

namespace {

TEST(ZKNConverters, AsciiLowerGrowsOnceToTheBound) {
    ZKNString out;
    std::string text(299, 'A');
    text += "\xC9";
    ASSERT_EQ(zkn_us_ascii_to_lower_conv.doAppend(out, text.data(), 300), 0u);
    EXPECT_EQ(out.getCapacity(), 301u);
    EXPECT_EQ(out.getLen(), 300);
    EXPECT_EQ(out.getData()[0], 'a');
    EXPECT_EQ(static_cast<unsigned char>(out.getData()[299]), 0xC9) << "high bytes stay";
}

TEST(ZKNConverters, Utf8LowerAndBadUtf8) {
    ZKNString out("x", -1);
    EXPECT_EQ(zkn_utf8_to_lower_conv.doAppend(out, "\xC3\x89T\xC3\x89", -1), 0u);
    EXPECT_STREQ(out.getData(), "x\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(zkn_utf8_to_lower_conv.doAppend(out, "A\xFF", -1), DVZIC1143E);
    EXPECT_STREQ(out.getData(), "x\xC3\xA9t\xC3\xA9") << "a failure keeps the text";
}

TEST(ZKNConverters, WideRoundTrip) {
    ZKNWString wide;
    ASSERT_EQ(zkn_utf8_mb_to_unichar_t_conv.doAppend(wide, "h\xC3\xA9\xE2\x82\xAC", -1), 0u);
    ASSERT_EQ(wide.getLen(), 3);
    EXPECT_EQ(wide.getData()[2], 0x20AC);
    ZKNString back;
    ASSERT_EQ(zkn_utf8_unichar_t_to_mb_conv.doAppend(back, wide.getData(), -1), 0u);
    EXPECT_STREQ(back.getData(), "h\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(zkn_utf8_mb_to_unichar_t_conv.doAppend(wide, "\xFF", 1), DVZIC0059E);
    EXPECT_EQ(wide.getLen(), 3);
}

TEST(ZKNConverters, Iconv) {
    ZKNCPiConvConverter latin("UTF-8", "ISO-8859-1");
    ZKNString out;
    ASSERT_EQ(latin.doAppend(out, "caf\xC3\xA9", -1), 0u);
    EXPECT_STREQ(out.getData(), "caf\xE9");
    // Cut inside a character: the complete ones convert, then bad input.
    ZKNString cut;
    EXPECT_EQ(latin.doAppend(cut, "ab\xC3", 3), DVZIC0053E);
    EXPECT_EQ(cut.getLen(), 0) << "the target keeps its text";

    ZKNCPiConvConverter unknown("UTF-8", "NO-SUCH-CODESET");
    EXPECT_FALSE(unknown.isValid());
    EXPECT_EQ(unknown.doAppend(out, "a", 1), DVZIC0054E);
    EXPECT_STREQ(out.getData(), "caf\xE9");
}

TEST(ZKNConverters, CodePageAndUtf8) {
    nqe_cs_t* latin1 = nqe_cs_new("ISO-8859-1");
    ZKNCPToUTF8Converter to(latin1);
    ZKNUTF8ToCPConverter from(latin1);
    ZKNString utf8, cp;
    ASSERT_EQ(to.doAppend(utf8, "\xE9t\xE9", -1), 0u);
    EXPECT_STREQ(utf8.getData(), "\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(from.doAppend(cp, utf8.getData(), utf8.getLen()), 0u);
    EXPECT_STREQ(cp.getData(), "\xE9t\xE9");
    EXPECT_EQ(from.doAppend(cp, "\xE2\x82\xAC", -1), DVZIC0057E);
    EXPECT_STREQ(cp.getData(), "\xE9t\xE9");
    nqe_cs_free(latin1);
}

TEST(ZKNConverters, SystemWide) {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(utf8, static_cast<locale_t>(0));
    locale_t previous = uselocale(utf8);
    ZKNSysWString wide;
    EXPECT_EQ(zkn_lc_mb_to_wchar_t_conv.doAppend(wide, "\xC3\xA9x", -1), 0u);
    EXPECT_EQ(wide.getLen(), 2);
    ZKNString back;
    EXPECT_EQ(zkn_lc_wchar_t_to_mb_conv.doAppend(back, wide.getData(), -1), 0u);
    EXPECT_STREQ(back.getData(), "\xC3\xA9x");
    EXPECT_EQ(zkn_lc_mb_to_wchar_t_conv.doAppend(wide, "\xFF", 1), DVZIC0059E);
    uselocale(previous);
    freelocale(utf8);
}

TEST(ZKNConverters, Base64) {
    ZKNString text;
    const unsigned char bytes[] = {'a', 0, 'b'};
    EXPECT_EQ(zkn_to_base64_conv.doAppend(text, bytes, 0), 0u);
    EXPECT_EQ(text.getLen(), 0);
    EXPECT_EQ(zkn_to_base64_conv.doAppend(text, bytes, -1), DVZIC0053E);
    ASSERT_EQ(zkn_to_base64_conv.doAppend(text, bytes, 3), 0u);
    EXPECT_STREQ(text.getData(), "YQBi");
    ZKNBinaryString binary;
    ASSERT_EQ(zkn_from_base64_conv.doAppend(binary, text.getData(), -1), 0u);
    EXPECT_EQ(binary.getLen(), 3);
    ZKNString as_text;
    EXPECT_EQ(zkn_from_base64_conv.appendString(as_text, text.getData(), -1), DVZIC0053E);
    EXPECT_STREQ(as_text.getData(), "a");
    EXPECT_EQ(as_text.getLen(), 1);
}

TEST(ZKNBuffer, ComparesWithTheTerminator) {
    ZKNString abc("abc", -1);
    ZKNBuffer plain(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_LT(plain.compare(abc), 0);
    ZKNBuffer with_zero(reinterpret_cast<const unsigned char*>("abc"), 4);
    EXPECT_EQ(with_zero.compare(abc), 0);
    EXPECT_EQ(with_zero.compare(ZKNStringRef("abcdef", 3)), 0);
    EXPECT_GT(ZKNBuffer("abd", -1).compare("abc", 3), 0);
    ZKNStringRef unknown("measured");
    ZKNBuffer from_ref(unknown);
    EXPECT_EQ(from_ref.getLen(), 8);
    EXPECT_EQ(plain.hash(), ZKNBuffer(abc).hash());
}

}  // namespace
