// The instance label of a shared domain session cookie. It must be the same
// for the same instance name on every server and across restarts, so the
// name is enciphered deterministically (triple DES, ECB, PKCS #5 padding)
// rather than with the randomised short-text encryption; the label hides
// nothing and needs no secrecy, and the cipher is kept for the cookie
// format other instances read.
#include "authn/instance_key.h"

#include <cstring>
#include <vector>

#include "nbr/nbr.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "wns_msgs.h"

namespace {
constexpr int kKeyBytes = 24;
}

unsigned long make_instance_key(const char* instanceName, const char* labelKey, std::string* out) {
    out->clear();
    const char* keyText = labelKey != nullptr && labelKey[0] != '\0' ? labelKey : kDefaultInstanceLabelKey;
    unsigned char key[kKeyBytes] = {};
    // A shorter setting is padded with zero bytes.
    std::memcpy(key, keyText, std::min<size_t>(std::strlen(keyText), kKeyBytes));
    const char* name = instanceName != nullptr ? instanceName : "";
    const int length = static_cast<int>(std::strlen(name)) + 1;  // with its NUL

    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_CIPHER* cipher = ctx != nullptr ? NBR_EVP_get_cipherbyname(ctx, "DES-EDE3-ECB") : nullptr;
    NBR_EVP_CIPHER_CTX* cctx = cipher != nullptr ? NBR_EVP_CIPHER_CTX_new(ctx) : nullptr;
    if (cctx == nullptr) return QNFNS1201E;
    std::vector<unsigned char> sealed(static_cast<size_t>(length) + 16);
    int written = 0;
    int last = 0;
    const bool ok = NBR_EVP_EncryptInit(cctx, cipher, key, nullptr) == 1 &&
                    NBR_EVP_EncryptUpdate(cctx, sealed.data(), &written,
                                          reinterpret_cast<const unsigned char*>(name), length) == 1 &&
                    NBR_EVP_EncryptFinal(cctx, sealed.data() + written, &last) == 1;
    NBR_EVP_CIPHER_CTX_free(cctx);
    if (!ok) return QNFNS1201E;
    std::vector<char> text(DVW_BASE64_ENCODED_LEN(static_cast<size_t>(written + last)) + 1);
    base64_std_encode2(sealed.data(), static_cast<size_t>(written + last), text.data(), nullptr);
    *out = text.data();
    out->push_back(':');
    return 0;
}
