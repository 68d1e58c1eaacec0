// One audit event under construction: started on an audit sink, filled with
// name/value pairs and texts, committed as one record. An object lives on
// the stack of the code that raises the event; an event started and not
// committed is discarded when the object goes.
#ifndef KX_SERVER_AUDIT_KXAUDIT_H
#define KX_SERVER_AUDIT_KXAUDIT_H

#include <cstdint>
#include <string>

#include "azn.h"
#include "kv/kv_audit.h"
#include "zfc/ZObject.h"

struct h_s_t;

class KXAudit : public ZObject_7_0_0 {
public:
    // status 0 is a success event, anything else a failure.
    explicit KXAudit(unsigned long status);
    ~KXAudit() override;
    KXAudit(const KXAudit&) = delete;
    KXAudit& operator=(const KXAudit&) = delete;

    // Starts the event with its status and, for a failure, the reason
    // text; 1 when an event runs (also when it ran already), else 0 (the
    // caller skips the rest).
    int init(const char* reason);
    // Who the event is about: the credential's principal, else the
    // principal name given, the client's address and the session id.
    void setCred(azn_creds_h_t credential, h_s_t* h, const char* principal, const char* sessionId);
    // 0 once the record is sent; non-zero (and nothing sent) when building
    // the event failed.
    int commit();

    int32_t eventNumber() const { return eventNumber_; }
    unsigned long statusCode() const { return statusCode_; }
    int32_t outcome() const { return outcome_; }

protected:
    // Adds a name/value pair to the running event (nothing when none runs).
    void set(const char* name, const char* value);

    kv_audit_sink_t* sink_ = nullptr;
    int32_t eventNumber_ = 0;
    kv_audit_event_t* event_ = nullptr;
    unsigned long libraryStatus_ = 0;
    azn_creds_h_t credential_ = 0;
    unsigned long statusCode_ = 0;
    int32_t failed_ = 0;
    int32_t outcome_ = 0;
    std::string principal_;
    int32_t started_ = 0;
};

#endif
