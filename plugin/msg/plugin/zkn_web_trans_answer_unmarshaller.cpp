// Replays the daemon's commands on the web server's request and response.
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"

#include <stdio.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/zkn_trace.h"

namespace {

unsigned long fail(ZKNTransaction* t, unsigned long message, unsigned long status) {
    char text[256];
    t->logMessage(zkn_log_error, message, zkn_ipc::statusText(status, text, sizeof text),
                    static_cast<unsigned>(status));
    return status;
}

void decimal(ZKNString& out, long value) {
    char text[24];
    int n = snprintf(text, sizeof text, "%ld", value);
    out.clear();
    out.append(text, n);
}

}  // namespace

unsigned long ZKNWebTransAnswerUnmarshaller::unmarshal(ZKNSharedMemIterator& reader, void* context) {
    auto* t = static_cast<ZKNTransaction*>(context);
    if (unsigned long st = ZKNWebTransAnswerIter::unmarshal(reader, context)) return st;
    if (t == nullptr || t->request() == nullptr || t->response() == nullptr) {
        if (t != nullptr) t->logMessage(zkn_log_error, DVZIC0649E);
        return DVZIC0024E;
    }
    Working w;
    while (next()) {
        bool stop = false;
        unsigned long st = apply(t, w, &stop);
        if (st != 0 || stop) return st;
    }
    // A chain that breaks off is refused; nothing of it is finished.
    if (walkStatus() != 0) return walkStatus();
    if (t->shouldRetry() || w.moreBody) return 0;
    return bodyStage(t, w);
}

