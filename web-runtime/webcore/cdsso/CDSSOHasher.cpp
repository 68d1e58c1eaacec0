// The process's token hasher: SHA-1 through the crypto toolkit.
#include "webcore/cdsso/CDSSOHasher.h"

#include <atomic>
#include <cstdlib>

#include "webcore/dvwnbr.h"

namespace {

// Provides the one token hasher of the process through an atomic pointer that starts out null.
// That null is a constant initialisation, so it is in place before the constructor of the static
// SHAHasher below registers itself through setInstance. Callers fetch the hasher with getInstance
// and get each digest in a malloc'd buffer that they must free.
std::atomic<CDSSOHasher*> g_instance{nullptr};

// Registered while the library loads, so getInstance always has it.
SHAHasher g_shaHasher;

}  // namespace

CDSSOHasher* CDSSOHasher::getInstance() { return g_instance.load(std::memory_order_acquire); }

// The exchange succeeds only while the pointer is null, so the first hasher registered stays and a
// later one is silently ignored.
void CDSSOHasher::setInstance(CDSSOHasher* h) {
    CDSSOHasher* none = nullptr;
    g_instance.compare_exchange_strong(none, h, std::memory_order_acq_rel);
}

SHAHasher::SHAHasher() { setInstance(this); }

int SHAHasher::hashBuffer(size_t length, const unsigned char* data, size_t* outLength,
                          unsigned char** digest) {
    if (outLength == nullptr || digest == nullptr) return 1;
    NBR_Context* ctx = DVWNBRGetContext();
    if (ctx == nullptr) return 1;
    const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(ctx, "SHA1");
    if (md == nullptr) {
        DVWNBRLogError("NBR_EVP_get_digestbyname");
        return 1;
    }
    NBR_EVP_MD_CTX* mctx = NBR_EVP_MD_CTX_new(ctx);
    if (mctx == nullptr) {
        DVWNBRLogError("NBR_EVP_MD_CTX_new");
        return 1;
    }
    int rc = 1;
    // Sized for the largest digest the toolkit makes; got receives the real length, 20 for SHA-1.
    // The outputs are written only on success.
    auto* out = static_cast<unsigned char*>(std::malloc(NBR_EVP_MAX_MD_SIZE));
    unsigned int got = 0;
    if (out == nullptr) {
        // nothing to log: the toolkit did not fail
    } else if (NBR_EVP_DigestInit(mctx, md) != 1) {
        DVWNBRLogError("NBR_EVP_DigestInit");
    } else if (length != 0 && NBR_EVP_DigestUpdate(mctx, data, length) != 1) {
        DVWNBRLogError("NBR_EVP_DigestUpdate");
    } else if (NBR_EVP_DigestFinal(mctx, out, &got) != 1) {
        DVWNBRLogError("NBR_EVP_DigestFinal");
    } else {
        rc = 0;
    }
    NBR_EVP_MD_CTX_free(mctx);
    if (rc != 0) {
        std::free(out);
        return rc;
    }
    *digest = out;
    *outLength = got;
    return 0;
}
