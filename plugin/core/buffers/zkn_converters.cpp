// The code-set converters and their shared instances.
#include "zkn/zkn_converters.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "kv/kv_svc.h"
#include "kv/zkn_svc_support.h"
#include "pic_msgs.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_memory_types.h"

ZKNLCMBToWideConverter zkn_lc_mb_to_unichar_t_conv;
ZKNLCWideToMBConverter zkn_lc_unichar_t_to_mb_conv;
ZKNUTF8MBToWideConverter zkn_utf8_mb_to_unichar_t_conv;
ZKNUTF8WideToMBConverter zkn_utf8_unichar_t_to_mb_conv;
ZKNLCMBToSysWideConverter zkn_lc_mb_to_wchar_t_conv;
ZKNLCSysWideToMBConverter zkn_lc_wchar_t_to_mb_conv;
ZKNBinaryToBase64Converter zkn_to_base64_conv;
ZKNBase64ToBinaryConverter zkn_from_base64_conv;
ZKNUSAsciiToLowerConverter zkn_us_ascii_to_lower_conv;
ZKNUTF8ToLowerConverter zkn_utf8_to_lower_conv;

namespace {

void log_system_error(const char* routine, int error) {
    char text[256];
    const char* reason = strerror_r(error, text, sizeof text);
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0055E, routine, reason,
               error);
}

unsigned long convert_whole(int (*convert)(const nqe_cs_t*, const char*, size_t, char*, size_t),
                            const nqe_cs_t* cs, unsigned long failure, const char* text, int remaining,
                            int room, int* consumed, char* out, int* produced);

}  // namespace

nqe_cs_t* ZKNLCMBToWideConverter::getCodeSet() { return zknsvc_get_local_code_page(); }
nqe_cs_t* ZKNUTF8MBToWideConverter::getCodeSet() { return zknsvc_get_utf8_code_page(); }
nqe_cs_t* ZKNLCWideToMBConverter::getCodeSet() { return zknsvc_get_local_code_page(); }
nqe_cs_t* ZKNUTF8WideToMBConverter::getCodeSet() { return zknsvc_get_utf8_code_page(); }

unsigned long ZKNTISMBToWideConverter::doAppend(ZKNStringT<unsigned short>& out, const char* text,
                                                int length) {
    if (length < 0) length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    int old = out.getLen();
    if (!out.reserve(static_cast<uint64_t>(old) + static_cast<uint64_t>(length) + 1))
        return DVZIC0012E;
    nqe_cs_t* cs = getCodeSet();
    if (cs == nullptr) return DVZIC0059E;
    const char* src = text;
    size_t left = static_cast<size_t>(length);
    nqe_unit_t* dst = out.getWritableData() + old;
    size_t room = static_cast<size_t>(length);
    while (left > 0) {
        size_t before = left;
        if (nqe_to_ucs2_r(cs, &src, &left, &dst, &room) != 0 || left == before) {
            out.getWritableData()[old] = 0;
            return DVZIC0059E;
        }
    }
    out.commitLength(old + length - static_cast<int>(room));
    return 0;
}

unsigned long ZKNTISWideToMBConverter::doAppend(ZKNStringT<char>& out, const unsigned short* text,
                                                int length) {
    if (length < 0) length = text != nullptr ? static_cast<int>(nqe_wcslen(text)) : 0;
    int old = out.getLen();
    uint64_t bound = 4 * static_cast<uint64_t>(length);
    if (!out.reserve(static_cast<uint64_t>(old) + bound + 1)) return DVZIC0012E;
    nqe_cs_t* cs = getCodeSet();
    if (cs == nullptr) return DVZIC0057E;
    const nqe_unit_t* src = text;
    size_t left = static_cast<size_t>(length);
    char* dst = out.getWritableData() + old;
    size_t room = static_cast<size_t>(bound);
    while (left > 0) {
        size_t before = left;
        if (nqe_from_ucs2_r(cs, &src, &left, &dst, &room) != 0 || left == before) {
            out.getWritableData()[old] = 0;
            return DVZIC0057E;
        }
    }
    out.commitLength(old + static_cast<int>(bound - room));
    return 0;
}

unsigned long ZKNLCMBToSysWideConverter::convertChar(const char* text, int remaining, int* consumed,
                                                     wchar_t* out, int* produced) {
    mbstate_t state{};
    size_t rc = mbrtowc(out, text, static_cast<size_t>(remaining), &state);
    if (rc == 0 || rc == static_cast<size_t>(-1) || rc == static_cast<size_t>(-2))
        return DVZIC0059E;
    *consumed = static_cast<int>(rc);
    *produced = 1;
    return 0;
}

unsigned long ZKNLCSysWideToMBConverter::convertChar(const wchar_t* text, int, int* consumed,
                                                     char* out, int* produced) {
    mbstate_t state{};
    size_t rc = wcrtomb(out, *text, &state);
    if (rc == 0 || rc == static_cast<size_t>(-1)) return DVZIC0057E;
    *consumed = 1;
    *produced = static_cast<int>(rc);
    return 0;
}

ZKNCPiConvConverter::ZKNCPiConvConverter(const char* from, const char* to)
    : handle_(iconv_open(to, from)) {
    if (!isValid()) {
        int error = errno;
        char routine[256];
        snprintf(routine, sizeof routine, "iconv_open(%s,%s)", to, from);
        log_system_error(routine, error);
    }
}

