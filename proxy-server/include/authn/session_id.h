// Finding a request's session: which kinds of session identifier count on
// its connection, and the session cache key its identifiers name.
#ifndef KX_AUTHN_SESSION_ID_H
#define KX_AUTHN_SESSION_ID_H

class HTTPRequest;
class KXCacheKey;
class KXCredsCacheEntry;
struct h_s_t;

// Session-kind bits.
enum : unsigned int {
    SESS_TYPE_SSL_ID = 0x01,
    SESS_TYPE_COOKIE = 0x02,
    SESS_TYPE_HTTP_HEADER = 0x08,
    SESS_TYPE_IP_ADDRESS = 0x10,
    SESS_TYPE_DELEGATED = 0x20,
};

// Key kinds of the session cache keys made here.
enum : int {
    SESS_KEY_SSL_ID = 1,
    SESS_KEY_HTTPS_COOKIE = 2,
    SESS_KEY_HTTP_COOKIE = 4,
    SESS_KEY_IP_ADDRESS = 8,
    // A delegated request's Authorization header: SHA-256 over the scheme
    // code and the credential text, so the key never holds the credential.
    SESS_KEY_DELEGATED = 16,
    SESS_KEY_HTTP_HEADER = 128,  // plus the [session-http-headers] entry's index
};

// The session kinds valid for the request's connection.
unsigned int get_valid_sess_types(h_s_t* h);

// *key: a new key the caller frees with free_session_id, or null when no
// allowed identifier names a session. *status is 0 unless the key object
// could not be made. Bad identifiers never fail the request: they are
// logged (or not) and the next kind is tried.
void getSessionId(h_s_t* h, HTTPRequest* request, unsigned int validSessTypes, KXCacheKey** key,
                  unsigned long* status);

// Moves the request into the distributed session an EAI server named;
// only with the distributed cache (otherwise QNFNS0901E).
unsigned long getEAISess(h_s_t* h, const char* identifier, KXCacheKey** key, KXCredsCacheEntry** entry);

#endif
