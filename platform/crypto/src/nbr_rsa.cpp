// RSA keys held as OpenSSL EVP_PKEY objects of the context's library
// context. The CRT values are computed when a key is built from its numbers:
// a key without them would make every private-key operation several times
// slower.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <memory>

#include "nbr/nbr_rsa.h"
#include "nbr_internal.h"

// Builds, generates, reads and uses RSA private keys, each a small record pairing an OpenSSL key
// with the toolkit context it came from. NBR_RSA_from_numbers checks the numbers against each
// other and derives the CRT values before import, while NBR_RSA_generate leaves that to OpenSSL.
// The key operations set up a fresh OpenSSL context per call and leave the record unchanged.
// Temporary numbers sit in owning pointers, so early returns release them.
struct NBR_RSA {
    // Borrowed, not owned: signing and raw operations reach the library context through it.
    NBR_Context* ctx = nullptr;
    // Owned by this record and released in NBR_RSA_free.
    EVP_PKEY* pkey = nullptr;
};

namespace {

// Wipes the number before freeing it, since these hold primes and private exponents.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Gives null for a missing, empty or overlong number, so callers need one test. The limit of 4096
// bytes, 32768 bits, also keeps the cast to int in range.
Bn from_bytes(const unsigned char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0 || length > 4096) return nullptr;
    return Bn(BN_bin2bn(bytes, static_cast<int>(length), nullptr));
}

// Null for an unknown selector; NBR_RSA_get_number relies on that to refuse it.
const char* number_name(int which)
{
    switch (which) {
    case NBR_RSA_N: return OSSL_PKEY_PARAM_RSA_N;
    case NBR_RSA_E: return OSSL_PKEY_PARAM_RSA_E;
    case NBR_RSA_D: return OSSL_PKEY_PARAM_RSA_D;
    case NBR_RSA_P: return OSSL_PKEY_PARAM_RSA_FACTOR1;
    case NBR_RSA_Q: return OSSL_PKEY_PARAM_RSA_FACTOR2;
    default: return nullptr;
    }
}

PkeyCtx key_ctx(const NBR_RSA* key)
{
    // Made from the key's own library context, so the operation uses the providers of the context
    // the key belongs to.
    return PkeyCtx(EVP_PKEY_CTX_new_from_pkey(key->ctx->libctx, key->pkey, nullptr));
}

}  // namespace