ZKNCPiConvConverter::~ZKNCPiConvConverter() {
    if (isValid()) iconv_close(handle_);
}

unsigned long ZKNCPiConvConverter::convertChar(const char* text, int remaining, int* consumed,
                                               char* out, int* produced) {
    if (!isValid()) return DVZIC0054E;
    char* in = const_cast<char*>(text);
    size_t in_left = static_cast<size_t>(remaining);
    size_t room = static_cast<size_t>(maxToLength(text, remaining));
    char* op = out;
    size_t out_left = room;
    if (iconv(handle_, &in, &in_left, &op, &out_left) == static_cast<size_t>(-1) &&
        errno != EINVAL) {
        log_system_error("iconv", errno);
        return DVZIC0054E;
    }
    if (in_left == static_cast<size_t>(remaining)) return DVZIC0053E;
    if (out_left == 0) return DVZIC0012E;  // no room left for the terminator
    *op = '\0';
    *consumed = remaining - static_cast<int>(in_left);
    *produced = static_cast<int>(room - out_left);
    return 0;
}

namespace {
// All remaining input in one text-services call; a failing conversion
// reports the status of its direction.
unsigned long convert_whole(int (*convert)(const nqe_cs_t*, const char*, size_t, char*, size_t),
                            const nqe_cs_t* cs, unsigned long failure, const char* text, int remaining,
                            int room, int* consumed, char* out, int* produced) {
    int n = convert(cs, text, static_cast<size_t>(remaining), out, static_cast<size_t>(room));
    if (n < 0) return failure;
    out[n] = '\0';
    *consumed = remaining;
    *produced = n;
    return 0;
}
}  // namespace

unsigned long ZKNCPToUTF8Converter::convertChar(const char* text, int remaining, int* consumed, char* out,
                                                int* produced) {
    return convert_whole(nqe_to_utf8, cs_, DVZIC0059E, text, remaining, maxToLength(text, remaining), consumed,
                         out, produced);
}

unsigned long ZKNUTF8ToCPConverter::convertChar(const char* text, int remaining, int* consumed, char* out,
                                                int* produced) {
    return convert_whole(nqe_from_utf8, cs_, DVZIC0057E, text, remaining, maxToLength(text, remaining), consumed,
                         out, produced);
}

ZKNUSAsciiToLowerConverter::ZKNUSAsciiToLowerConverter() {
    for (int c = 0; c < 256; ++c)
        m_lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

unsigned long ZKNUSAsciiToLowerConverter::convertChar(const char* text, int remaining,
                                                      int* consumed, char* out, int* produced) {
    for (int i = 0; i < remaining; ++i)
        out[i] = static_cast<char>(m_lower[static_cast<unsigned char>(text[i])]);
    *consumed = *produced = remaining;
    return 0;
}

unsigned long ZKNUTF8ToLowerConverter::convertChar(const char* text, int remaining, int* consumed,
                                                   char* out, int* produced) {
    memcpy(out, text, static_cast<size_t>(remaining));
    out[remaining] = '\0';
    if (nqe_strlower(zknsvc_get_utf8_code_page(), out) == nullptr) return DVZIC1143E;
    *consumed = *produced = remaining;
    return 0;
}

unsigned long ZKNBinaryToBase64Converter::doAppend(ZKNStringT<char>& out, const unsigned char* bytes,
                                                   int length) {
    if (length < 0) return DVZIC0053E;
    if (length == 0) return 0;
    int old = out.getLen();
    uint64_t room = (static_cast<uint64_t>(length) + 2) / 3 * 4 + 1;
    if (!out.reserve(static_cast<uint64_t>(old) + room)) return DVZIC0012E;
    char* target = out.getWritableData() + old;
    zkn_base64_std_encode(bytes, static_cast<size_t>(length), target, room);
    out.commitLength(old + static_cast<int>(strlen(target)));
    return 0;
}

unsigned long ZKNBase64ToBinaryConverter::doAppend(ZKNStringT<unsigned char>& out, const char* text,
                                                   int length) {
    if (length < 0) length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    int old = out.getLen();
    if (!out.reserve(static_cast<uint64_t>(old) + static_cast<uint64_t>(length) + 1))
        return DVZIC0012E;
    size_t decoded = static_cast<size_t>(length);
    zkn_base64_std_decode(text, static_cast<size_t>(length), out.getWritableData() + old, &decoded);
    out.commitLength(old + static_cast<int>(decoded));
    return 0;
}

unsigned long ZKNBase64ToBinaryConverter::appendString(ZKNStringT<char>& out, const char* text,
                                                       int length) {
    if (length < 0) length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
    int old = out.getLen();
    if (!out.reserve(static_cast<uint64_t>(old) + static_cast<uint64_t>(length) + 1))
        return DVZIC0012E;
    size_t decoded = static_cast<size_t>(length);
    char* target = out.getWritableData() + old;
    zkn_base64_std_decode(text, static_cast<size_t>(length), reinterpret_cast<unsigned char*>(target),
                          &decoded);
    void* zero = memchr(target, 0, decoded);
    if (zero != nullptr) {
        out.commitLength(old + static_cast<int>(static_cast<char*>(zero) - target));
        return DVZIC0053E;
    }
    out.commitLength(old + static_cast<int>(decoded));
    return 0;
}
