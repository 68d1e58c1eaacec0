#include "http/icap/ICAPServer.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/TCPConnection.h"
#include "dvweb/runtime_msg.h"
#include "http/icap/ICAPParser.h"
#include "http/icap/ICAPWriter.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxArm.h"
#include "http/server/h_s_t.h"
#include "kv/fiber/name_lookup.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "server/logging/transaction_timing.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr const char kScheme[] = "icap://";
// The request line ("REQMOD " or "RESPMOD ", the URL, " ICAP/1.0\r\n") has
// always been sent in at most 2047 bytes; a longer URL is refused rather
// than cut.
constexpr size_t kMaxRequestLine = 2047;
constexpr size_t kLineOverhead = sizeof " ICAP/1.0\r\n" - 1;

// The buffers of a connection: the junctions' I/O buffer size.
uint64_t ioBufferSize() {
    return kxcfg.junction_io_buffer_size > 0 ? static_cast<uint64_t>(kxcfg.junction_io_buffer_size) : 4096u;
}

// Ends the request's ICAP measurement however the exchange leaves.
struct Measurement {
    KxArm* arm = nullptr;
    ~Measurement() {
        if (arm != nullptr) arm->stopICAPRequestTransaction(0);
    }
};

// A message the server left as it was still has its body: the bytes sent
// are read again from the start, or, when the stream cannot go back, the
// message is lost and the reply counts as bad.
unsigned long keepBody(HTTPMessage* message) {
    HTTPMsgBody& body = message->body;
    if (!body.hasStream() || body.getBytesRead() == 0 || body.rewindInput(0)) return 0;
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0417E);
    return QNFAD0417E;
}

}  // namespace

unsigned long ICAPServer::initialize(const char* name, const char* url, Kind kind, uint32_t timeoutSeconds) {
    const unsigned long status = configure(name, url, kind, timeoutSeconds);
    if (status != 0) return status;
    // A name the resolver does not know yet is looked up again at the
    // first exchange.
    loadServerAddress();
    return 0;
}

unsigned long ICAPServer::configure(const char* name, const char* url, Kind kind, uint32_t timeoutSeconds) {
    name_ = name != nullptr ? name : "";
    url_ = url != nullptr ? url : "";
    kind_ = kind;
    timeout_ = timeoutSeconds;
    addressLength_ = 0;
    return parseUrl();
}

unsigned long ICAPServer::parseUrl() {
    auto invalid = [] {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA1087E);
        return QNFWA1087E;
    };
    if (url_.compare(0, sizeof kScheme - 1, kScheme) != 0) return invalid();
    // A line cut short would ask the server for another service.
    const size_t method = kind_ == RESPMOD ? sizeof "RESPMOD " - 1 : sizeof "REQMOD " - 1;
    if (method + url_.size() + kLineOverhead > kMaxRequestLine) return invalid();
    const size_t hostStart = sizeof kScheme - 1;
    const size_t slash = url_.find('/', hostStart);
    if (slash == std::string::npos) return invalid();
    const std::string hostPart = url_.substr(hostStart, slash - hostStart);
    const size_t colon = hostPart.find(':');
    if (colon == std::string::npos) {
        host_ = hostPart;
        port_ = kDefaultPort;
    } else {
        host_ = hostPart.substr(0, colon);
        port_ = hostPart.substr(colon + 1);
        if (port_.empty() || port_.find_first_not_of("0123456789") != std::string::npos) return invalid();
    }
    if (host_.empty()) return invalid();
    return 0;
}

// The look-up may wait on a name server: it runs with no lock held (on the
// blocking pool for a request), and the first answer is kept under the
// write lock. Two first exchanges may both look the name up; one answer is
// kept.
unsigned long ICAPServer::loadServerAddress() {
    addrinfo hints{};
    hints.ai_family = kxcfg.server_ipv6_support ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (kv::fiber::lookup_name(host_.c_str(), port_.c_str(), &hints, &found) != 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0411E, host_.c_str());
        return QNFWA1218E;
    }
    unsigned long status = QNFWA1218E;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof address_) {
            addressLock_.writeLock();
            if (addressLength_ == 0) {
                std::memcpy(&address_, a->ai_addr, a->ai_addrlen);
                addressLength_ = a->ai_addrlen;
                resolutions_.fetch_add(1, std::memory_order_relaxed);
            }
            addressLock_.unlock();
            status = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return status;
}

unsigned long ICAPServer::initStream(BufferedDuplexStream** stream) {
    *stream = nullptr;
    sockaddr_storage address{};
    socklen_t length = 0;
    // Only the first exchanges of a server that was not resolved at
    // start-up look it up.
    for (int tries = 0; tries < 2 && length == 0; ++tries) {
        if (tries > 0) {
            const unsigned long status = loadServerAddress();
            if (status != 0) return status;
        }
        addressLock_.readLock();
        if (addressLength_ != 0) {
            address = address_;
            length = addressLength_;
        }
        addressLock_.unlock();
    }
    if (length == 0) return QNFWA1218E;

    auto* tcp = new TCPConnection();
    tcp->setTrace(snoop_icap_trace_h);
    tcp->setTimeout(static_cast<int32_t>(timeout_));
    if (tcp->openConnection(nullptr, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        delete tcp;
        const std::string where = host_ + ":" + port_;
        KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0418E, where.c_str());
        return QNFAD0419E;
    }
    const uint64_t size = ioBufferSize();
    *stream = new BufferedDuplexStream(tcp, size, size, true);
    return 0;
}

unsigned long ICAPServer::handleReqMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered) {
    *answered = false;
    if (kind_ != REQMOD) return 0;
    return exchange(h, request, response, answered, false);
}

unsigned long ICAPServer::handleRespMod(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered) {
    *answered = false;
    if (kind_ != RESPMOD) return 0;
    return exchange(h, request, response, answered, true);
}

unsigned long ICAPServer::exchange(h_s_t* h, HTTPRequest* request, HTTPResponse* response, bool* answered,
                                   bool respMod) {
    BufferedDuplexStream* stream = nullptr;
    unsigned long status = initStream(&stream);
    if (status != 0) return status;

    Measurement measurement;
    if (h != nullptr && h->arm != nullptr && h->arm->webRequestTranStarted()) {
        h->arm->startICAPRequestTransaction(name_.c_str(), url_.c_str(), respMod ? "RESPMOD" : "REQMOD");
        measurement.arm = h->arm;
    }
    set_timing_point(respMod ? 18 : 16);
    ICAPWriter writer(url_.c_str(), host_.c_str());
    status = respMod ? writer.writeRespMod(request, response, stream) : writer.writeReqMod(request, stream);
    if (status == 0) {
        ICAPParser parser;
        status = parser.parseICAPResponse(stream, request, response, answered);
        if (status == 0 && parser.unchanged()) status = keepBody(respMod ? static_cast<HTTPMessage*>(response) : request);
    }
    set_timing_point(respMod ? 19 : 17);
    // Unless the adapted message reads its body from it, the connection ends
    // with the exchange.
    delete stream;
    return status;
}
