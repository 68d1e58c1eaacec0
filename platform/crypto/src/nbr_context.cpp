// The toolkit context: a private OpenSSL library context whose provider set
// is chosen by the FIPS-approved-mode setting. Keeping the providers per
// context (not in OpenSSL's global context) means one process can hold a
// FIPS and a non-FIPS context side by side, and nothing outside the toolkit
// can widen what a FIPS context offers.
#include <openssl/err.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "nbr_internal.h"

// Creates, configures, attaches and ends the toolkit context, and holds the status and error
// helpers that the other sources use. NBR_Init makes an empty context, NBR_SetValue loads the
// provider set for the chosen mode, and NBR_Attach opens the context for use, loading the non-FIPS
// set itself if no mode was chosen. After that the mode is fixed, and calls guarded by nbr::usable
// succeed. Failures here are reported through the status block, into which the thread's OpenSSL
// error queue is drained.
static_assert(sizeof(NBR_Status) == 268, "callers size the status block as 4 + 4 + 260 bytes");

namespace nbr {

// Callers may pass a null status to ignore the outcome. Text longer than the description field is
// cut, and the result is still terminated.
void set_status(NBR_Status* status, uint32_t major, uint32_t minor, const std::string& text)
{
    if (status == nullptr) return;
    status->major = major;
    status->minor = minor;
    std::snprintf(status->description, sizeof status->description, "%s", text.c_str());
}

void raise_error(const char* text)
{
    // The text goes in as an argument, not as the format, so a percent sign in it stays literal.
    ERR_raise_data(ERR_LIB_EVP, ERR_R_PASSED_INVALID_ARGUMENT, "%s", text);
}

NBR_Context* usable(NBR_Context* ctx, const char* call)
{
    if (ctx == nullptr) {
        ERR_raise_data(ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER, "%s: no toolkit context", call);
        return nullptr;
    }
    // Pairs with the release store in NBR_Attach: a thread that sees true here also sees the
    // providers and mode written before it.
    if (!ctx->attached.load(std::memory_order_acquire)) {
        ERR_raise_data(ERR_LIB_EVP, ERR_R_INIT_FAIL, "%s: toolkit context is not attached", call);
        return nullptr;
    }
    return ctx;
}

std::string cache_key(const char* name)
{
    std::string key(name);
    // toupper is undefined for negative values, which a plain char above 127 can have, hence the
    // cast. Example: aes-256-gcm becomes AES-256-GCM.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

std::string drain_errors()
{
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    // Takes the oldest error first until the queue gives 0. Two errors, the first with detail,
    // become "first (detail); second".
    while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
        // The detail is text only when this flag is set. It is copied at once because the queue
        // owns the memory.
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
            text += " (";
            text += data;
            text += ")";
        }
    }
    return text;
}

}  // namespace nbr

namespace {

// Clearing each slot lets this run again on the same context, as load_mode and NBR_Terminate do,
// without unloading a provider twice.
void unload_providers(NBR_Context* ctx)
{
    for (OSSL_PROVIDER*& provider : ctx->providers) {
        if (provider != nullptr) OSSL_PROVIDER_unload(provider);
        provider = nullptr;
    }
}

// Loads the provider set of one mode. On failure the context keeps no
// provider and the status says why.
bool load_mode(NBR_Context* ctx, NBR_Status* status, bool fips)
{
    // The mode may be set several times before attaching, so the set of an earlier call goes
    // first; otherwise providers of both modes would be loaded together.
    unload_providers(ctx);
    if (fips) {
        // Loading a provider explicitly also turns off OpenSSL's automatic fallback to the default
        // provider in this library context.
        ctx->providers[0] = OSSL_PROVIDER_load(ctx->libctx, "fips");
        if (ctx->providers[0] == nullptr) {
            std::string why = nbr::drain_errors();
            nbr::set_status(status, NBR_ERROR, NBR_MINOR_FIPS_UNAVAILABLE,
                            "FIPS-approved mode is not available on this installation: the FIPS "
                            "provider cannot be loaded" +
                                (why.empty() ? std::string() : " (" + why + ")"));
            return false;
        }
        // The base provider adds only encoders and decoders, no algorithms.
        ctx->providers[1] = OSSL_PROVIDER_load(ctx->libctx, "base");
    } else {
        ctx->providers[0] = OSSL_PROVIDER_load(ctx->libctx, "default");
    }
    // The property switch makes later fetches without a query ask for FIPS implementations. It is
    // also called with 0, so that going from "on" to "off" clears the earlier requirement.
    if (ctx->providers[0] == nullptr || (fips && ctx->providers[1] == nullptr) ||
        EVP_default_properties_enable_fips(ctx->libctx, fips ? 1 : 0) != 1) {
        // The reasons are drained before unloading, so errors from the unload cannot mix with
        // them.
        std::string why = nbr::drain_errors();
        unload_providers(ctx);
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_PROVIDER,
                        "cannot load the crypto providers" +
                            (why.empty() ? std::string() : ": " + why));
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// The path is ignored. No provider is loaded yet, so calls that go through nbr::usable fail until
// NBR_Attach.
NBR_Context* NBR_Init(NBR_Status* status, const char* /*path*/)
{
    NBR_Context* ctx = new (std::nothrow) NBR_Context;
    if (ctx == nullptr) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_NONE, "out of memory");
        return nullptr;
    }
    ctx->libctx = OSSL_LIB_CTX_new();
    if (ctx->libctx == nullptr) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_PROVIDER,
                        "cannot create a library context: " + nbr::drain_errors());
        delete ctx;
        return nullptr;
    }
    nbr::set_status(status, NBR_OK, NBR_MINOR_NONE, "");
    return ctx;
}

