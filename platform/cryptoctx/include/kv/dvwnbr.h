/* The process-wide crypto toolkit context and the encryption of short texts
 * for transport as base64. Both products' libraries and the policy store's
 * vault seal with it, so it stands below all of them.
 *
 * The context is initialised once per process; the first initialisation
 * request decides the mode (FIPS-approved or not) and later requests do
 * nothing. A failed initialisation ends the process.
 *
 * Short-text encryption: DVWNBREncrypt never produces the same text twice
 * for the same input. The text carries a fresh random IV and an integrity
 * check; DVWNBRDecrypt refuses a text that was changed or made under another
 * key. A cipher named without a chaining mode ("DES-EDE3", "AES-128-ECB")
 * is used in CBC mode, as ECB would show equal blocks of the plaintext.
 * Layout of the decoded text: IV | ciphertext | check, where the check is
 * the tag of an authenticating cipher (GCM, ChaCha20-Poly1305) or else an
 * HMAC-SHA-256 of IV and ciphertext under a key derived from the cipher key.
 * The key holds the cipher's key length in bytes.
 *
 * Failures are reported with the serviceability handle (and sub-component)
 * the library that owns the messages' component gives while it loads; until
 * then, and in a program without one, they go where a null handle sends
 * them. */
#ifndef KV_DVWNBR_H
#define KV_DVWNBR_H

#include <stddef.h>

#include "kv/kv_svc.h"
#include "nbr/nbr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialise once: FIPS-approved mode when fips is nonzero, else non-FIPS.
 * AutoFips falls back to non-FIPS when the toolkit cannot run in FIPS mode.
 * Return 0 (failure does not return). */
unsigned long DVWNBRInit(int fips);
unsigned long DVWNBRInitAutoFips(int fips);

/* The context; the first call loads the compliance mode (FIPS unless
 * configured otherwise) and initialises in automatic mode. */
NBR_Context* DVWNBRGetContext(void);

/* The base runtime's configured compliance mode, asked once per process:
 * 1 and *fips set (1 for "fips", else 0), or 0 (no mode is configured) with
 * *fips left alone. */
int DVWNBRConfiguredFIPSMode(int* fips);

/* Where the context's reports go: *handle is read at each report, so the
 * owner may register it after giving it. */
void DVWNBRSetReportHandle(kv_svc_handle_t* handle, unsigned int subcomponent);

/* Reports the toolkit's next queued error for the named call, once the
 * context exists. */
void DVWNBRLogError(const char* function);

/* Encrypts length bytes of data; *text gets a new NUL-terminated standard
 * base64 text (free with free()) and *text_length its length. Fails without
 * a message when the context was not initialised yet. */
unsigned long DVWNBREncrypt(const unsigned char* key, const char* cipher, const void* data,
                            size_t length, char** text, size_t* text_length);

/* The reverse: *data gets a new buffer (free with free()) holding the
 * plaintext followed by a NUL, *data_length the plaintext length. */
unsigned long DVWNBRDecrypt(const unsigned char* key, const char* cipher, const char* text,
                            size_t length, unsigned char** data, size_t* data_length);

#ifdef __cplusplus
}

#include <atomic>

class DVWNBR {
public:
    static bool initialized();
    static NBR_Context* getContext();
    /* One initialisation attempt; true when the context is attached. The
     * once-blocks behind DVWNBRInit and friends call it. */
    static bool init(bool fips, bool automatic);
    static void logInitError(const char* call, const NBR_Status& status);
    static void logError(const char* function);
    static unsigned long encrypt(const unsigned char* key, const char* cipher, const void* data,
                                 size_t length, char** text, size_t* text_length);
    static unsigned long decrypt(const unsigned char* key, const char* cipher, const char* text,
                                 size_t length, unsigned char** data, size_t* data_length);

private:
    static std::atomic<NBR_Context*> m_ctx;
    static std::atomic<unsigned char> m_initialized;
};
#endif

#endif
