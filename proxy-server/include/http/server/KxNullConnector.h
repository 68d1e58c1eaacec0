// The connector of a request the server makes by itself (the sign-off of an
// ended session at back ends): no socket, no client. It carries what the
// request needs of the ended session (the user name, a copy of the
// credential, a counted reference on the cookie jar) to the worker that
// runs it, and answers reads and writes with nothing.
#ifndef KX_HTTP_SERVER_KXNULLCONNECTOR_H
#define KX_HTTP_SERVER_KXNULLCONNECTOR_H

#include <cstdint>
#include <string>

#include "azn.h"
#include "credscache/KXCookieJar.h"
#include "http/server/KxConnector.h"

class KxNullConnector : public KxConnector {
public:
    // worker: the pool the request is queued on. uri empty: every
    // configured sign-off address. The credential belongs to the connector
    // until a worker takes it (takeCredential); what is left is deleted
    // with the connector.
    KxNullConnector(KxWorker* worker, const char* uri, const char* userName, azn_creds_h_t credential);
    ~KxNullConnector() override;

    int32_t setup() override { return 0; }
    unsigned long write(h_s_t*, const char*, unsigned long, unsigned long* written) override {
        if (written != nullptr) *written = 0;
        return 0;
    }
    unsigned long read(h_s_t*, char*, unsigned long, unsigned long* got) override {
        if (got != nullptr) *got = 0;
        return 0;
    }
    int getPhysicalType() const override { return webType_; }
    int getWebType() const override { return webType_; }
    KxWorker* getWorker() const override { return worker_; }

    // 1 for a plain junction, 2 for a TLS one: set for each request.
    void setWebType(int type) { webType_ = type; }
    const std::string& uri() const { return uri_; }
    const std::string& userName() const { return userName_; }
    azn_creds_h_t takeCredential() {
        const azn_creds_h_t c = credential_;
        credential_ = 0;
        return c;
    }
    KXCookieJar::Reference& cookieJar() { return cookieJar_; }

private:
    int32_t webType_ = 0;
    KxWorker* worker_;
    std::string uri_;
    std::string userName_;
    azn_creds_h_t credential_;
    KXCookieJar::Reference cookieJar_;
};

#endif
