// Dates of any content against a fixed reference time. Beyond memory
// safety: a date that reads must write back in RFC 1123 form and read
// again to the same second.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const timeinfo_s_t reference{1773570030, 0, -60};
    int64_t seconds = -1;
    if (!parse_http_date(text.c_str(), &reference, &seconds)) return 0;
    char buffer[30];
    std::size_t length = 0;
    if (gen_time_str(buffer, sizeof buffer, seconds, &length) == nullptr) return 0;
    int64_t again = -1;
    if (!parse_http_date(buffer, &reference, &again) || again != seconds) abort();
    return 0;
}
