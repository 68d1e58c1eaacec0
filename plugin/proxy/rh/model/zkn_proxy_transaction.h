/* One question of the daemon on one worker thread: the request and the
 * response rebuilt from it, and the answer writer every change goes into.
 * The handler owns all of them; the transaction only ties them together and
 * writes the answer code when it is finalised. */
#ifndef ZKN_PROXY_TRANSACTION_H
#define ZKN_PROXY_TRANSACTION_H

#include "zkn/model/zkn_transaction.h"
#include "zkn/zkn_caching_allocator.h"

class ZKNProxyRequest;
class ZKNProxyResponse;
class ZKNTrace;
class ZKNWebTransAnswerMarshaller;

class ZKNProxyTransaction : public ZKNTransaction {
public:
    /* "kvsarnik.transaction"; registered once per process. */
    static ZKNTrace* m_trace;

    explicit ZKNProxyTransaction(ZKNCachingAllocator* allocator);
    ~ZKNProxyTransaction() override;

    /* 0x35f0200c when the trace component could not be registered. */
    int initialize(ZKNWebTransAnswerMarshaller* writer, ZKNProxyRequest* request, ZKNProxyResponse* response);

    ZKNProxyRequest* request() const { return m_proxyRequest; }
    ZKNProxyResponse* response() const { return m_proxyResponse; }
    ZKNWebTransAnswerMarshaller* writer() const { return m_writer; }
    ZKNCachingAllocator* cachingAllocator() const { return m_cachingAllocator; }

    void setAnswerCode(zkn_proxy_rsp_code_e code) { m_answerCode = code; }
    zkn_proxy_rsp_code_e answerCode() const { return m_answerCode; }
    /* A step or a module has decided how the request is answered. */
    bool rspIsPending() const {
        return m_answerCode != zkn_continue && m_answerCode != zkn_continue_uninteresting;
    }
    bool isProxyAgent() const { return m_proxyAgent; }
    void setProxyAgent(bool proxyAgent) { m_proxyAgent = proxyAgent; }
    /* The request's URL itself was refused (no object name could be made
     * of it, or the authorization would not take the one made): an error
     * page for the request goes out as 400, not 500. */
    bool urlRefused() const { return m_urlRefused; }
    void setURLRefused() { m_urlRefused = true; }
    /* A login form's fields were read from this request's body: the body
     * carries the credentials typed into the form, and a page made for
     * this request never keeps it for replay. */
    bool isLoginForm() const { return m_loginForm; }
    void setLoginForm() { m_loginForm = true; }

    /* Request and response headers and bodies, then the answer code; a
     * step other than "not supported" that fails ends it. */
    int finalize();

    /* The daemon has no web-server log to write to: 0x35f02001. */
    unsigned long logMessage(zkn_log_levels_e level, const char* text) override;
    using ZKNTransaction::logMessage;

    void* reallocate(void* block, unsigned size);
    void* duplicate(const void* text);

    static void initializeTrace();

private:
    ZKNWebTransAnswerMarshaller* m_writer = nullptr;
    ZKNProxyRequest* m_proxyRequest = nullptr;
    ZKNProxyResponse* m_proxyResponse = nullptr;
    ZKNCachingAllocator* m_cachingAllocator;
    zkn_proxy_rsp_code_e m_answerCode = zkn_continue;
    bool m_proxyAgent = false;
    bool m_urlRefused = false;
    bool m_loginForm = false;
};

#endif
