#include "zkn/core/zkn_proxyif_daemon_link.h"

#include <new>
#include <utility>

#include "pic_msgs.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_config_question.h"
#include "zkn/msg/zkn_error_message.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/msg/zkn_urc_version_question.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_rsp_question.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"
#include "zkn/proxyif/zkn_proxyif_settings.h"

ZKNProxyIFDaemonLink::ZKNProxyIFDaemonLink(std::string confPath) : m_confPath(std::move(confPath)) {}

ZKNProxyIFDaemonLink::~ZKNProxyIFDaemonLink() { shutdown(); }

unsigned long ZKNProxyIFDaemonLink::initialize(ZKNLog* log, const char*) {
    if (m_dispatcher != nullptr) return DVZIC0015E;
    ZKNProxyIFSettings settings;
    if (unsigned long st = settings.load(m_confPath.c_str())) return st;
    std::unique_ptr<ZKNProxyIFDispatcher> dispatcher(new (std::nothrow) ZKNProxyIFDispatcher());
    if (dispatcher == nullptr) return DVZIC0012E;
    if (unsigned long st = dispatcher->initialize(log, settings)) return st;
    ZKNProxyIFMsgFactory* factories[] = {new (std::nothrow) ZKNWebTransAnswerFactory(),
                                         new (std::nothrow) ZKNConfigAnswerFactory(),
                                         new (std::nothrow) ZKNURCVersionAnswerFactory()};
    unsigned long st = 0;
    for (ZKNProxyIFMsgFactory* factory : factories) {
        // The dispatcher owns what it registered; the rest goes here.
        if (st == 0)
            st = dispatcher->registerProxyMsgFactory(factory);
        else
            delete factory;
    }
    if (st != 0) return st;
    m_dispatcher = std::move(dispatcher);
    return 0;
}

unsigned long ZKNProxyIFDaemonLink::shutdown() {
    if (m_dispatcher == nullptr) return 0;
    unsigned long st = m_dispatcher->shutdown();
    m_dispatcher.reset();
    return st;
}

unsigned long ZKNProxyIFDaemonLink::ask(ZKNProxyIFMessage& question, void* context, ZKNDaemonAnswer* answer,
                                        bool* shouldRetry) {
    *answer = ZKNDaemonAnswer{};
    *shouldRetry = false;
    if (m_dispatcher == nullptr) return DVZIC0512E;
    ZKNProxyIFMessage* reply = nullptr;
    unsigned long st = m_dispatcher->dispatch(question, &reply, context, shouldRetry);
    if (reply == nullptr) return st;
    answer->type = reply->getType();
    if (answer->type == zkn_answer_error) {
        if (auto* error = dynamic_cast<ZKNErrorMessage*>(reply)) answer->errorStatus = error->getStatus();
    } else if (answer->type == zkn_answer_web_trans) {
        if (auto* trans = dynamic_cast<ZKNWebTransAnswerIter*>(reply)) answer->rspCode = trans->getRspCode();
    }
    reply->deleteMe();
    return st;
}

unsigned long ZKNProxyIFDaemonLink::askConfig(int kind, ZKNConfigAnswerTargets* targets, ZKNDaemonAnswer* answer,
                                              bool* shouldRetry) {
    ZKNConfigQuestion question(kind);
    return ask(question, targets, answer, shouldRetry);
}

unsigned long ZKNProxyIFDaemonLink::askWebRequest(ZKNTransaction* transaction, ZKNDaemonAnswer* answer,
                                                  bool* shouldRetry) {
    ZKNWebReqQuestionMarshaller question(transaction);
    return ask(question, transaction, answer, shouldRetry);
}

unsigned long ZKNProxyIFDaemonLink::askWebResponse(const ZKNWebRspFacts& facts, ZKNTransaction* transaction,
                                                   ZKNDaemonAnswer* answer, bool* shouldRetry) {
    ZKNWebRspQuestion question;
    question.setHTTPBuffer(facts.http);
    question.setVHostID(facts.vhostId);
    question.setSessionID(facts.sessionId);
    question.setIsSecure(facts.secure);
    return ask(question, transaction, answer, shouldRetry);
}

unsigned long ZKNProxyIFDaemonLink::askURCVersion(const ZKNEpochVersion& version, ZKNURCAnswerContext* context,
                                                  ZKNDaemonAnswer* answer, bool* shouldRetry) {
    ZKNURCVersionQuestion question;
    question.setVersion(&version);
    return ask(question, context, answer, shouldRetry);
}
