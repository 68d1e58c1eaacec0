// The base of the session tasks: the instance chosen by the task's first
// word ("qlv" or an abbreviation of it for the default instance,
// "qlv.<name>" for another), the administrator's identity from the
// credential, the error answer and the mapping of a task's status to the
// runtime's.
#ifndef QLV_QLVADMINCLITASKHANDLER_H
#define QLV_QLVADMINCLITASKHANDLER_H

#include "QLVAdminHandleMgr.h"
#include "QLVAdminTaskHandler.h"
#include "dvqlv/dv_vuruz_admin.h"

class QLVAdminCLITaskHandler : public QLVAdminTaskHandler {
public:
    // The identity sent with every operation: the credential's principal
    // and registry names (runtime strings), no session, no password.
    struct SecInfo : dv_vuruz_admin_sec_info_t {
        SecInfo() : dv_vuruz_admin_sec_info_t{nullptr, nullptr, nullptr, nullptr} {}
        ~SecInfo();
        SecInfo(const SecInfo&) = delete;
        SecInfo& operator=(const SecInfo&) = delete;
    };

    using QLVAdminTaskHandler::QLVAdminTaskHandler;

    unsigned long initialize() override;
    unsigned long shutdown() override;

    static unsigned long getHandle(ZArrayList_7_0_0& words, QLVAdminHandleMgr::handleContainer* container);
    static unsigned long getSecurityInfo(long creds, SecInfo* who);
    static unsigned long mapStatus(int status);
    static unsigned long generateErrorResponse(ZArrayList_7_0_0& words, int status, char* locale, long out);
    // The path of the client configuration file.
    static const char* configPath();

    static QLVAdminHandleMgr m_handleMgr;
    static const char* const m_cmdPrefix;
    static const char* const m_cmdDefault;

protected:
    // The frame of a task: handle, identity, the operation (with the handle
    // and identity), and the error answer on failure; the operation builds
    // and sets the answer itself. Returns the runtime's status.
    template <typename Operation>
    unsigned long run(ZArrayList_7_0_0& words, long creds, char* locale, long out, Operation operation);
};

template <typename Operation>
unsigned long QLVAdminCLITaskHandler::run(ZArrayList_7_0_0& words, long creds, char* locale, long out,
                                     Operation operation) {
    QLVAdminHandleMgr::handleContainer container{};
    SecInfo who;
    unsigned long st = getHandle(words, &container);
    if (st == 0) st = getSecurityInfo(creds, &who);
    unsigned long result = 0;
    if (st == 0) st = operation(container.handle, &who, &result);
    if (st != 0) {
        const unsigned long answered = generateErrorResponse(words, static_cast<int>(st), locale, out);
        result = answered != 0 ? answered : mapStatus(static_cast<int>(st));
    }
    if (container.lender != nullptr) container.lender->releaseHandle(&container);
    return result;
}

#endif
