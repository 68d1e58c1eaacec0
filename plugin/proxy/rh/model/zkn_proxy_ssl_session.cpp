#include "zkn_proxy_ssl_session.h"

#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_trans_answer_marshaller.h"

ZKNProxySSLSession::ZKNProxySSLSession(ZKNCachingAllocator* allocator) : m_cert(allocator), m_allocator(allocator) {}

ZKNProxySSLSession::~ZKNProxySSLSession() {
    // The certificate is a member: the base must not delete it.
    m_clientCert = nullptr;
}

int ZKNProxySSLSession::initialize(ZKNWebReqQuestionUnmarshaller& question, ZKNWebTransAnswerMarshaller* writer) {
    const ZKNWebReqQuestionUnmarshaller& q = question;
    m_question = &q.getSSLSession();
    m_writer = writer;
    m_clientCertRequested = m_question->getClientCertRequested();
    // Callers through the base see the certificate only when one came.
    m_clientCert = m_question->hasClientCert() ? &m_cert : nullptr;
    return m_cert.initialize(&m_question->getClientCert());
}

unsigned long ZKNProxySSLSession::getID(ZKNBuffer* id) {
    return m_question != nullptr ? m_question->getID(*id) : DVZIC0002E;
}

int ZKNProxySSLSession::canRequestClientCert() {
    return m_question == nullptr || m_question->canRequestClientCert() ? 1 : 0;
}

unsigned long ZKNProxySSLSession::requestClientCert() {
    if (m_writer == nullptr) return DVZIC0016E;
    return m_writer->addCmd(zkn_rsp_req_client_cert, nullptr);
}

bool ZKNProxySSLSession::requestCertByRedirect() {
    return m_question != nullptr && m_question->getRequestCertByRedirect();
}

bool ZKNProxySSLSession::clientCertRequested() const {
    return m_question != nullptr && m_question->getClientCertRequested();
}

ZKNCertificate* ZKNProxySSLSession::getClientCert() {
    return m_question != nullptr && m_question->hasClientCert() ? &m_cert : nullptr;
}
