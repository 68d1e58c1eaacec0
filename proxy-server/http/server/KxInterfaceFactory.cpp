// The interface factory: interface definitions from the configuration,
// their pools, and the process-wide life cycle.
#include "http/server/KxInterfaceFactory.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvweb/runtime_msg.h"
#include "credscache/callback_cache.h"
#include "http/server/KxInterface.h"
#include "http/server/KxSslInterface.h"
#include "http/server/KxWorker.h"
#include "kx_conn_log.h"
#include "server/config/NameValueList.h"
#include "server/config/kx_config.h"
#include "server/logging/transaction_timing.h"
#include "webcore/webmsg.h"
#include "wns_msgs.h"
#include "wwa_msgs.h"

// Turns name/value settings into worker pools and listening interfaces, and takes both through
// set-up, start, stop and shutdown. The two createInterface forms meet in the one that reads a
// list: it removes a setting once read, so whatever is left at the end is unknown and ends the
// process. One definition gives a plain interface, a TLS interface or both, on one pool.
// Definitions must come in order, because a pool can be shared by name only after the definition
// that made it. The factory owns pools and interfaces; interfaces merely point to their pool.
KxInterfaceFactory* KxInterfaceFactory::primaryFactory_ = nullptr;

namespace {

// Client-certificate modes of the TLS toolkit.
constexpr int32_t kCertNever = 500;
constexpr int32_t kCertOptional = 508;
constexpr int32_t kCertRequired = 509;
constexpr int32_t kCertCritical = 594;

// One side is a std::string, so the texts are compared and not two pointers. The answer picks
// which message a bad setting gets.
bool is_builtin(const NameValueList* list) { return list->entryName().getChars() == std::string("default"); }

// Null means the key is absent, which callers keep apart from an empty value. The text stays with
// the list: copy it before removing the key if it is needed later.
const char* value_of(const NameValueList* list, const char* key) {
    const ZUTF8String_7_0_0* v = list->getValue(key);
    return v != nullptr ? v->getChars() : nullptr;
}

// A port setting: 0 when absent or "disabled". Hexadecimal and octal are
// read as the C library reads them.
uint16_t parse_port(NameValueList* list, const char* key) {
    const char* value = value_of(list, key);
    if (value == nullptr || std::strcmp(value, "disabled") == 0) {
        list->removeNameValue(key);
        return 0;
    }
    // strtoul sets errno on overflow but never clears it, so an old error would make a good port
    // look bad.
    errno = 0;
    char* end = nullptr;
    // Base 0 goes by the prefix: "8080" and "0x1F90" both give 8080, while "010" gives 8.
    const unsigned long port = std::strtoul(value, &end, 0);
    // strtoul would also take leading blanks and a sign; asking for a digit first refuses " 80"
    // and "-1". Empty text fails as well, since nothing was read.
    const bool digits = end != value && std::isdigit(static_cast<unsigned char>(*value));
    if (!digits || *end != '\0' || errno != 0 || port > 65535) {
        if (is_builtin(list)) {
            KX_CONN_FATAL(nsupper_svc_handle, wns_s_interface, QNFNS1502E, key,
                          list->stanzaName().getChars());
        }
        KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0330E, list->entryName().getChars(),
                      list->stanzaName().getChars(), key);
    }
    // Taking the key out marks it as known to the check at the end of createInterface.
    list->removeNameValue(key);
    return static_cast<uint16_t>(port);
}

// Gives 1 for "http", 2 for "https" and 0 for an absent or empty value, where the caller puts its
// own default. The match is case-sensitive: "HTTP" is an error.
int parse_protocol(NameValueList* list, const char* key) {
    const char* value = value_of(list, key);
    int result = 0;
    if (value != nullptr && *value != '\0') {
        if (std::strcmp(value, "http") == 0) {
            result = 1;
        } else if (std::strcmp(value, "https") == 0) {
            result = 2;
        } else if (is_builtin(list)) {
            KX_CONN_FATAL(nsupper_svc_handle, wns_s_interface, QNFNS1501E, key,
                          list->stanzaName().getChars());
        } else {
            KX_CONN_FATAL(nsupper_svc_handle, wns_s_interface, QNFNS1500E, list->entryName().getChars(),
                          list->stanzaName().getChars(), key);
        }
    }
    list->removeNameValue(key);
    return result;
}

