/*
 * Small helpers between a request and the authorization API: one peeks at the buffered body, one
 * parses form text, and one adds a string to an attribute list. Text from the peek can go straight
 * to the form parser, with "not whole" passed on as "partial".
 */
#include "azn_request_data.h"

#include "dvweb/BufferInStream.h"
#include "http/http_parser.h"
#include "http/http_request.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace kxazn {

unsigned long peek_body(HTTPRequest* request, const char** data, size_t* length, bool* whole) {
    *data = nullptr;
    *length = 0;
    // Starts at 0, so the body counts as incomplete unless the peek says otherwise.
    uint8_t complete = 0;
    const unsigned long status = request->body.peekDechunkedBody(data, length, &complete);
    *whole = complete != 0;
    return status;
}

unsigned long parse_form(const char* text, size_t length, bool partial, bool allowMalformed, HTTPPostArgsSet* args) {
    HTTPParser parser(kMaxParsedSize);
    // The stream takes a non-const pointer, hence the cast.
    BufferInStream stream(const_cast<char*>(text), length, false);
    return parser.parsePostArgsSet(&stream, kxcfg.utf8_qstring_option, partial ? 1 : 0, allowMalformed ? 1 : 0,
                                   args);
}

unsigned long add_entry(azn_attrlist_h_t* list, const char* name, const char* value) {
    // The handle is written back through the pointer, so later calls add to the same list. If the
    // add below fails, a list created here is still the caller's to delete.
    if (*list == 0) {
        const azn_status_t st = azn_attrlist_create(list);
        if (st != 0) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_attrlist_create", st);
            return QNFYT0202E;
        }
    }
    const azn_status_t st = azn_attrlist_add_entry(*list, name, value);
    if (st != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, "azn_attrlist_add_entry", st);
        return QNFYT0202E;
    }
    return 0;
}

}  // namespace kxazn
