// Keeping a request across a login: the request that needed the login is
// stored in the session (headers and a fully buffered body, within the
// configured limits) and runs in place of the first body-less request for
// its URL after the login.
#ifndef KX_AUTHN_REQUEST_CACHING_H
#define KX_AUTHN_REQUEST_CACHING_H

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// Forgets whatever the entry kept.
void req_data_clear(KXCredsCacheEntry* entry);
// Keeps the request in the entry; mode 1 also keeps its path as the URL to
// come back to from the attribute provider. A request that cannot be kept
// leaves its status, shown when the replay would happen.
void set_req_data(h_s_t* h, KXCredsCacheEntry* entry, HTTPRequest* request, int mode);
// Puts the kept request in place of the current one when this is the
// request to replay it: *replay 1 then. Returns 1 when the entry's replay
// mark may be cleared.
int reset_h(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info,
            KXCredsCacheEntry* entry, KXCacheKey* key, int* replay);

#endif
