/*
 * Answers questions about a request's TLS session and client certificate from mod_ssl's variables,
 * through the function pointer that the module's post-config step leaves in the common globals.
 * Each variable is read by sslVariableLookup, which gives the same DVZIC0002E for a request that
 * is not https, a missing look-up function and an empty variable. Subject and issuer names are put
 * together on first use and kept in the certificate object, which the session holds as a member.
 * Asking for a certificate means filling in a redirect on the request.
 */
#include "httpd.h"  // first: the other Apache headers build on it
#include "zkn_apache20_modssl_session.h"

#include <string.h>

#include "apr_strings.h"
#include "http_protocol.h"
#include "pic_msgs.h"
#include "zkn/zkn_assert.h"
#include "../zkn_apache20_glue.h"
#include "../zkn_dn_text.h"

ZKNApache20ModSSLCertificate::ZKNApache20ModSSLCertificate(request_rec* r, ZKNAllocator* allocator)
    : m_req(r), m_alloc(allocator), m_subject(allocator), m_issuer(allocator) {
    ZKN_ASSERT(m_req);
}

// value is set on success alone, so a caller's initial null survives a failure. The look-up works
// with the request's pool: do not keep the text beyond the request.
unsigned long ZKNApache20ModSSLCertificate::sslVariableLookup(request_rec* r, const char* name, const char** value) {
    zkn_ssl_var_lookup_t lookup = zkn_apache20_globals().sslVarLookup;
    const char* scheme = ap_run_http_scheme(r);
    if (lookup == nullptr || scheme == nullptr || strcmp(scheme, "https") != 0) return DVZIC0002E;
    const char* found = lookup(r->pool, r->server, r->connection, r, const_cast<char*>(name));
    if (found == nullptr || *found == 0) return DVZIC0002E;
    *value = found;
    return 0;
}

unsigned long ZKNApache20ModSSLCertificate::getSerialNumber(ZKNStringRef* serial) {
    const char* value = nullptr;
    if (unsigned long st = sslVariableLookup(m_req, "SSL_CLIENT_M_SERIAL", &value)) return st;
    serial->set(value, -1);
    return 0;
}

// An empty cache means the name is not built yet. CN, O and C are required, and the first one
// missing ends the search with its status; OU is optional, so its status is dropped and cn, o and
// c alone decide. dn refers to the cache's own memory and holds no longer than this certificate
// object.
unsigned long ZKNApache20ModSSLCertificate::buildDN(const char* prefix, ZKNString& cache, ZKNStringRef* dn) {
    if (cache.getLen() == 0) {
        const char* cn = nullptr;
        const char* o = nullptr;
        const char* c = nullptr;
        const char* ou = nullptr;
        auto name = [&](const char* attribute) { return apr_pstrcat(m_req->pool, prefix, attribute, nullptr); };
        unsigned long st = sslVariableLookup(m_req, name("CN"), &cn);
        if (st == 0) st = sslVariableLookup(m_req, name("O"), &o);
        if (st == 0) st = sslVariableLookup(m_req, name("C"), &c);
        sslVariableLookup(m_req, name("OU"), &ou);
        if (st != 0) return st;
        const std::string text = zkn_dn_build(cn, ou, o, c);
        if (cache.set(text.data(), static_cast<int>(text.size())) < 0) {
            // Without the clear, a partly stored name would pass for a finished one at the next
            // call.
            cache.clear();
            return DVZIC0012E;
        }
    }
    dn->set(cache.getData(), cache.getLen());
    return 0;
}

unsigned long ZKNApache20ModSSLCertificate::getSubjectDN(ZKNStringRef* dn) {
    return buildDN("SSL_CLIENT_S_DN_", m_subject, dn);
}

unsigned long ZKNApache20ModSSLCertificate::getIssuerDN(ZKNStringRef* dn) {
    return buildDN("SSL_CLIENT_I_DN_", m_issuer, dn);
}

ZKNApache20ModSSLSession::ZKNApache20ModSSLSession(request_rec* r, const char* clientCertURL, ZKNAllocator* allocator)
    : m_cert(r, allocator), m_req(r), m_clientCertURL(clientCertURL), m_alloc(allocator) {
    // Points the base class at this object's own member, so a copied session would refer to the
    // certificate of the first.
    m_clientCert = &m_cert;
}

// m_cert is destroyed before the base class part, so the pointer to it is dropped first.
ZKNApache20ModSSLSession::~ZKNApache20ModSSLSession() { m_clientCert = nullptr; }

unsigned long ZKNApache20ModSSLSession::getID(ZKNBuffer* id) {
    const char* value = nullptr;
    if (unsigned long st = ZKNApache20ModSSLCertificate::sslVariableLookup(m_req, "SSL_SESSION_ID", &value)) return st;
    id->set(value, static_cast<int>(strlen(value)));
    return 0;
}

unsigned long ZKNApache20ModSSLSession::requestClientCert() {
    const char* current = ap_construct_url(m_req->pool, m_req->unparsed_uri, m_req);
    const char* certURL = ap_construct_url(m_req->pool, m_clientCertURL != nullptr ? m_clientCertURL : "", m_req);
    m_req->status = HTTP_MOVED_TEMPORARILY;
    // apr_table_setn stores the pointer and makes no copy; the text must live as long as the
    // request, hence its pool.
    apr_table_setn(m_req->headers_out, "Location", apr_pstrcat(m_req->pool, certURL, "?", current, nullptr));
    return DVZIC0007I;
}
