#include "zkn_proxy_certificate.h"

#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question.h"

int ZKNProxyCertificate::initialize(const ZKNWebReqCertQuestion* question) {
    m_question = question;
    return 0;
}

unsigned long ZKNProxyCertificate::getIssuerDN(ZKNStringRef* dn) {
    return m_question != nullptr ? m_question->getIssuerDN(*dn) : DVZIC0002E;
}

unsigned long ZKNProxyCertificate::getSubjectDN(ZKNStringRef* dn) {
    return m_question != nullptr ? m_question->getSubjectDN(*dn) : DVZIC0002E;
}

unsigned long ZKNProxyCertificate::getSerialNumber(ZKNStringRef* serial) {
    return m_question != nullptr ? m_question->getSerialNumber(*serial) : DVZIC0002E;
}