// The fallback stands in for an absent or empty value only; text that starts with no number reads
// as 0.
int32_t number_or(const NameValueList* list, const char* key, int32_t fallback) {
    const char* value = value_of(list, key);
    if (value == nullptr || *value == '\0') return fallback;
    return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

// Resolves the listening address: IPv6 preferred when IPv6 support is on,
// one address per interface.
sockaddr_storage resolve(const NameValueList* list, const char* host, uint16_t portNumber,
                         socklen_t* length) {
    // The number, not the text: the look-up reads no hexadecimal or octal.
    const std::string portText = std::to_string(portNumber);
    const char* port = portText.c_str();
    addrinfo hints{};
    // With a null host this flag yields the wildcard address, so the interface listens on all
    // local addresses. With a host given it has no effect.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = kxcfg.server_ipv6_support ? AF_UNSPEC : AF_INET;
    addrinfo* found = nullptr;
    const addrinfo* v4 = nullptr;
    const addrinfo* v6 = nullptr;
    if (getaddrinfo(host, port, &hints, &found) == 0) {
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            // The first address of a family wins. Both pointers lead into the result list, which
            // therefore has to live until the chosen address is copied.
            if (a->ai_family == AF_INET6 && kxcfg.server_ipv6_support && v6 == nullptr) v6 = a;
            if (a->ai_family == AF_INET && v4 == nullptr) v4 = a;
        }
    }
    const addrinfo* chosen = v6 != nullptr ? v6 : v4;
    // Reached by a failed look-up and by one with no usable family; only the second has a list to
    // free.
    if (chosen == nullptr) {
        if (found != nullptr) freeaddrinfo(found);
        KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0331E, list->entryName().getChars(),
                      list->stanzaName().getChars(), "network-interface");
    }
    sockaddr_storage out{};
    std::memcpy(&out, chosen->ai_addr, chosen->ai_addrlen);
    *length = chosen->ai_addrlen;
    freeaddrinfo(found);
    return out;
}

// Tells whether a client certificate can be put to use: through the configured URI, or through a
// "cert-ssl" mechanism in any letter case. Modes that ask for certificates are refused without
// one.
bool has_cert_mapping() {
    if (kxcfg.certificate_eai_uri != nullptr) return true;
    const kvlist_s_t& mechs = kxcfg.authentication_mechanisms_stanza;
    for (uint32_t i = 0; i < mechs.count; ++i) {
        if (mechs.entries[i].name != nullptr && strcasecmp(mechs.entries[i].name, "cert-ssl") == 0) return true;
    }
    return false;
}

}  // namespace

// A second call keeps the existing factory. There is no lock, so calls must not overlap.
void KxInterfaceFactory::setupPrimaryFactory() {
    if (primaryFactory_ == nullptr) primaryFactory_ = new KxInterfaceFactory();
}

void KxInterfaceFactory::deletePrimaryFactory() {
    delete primaryFactory_;
    primaryFactory_ = nullptr;
}

// Interfaces go before the pools they point to. A pool shared by several interfaces stands once in
// workers_, so it is deleted once.
KxInterfaceFactory::~KxInterfaceFactory() {
    for (KxInterface* i : interfaces_) delete i;
    for (KxWorker* w : workers_) delete w;
    // The prompting interfaces are gone: so is what they registered.
    for (int i = 0; i < callbackCaches_; ++i) callback_cache_destroy();
}

