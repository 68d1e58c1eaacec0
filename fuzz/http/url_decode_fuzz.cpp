// Full decoding and request-target splitting of arbitrary text. The first
// byte picks the decoder's options and the settings; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/url_decode.h"
#include "http/url_settings.h"

// Runs the same text through uridecode_full and then finduri, both under settings taken from the
// first byte. It aborts when a reported length or the set of returned pointers does not fit the
// result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The remainder uses the whole byte, so it overlaps the flag bits. For 0x4D (77) option is 2,
    // doubleByte and ignoreTrailing are 1, utf8QstringSupport is 4 % 3 = 1 and decodeQuery is
    // false.
    const int option = data[0] % 3;
    const int doubleByte = (data[0] >> 2) & 1;
    const int ignoreTrailing = (data[0] >> 3) & 1;
    UrlCodingSettings settings;
    settings.doubleByteEncoding = doubleByte != 0;
    settings.utf8UrlSupport = option;
    settings.utf8QstringSupport = (data[0] >> 4) % 3;
    settings.decodeQuery = (data[0] & 0x40) == 0;
    settings.validateQueryAsGa = (data[0] & 0x80) != 0;
    url_coding_settings_set(settings);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::size_t length = 0;
    char* decoded = uridecode_full(text.c_str(), option, doubleByte, ignoreTrailing, &length);
    if (decoded != nullptr) {
        // Equality also means that the decoded text holds no NUL before its end.
        if (strlen(decoded) != length) abort();
        free(decoded);
    }

    char* whole = nullptr;
    char* query = nullptr;
    char* rawQuery = nullptr;
    char* path = nullptr;
    char* canonical = nullptr;
    unsigned long status = 0;
    finduri(text.data(), &whole, &query, &rawQuery, &path, &canonical, &status);
    // query and rawQuery are left out of both checks, so either may be null whatever the status.
    if (status == 0 && (whole == nullptr || path == nullptr || canonical == nullptr)) abort();
    if (status != 0 && (whole != nullptr || path != nullptr || canonical != nullptr)) abort();
    // free accepts null, so one sequence serves success and failure.
    free(whole);
    free(query);
    free(rawQuery);
    free(path);
    free(canonical);
    return 0;
}
