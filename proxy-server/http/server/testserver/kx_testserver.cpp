// A test server for the connection runtime: it loads the listener, pool and
// time-out settings of a configuration file, builds the interfaces with the
// interface factory exactly as the daemon's start-up does, and answers every
// request with a fixed response until it receives SIGTERM or SIGINT.
//
//   kx_testserver CONFIG [--nofile N] [--max-fd N] [--notice-interval MS]
//
// GET /stats answers the queue and threads report lines. On TLS connections
// GET /tls answers the connector's description, the client certificate's
// subject and the TLS session id ("description=..\nrevocation-rejected=0|1\n
// subject=..\nsid=..\nrequest=<number>\n");
// GET /prompt first registers the session id for a certificate prompt and
// renegotiates, GET /reset renegotiates without registering, and both then
// answer as /tls; GET /forget removes the session id from the session-id
// cache first. GET /session answers the session kinds of the connection
// and the session key getSessionId makes for it ("kinds=<hex>\n
// key-kind=<n>|-\nkey-id=<hex>\nsid=<hex>\n"), with TLS session ids as
// session identifiers. GET /hold answers only once the client has sent one
// more byte after its head (a request in progress that holds its worker
// place meanwhile). GET /big/<n> answers n bytes of "x" as the request road
// writes an answer (its client stream keeps what the client does not take,
// [server] max-response-buffer, and a request that waits for its client
// gives its worker place back). GET /writers answers "writers=<requests
// writing without a place> limit=<how many may> looks=<the timer's looks
// at them so far>". Any other request answers
// "active=<busy threads of the pool> request=<request number on the
// connection>". A request carrying "Connection: close" closes the
// connection. --notice-interval MS sets the shortest time between two
// lines of a message written once and then counted (QNFYT1061E).
// The program prints "READY" once every interface listens and "STOPPED"
// after the shut-down.
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authn/auth_init.h"
#include "dvweb/BufferedDuplexStream.h"
#include "http/server/ClientStream.h"
#include "webcore/kvw_repeated_notice.h"
#include "authn/authn_cache.h"
#include "authn/session_id.h"
#include "dvweb/session/KXCacheKey.h"
#include "http/http_request.h"

#include "dvweb/runtime_msg.h"
#include "http/http_standins.h"
#include "http/server/KxConnector.h"
#include "credscache/callback_cache.h"
#include "http/server/KxInterfaceFactory.h"
#include "http/server/KxSslConnector.h"
#include "http/server/KxWorker.h"
#include "http/server/h_s_t.h"
#include "http/server/kx_connection_entry.h"
#include "http/server/shutdown_socket.h"
#include "kv/kv_svc.h"
#include "kx_stats.h"
#include "server/config/NameValueList.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "server/config/kx_config_options.h"
#include "ssl/sid_cache.h"
#include "ssl/ssl_qop_mgmt.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"

