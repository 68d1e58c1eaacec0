// Text between the configuration file's local code page and UTF-8.
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_data.h"
#include "zkn/zkn_converters.h"

uint32_t zkn_config_to_utf8(const char* text, int length, ZKNString& out) {
    ZKNCPToUTF8Converter converter(zknsvc_get_local_code_page());
    return static_cast<uint32_t>(converter.doAppend(out, text != nullptr ? text : "", length));
}

uint32_t zkn_config_to_lcp(const char* text, int length, ZKNLCPString& out) {
    ZKNUTF8ToCPConverter converter(zknsvc_get_local_code_page());
    return static_cast<uint32_t>(converter.doAppend(out, text != nullptr ? text : "", length));
}
