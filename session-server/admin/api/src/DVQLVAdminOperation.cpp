#include "DVQLVAdminOperation.h"

#include <strings.h>

#include <exception>
#include <memory>
#include <string>

#include "DVQLVAdminHandle.h"
#include "DVQLVAdminMgr.h"
#include "bexsec_axiscpp/AxisException.h"
#include "bexsec_axiscpp/Loopback.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "wsi_msgs.h"

DVSMsgCache DVQLVAdminOperation::m_msgCache;

namespace {

// The host of an "http://" URL: a bracketed IPv6 address without its
// brackets, or the text before the port.
std::string hostOf(const std::string& url) {
    std::string host = url.substr(7, url.find_first_of("/?#", 7) - 7);
    if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (!host.empty() && host.front() == '[') return host.substr(1, host.find(']') - 1);
    return host.substr(0, host.find(':'));
}

// Whether the administrator's password or session may be sent to the URL:
// over TLS, or over plain HTTP when every address the host resolves to is a
// loopback address of this host. A name is judged by where it leads, never
// by how it reads ("127.example.com" is an outside name like any other);
// the transport then holds the connection to loopback addresses as well, so
// a name that resolves elsewhere by the time it connects still goes nowhere.
bool secretMayGo(const std::string& url, bool* plain) {
    *plain = false;
    if (strncasecmp(url.c_str(), "https://", 8) == 0) return true;
    if (strncasecmp(url.c_str(), "http://", 7) != 0) return false;
    *plain = true;
    return bexsec_axiscpp::resolvesToLoopbackOnly(hostOf(url));
}

// The instance a service URL names: its path's first segment.
std::string instanceOf(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos) return "";
    const size_t end = url.find('/', path + 1);
    return url.substr(path + 1, end == std::string::npos ? std::string::npos : end - path - 1);
}

}  // namespace

const char* DVQLVAdminOperation::name(unsigned id) {
    const char* text = m_msgCache.getMessage(id);
    return text != nullptr ? text : "";
}

DVQLVAdminOperation::DVQLVAdminOperation(DVQLVAdminHandle* handle, unsigned requestId)
    : request_(name(requestId)), handle_(handle) {}

void DVQLVAdminOperation::setSecurityInfo(const char* user, const char* registry, const char* session,
                                          const char* password) {
    user_ = user;
    registry_ = registry;
    session_ = session;
    password_ = password;
    identitySet_ = true;
}

unsigned long DVQLVAdminOperation::executeCommand() {
    in_.setNumAttributes(4);
    if (const unsigned long st = buildRequest(); st != 0) return st;
    struct Common {
        unsigned id;
        const char* value;
    } common[] = {{wsi_name_version, version_},
                  {wsi_name_user_name, identitySet_ ? user_ : nullptr},
                  {wsi_name_registry_name, identitySet_ ? registry_ : nullptr},
                  {wsi_name_password, identitySet_ ? password_ : nullptr},
                  {wsi_name_user_session, identitySet_ ? session_ : nullptr}};
    for (const Common& c : common) {
        if (c.value == nullptr) continue;
        if (const unsigned long st = in_.addAttribute(name(c.id), c.value); st != 0) return st;
    }

    // A password or login session goes over plain HTTP only to this host.
    const bool secret = identitySet_ && (password_ != nullptr || session_ != nullptr);
    unsigned long refused = 0;
    DVQLVAdminHandle::ServerContext rotation;
    dvqlv_admin::VUruzExecuteResponse* answer = nullptr;
    for (;;) {
        const char* url = handle_->serverURL();
        bool plain = false;
        if (secret && url != nullptr && !secretMayGo(url, &plain)) {
            std::string instance = instanceOf(url);
            KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0329E, instance.c_str(), url);
            // The status the caller gets takes no inserts: it is printed as
            // it is; the report above names the instance and the URL.
            refused = WMPSC0330E;
            if (handle_->nextServer(rotation) == nullptr) return refused;
            continue;
        }
        for (int attempt = 1; attempt <= 2 && answer == nullptr; ++attempt) {
            unsigned long prepared = 0;
            dvqlv_admin::VUruzAdmin* stub = handle_->handle(&prepared);
            if (stub == nullptr) continue;
            if (secret && plain) stub->setLoopbackOnly(true);
            const char* what = nullptr;
            std::string text;
            int code = 0;
            try {
                answer = stub->execute(request_, in_.list());
            } catch (const bexsec_axiscpp::AxisException& e) {
                code = e.getExceptionCode();
                text = e.what();
                what = "axis";
            } catch (const std::exception& e) {
                text = e.what();
                what = "std";
            } catch (...) {
                text = "<unknown>";
                what = "other";
            }
            if (what == nullptr) continue;
            if (dv_vuruz_admin_trace_t trace = dvqlv_admin_client_trace_h) {
                if (what[0] == 'a')
                    trace(5, "bexsec_axiscpp::AxisException from %s: [code %d] %s", url, code, text.c_str());
                else if (what[0] == 's')
                    trace(5, "std::exception from %s: %s", url, text.c_str());
                else
                    trace(5, "'...' exception from %s", url);
            }
            if (attempt == 2)
                KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_ADMIN, svc_c_sev_error, WMPSC0302E, url, text.c_str(),
                           static_cast<unsigned>(code));
        }
        // The next operation on this handle starts at the following server,
        // also after an answer.
        const char* next = handle_->nextServer(rotation);
        if (answer != nullptr) break;
        if (next == nullptr) return refused != 0 ? refused : WMPSC0303E;
    }
    out_.setAnswer(answer);
    return static_cast<unsigned long>(static_cast<unsigned>(answer->result)) == WMPSI0300I
               ? 0
               : static_cast<unsigned long>(static_cast<unsigned>(answer->result));
}
