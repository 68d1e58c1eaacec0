#include "zkn_road_model.h"

#include "zkn/zkn_http.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "zkn/module/zkn_session.h"

bool zkn_road_answer_open(ZKNProxyTransaction& transaction) { return !transaction.rspIsPending(); }

uint32_t zkn_road_request_uri(ZKNProxyTransaction& transaction, ZKNStringRef* uri) {
    return static_cast<uint32_t>(transaction.request()->getURI(uri));
}

uint32_t zkn_road_method_name(ZKNProxyTransaction& transaction, ZKNStringRef* method) {
    return static_cast<uint32_t>(transaction.request()->getMethod(method));
}

uint32_t zkn_road_full_url(ZKNProxyTransaction& transaction, ZKNStringRef* url) {
    return static_cast<uint32_t>(transaction.request()->getFullURL(url));
}

bool zkn_road_is_subrequest(ZKNProxyTransaction& transaction) { return transaction.request()->isSubRequest(); }

uint32_t zkn_road_request_qop(ZKNProxyTransaction& transaction, ZKNSession* session) {
    return static_cast<uint32_t>(transaction.request()->getQoP(session));
}
