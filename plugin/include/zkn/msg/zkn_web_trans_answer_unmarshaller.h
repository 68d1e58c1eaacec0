/* The plug-in's reader of the web-transaction answer: replays each command
 * on the transaction's request and response, then sets the bodies. */
#ifndef ZKN_WEB_TRANS_ANSWER_UNMARSHALLER_H
#define ZKN_WEB_TRANS_ANSWER_UNMARSHALLER_H

#include <vector>

#include "zkn/model/zkn_transaction.h"
#include "zkn/msg/zkn_web_trans_answer.h"

class ZKNWebTransAnswerUnmarshaller : public ZKNWebTransAnswerIter {
public:
    /* The context is the request's ZKNTransaction. */
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* transaction) override;

private:
    struct Working {
        static const int kFixed = 20;
        ZKNBuffer fixed[kFixed];
        std::vector<ZKNBuffer> more;
        int chunks = 0;
        int32_t total = 0;
        ZKNStringRef path;
        bool hasPath = false;
        ZKNBuffer requestBody;
        bool hasRequestBody = false;
        bool moreBody = false;
    };
    unsigned long apply(ZKNTransaction* t, Working& w, bool* stop);
    unsigned long bodyStage(ZKNTransaction* t, Working& w);
};

using ZKNWebTransAnswerFactory = ZKNProxyIFMsgFactoryT<ZKNWebTransAnswerUnmarshaller, zkn_msg_web_trans_answer>;

#endif
