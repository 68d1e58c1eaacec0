// Encoded URLs: findAndDecode and decode over a fuzz-chosen value with a
// fuzz-chosen encoding entry, quoting and kind. The value lies in memory of
// its own size; the offset map stays inside it and never goes backwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "html_fuzz_setup.h"
#include "http/filters/EncodedUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    html_fuzz::setup();
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    std::vector<char> value(data + 1, data + size);
    const int available = static_cast<int>(value.size());
    const int entry = (flags & 7) < EncodedUrl::getHttpSuffixMax() && (flags & 8) != 0 ? (flags & 7) : -1;
    EncodedUrl url;
    int offset = -1;
    if (url.findAndDecode(available, value.data(), &offset, (flags >> 4) & 1, (flags >> 5) % 3, entry) != 0) {
        if (offset < 0 || offset > available) std::abort();
        int previous = 0;
        for (int i = 0; i <= url.getDecodedLen(); ++i) {
            const int at = url.encodedLength(i);
            if (at < previous || at > available - offset) std::abort();
            previous = at;
        }
    }
    EncodedUrl direct;
    const int n = direct.decode(value.data(), available);
    if (n < 0 || n > available) std::abort();
    return 0;
}
