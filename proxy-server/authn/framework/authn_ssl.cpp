// The TLS connection's session id and client certificate, as the
// authentication layer reads them.
#include "authn/authn_ssl.h"

#include <cstring>

#include "http/server/KxConnector.h"
#include "http/server/KxListener.h"
#include "http/server/KxSslConnector.h"
#include "http/server/KxSslInterface.h"
#include "http/server/h_s_t.h"

namespace {

KxSslConnector* tls_connector(h_s_t* h) {
    if (h == nullptr || h->connector == nullptr || h->connector->getPhysicalType() != 2) return nullptr;
    return dynamic_cast<KxSslConnector*>(h->connector);
}

bool starts_with(const char* path, const char* page) {
    return path != nullptr && std::strncmp(path, page, std::strlen(page)) == 0;
}

}  // namespace

void get_SSLID(h_s_t* h) {
    h->ssl_session_id = nullptr;
    h->ssl_session_id_length = 0;
    KxSslConnector* tls = tls_connector(h);
    if (tls == nullptr) return;
    const char* value = nullptr;
    int length = 0;
    if (tls->getTlkSidValue(&value, &length) != 0 || value == nullptr || length <= 0) return;
    auto* copy = static_cast<unsigned char*>(halloc(h, static_cast<size_t>(length)));
    std::memcpy(copy, value, static_cast<size_t>(length));
    h->ssl_session_id = copy;
    h->ssl_session_id_length = length;
}

int reset_ssl_session(h_s_t* h) {
    KxSslConnector* tls = tls_connector(h);
    return tls != nullptr ? tls->tlkResetSession() : -1;
}

int has_connection_cert(h_s_t* h, const tlk_cert_element** elements, int* count) {
    *elements = nullptr;
    *count = 0;
    KxSslConnector* tls = tls_connector(h);
    if (tls == nullptr || tls->listener() == nullptr || tls->listener()->interface() == nullptr) return 0;
    const auto* sslInterface = dynamic_cast<const KxSslInterface*>(tls->listener()->interface());
    if (sslInterface == nullptr || sslInterface->clientCertMode() == KX_CERT_NEVER) return 0;
    const tlk_cert_element* found = nullptr;
    int n = 0;
    if (tls->getTlkPartnerCertInfo(&found, &n) != 0 || found == nullptr || n <= 0) return 0;
    *elements = found;
    *count = n;
    return 1;
}

int is_cert_prompt_stage1_request(const char* path) { return starts_with(path, "/qzrvcertpromptstage1") ? 1 : 0; }
int is_cert_prompt_stage2_request(const char* path) { return starts_with(path, "/qzrvcertpromptstage2") ? 1 : 0; }
int is_cert_prompt_stagen_request(const char* path) { return starts_with(path, "/qzrvcertpromptstagen") ? 1 : 0; }
