// Canonical form of arbitrary request paths. The first byte picks the
// settings; the rest is the path. Beyond memory safety, a path that
// canonicalises and decodes must not climb or repeat separators: that is
// what authorization relies on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/url_decode.h"
#include "http/url_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    UrlCodingSettings settings;
    settings.doubleByteEncoding = (data[0] & 1) != 0;
    settings.unaliasDirectoryTraversal = (data[0] & 2) != 0;
    url_coding_settings_set(settings);
    const std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    char* canonical = canon(path.c_str());
    if (canonical == nullptr) return 0;
    if (strlen(canonical) > strlen(path.c_str()) + 1) abort();
    char* decoded = uridecode_full(canonical, URL_UTF8_AUTO, settings.doubleByteEncoding, 0, nullptr);
    if (decoded != nullptr) {
        const std::string text(decoded);
        if (text.empty() || text[0] != '/') abort();
        if (text.find("/../") != std::string::npos || text.find("/./") != std::string::npos ||
            text.find("//") != std::string::npos)
            abort();
        if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/..") == 0) abort();
        free(decoded);
    }
    free(canonical);
    return 0;
}
