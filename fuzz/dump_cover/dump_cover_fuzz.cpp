// A message head as the trace dumps it (a back end's answer holds whatever
// the back end sent), with the EAI headers configured. Whatever it holds,
// covering keeps its length and only ever replaces bytes by '*'.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/config/kx_config.h"
#include "server/logging/kx_dump.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

void configure() {
    static const bool done = [] {
        static char pac[] = "am-eai-pac";
        static char session[] = "am-eai-session-id";
        static char xattrs[] = "am-eai-xattrs";
        kxcfg.eai_eai_pac_header = pac;
        kxcfg.eai_eai_session_id_header = session;
        kxcfg.eai_eai_xattrs_header = xattrs;
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    configure();
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = in;
    coverSecretHeaderValues(out);
    check(out.size() == in.size());
    for (size_t i = 0; i < in.size(); ++i) check(out[i] == in[i] || out[i] == '*');
    return 0;
}
