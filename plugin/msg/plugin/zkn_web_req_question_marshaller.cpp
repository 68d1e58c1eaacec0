// Builds and writes the web-request question from the transaction.
#include "zkn/msg/zkn_web_req_question_marshaller.h"

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_assert.h"

void ZKNWebReqQuestionMarshaller::setHTTPMessage(const ZKNBuffer& http) {
    ZKN_ASSERT((m_flags & zkn_wrq_http) == 0);
    m_http.set(http);
    m_flags |= zkn_wrq_http;
}

unsigned long ZKNWebReqQuestionMarshaller::logFailure(unsigned long message, unsigned long status) {
    char text[256];
    m_transaction->logMessage(zkn_log_error, message, zkn_ipc::statusText(status, text, sizeof text),
                                static_cast<unsigned>(status));
    return status;
}

unsigned long ZKNWebReqQuestionMarshaller::setData() {
    ZKNRequest* request = m_transaction->request();
    ZKNBuffer http;
    if (unsigned long st = request->getHTTPBuffer(&http))
        logFailure(DVZIC0643E, st);
    else
        setHTTPMessage(http);
    ZKNStringRef s;
    if (unsigned long st = request->getClientIP(s))
        logFailure(DVZIC0644E, st);
    else
        setClientIPAddress(s);
    if (unsigned long st = request->getURI(&s))
        logFailure(DVZIC0645E, st);
    else
        setURI(s);
    if (request->getQuery(&s) == 0) setQuery(s);
    if (request->getConnectionID(&s) == 0) setConnectionID(s);
    setBodyHasBeenRequested(request->bodyRequested());
    bool wsa = false;
    if (request->getWSARequested(wsa) == 0) setWSARequested(wsa);
    if (request->getWSAUser(&s) == 0) setWSAUser(s);
    setRequestWSAByRedirect(request->requestWSAByRedirect());
    setIsSubRequest(request->isSubRequest());
    if (ZKNServer* server = request->getServer()) {
        int port = 0;
        if (server->getVHostID(&s) == 0) getServer().setVHostID(s);
        if (server->getName(&s) == 0) getServer().setName(s);
        if (server->getPort(&port) == 0) getServer().setPort(port);
    }
    int security = 0;
    if (unsigned long st = request->getSecurity(&security)) return logFailure(DVZIC0646E, st);
    if (security != 0) {
        ZKNSSLSession* session = request->getSSLSession();
        if (session == nullptr) {
            logFailure(DVZIC0647E, DVZIC0002E);
            return DVZIC0002E;
        }
        ZKNWebReqSSLSessQuestion& part = getSSLSession();
        ZKNBuffer id;
        if (session->getID(&id) == 0) part.setID(id);
        part.setCanRequestClientCert(session->canRequestClientCert() != 0);
        if (ZKNCertificate* cert = session->getClientCert()) {
            if (cert->getIssuerDN(&s) == 0) {
                part.getClientCert().setIssuerDN(s);
                part.setClientCert();
            }
            if (cert->getSubjectDN(&s) == 0) {
                part.getClientCert().setSubjectDN(s);
                part.setClientCert();
            }
            if (cert->getSerialNumber(&s) == 0) {
                part.getClientCert().setSerialNumber(s);
                part.setClientCert();
            }
        }
        part.setClientCertRequested(session->clientCertRequested());
        part.setRequestCertByRedirect(session->requestCertByRedirect());
    }
    return 0;
}

unsigned long ZKNWebReqQuestionMarshaller::marshal(ZKNSharedMemAllocator& writer) {
    if (unsigned long st = setData()) return st;
    if (unsigned long st = writeValue(writer, ZKNProxyIFMsgInt(m_flags))) return st;
    unsigned char* data = nullptr;
    if ((m_flags & zkn_wrq_http) != 0 && m_http.getLen() > 0) {
        if (unsigned long st = writer.allocate(m_http.getLen(), &data)) return st;
        __builtin_memcpy(data, m_http.getData(), static_cast<size_t>(m_http.getLen()));
    }
    const struct {
        int32_t bit;
        const ZKNProxyIFMsgString* value;
    } strings[] = {{zkn_wrq_client_ip, &m_clientIP},
                   {zkn_wrq_uri, &m_uri},
                   {zkn_wrq_query, &m_query},
                   {zkn_wrq_conn_id, &m_connectionID},
                   {zkn_wrq_wsa_user, &m_wsaUser}};
    int size = 0;
    for (const auto& e : strings)
        if (m_flags & e.bit) size += e.value->marshal(nullptr, 0);
    if (size != 0) {
        if (unsigned long st = writer.allocate(size, &data)) return st;
        int at = 0;
        for (const auto& e : strings)
            if (m_flags & e.bit) at += e.value->marshal(data + at, size - at);
    }
    if (m_flags & zkn_wrq_server) {
        size = m_server.marshal(nullptr, 0);
        if (unsigned long st = writer.allocate(size, &data)) return st;
        m_server.marshal(data, size);
    }
    if (m_flags & zkn_wrq_ssl) {
        size = m_ssl.marshal(nullptr, 0);
        if (unsigned long st = writer.allocate(size, &data)) return st;
        m_ssl.marshal(data, size);
    }
    return 0;
}
