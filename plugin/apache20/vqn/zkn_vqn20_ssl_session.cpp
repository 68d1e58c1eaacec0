#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_vqn20_ssl_session.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/zkn_assert.h"

ZKNVQN20Certificate::ZKNVQN20Certificate(request_rec* r, ZKNAllocator* allocator) : m_req(r), m_alloc(allocator) {
    ZKN_ASSERT(m_req);
}

unsigned long ZKNVQN20Certificate::entry(request_rec* r, const char* name, const char** value) {
    const char* found = apr_table_get(r->subprocess_env, name);
    if (found == nullptr) return DVZIC0002E;
    *value = found;
    return 0;
}

unsigned long ZKNVQN20Certificate::entryText(const char* name, ZKNStringRef* text) {
    const char* value = nullptr;
    if (unsigned long st = entry(m_req, name, &value)) return st;
    text->set(value, -1);
    return 0;
}

unsigned long ZKNVQN20Certificate::getSubjectDN(ZKNStringRef* dn) { return entryText("SSL_CLIENT_DN", dn); }

unsigned long ZKNVQN20Certificate::getIssuerDN(ZKNStringRef* dn) { return entryText("SSL_CLIENT_IDN", dn); }

unsigned long ZKNVQN20Certificate::getSerialNumber(ZKNStringRef* serial) {
    return entryText("SSL_CLIENT_SERIALNUM", serial);
}

ZKNVQN20SSLSession::ZKNVQN20SSLSession(request_rec* r, ZKNAllocator* allocator)
    : m_cert(r, allocator), m_req(r), m_alloc(allocator) {
    ZKN_ASSERT(m_req);
    m_clientCert = &m_cert;
}

ZKNVQN20SSLSession::~ZKNVQN20SSLSession() { m_clientCert = nullptr; }

unsigned long ZKNVQN20SSLSession::getID(ZKNBuffer* id) {
    const char* value = nullptr;
    if (unsigned long st = ZKNVQN20Certificate::entry(m_req, "SSL_CLIENT_SESSIONID", &value)) return st;
    id->set(value, static_cast<int>(strlen(value)));
    return 0;
}

unsigned long ZKNVQN20SSLSession::requestClientCert() { return DVZIC0001E; }