namespace {

// Loads only the settings of the stanzas the connection runtime reads, with
// the configuration table's own rows (so values parse as in the daemon);
// everything else keeps its built-in value.
void load_settings(const char* path) {
    // The daemon requires these two; absent here, they take the shipped
    // configuration's values.
    kxcfg.server_client_connect_timeout = 120;
    kxcfg.server_persistent_con_timeout = xstrdup("5");
    unsigned int count = 0;
    config_item_t* rows = kx_config_variables(&count);
    std::vector<config_item_t> wanted;
    for (unsigned int i = 0; i < count; ++i) {
        const std::string stanza = rows[i].stanza;
        if (rows[i].type == CONFIG_TYPE_PROTECTED) continue;
        if (stanza == "server" || stanza == "session" || stanza == "certificate" ||
            stanza == "authentication-mechanisms" || stanza == "interfaces" || stanza == "ssl" ||
            stanza.rfind("ssl-qop", 0) == 0) {
            config_item_t row = rows[i];
            row.optional = 1;
            row.keepWhenMissing = 1;
            wanted.push_back(row);
        }
    }
    if (!config_item_load(path, wanted.data(), static_cast<unsigned int>(wanted.size()))) std::exit(1);
    if (kxcfg.server_persistent_con_timeout != nullptr) {
        kxcfg.client_keepalive_time = std::strtoll(kxcfg.server_persistent_con_timeout, nullptr, 10);
    }
    // The revocation settings as the daemon's configuration load derives them.
    parse_and_validate_ocsp_options("ssl", "ocsp-request-sigalg", kxcfg.ssl_ocsp_request_sigalg, &kxcfg.ocsp_sigalg,
                                    "undetermined-revocation-cert-action",
                                    kxcfg.ssl_undetermined_revocation_cert_action, &kxcfg.ocsp_action);
    kx_interface_list = new NameValueListArrayList();
    kx_interface_list->parseKvlist("interfaces", &kxcfg.interfaces_stanza);
}

void append_report(std::string& out) {
    kv_stats_record_t lines[512] = {};
    int count = 0;
    kx_stats_queue_get(nullptr, lines, &count);
    int threads = count;
    kx_stats_threads_get(nullptr, lines + count, &threads);
    const int total = count + threads;
    char text[256];
    for (int i = 0; i < total && i < 512; ++i) {
        std::snprintf(text, sizeof text, lines[i].format, static_cast<long>(lines[i].value));
        out += text;
        out += '\n';
        // Only the pools' own lines carry formats made for this report.
        if (lines[i].kind == 1) KxInterfaceFactory::freeStatsString(const_cast<char*>(lines[i].format));
    }
    // The number lines of the HTTP and HTTPS components, each named.
    for (const bool tls : {false, true}) {
        kv_stats_record_t web[16] = {};
        int n = 16;
        if (tls) kx_stats_https_get(nullptr, web, &n); else kx_stats_http_get(nullptr, web, &n);
        for (int i = 0; i < n; ++i) {
            if (web[i].type != KV_STATS_VALUE_NUMBER) {
                char* made = reinterpret_cast<char*>(web[i].value);
                if (tls) kx_stats_https_free(nullptr, made); else kx_stats_http_free(nullptr, made);
                continue;
            }
            std::snprintf(text, sizeof text, web[i].format, static_cast<long>(web[i].value));
            out += std::string(tls ? "https " : "http ") + text + "\n";
        }
    }
}

// An answer of `size` bytes written as the request road writes answers.
void answer_big(h_s_t* h, size_t size, bool keep) {
    const uint64_t io = kxcfg.server_io_buffer_size > 0 ? static_cast<uint64_t>(kxcfg.server_io_buffer_size) : 4096;
    ClientStream client(h);
    BufferedDuplexStream buffered(&client, io, io, false);
    h->client_stream = &buffered;
    unsigned char on = 1;
    buffered.IOCtlOutput(IOCtlAnswerBuffering, &on);
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n") +
                             "Content-Length: " + std::to_string(size) + "\r\nConnection: " +
                             (keep ? "keep-alive" : "close") + "\r\n\r\n";
    unsigned long status = buffered.OutByteStream::doWrite(head.data(), head.size());
    const std::string piece(65536, 'x');
    for (size_t done = 0; status == 0 && done < size; done += piece.size()) {
        status = buffered.OutByteStream::doWrite(piece.data(), std::min(piece.size(), size - done));
    }
    if (status == 0) status = buffered.flushOutput();
    unsigned char off = 0;
    const unsigned long end = buffered.IOCtlOutput(IOCtlAnswerBuffering, &off);
    if (status != 0 || end != 0) h->flags &= ~H_FLAG_KEEPALIVE;
    h->client_stream = nullptr;
}

std::string hex_of(const char* bytes, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// What the TLS queries of the connector give, after an optional prompt.
std::string describe_tls(KxSslConnector* tls, const char* head) {
    std::string out;
    const char* sid = nullptr;
    int sidLength = 0;
    const bool prompt = std::strncmp(head, "GET /prompt ", 12) == 0;
    if (prompt || std::strncmp(head, "GET /reset ", 11) == 0) {
        if (prompt && tls->getTlkSidValue(&sid, &sidLength) == 0) {
            const std::string id = hex_of(sid, sidLength);
            callback_cache_entry_add_and_unlock(id.c_str(), static_cast<unsigned>(id.size()));
        }
        out += "reset=" + std::to_string(tls->tlkResetSession()) + "\n";
    }
    if (std::strncmp(head, "GET /forget ", 12) == 0 && tls->getTlkSidValue(&sid, &sidLength) == 0)
        sid_cache_remove(sid, sidLength);
    out += std::string("description=") + tls->description().getChars() + "\n";
    out += std::string("revocation-rejected=") + (tls->revocationRejected() ? "1" : "0") + "\n";
    std::string subject = "-";
    const tlk_cert_element* elements = nullptr;
    int count = 0;
    if (tls->getTlkPartnerCertInfo(&elements, &count) == 0) {
        for (int i = 0; i < count; ++i)
            if (elements[i].id == TLK_CERT_SUBJECT_DN) subject = elements[i].text;
    }
    out += "subject=" + subject + "\n";
    sid = nullptr;
    sidLength = 0;
    out += "sid=" + (tls->getTlkSidValue(&sid, &sidLength) == 0 ? hex_of(sid, sidLength) : std::string("-")) + "\n";
    return out;
}

// The session key of the request, as the authentication layer finds it.
std::string describe_session(h_s_t* h) {
    const unsigned int kinds = get_valid_sess_types(h);
    HTTPRequest request;
    KXCacheKey* key = nullptr;
    unsigned long status = 0;
    getSessionId(h, &request, kinds, &key, &status);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", kinds);
    std::string out = std::string("kinds=") + hex + "\n";
    int kind = 0;
    const unsigned char* id = nullptr;
    int length = 0;
    if (key != nullptr) key->getInternalId(&kind, &id, &length);
    out += "key-kind=" + (key != nullptr ? std::to_string(kind) : std::string("-")) + "\n";
    out += "key-id=" + (id != nullptr ? hex_of(reinterpret_cast<const char*>(id), length) : std::string("-")) + "\n";
    out += "sid=" + (h->ssl_session_id != nullptr
                         ? hex_of(reinterpret_cast<const char*>(h->ssl_session_id), h->ssl_session_id_length)
                         : std::string("-")) +
           "\n";
    free_session_id(&key);
    return out;
}

// Reads one request head and answers it.
void answer(h_s_t* h) {
    KxConnector* conn = h->connector;
    const size_t capacity = 16384;
    char* head = static_cast<char*>(halloc(h, capacity));
    size_t used = 0;
    for (;;) {
        unsigned long got = 0;
        const unsigned long status = conn->read(h, head + used, capacity - 1 - used, &got);
        if (status != 0 || got == 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            hfreeall(h);
            return;
        }
        used += got;
        head[used] = '\0';
        if (const char* end = std::strstr(head, "\r\n\r\n")) {
            // What came behind the head (a pipelined request) is the next
            // request's: back to the connection, and not read as this one.
            const size_t length = static_cast<size_t>(end - head) + 4;
            conn->giveBack(head + length, used - length);
            head[length] = '\0';
            break;
        }
        if (used >= capacity - 1) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            hfreeall(h);
            return;
        }
    }
    if (strcasestr(head, "\r\nconnection: close") != nullptr) h->flags &= ~H_FLAG_KEEPALIVE;
    if (std::strncmp(head, "GET /hold ", 10) == 0) {
        char more = 0;
        unsigned long got = 0;
        if (conn->read(h, &more, 1, &got) != 0 || got == 0) {
            h->flags &= ~H_FLAG_KEEPALIVE;
            hfreeall(h);
            return;
        }
    }

    if (std::strncmp(head, "GET /big/", 9) == 0) {
        answer_big(h, std::strtoull(head + 9, nullptr, 10), (h->flags & H_FLAG_KEEPALIVE) != 0);
        hfreeall(h);
        return;
    }
    std::string body;
    if (std::strncmp(head, "GET /writers ", 13) == 0) {
        KxWorker* pool = conn->getWorker();
        body = "writers=" + std::to_string(pool != nullptr ? pool->writerCount() : 0) +
               " limit=" + std::to_string(pool != nullptr ? pool->writerLimit() : 0) +
               " looks=" + std::to_string(pool != nullptr ? pool->writerLooks() : 0) + "\n";
    } else if (std::strncmp(head, "GET /session ", 13) == 0) {
        body = describe_session(h);
    } else if (std::strncmp(head, "GET /stats", 10) == 0) {
        append_report(body);
    } else if (conn->getPhysicalType() == 2 &&
               (std::strncmp(head, "GET /tls ", 9) == 0 || std::strncmp(head, "GET /prompt ", 12) == 0 ||
                std::strncmp(head, "GET /reset ", 11) == 0 || std::strncmp(head, "GET /forget ", 12) == 0)) {
        body = describe_tls(static_cast<KxSslConnector*>(conn), head) + "request=" +
               std::to_string(h->request_number) + "\n";
    } else {
        KxWorker* pool = conn->getWorker();
        body = "active=" + std::to_string(pool != nullptr ? pool->getNumActiveWorkers() : 0) +
               " request=" + std::to_string(h->request_number) + "\n";
    }
    const bool keep = (h->flags & H_FLAG_KEEPALIVE) != 0;
    const std::string response = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n") +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                                 "Connection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n" + body;
    const char* data = hstrdup(h, response.c_str());
    unsigned long done = 0;
    while (done < response.size()) {
        unsigned long written = 0;
        if (conn->write(h, data + done, response.size() - done, &written) != 0) break;
        done += written;
    }
    hfreeall(h);
}

void raise_nofile(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void route_messages() {
    for (const char* routing : {"FATAL:STDERR:-", "ERROR:STDERR:-", "WARNING:STDERR:-"}) {
        unsigned long status = 0;
        kv_svc_routing(routing, &status);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CONFIG [--nofile N] [--max-fd N] [--notice-interval MS]\n", argv[0]);
        return 2;
    }
    long nofile = 0;
    long maxFd = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--nofile") == 0) nofile = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--max-fd") == 0) maxFd = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--notice-interval") == 0)
            KvwRepeatedNotice::setIntervalMs(std::strtoll(argv[i + 1], nullptr, 10));
    }
    if (const char* nls = std::getenv("KV_TEST_NLS_DIR")) {
        const std::string path = std::string(nls) + "/%L/%N:" + nls + "/C/%N";
        setenv("NLSPATH", path.c_str(), 1);
    }
    webmsg_init("kx_testserver");
    route_messages();

    // Shut-down signals are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    load_settings(argv[1]);
    config_file_path = argv[1];
    kx_listener_set_use_select(kxcfg.server_use_select);
    ssl_qop_mgmt_setup();

    KxInterfaceFactory::setupPrimaryFactory();
    KxInterfaceFactory* factory = KxInterfaceFactory::getPrimaryFactory();
    factory->createInterface(kxcfg.server_http_port, kxcfg.server_http, kxcfg.server_https_port,
                             kxcfg.server_https, kxcfg.server_web_http_port, kxcfg.server_web_https_port,
                             kxcfg.server_web_http_protocol, kxcfg.server_web_https_protocol,
                             kxcfg.server_network_interface, kxcfg.server_worker_threads,
                             kxcfg.certificate_accept_client_certs, kxcfg.ssl_vortane_cert_keyfile_label,
                             kxcfg.server_max_queue_entries, kxcfg.server_max_queue_time);
    factory->createInterfaces(kx_interface_list);
    factory->asRootSetup();

    const long n = factory->getTotalNumWorkers();
    g_min_fd = 256;
    raise_nofile(static_cast<rlim_t>(nofile > 3 * n + 256 ? nofile : 3 * n + 256));
    g_max_fd = maxFd > 0 ? static_cast<int>(maxFd) : static_cast<int>(3 * n + 256);

    kx_stats_setup(factory->getNumWorkLists(), "kx_testserver", nullptr);
    // Sessions by TLS session id, in a local cache.
    kxcfg.session_ssl_id_sessions = 1;
    unsigned long authStatus = 0;
    auth_init(&authStatus);
    shutdown_socket_setup();
    kx_set_connection_entry(answer);
    // The components' flags are plain words the workers read: set before
    // the workers start, as the daemon's start-up sets them.
    kx_stats_http_on();
    kx_stats_https_on();
    factory->start();
    kx_stats_queue_enable(nullptr);
    std::printf("READY\n");
    std::fflush(stdout);

    int signo = 0;
    sigwait(&stopSignals, &signo);
    factory->stop();
    factory->shutdown();
    KxInterfaceFactory::deletePrimaryFactory();
    auth_shutdown();
    std::printf("STOPPED\n");
    std::fflush(stdout);
    return 0;
}