extern "C" {

NBR_RSA* NBR_RSA_from_numbers(NBR_Context* ctx, const unsigned char* n, size_t n_length,
                              const unsigned char* e, size_t e_length, const unsigned char* d,
                              size_t d_length, const unsigned char* p, size_t p_length,
                              const unsigned char* q, size_t q_length)
{
    if (nbr::usable(ctx, "NBR_RSA_from_numbers") == nullptr) return nullptr;
    Bn bn = from_bytes(n, n_length), be = from_bytes(e, e_length), bd = from_bytes(d, d_length),
       bp = from_bytes(p, p_length), bq = from_bytes(q, q_length);
    // All five numbers are required; a key given without its primes is refused here.
    if (!bn || !be || !bd || !bp || !bq) {
        nbr::raise_error("NBR_RSA_from_numbers: missing or unreadable number");
        return nullptr;
    }
    // Scratch numbers come from OpenSSL's secure heap where one is set up.
    std::unique_ptr<BN_CTX, CtxFree> bctx(BN_CTX_secure_new());
    Bn p1(BN_new()), q1(BN_new()), dmp1(BN_new()), dmq1(BN_new()), iqmp(BN_new()), check(BN_new());
    if (!bctx || !p1 || !q1 || !dmp1 || !dmq1 || !iqmp || !check) return nullptr;
    // The primes must multiply to the modulus, or the CRT values would
    // describe another key than the one the partner holds.
    if (BN_mul(check.get(), bp.get(), bq.get(), bctx.get()) != 1 || BN_cmp(check.get(), bn.get()) != 0) {
        nbr::raise_error("NBR_RSA_from_numbers: the primes do not make the modulus");
        return nullptr;
    }
    // Derives d mod (p-1), d mod (q-1) and the inverse of q mod p. With p = 11, q = 3, d = 7: 7
    // mod 10 = 7, 7 mod 2 = 1, and the inverse of 3 mod 11 is 4, as 3 * 4 = 12. The inverse does
    // not exist when p equals q, and the call then fails.
    if (BN_sub(p1.get(), bp.get(), BN_value_one()) != 1 || BN_sub(q1.get(), bq.get(), BN_value_one()) != 1 ||
        BN_mod(dmp1.get(), bd.get(), p1.get(), bctx.get()) != 1 ||
        BN_mod(dmq1.get(), bd.get(), q1.get(), bctx.get()) != 1 ||
        BN_mod_inverse(iqmp.get(), bq.get(), bp.get(), bctx.get()) == nullptr)
        return nullptr;
    // d must invert e modulo p - 1 and q - 1: with another d (a damaged
    // key) blinding would not cancel out and every private-key operation
    // would give a different, wrong result.
    Bn t(BN_new());
    // With the same p and q and e = 3, d * e = 21 leaves 1 modulo both 10 and 2, so the key
    // passes. With d = 9 the product 27 leaves 7 modulo 10 and the key is refused.
    if (!t || BN_mod_mul(t.get(), bd.get(), be.get(), p1.get(), bctx.get()) != 1 || !BN_is_one(t.get()) ||
        BN_mod_mul(t.get(), bd.get(), be.get(), q1.get(), bctx.get()) != 1 || !BN_is_one(t.get())) {
        nbr::raise_error("NBR_RSA_from_numbers: the private exponent does not fit the public one");
        return nullptr;
    }

    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld == nullptr) return nullptr;
    OSSL_PARAM* params = nullptr;
    // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param copies them, so they
    // must stay alive up to that call. If a push fails, params stays null.
    if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) == 1)
        params = OSSL_PARAM_BLD_to_param(bld);
    // The parameter array stands on its own by now, so the builder goes on success and failure
    // alike.
    OSSL_PARAM_BLD_free(bld);
    if (params == nullptr) return nullptr;

    EVP_PKEY* pkey = nullptr;
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx->libctx, "RSA", nullptr));
    const bool made = pctx && EVP_PKEY_fromdata_init(pctx.get()) == 1 &&
                      EVP_PKEY_fromdata(pctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) == 1;
    // Freed before the result is looked at, so both outcomes release it; the imported key does not
    // depend on it.
    OSSL_PARAM_free(params);
    if (!made) return nullptr;
    auto* key = new (std::nothrow) NBR_RSA;
    if (key == nullptr) {
        // No record owns the OpenSSL key yet, so it has to be freed by hand.
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    key->ctx = ctx;
    key->pkey = pkey;
    return key;
}

NBR_RSA* NBR_RSA_generate(NBR_Context* ctx, int bits)
{
    if (nbr::usable(ctx, "NBR_RSA_generate") == nullptr) return nullptr;
    // A first bound only: the provider can still refuse a size within it, as the FIPS provider
    // does with short moduli.
    if (bits < 512 || bits > 16384) {
        nbr::raise_error("NBR_RSA_generate: unsupported modulus size");
        return nullptr;
    }
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx->libctx, "RSA", nullptr));
    EVP_PKEY* pkey = nullptr;
    // No public exponent is set, so OpenSSL's default of 65537 applies.
    if (!pctx || EVP_PKEY_keygen_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(pctx.get(), bits) != 1 || EVP_PKEY_generate(pctx.get(), &pkey) != 1)
        return nullptr;
    auto* key = new (std::nothrow) NBR_RSA;
    if (key == nullptr) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    key->ctx = ctx;
    key->pkey = pkey;
    return key;
}

void NBR_RSA_free(NBR_RSA* key)
{
    if (key == nullptr) return;
    EVP_PKEY_free(key->pkey);
    delete key;
}