void NBR_SetValue(NBR_Context* ctx, NBR_Status* status, int setting, const char* value)
{
    if (ctx == nullptr || value == nullptr) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT, "no context or no value");
        return;
    }
    if (setting != NBR_FIPS_APPROVED_MODE) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT,
                        "unknown setting " + std::to_string(setting));
        return;
    }
    // The match is exact: "ON" or "1" is refused and leaves the current mode as it was.
    const bool on = std::strcmp(value, "on") == 0;
    if (!on && std::strcmp(value, "off") != 0) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT,
                        std::string("FIPS-approved mode must be \"on\" or \"off\", not \"") +
                            value + "\"");
        return;
    }
    if (ctx->attached.load()) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_STATE,
                        "the FIPS-approved mode cannot change after the context is attached");
        return;
    }
    if (!load_mode(ctx, status, on)) {
        // Remember the refusal so that attaching without an explicit "off"
        // fails instead of quietly running outside FIPS mode.
        ctx->mode = NBR_Context::Mode::failed;
        return;
    }
    // Also replaces an earlier failed state: after a refused "on", a successful "off" makes the
    // context attachable again.
    ctx->mode = on ? NBR_Context::Mode::on : NBR_Context::Mode::off;
    nbr::set_status(status, NBR_OK, NBR_MINOR_NONE, "");
}

void NBR_GetValue(NBR_Context* ctx, NBR_Status* status, int setting, char* buffer, size_t size)
{
    // 4 bytes hold the longest answer, "off", with its terminator.
    if (ctx == nullptr || buffer == nullptr || size < 4) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT, "no context or no room");
        return;
    }
    if (setting != NBR_FIPS_APPROVED_MODE) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT,
                        "unknown setting " + std::to_string(setting));
        return;
    }
    // Unset and failed also read as "off"; only a FIPS set that was loaded reads as "on".
    std::snprintf(buffer, size, "%s", ctx->mode == NBR_Context::Mode::on ? "on" : "off");
    nbr::set_status(status, NBR_OK, NBR_MINOR_NONE, "");
}

void NBR_Attach(NBR_Context* ctx, NBR_Status* status)
{
    if (ctx == nullptr) {
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_BAD_ARGUMENT, "no context");
        return;
    }
    // A second attach is a warning, not an error, and changes nothing.
    if (ctx->attached.load()) {
        nbr::set_status(status, NBR_WARNING, NBR_MINOR_BAD_STATE, "context already attached");
        return;
    }
    switch (ctx->mode) {
    case NBR_Context::Mode::failed:
        nbr::set_status(status, NBR_ERROR, NBR_MINOR_FIPS_UNAVAILABLE,
                        "FIPS-approved mode was requested and is not available");
        return;
    case NBR_Context::Mode::unset:
        // If loading fails, the mode stays unset and the context unattached, so the call can be
        // repeated; load_mode has already filled the status.
        if (!load_mode(ctx, status, false)) return;
        ctx->mode = NBR_Context::Mode::off;
        ctx->attached.store(true, std::memory_order_release);
        nbr::set_status(status, NBR_WARNING, NBR_MINOR_NONE,
                        "no FIPS-approved-mode setting given: running in non-FIPS mode");
        return;
    case NBR_Context::Mode::on:
    case NBR_Context::Mode::off:
        // The providers were loaded by NBR_SetValue, so all that remains is to publish the context
        // to other threads.
        ctx->attached.store(true, std::memory_order_release);
        nbr::set_status(status, NBR_OK, NBR_MINOR_NONE, "");
        return;
    }
}

void NBR_Terminate(NBR_Context** ctx)
{
    if (ctx == nullptr || *ctx == nullptr) return;
    NBR_Context* c = *ctx;
    // Order matters: the cached algorithms refer to their providers, and the providers live in the
    // library context, so they are released in that sequence. Pointers handed out by the lookups
    // end here too.
    for (auto& [name, cipher] : c->ciphers) EVP_CIPHER_free(cipher);
    for (auto& [name, md] : c->digests) EVP_MD_free(md);
    unload_providers(c);
    OSSL_LIB_CTX_free(c->libctx);
    delete c;
    *ctx = nullptr;
}

}  // extern "C"
