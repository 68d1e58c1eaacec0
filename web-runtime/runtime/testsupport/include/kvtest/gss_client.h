// A Kerberos client in the test process: the initial token a browser sends
// for a host-based service ("HTTP@localhost"), made with MIT GSS-API from
// the credential cache in KRB5CCNAME (kvtest::Krb5Realm's kinit fills it).
// As a raw Kerberos token or wrapped in SPNEGO, binary or base64.
#ifndef KVTEST_GSS_CLIENT_H
#define KVTEST_GSS_CLIENT_H

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>

#include <string>

namespace kvtest {

// The token, or empty with the reason in *error.
inline std::string gssInitialToken(const std::string& service, bool spnego, std::string* error = nullptr) {
    static gss_OID_desc spnegoOid = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
    OM_uint32 minor = 0, ignored = 0;
    // The buffer borrows the bytes of service, so nothing here is released; the cast is needed
    // only because the GSS struct holds a non-const pointer.
    gss_buffer_desc nameText{service.size(), const_cast<char*>(service.data())};
    gss_name_t target = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameText, GSS_C_NT_HOSTBASED_SERVICE, &target);
    if (GSS_ERROR(major)) {
        if (error != nullptr) *error = "gss_import_name failed";
        return {};
    }
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    // A single step with no input token. Because mutual authentication is requested, the usual
    // result is "continue needed", which GSS_ERROR does not count as a failure, so the first token
    // is still taken.
    major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, target,
                                 spnego ? &spnegoOid : const_cast<gss_OID>(gss_mech_krb5), GSS_C_MUTUAL_FLAG, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out, nullptr, nullptr);
    std::string token;
    if (GSS_ERROR(major)) {
        if (error != nullptr) {
            *error = "gss_init_sec_context failed:";
            OM_uint32 ctx = 0;
            gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
            // Status goes to ignored so that minor keeps the code being explained. Only the first
            // message is fetched.
            gss_display_status(&ignored, minor, GSS_C_MECH_CODE, GSS_C_NO_OID, &ctx, &msg);
            *error += " " + std::string(static_cast<const char*>(msg.value), msg.length);
            gss_release_buffer(&ignored, &msg);
        }
    } else {
        // Copied by length, since a binary token may contain zero bytes, and before the library's
        // buffer is released.
        token.assign(static_cast<const char*>(out.value), out.length);
    }
    gss_release_buffer(&ignored, &out);
    // A context can exist after a failed call too, so both outcomes pass through this cleanup.
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    gss_release_name(&ignored, &target);
    return token;
}

inline std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size so that inputs shorter than three bytes skip the loop without
    // unsigned underflow. "Man" gives the indexes 19, 22, 5, 46, hence "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
    }
    // One or two bytes are left over, padded to four characters: "M" becomes "TQ==", "Ma" becomes
    // "TWE=". Empty input stays empty.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += two ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kvtest

#endif
