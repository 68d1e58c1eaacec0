// The vouching server's parse of a vouch-for request URL and the split of a
// "KV-ECC" cookie value. A requester URL is handed back only for a query
// that begins with the community name and "&"; the split parts put together
// again give the value.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authn/authn_sso.h"
#include "server/config/kx_config.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;
    static char community[] = "village";
    kxcfg.e_community_sso_e_community_name = community;

    unsigned long status = 0;
    char* requester = parse_vf_request(text.c_str(), &status);
    if (requester != nullptr) {
        check(status == 0);
        const std::string expected = "?village&";
        const size_t q = text.find('?');
        check(text.compare(q, expected.size(), expected) == 0);
        check(std::string(requester) == text.substr(q + expected.size()));
        check(*requester != '\0');
        std::free(requester);
    } else {
        check(status != 0);
    }

    std::string token, domain;
    if (split_ec_cookie(text.c_str(), &token, &domain)) {
        check(token + "!" + domain == text);
        check(domain.find('!') == std::string::npos && !token.empty() && !domain.empty());
    }
    return 0;
}
