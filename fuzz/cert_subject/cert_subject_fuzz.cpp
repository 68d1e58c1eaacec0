// The user name in a client certificate's subject: any bytes give either
// no name or a name without a comma, never longer than the subject, and
// unescaping never grows a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xauthn/directmod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string subject(reinterpret_cast<const char*>(data), size);
    const std::string plain = directmod::unescapeDn(subject);
    if (plain.size() > subject.size()) abort();
    const std::optional<std::string> cn = directmod::firstCommonName(subject);
    if (cn && (cn->find(',') != std::string::npos || cn->size() > subject.size())) abort();
    return 0;
}
