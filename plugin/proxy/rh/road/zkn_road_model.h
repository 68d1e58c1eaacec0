/* What the road and the decision read of a transaction, in one place: the
 * answer's state and the request's URI, method, URL, sub-request flag and
 * quality of protection. */
#ifndef ZKN_RH_ROAD_MODEL_H
#define ZKN_RH_ROAD_MODEL_H

#include <stdint.h>

#include "zkn/zkn_strings.h"

class ZKNProxyTransaction;
class ZKNSession;

/* The answer is open while its code is zkn_continue or
 * zkn_continue_uninteresting: no step or module has decided it yet. */
bool zkn_road_answer_open(ZKNProxyTransaction& transaction);
/* The request's path without its query. */
uint32_t zkn_road_request_uri(ZKNProxyTransaction& transaction, ZKNStringRef* uri);
uint32_t zkn_road_method_name(ZKNProxyTransaction& transaction, ZKNStringRef* method);
uint32_t zkn_road_full_url(ZKNProxyTransaction& transaction, ZKNStringRef* url);
bool zkn_road_is_subrequest(ZKNProxyTransaction& transaction);
/* The request's quality of protection as the runtime counts it: the
 * session's when it has one, else privacy over TLS and none without. */
uint32_t zkn_road_request_qop(ZKNProxyTransaction& transaction, ZKNSession* session);

#endif