void KxInterfaceFactory::createInterface(const char* httpPort, int httpEnabled, const char* httpsPort,
                                         int httpsEnabled, const char* webHttpPort,
                                         const char* webHttpsPort, const char* webHttpProtocol,
                                         const char* webHttpsProtocol, const char* networkInterface,
                                         int32_t workerThreads, const char* acceptClientCerts,
                                         const char* certLabel, int32_t maxQueueEntries,
                                         int32_t maxQueueTime) {
    // Both transports off is only a warning: no interface is made and the caller goes on.
    if (!httpEnabled && !httpsEnabled) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA0327W);
        return;
    }
    NameValueList list("server", "default");
    // An empty web port must stay out of the list, because parse_port refuses empty text, while an
    // absent key falls back to the listening port.
    auto nonEmpty = [](const char* t) { return t != nullptr && *t != '\0'; };
    if (networkInterface != nullptr) list.addNameValue("network-interface", networkInterface);
    list.addNameValue("worker-threads", std::to_string(workerThreads).c_str());
    list.addNameValue("max-queue-entries", std::to_string(maxQueueEntries).c_str());
    list.addNameValue("max-queue-time", std::to_string(maxQueueTime).c_str());
    if (httpEnabled) {
        // An enabled transport without a port goes in as empty text, which parse_port refuses.
        // Left out, it would pass for a disabled one.
        list.addNameValue("http-port", httpPort != nullptr ? httpPort : "");
        if (nonEmpty(webHttpPort)) list.addNameValue("web-http-port", webHttpPort);
        if (nonEmpty(webHttpProtocol)) list.addNameValue("web-http-protocol", webHttpProtocol);
    }
    // The certificate settings go in only with HTTPS, as the list form takes them out only when it
    // has an HTTPS port; otherwise they would be reported as unknown.
    if (httpsEnabled) {
        list.addNameValue("https-port", httpsPort != nullptr ? httpsPort : "");
        if (certLabel != nullptr) list.addNameValue("certificate-label", certLabel);
        if (acceptClientCerts != nullptr) list.addNameValue("accept-client-certs", acceptClientCerts);
        if (nonEmpty(webHttpsPort)) list.addNameValue("web-https-port", webHttpsPort);
        if (nonEmpty(webHttpsProtocol)) list.addNameValue("web-https-protocol", webHttpsProtocol);
    }
    createInterface(&list);
}

