// The web-log user module library: the text the web server records as the
// user of each request in its access log, built from a format ("%u" the
// user's name, "%d" the distinguished name) once per credential and kept in
// the session, handed to the plug-in with two more configured texts.
#ifndef ZKN_WEB_LOG_USER_MODULE_H
#define ZKN_WEB_LOG_USER_MODULE_H

#include <stdint.h>

#include <string>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_transaction_module.h"

class ZKNSession;

class ZKNWebLogUserModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNWebLogUserTransactionModule : public ZKNTransactionModule {
public:
    static const ZKNStringRef m_sessionDataType;  // "web-log"

    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* Sends the user string (with the two other texts) for every request
     * that has a session. */
    uint32_t handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Records the user string in a session whose credential was just set. */
    uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                  uint32_t status) override;

    /* The format expanded for the session. The web server's side expands
     * "%" once more: each "%" of an inserted name or DN is doubled so that
     * it reaches the log as written. */
    std::string constructUserString(ZKNSession* session) const;

private:
    /* The session's stored user string, made or rebuilt when needed; null
     * when memory runs out. */
    uint32_t storedUserString(ZKNSession* session, bool rebuild, std::string* out);

    std::string m_format = "%u";
    std::string m_unauthUser = "-";
    std::string m_unauthServerUser = "-";
    std::string m_authType = "%t";
    int m_sessionDataKey = -1;
    bool m_allocatorHeld = false;
    const char* m_instance = nullptr;
};

#endif