unsigned long ZKNWebTransAnswerUnmarshaller::apply(ZKNTransaction* t, Working& w, bool* stop) {
    ZKNRequest* rq = t->request();
    ZKNResponse* rs = t->response();
    int32_t id = getCmdID();
    ZKNProxyIFMsgNameValue nv;
    ZKNProxyIFMsgString str;
    ZKNProxyIFMsgInt num;
    ZKNProxyIFMsgBuffer buf;
    unsigned long st = 0;
    switch (id) {
    case zkn_req_add_header:
    case zkn_req_set_header:
    case zkn_rsp_add_header:
    case zkn_rsp_set_header: {
        unsigned long message = id == zkn_req_add_header   ? DVZIC0652E
                                : id == zkn_req_set_header ? DVZIC0651E
                                : id == zkn_rsp_add_header ? DVZIC0656E
                                                           : DVZIC0655E;
        if ((st = getCmdData(&nv)) == 0) {
            ZKNMessage* m = id < zkn_first_response_code ? static_cast<ZKNMessage*>(rq) : rs;
            st = (id == zkn_req_add_header || id == zkn_rsp_add_header) ? m->addHeader(nv.getName(), nv.getValue())
                                                                        : m->setHeader(nv.getName(), nv.getValue());
        }
        return st != 0 ? fail(t, message, st) : 0;
    }
    case zkn_req_remove_header:
    case zkn_req_set_method:
    case zkn_req_set_uri:
    case zkn_req_set_version:
    case zkn_req_set_query:
    case zkn_rsp_set_content_type: {
        unsigned long message = id == zkn_req_remove_header ? DVZIC0651E
                                : id == zkn_req_set_method  ? DVZIC0679E
                                : id == zkn_req_set_uri     ? DVZIC0653E
                                : id == zkn_req_set_version ? DVZIC0680E
                                : id == zkn_req_set_query   ? DVZIC0654E
                                                            : DVZIC0658E;
        if ((st = getCmdData(&str)) == 0) {
            const ZKNStringRef& v = str.get();
            switch (id) {
            case zkn_req_remove_header: st = rq->removeHeader(v); break;
            case zkn_req_set_method: st = rq->setMethod(v); break;
            case zkn_req_set_uri: st = rq->setURI(v); break;
            case zkn_req_set_version: st = rq->setVersion(v); break;
            case zkn_req_set_query: st = rq->setQuery(v); break;
            default: st = rs->setContentType(v); break;
            }
        }
        return st != 0 ? fail(t, message, st) : 0;
    }
    case zkn_req_set_body:
        if ((st = getCmdData(&buf)) != 0) return fail(t, DVZIC0671E, st);
        w.requestBody = buf.get();
        w.hasRequestBody = true;
        return 0;
    case zkn_req_set_web_log_user: {
        ZKNProxyIFMsgStringList list;
        if ((st = getCmdData(&list)) != 0) return fail(t, DVZIC0678E, st);
        if (list.entries() != 3) return fail(t, DVZIC0678E, DVZIC0026E);
        const ZKNStringRef* a = list.get();
        const ZKNStringRef* b = list.get();
        const ZKNStringRef* c = list.get();
        if ((st = rq->setWebLogUser(*a, *b, *c)) != 0) return fail(t, DVZIC0678E, st);
        return 0;
    }
    case zkn_req_get_body:
        if ((st = getCmdData(&num)) != 0) return fail(t, DVZIC0691E, st);
        st = rq->retrieveBody(num.get());
        if (st == 0) {
            rq->setBodyRequested(true);
            t->setRetry(true);
        } else if (st == DVZIC0002E) {
            rq->setBodyRequested(true);
            m_rspCode.set(zkn_require_more_body_data);
            w.moreBody = true;
        } else {
            return fail(t, DVZIC0691E, st);
        }
        return 0;
    case zkn_rsp_remove_header:
    case zkn_rsp_remove_cookie:
        t->logMessage(zkn_log_error, DVZIC0661E, static_cast<unsigned>(id));
        return DVZIC0025E;
    case zkn_rsp_set_response_code:
    case zkn_rsp_set_response_sub_code:
    case zkn_rsp_set_trace_level: {
        unsigned long message = id == zkn_rsp_set_response_code   ? DVZIC0659E
                                : id == zkn_rsp_set_trace_level ? DVZIC0670E
                                                                : DVZIC0688E;
        if ((st = getCmdData(&num)) == 0) {
            if (id == zkn_rsp_set_response_code) {
                st = rs->setCode(num.get());
            } else if (id == zkn_rsp_set_response_sub_code) {
                st = rs->setSubCode(num.get());
            } else if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) {
                registry->setLevel(static_cast<uint32_t>(num.get() < 0 ? 0 : num.get()));
            }
        }
        return st != 0 ? fail(t, message, st) : 0;
    }
    case zkn_rsp_set_body:
        if ((st = getCmdData(&buf)) != 0) return fail(t, DVZIC0657E, st);
        if (w.chunks < Working::kFixed)
            w.fixed[w.chunks] = buf.get();
        else
            w.more.push_back(buf.get());
        ++w.chunks;
        w.total += buf.get().getLen();
        return 0;
    case zkn_rsp_set_body_from_file:
        if ((st = getCmdData(&str)) != 0) return fail(t, DVZIC0657E, st);
        if (w.hasPath) {
            t->logMessage(zkn_log_error, "Can only set the body from one file!");
            return 0;
        }
        w.path = str.get();
        w.hasPath = true;
        return 0;
    case zkn_rsp_req_client_cert: {
        ZKNSSLSession* session = rq->getSSLSession();
        st = session != nullptr ? session->requestClientCert() : DVZIC0001E;
        if (st == 0 || st == DVZIC0002E) {
            session->setClientCertRequested(true);
            t->setRetry(true);
        } else if (st == DVZIC0692I) {
            m_rspCode.set(zkn_continue);
        } else if (st != DVZIC0007I) {
            fail(t, DVZIC0660E, st);
            m_rspCode.set(zkn_severe_error);
            unsigned long code = rs->setCode(500);
            if (code != 0) fail(t, DVZIC0659E, code);
            *stop = true;
            return code;
        }
        return 0;
    }
    case zkn_rsp_set_keep_alive:
        if ((st = rs->setKeepAlive()) != 0) return fail(t, DVZIC0655E, st);
        return 0;
    case zkn_rsp_clear_existing_body:
        w.chunks = 0;
        w.total = 0;
        w.more.clear();
        return 0;
    case zkn_rsp_req_wsa:
        st = rq->requestWSA();
        if (st == 0 || st == DVZIC0002E)
            t->setRetry(true);
        else if (st == DVZIC0692I)
            m_rspCode.set(zkn_continue);
        else if (st != DVZIC0007I)
            return fail(t, DVZIC0906E, st);
        return 0;
    case zkn_rsp_capture_rsp: {
        if ((st = getCmdData(&str)) != 0) return fail(t, DVZIC0672E, st);
        ZKNStringRef vhost;
        ZKNStringRef uri;
        int security = 0;
        ZKNServer* server = rq->getServer();
        st = server != nullptr ? server->getVHostID(&vhost) : DVZIC0002E;
        if (st == 0) st = rq->getURI(&uri);
        if (st == 0) st = rq->getSecurity(&security);
        if (st == 0) st = rs->setCaptureRsp(str.get(), vhost, uri, security);
        return st != 0 ? fail(t, DVZIC0672E, st) : 0;
    }
    case zkn_rsp_begin_new_rsp:
        if ((st = rs->beginNew()) != 0) return fail(t, DVZIC0681E, st);
        return 0;
    case zkn_rsp_set_body_to_default:
        if ((st = rs->setBodyToDefault()) != 0) return fail(t, DVZIC0682E, st);
        return 0;
    case zkn_rsp_urc_version:
        if ((st = getCmdData(&buf)) == 0 && buf.get().getLen() != ZKNEpochVersion::Size) st = DVZIC0517E;
        if (st != 0) return fail(t, DVZIC1157W, st);
        t->setURCVersion(buf.get().getData());
        return 0;
    default:
        t->logMessage(zkn_log_error, DVZIC0662E, static_cast<unsigned>(id));
        return DVZIC0026E;
    }
}

unsigned long ZKNWebTransAnswerUnmarshaller::bodyStage(ZKNTransaction* t, Working& w) {
    ZKNRequest* rq = t->request();
    ZKNResponse* rs = t->response();
    ZKNString number;
    if (w.chunks > 0) {
        decimal(number, w.total);
        rs->setHeader(ZKNStringRef("Content-Length"), ZKNStringRef(number.getData(), number.getLen()));
    }
    if (w.hasRequestBody) {
        decimal(number, w.requestBody.getLen());
        rq->setHeader(ZKNStringRef("Content-Length"), ZKNStringRef(number.getData(), number.getLen()));
    }
    rq->finalizeHeader();
    rs->finalizeHeader();
    if (w.hasRequestBody) {
        if (unsigned long st = rq->setBody(w.requestBody)) return fail(t, DVZIC0671E, st);
    }
    for (int i = 0; i < w.chunks; ++i) {
        const ZKNBuffer& chunk = i < Working::kFixed ? w.fixed[i] : w.more[static_cast<size_t>(i - Working::kFixed)];
        if (unsigned long st = rs->setBody(chunk)) return fail(t, DVZIC0657E, st);
    }
    if (w.hasPath) {
        ZKNString path;
        path.append(w.path.getData(), w.path.getLen());
        if (unsigned long st = rs->setBody(path.getData())) return fail(t, DVZIC0657E, st);
    }
    rq->finalizeBody();
    rs->finalizeBody();
    return 0;
}