void KxInterfaceFactory::createInterface(NameValueList* list) {
    const char* name = list->entryName().getChars();
    const char* stanza = list->stanzaName().getChars();
    const uint16_t http = parse_port(list, "http-port");
    const uint16_t https = parse_port(list, "https-port");
    // One port is enough. A port given as 0 counts as disabled, just like an absent one.
    if (http == 0 && https == 0) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0336E, name, stanza);

    // The web port is what the interface carries as its own, apart from the port it binds. With
    // http-port 8080 and web-http-port 80 it listens on 8080 and carries 80; without the second
    // setting it carries 8080.
    uint16_t webHttp = parse_port(list, "web-http-port");
    if (webHttp == 0) webHttp = http;
    uint16_t webHttps = parse_port(list, "web-https-port");
    if (webHttps == 0) webHttps = https;
    // The web protocol is independent of the transport: a plain TCP interface may carry "https" as
    // its web type.
    int webHttpProtocol = parse_protocol(list, "web-http-protocol");
    if (webHttpProtocol == 0) webHttpProtocol = 1;
    int webHttpsProtocol = parse_protocol(list, "web-https-protocol");
    if (webHttpsProtocol == 0) webHttpsProtocol = 2;

    // The pool: a number makes a new one named after the interface; a name
    // shares an existing one (whose own queue settings stay).
    KxWorker* pool = nullptr;
    {
        const char* threadsKey = "worker-threads";
        const char* value = value_of(list, threadsKey);
        // Without the setting the definition shares the pool named "default", which must already
        // exist.
        const std::string threads = value != nullptr ? value : "default";
        if (threads.empty()) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0328E, name, stanza, threadsKey);
        const int32_t entries = number_or(list, "max-queue-entries", kxcfg.server_max_queue_entries);
        const int32_t time = number_or(list, "max-queue-time", kxcfg.server_max_queue_time);
        // The first character decides: "50" makes a pool of 50 threads, "-5" is looked up as a
        // name.
        if (std::isdigit(static_cast<unsigned char>(threads[0]))) {
            pool = new KxWorker(name, static_cast<int32_t>(std::strtol(threads.c_str(), nullptr, 10)),
                                entries, time);
            // The list owns the pool, and start, stop and shutdown reach it only through here.
            workers_.push_back(pool);
        } else {
            for (KxWorker* w : workers_) {
                if (w->name() == threads) {
                    pool = w;
                    break;
                }
            }
            // The interfaces below take the pool as it is, so a name without a match must not get
            // past this point.
            if (pool == nullptr) KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0329E, name, stanza, threadsKey);
        }
        list->removeNameValue(threadsKey);
        list->removeNameValue("max-queue-entries");
        list->removeNameValue("max-queue-time");
    }

    const char* hostValue = value_of(list, "network-interface");
    const std::string host = hostValue != nullptr ? hostValue : "";
    // Keeps an absent host apart from an empty one: only the absent one is passed as null and
    // gives the wildcard address. The text is copied because its key is removed next.
    const bool hasHost = hostValue != nullptr;
    list->removeNameValue("network-interface");

    if (http != 0) {
        socklen_t length = 0;
        const sockaddr_storage address = resolve(list, hasHost ? host.c_str() : nullptr, http, &length);
        // The other transport's web port comes first, then the interface's own; the TLS interface
        // below gets them the other way round. The other port is 0 when that transport has neither
        // a port nor a web port.
        interfaces_.push_back(new KxTcpInterface(name, reinterpret_cast<const sockaddr*>(&address), length,
                                                 webHttps, webHttp,
                                                 static_cast<h_type_e_t>(webHttpProtocol), pool));
    }
    if (https != 0) {
        socklen_t length = 0;
        const sockaddr_storage address = resolve(list, hasHost ? host.c_str() : nullptr, https, &length);
        const char* mode = value_of(list, "accept-client-certs");
        // Mode and label are copied before their keys go, since both are used further down.
        const std::string modeText = mode != nullptr ? mode : "never";
        const char* labelValue = value_of(list, "certificate-label");
        const std::string label = labelValue != nullptr ? labelValue : "";
        uint32_t promptAsNeeded = 0;
        list->removeNameValue("certificate-label");
        list->removeNameValue("accept-client-certs");
        int32_t clientCertMode = kCertNever;
        if (strcasecmp(modeText.c_str(), "never") == 0) {
            clientCertMode = kCertNever;
        } else if (strcasecmp(modeText.c_str(), "optional") == 0) {
            clientCertMode = kCertOptional;
        } else if (strcasecmp(modeText.c_str(), "required") == 0) {
            clientCertMode = kCertRequired;
        } else if (strcasecmp(modeText.c_str(), "critical") == 0) {
            clientCertMode = kCertCritical;
        } else if (strcasecmp(modeText.c_str(), "prompt_as_needed") == 0) {
            if (kxcfg.session_ssl_id_sessions) {
                KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0332E, name, stanza);
            }
            // Checked before the cache is created, so a negative limit never reaches it.
            if (kxcfg.certificate_cert_cache_max_entries < 0 || kxcfg.certificate_cert_cache_timeout < 0) {
                KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0333E, name, stanza);
            }
            callback_cache_create();
            // Counted so that the destructor gives back exactly as many creations as were made
            // here.
            ++callbackCaches_;
            // The toolkit runs in the optional mode here; what sets this apart from plain
            // "optional" is the flag handed to the interface.
            clientCertMode = kCertOptional;
            promptAsNeeded = 1;
            // The cap is written to the shared configuration, so it holds for the whole process:
            // 16 or 40 becomes 15, and 15 stays.
            if (kxcfg.certificate_cert_prompt_max_tries >= 16) kxcfg.certificate_cert_prompt_max_tries = 15;
        } else {
            KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0334E, modeText.c_str(), name, stanza);
        }
        // Placed after the choice of mode so that one test covers every mode but "never",
        // prompting included.
        if (clientCertMode != kCertNever && !has_cert_mapping()) {
            KX_CONN_FATAL(trv_svc_handle, wwa_s_server, QNFWA0335E, name, stanza);
        }
        interfaces_.push_back(new KxSslInterface(name, reinterpret_cast<const sockaddr*>(&address), length,
                                                 webHttp, webHttps, static_cast<h_type_e_t>(webHttpsProtocol),
                                                 pool, label.c_str(), clientCertMode, promptAsNeeded));
    }

    bool unknown = false;
    // All leftovers are reported before the exit, so one run names every unknown setting. The
    // interfaces made above have opened no listening socket yet; that waits for asRootSetup.
    for (std::size_t i = 0; i < list->size(); ++i) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA0341E,
                   list->at(i)->name().getChars(), name, stanza);
        unknown = true;
    }
    if (unknown) std::exit(1);
}

