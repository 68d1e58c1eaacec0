// The digest that stands for a secret in audit records and traces.
#include "zkn/module/zkn_secret_fingerprint.h"

#include <stdio.h>

#include "nbr/nbr.h"
#include "webcore/dvwnbr.h"

std::string zkn_secret_fingerprint(const char* value, size_t length) {
    unsigned char digest[32];
    unsigned int digestLength = 0;
    NBR_Context* context = DVWNBRGetContext();
    const NBR_EVP_MD* sha256 =
        context != nullptr ? NBR_EVP_get_digestbyname(context, "SHA256") : nullptr;
    NBR_EVP_MD_CTX* md = sha256 != nullptr ? NBR_EVP_MD_CTX_new(context) : nullptr;
    const bool ok = md != nullptr && NBR_EVP_DigestInit(md, sha256) == 1 &&
                    NBR_EVP_DigestUpdate(md, value != nullptr ? value : "",
                                         value != nullptr ? length : 0) == 1 &&
                    NBR_EVP_DigestFinal(md, digest, &digestLength) == 1 &&
                    digestLength == sizeof digest;
    if (md != nullptr) NBR_EVP_MD_CTX_free(md);
    if (!ok) return "sha256:unavailable";
    std::string text = "sha256:";
    char hex[3];
    for (int i = 0; i < 8; ++i) {
        snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}
