// The HTTPS listener of a test's vortaned on the key database of the test
// PKI (conn_tls_support.h): a port of its own, held until the daemon
// listens on it (release the hold then), and the keys that turn it on.
#ifndef JCT_E2E_HTTPS_LISTENER_H
#define JCT_E2E_HTTPS_LISTENER_H

#include <string>

#include "../../http/server/tests/conn_tls_support.h"
#include "jct_e2e_support.h"

namespace jct_e2e {

// The listener's port.
inline int serveHttps(daemon_test::Instance& instance, PortHold& hold) {
    const int port = daemon_test::free_port();
    hold.hold(port);
    instance.set("server", "https", "yes");
    instance.set("server", "https-port", std::to_string(port));
    instance.set("ssl", "vortane-cert-keyfile", tls_test::Pki::get().db());
    instance.set("ssl", "vortane-cert-keyfile-stash", tls_test::Pki::get().stash());
    return port;
}

}  // namespace jct_e2e

#endif
