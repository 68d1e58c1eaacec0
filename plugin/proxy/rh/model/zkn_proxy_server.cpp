/*
 * Answers questions about the web server from the server part of the request question; before
 * initialize each getter returns DVZIC0002E.
 */
#include "zkn_proxy_server.h"

#include "pic_msgs.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"

int ZKNProxyServer::initialize(ZKNWebReqQuestionUnmarshaller& question) {
    const ZKNWebReqQuestionUnmarshaller& q = question;
    // Points into the question, which has to outlive this object's use.
    m_question = &q.getServer();
    return 0;
}

unsigned long ZKNProxyServer::getVHostID(ZKNStringRef* id) {
    return m_question != nullptr ? m_question->getVHostID(*id) : DVZIC0002E;
}

unsigned long ZKNProxyServer::getName(ZKNStringRef* name) {
    return m_question != nullptr ? m_question->getName(*name) : DVZIC0002E;
}

unsigned long ZKNProxyServer::getPort(int* port) {
    return m_question != nullptr ? m_question->getPort(port) : DVZIC0002E;
}
