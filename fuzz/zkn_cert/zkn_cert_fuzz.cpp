// Decodes arbitrary bytes as a DER certificate through counting memory
// functions: a failed decoding leaves nothing allocated, a successful one
// exactly the three texts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "zkn/zkn_cert_name.h"

namespace {

long g_live = 0;

void* allocate(void*, size_t size) {
    ++g_live;
    return malloc(size);
}
void release(void*, void* p) {
    if (p != nullptr) --g_live;
    free(p);
}
void* reallocate(void*, void* p, size_t, size_t size) { return realloc(p, size); }

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> der(data, data + size);
    zkn_mem_funcs_t mem{nullptr, allocate, release, reallocate};
    zkn_certificate_t cert;
    g_live = 0;
    int ok = zkn_decode_certificate(der.empty() ? nullptr : der.data(), size, &mem, &cert);
    if (!ok) {
        check(g_live == 0);
        return 0;
    }
    check(g_live == 3);
    check(strlen(cert.serial_number) > 0);
    release(nullptr, cert.serial_number);
    release(nullptr, cert.issuer);
    release(nullptr, cert.subject);
    return 0;
}
