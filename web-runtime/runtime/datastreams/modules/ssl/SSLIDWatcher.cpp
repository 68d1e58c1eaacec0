#include "dvweb/SSLIDWatcher.h"

#include "dvweb/runtime_msg.h"
#include "tlk/tlk.h"
#include "wns_msgs.h"

int32_t SSLIDWatcher::maxRenegCountPerMin_ = 0;

unsigned long SSLIDWatcher::checkReneg(tlk_object_s* secureSocket) {
    if (maxRenegCountPerMin_ == 0) return 0;
    const char* id = nullptr;
    int length = 0;
    int code = tlk_attribute_get_buffer(secureSocket, TLK_SESSION_ID, &id, &length);
    if (code != TLK_OK) return static_cast<unsigned long>(code);
    noteSessionId(std::string(id != nullptr ? id : "", static_cast<size_t>(length)), time(nullptr));
    return 0;
}

void SSLIDWatcher::noteSessionId(const std::string& id, time_t now) {
    if (maxRenegCountPerMin_ == 0) return;
    long rate = 0;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (savedLength_ < 0) {
            savedId_ = id;
            savedLength_ = static_cast<int32_t>(id.size());
            return;
        }
        // The same identifier again is a resumed session.
        if (savedLength_ > 0 && id == savedId_) return;
        bool reportDue = false;
        if (++count_ >= static_cast<uint32_t>(maxRenegCountPerMin_)) {
            count_ = 0;
            reportDue = true;
        }
        savedId_ = id;
        savedLength_ = static_cast<int32_t>(id.size());
        if (!reportDue) return;
        if (now < quietUntil_ || now - windowStart_ > 60) {
            windowStart_ = now;
            return;
        }
        const long elapsed = now - windowStart_ > 0 ? static_cast<long>(now - windowStart_) : 1;
        windowStart_ = now;
        quietUntil_ = now + 60;
        rate = static_cast<long>(maxRenegCountPerMin_) * 60 / elapsed;
    }
    KV_SVC_MSG(nsupper_svc_handle, wns_s_general, svc_c_sev_warning, QNFNS0301W,
               serverName_ != nullptr ? serverName_ : "", static_cast<int>(port_), rate);
}
