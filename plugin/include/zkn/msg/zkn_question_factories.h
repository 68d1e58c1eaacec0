/* The daemon's factories of the questions it reads with the shared classes. */
#ifndef ZKN_QUESTION_FACTORIES_H
#define ZKN_QUESTION_FACTORIES_H

#include "zkn/msg/zkn_config_question.h"
#include "zkn/msg/zkn_urc_version_question.h"
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"
#include "zkn/msg/zkn_web_rsp_question.h"

using ZKNConfigQuestionFactory = ZKNProxyIFMsgFactoryT<ZKNConfigQuestion, zkn_msg_config_req>;
using ZKNWebRspQuestionFactory = ZKNProxyIFMsgFactoryT<ZKNWebRspQuestion, zkn_msg_web_rsp>;
using ZKNURCVersionQuestionFactory = ZKNProxyIFMsgFactoryT<ZKNURCVersionQuestion, zkn_msg_urc_version_req>;

#endif
