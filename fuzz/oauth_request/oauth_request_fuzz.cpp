// A request's OAuth data as the plug-in reads it: the input is cut at its
// first two line feeds into the Authorization header, the request URI and
// the form body (wrapped as the proxy hands the body over); the first byte
// chooses the mode, whether the body is there and the decoder's XML mode.
// The decoder also runs on the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DVWOAuthData.h"
#include "DVWOAuthRST.h"
#include "azn.h"
#include "kv/kv_svc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsigned long status = 0;
    kv_svc_routing("*:DISCARD:", &status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (text.find('\0') != std::string::npos) return 0;  // texts of attribute lists end at NUL
    char* decoded = dvw_oauth_decode(text.c_str(), (choice & 1) != 0);
    std::free(decoded);

    const size_t first = text.find('\n');
    const size_t second = first == std::string::npos ? std::string::npos : text.find('\n', first + 1);
    const std::string header = text.substr(0, first);
    const std::string uri = first == std::string::npos ? "/" : text.substr(first + 1, second - first - 1);
    const std::string body = second == std::string::npos ? "" : text.substr(second + 1);

    azn_attrlist_h_t context = 0;
    if (azn_attrlist_create(&context) != 0) return 0;
    azn_attrlist_add_entry(context, "HTTP_REQUEST_METHOD", "POST");
    azn_attrlist_add_entry(context, "HTTP_REQUEST_SCHEME", "https");
    azn_attrlist_add_entry(context, "HTTP_REQUEST_URI", uri.c_str());
    azn_attrlist_add_entry(context, "HTTP_HOST_HDR", "fuzz.example");
    azn_attrlist_add_entry(context, "HTTP_AZN_HDR", header.c_str());
    if (choice & 2) {
        azn_attrlist_add_entry(context, "HTTP_CONTENT_TYPE_HDR", "application/x-www-form-urlencoded");
        if (choice & 4) azn_attrlist_add_entry(context, "DVKX_pb_*", ("<DVKX_pb_*>" + body + "</DVKX_pb_*>").c_str());
    }
    DVWOAuthData request("fedid", "mode", "urn:fed", (choice & 8) ? "oauth10" : "oauth20bearer");
    if (request.loadData(context) == 0 && request.validated()) {
        DVWOAuthRST validation;
        if (validation.formatRequest(request) == 0) {
            volatile size_t length = validation.text().size();
            (void)length;
        }
    }
    azn_attrlist_delete(&context);
    return 0;
}
