#include "cfgdb_cipher.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "wyt_msgs.h"
#include "wyt_nbr_msgs.h"
#include "ytadmin.h"

namespace cfgdb {

namespace {

struct CipherContext {
    NBR_EVP_CIPHER_CTX* ctx = nullptr;
    ~CipherContext() {
        if (ctx != nullptr) NBR_EVP_CIPHER_CTX_free(ctx);
    }
};

void wipe(std::vector<unsigned char>& bytes) {
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// One pass of the cipher over the input; false on any toolkit failure.
bool run(bool encrypt, const std::string& passPhrase, const unsigned char* in, size_t length,
         std::vector<unsigned char>* out) {
    if (passPhrase.size() < kKeyLength || length > 1024 * 1024) return false;
    NBR_Context* nbr = DVWNBRGetContext();
    if (nbr == nullptr) return false;
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(nbr, kCipherName);
    if (cipher == nullptr || NBR_EVP_CIPHER_key_length(cipher) != static_cast<int>(kKeyLength)) return false;
    CipherContext c;
    c.ctx = NBR_EVP_CIPHER_CTX_new(nbr);
    if (c.ctx == nullptr) return false;
    const auto* key = reinterpret_cast<const unsigned char*>(passPhrase.data());
    if ((encrypt ? NBR_EVP_EncryptInit(c.ctx, cipher, key, nullptr)
                 : NBR_EVP_DecryptInit(c.ctx, cipher, key, nullptr)) != 1)
        return false;
    out->assign(length + 16, 0);
    int written = 0;
    int last = 0;
    const int inl = static_cast<int>(length);
    if ((encrypt ? NBR_EVP_EncryptUpdate(c.ctx, out->data(), &written, in, inl)
                 : NBR_EVP_DecryptUpdate(c.ctx, out->data(), &written, in, inl)) != 1)
        return false;
    if ((encrypt ? NBR_EVP_EncryptFinal(c.ctx, out->data() + written, &last)
                 : NBR_EVP_DecryptFinal(c.ctx, out->data() + written, &last)) != 1)
        return false;
    out->resize(static_cast<size_t>(written + last));
    return true;
}

}  // namespace

std::string passPhrase(const std::string& configFile) {
    ytadmin_context* context = nullptr;
    if (!ytadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &context, nullptr)) return {};
    unsigned long count = 0;
    char** values = nullptr;
    std::string phrase;
    if (ytadmin_cfg_getvalue(context, configFile.c_str(), kPassPhraseStanza, kPassPhraseKey, &count, &values,
                             nullptr) &&
        count == 1)
        phrase = values[0];
    for (unsigned long i = 0; i < count; ++i) {
        std::memset(values[i], 0, std::strlen(values[i]));
        ytadmin_free(values[i]);
    }
    ytadmin_free(values);
    ytadmin_context_delete(context, nullptr);
    ytadmin_free(context);
    if (phrase.size() < kKeyLength) phrase.clear();
    return phrase;
}

unsigned long encryptValue(const std::string& passPhrase, const std::string& value, std::string* text) {
    std::vector<unsigned char> plain(value.begin(), value.end());
    plain.push_back(0);
    std::vector<unsigned char> sealed;
    const bool ok = run(true, passPhrase, plain.data(), plain.size(), &sealed);
    wipe(plain);
    if (!ok) return QNFYT1220E;
    std::string coded(DVW_BASE64_ENCODED_LEN(sealed.size()) + 1, '\0');
    size_t n = 0;
    base64_std_encode2(sealed.data(), sealed.size(), coded.data(), &n);
    coded.resize(n);
    *text = coded;
    return 0;
}

unsigned long decryptValue(const std::string& passPhrase, const std::string& text, std::string* value) {
    std::vector<unsigned char> sealed(text.size() + 1, 0);
    size_t n = 0;
    base64_std_decode2(text.data(), text.size(), sealed.data(), &n);
    sealed.resize(n);
    std::vector<unsigned char> plain;
    if (n == 0 || !run(false, passPhrase, sealed.data(), sealed.size(), &plain)) return QNFYT1220E;
    const auto end = std::find(plain.begin(), plain.end(), static_cast<unsigned char>(0));
    value->assign(plain.begin(), end);
    wipe(plain);
    return 0;
}

}  // namespace cfgdb