// List order matters: a definition that names a pool must follow the one that created it. Null
// means there are no further definitions.
void KxInterfaceFactory::createInterfaces(NameValueListArrayList* lists) {
    if (lists == nullptr) return;
    for (std::size_t i = 0; i < lists->size(); ++i) createInterface(lists->at(i));
}

// Opens and binds the sockets without listening yet. It must come before start, and while the
// process may still bind privileged ports.
void KxInterfaceFactory::asRootSetup() {
    for (KxInterface* i : interfaces_) i->asRootSetup();
}

void KxInterfaceFactory::start() {
    timing_trace_init();
    // Pools first: a started interface accepts at once and hands its connections to the pool.
    for (KxWorker* w : workers_) w->start();
    for (KxInterface* i : interfaces_) i->start();
}

// For a listener, stop only sets its indicator; the accept thread may still be running on return,
// and shutdown joins it.
void KxInterfaceFactory::stop() {
    for (KxWorker* w : workers_) w->stop();
    for (KxInterface* i : interfaces_) i->stop();
}

void KxInterfaceFactory::shutdown() {
    // Pools are shut down but not deleted, because an accept thread can still call its pool until
    // the interface loop below has joined it.
    for (KxWorker* w : workers_) w->shutdown();
    for (KxInterface* i : interfaces_) i->shutdown();
}

// Gives null when there is no factory or no "default" interface, so the caller must check. Both
// interfaces of a definition share one pool, so the first match is enough.
void KxInterfaceFactory::getDefaultWorker(KxWorker** out) {
    *out = nullptr;
    if (primaryFactory_ == nullptr) return;
    for (KxInterface* i : primaryFactory_->interfaces_) {
        if (i->name() == "default") {
            *out = i->worker();
            return;
        }
    }
}

// Goes by web type, not by transport. If two default interfaces carry the same type, the later one
// is returned, and the output for the other type stays null.
void KxInterfaceFactory::getDefaultInterfaces(KxInterface** httpOut, KxInterface** httpsOut) {
    *httpOut = nullptr;
    *httpsOut = nullptr;
    for (KxInterface* i : interfaces_) {
        if (i->name() != "default") continue;
        if (i->webType() == H_TYPE_HTTP) *httpOut = i;
        if (i->webType() == H_TYPE_HTTPS) *httpsOut = i;
    }
}

// Counts by pool and not by interface, so a shared pool's threads are added once.
int32_t KxInterfaceFactory::getTotalNumWorkers() {
    int32_t total = 0;
    for (KxWorker* w : workers_) total += w->numThreads();
    return total;
}