int NBR_RSA_size(const NBR_RSA* key)
{
    // Rounded up to whole bytes: a 2048-bit modulus gives 256.
    return key == nullptr ? 0 : EVP_PKEY_get_size(key->pkey);
}

int NBR_RSA_get_number(const NBR_RSA* key, int which, unsigned char* buffer, size_t size, size_t* length)
{
    const char* name = number_name(which);
    if (key == nullptr || name == nullptr || (size > 0 && buffer == nullptr)) {
        nbr::raise_error("NBR_RSA_get_number: bad argument");
        return 0;
    }
    BIGNUM* raw = nullptr;
    // With raw null on entry, OpenSSL allocates the number and the caller owns it; the Bn below
    // takes it over and wipes it at the end.
    if (EVP_PKEY_get_bn_param(key->pkey, name, &raw) != 1) return 0;
    Bn number(raw);
    const size_t own = static_cast<size_t>(BN_num_bytes(number.get()));
    // Stored before the size check, so a caller whose buffer is too small still learns the length
    // needed.
    if (length != nullptr) *length = own;
    if (size == 0) return 1;
    // The upper bound applies to the buffer size, even for a short number, and keeps the casts to
    // int below in range.
    if (own > size || size > 4096) {
        nbr::raise_error("NBR_RSA_get_number: buffer too small");
        return 0;
    }
    // Pads on the left: the exponent 65537 takes 3 bytes, and with size 4 the buffer gets 00 01 00
    // 01.
    return BN_bn2binpad(number.get(), buffer, static_cast<int>(size)) == static_cast<int>(size) ? 1 : 0;
}

int NBR_RSA_private_raw(const NBR_RSA* key, const unsigned char* in, size_t length, unsigned char* out)
{
    // Input must have exactly the modulus length, so a shorter value needs leading zero bytes from
    // the caller.
    if (key == nullptr || in == nullptr || out == nullptr ||
        length != static_cast<size_t>(EVP_PKEY_get_size(key->pkey))) {
        nbr::raise_error("NBR_RSA_private_raw: bad argument");
        return 0;
    }
    PkeyCtx pctx = key_ctx(key);
    // Goes in as the room in out and comes back as the count written.
    size_t written = length;
    // Signing without padding is the bare private-key operation, so it serves for decryption as
    // well. OpenSSL refuses an input that is not below the modulus.
    if (!pctx || EVP_PKEY_sign_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(pctx.get(), out, &written, in, length) != 1)
        return 0;
    return written == length ? 1 : 0;
}

int NBR_RSA_sign(const NBR_RSA* key, const NBR_EVP_MD* md, const void* data, size_t length,
                 unsigned char* out, size_t* out_length)
{
    if (key == nullptr || md == nullptr || out == nullptr || out_length == nullptr ||
        (length > 0 && data == nullptr)) {
        nbr::raise_error("NBR_RSA_sign: bad argument");
        return 0;
    }
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    if (mctx == nullptr) return 0;
    EVP_PKEY_CTX* pctx = nullptr;  // owned by mctx
    // Tells OpenSSL how much room out has, so the caller must supply at least NBR_RSA_size bytes.
    size_t written = static_cast<size_t>(EVP_PKEY_get_size(key->pkey));
    // The digest goes by name, so it is fetched in the key's library context, whichever context md
    // came from. The padding can be set only after init, which is what fills pctx.
    const int ok = EVP_DigestSignInit_ex(mctx, &pctx, EVP_MD_get0_name(nbr::raw(md)), key->ctx->libctx, nullptr,
                                         key->pkey, nullptr) == 1 &&
                   EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                   EVP_DigestSign(mctx, out, &written, static_cast<const unsigned char*>(data), length) == 1;
    // Frees pctx as well, so it must not be freed separately.
    EVP_MD_CTX_free(mctx);
    if (!ok) return 0;
    *out_length = written;
    // The caller's count is written on success alone; a failure leaves it untouched.
    return 1;
}

}  // extern "C"
