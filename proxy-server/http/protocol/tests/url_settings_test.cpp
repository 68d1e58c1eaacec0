// The URL coding settings taken from the proxy's configuration table.
#include <gtest/gtest.h>

#include "http/url_settings.h"
#include "server/config/kx_config.h"

namespace {

// Every setting comes from its own configuration key.
TEST(UrlSettings, TakenFromTheConfigurationTable) {
    // The three UTF-8 options get three different values, so a setting read from another one's key
    // would show.
    KxConfig config;
    config.utf8_url_option = UTF8_DECODE_YES;
    config.utf8_qstring_option = UTF8_DECODE_AUTO;
    config.utf8_form_option = UTF8_DECODE_NO;
    config.server_double_byte_encoding = 1;
    config.server_decode_query = 0;
    config.server_validate_query_as_ga = 1;
    config.server_round_trip_test_lcp = 0;
    config.server_unalias_directory_traversal_characters = 0;
    config.server_uri_encode_all_fsso_args = 1;
    UrlCodingSettings s = url_coding_settings_from_config(config);
    EXPECT_EQ(s.utf8UrlSupport, URL_UTF8_YES);
    EXPECT_EQ(s.utf8QstringSupport, URL_UTF8_AUTO);
    EXPECT_EQ(s.utf8FormSupport, URL_UTF8_NO);
    EXPECT_TRUE(s.doubleByteEncoding);
    EXPECT_FALSE(s.decodeQuery);
    EXPECT_TRUE(s.validateQueryAsGa);
    EXPECT_FALSE(s.roundTripTestLcp);
    EXPECT_FALSE(s.unaliasDirectoryTraversal);
    EXPECT_TRUE(s.uriEncodeAllFssoArgs);
    // A fresh KxConfig brings back the table's defaults. The flags checked below are not set
    // again, so they show those defaults: query decoding, the round trip test and unaliasing are
    // on, double byte encoding is off. The UTF-8 options are set to a second, again distinct,
    // arrangement: the URL option goes from YES to NO, the query string from AUTO to YES and the
    // form from NO to AUTO, so a fixed result could not pass both rounds.
    config = KxConfig();
    config.utf8_url_option = UTF8_DECODE_NO;
    config.utf8_qstring_option = UTF8_DECODE_YES;
    config.utf8_form_option = UTF8_DECODE_AUTO;
    s = url_coding_settings_from_config(config);
    EXPECT_EQ(s.utf8UrlSupport, URL_UTF8_NO);
    EXPECT_EQ(s.utf8QstringSupport, URL_UTF8_YES);
    EXPECT_EQ(s.utf8FormSupport, URL_UTF8_AUTO);
    EXPECT_FALSE(s.doubleByteEncoding);
    EXPECT_TRUE(s.decodeQuery);
    EXPECT_TRUE(s.roundTripTestLcp);
    EXPECT_TRUE(s.unaliasDirectoryTraversal);
}

}  // namespace
