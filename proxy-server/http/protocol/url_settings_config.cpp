// The URL coding settings taken from the proxy's configuration table.
#include "http/url_settings.h"
#include "server/config/kx_config.h"

// Builds a separate value; the settings in force stay as they are until url_coding_settings_set()
// receives it.
UrlCodingSettings url_coding_settings_from_config(const KxConfig& config) {
    UrlCodingSettings s;
    s.utf8UrlSupport = config.utf8_url_option;
    s.utf8QstringSupport = config.utf8_qstring_option;
    s.utf8FormSupport = config.utf8_form_option;
    // From here on each option is reduced to a flag: 0 is off and any other value, such as 2, is
    // on.
    s.doubleByteEncoding = config.server_double_byte_encoding != 0;
    s.decodeQuery = config.server_decode_query != 0;
    s.validateQueryAsGa = config.server_validate_query_as_ga != 0;
    s.roundTripTestLcp = config.server_round_trip_test_lcp != 0;
    s.unaliasDirectoryTraversal = config.server_unalias_directory_traversal_characters != 0;
    s.uriEncodeAllFssoArgs = config.server_uri_encode_all_fsso_args != 0;
    return s;
}
