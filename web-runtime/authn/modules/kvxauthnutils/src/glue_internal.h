// What the glue's parts share: the trace component and the mechanism
// classes that build a module's list from a request.
#ifndef KVXAUTHNUTILS_GLUE_INTERNAL_H
#define KVXAUTHNUTILS_GLUE_INTERNAL_H

#include <memory>
#include <string>

#include "kv/ytauthn.h"
#include "webcore/dvwtrace.h"
#include "xauthn/kvxglue.h"

namespace kvxglue {

// The glue's trace component (on cdas_svc_handle), made on first use.
dvwtrace_component_t* trace();

// Statuses of the framework the glue produces.
inline constexpr unsigned long kInternal = 0x13212064;
inline constexpr unsigned long kNoMemory = 0x1321206f;
inline constexpr unsigned long kRefused = 0x1321206e;
inline constexpr unsigned long kNotSupported = 0x13212076;
inline constexpr unsigned long kUnknownMechanism = 0x13212075;
inline constexpr unsigned long kUnavailable = 0x132120c9;
inline constexpr unsigned long kNoItem = 0x13212064;

// The request's connection record ("YT-AUTH-INFO"), or nullptr.
ytauthn_authn_info_t* authInfo(kv_pam_handle_t* handle);

// Adds a copy of name and value (size 0: a string with its NUL).
bool add(xnvlist_t* list, const std::string& name, const void* value, int size = 0);
bool add(xnvlist_t* list, const std::string& name, const std::string& value);

class XauthnMech {
public:
    virtual ~XauthnMech() = default;
    // The module's list for this request (with the common items).
    virtual unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** list);
    // Puts a local-code-page copy of the mechanism record in place.
    virtual unsigned long convertAuthInfoToLCP(kv_pam_handle_t* handle) = 0;
    unsigned long restoreAuthInfoToUTF8(kv_pam_handle_t* handle);

protected:
    // Saves the UTF-8 record and audit user and converts the audit user;
    // the record is given back for copying.
    unsigned long moveUTF8AuthData(kv_pam_handle_t* handle, ytauthn_authn_info_t** info);
    // Fetches the record and makes a list of `slots` slots.
    unsigned long begin(kv_pam_handle_t* handle, int slots, ytauthn_authn_info_t** info, xnvlist_t** list);
    // The common items, then the list is handed out (or freed on failure).
    unsigned long finish(const ytauthn_authn_info_t& info, xnvlist_t* list, xnvlist_t** out);
};

// The class for the handle's mechanism (item 30, or item 31 under
// "cred-ext-attr"); nullptr with the status otherwise.
std::unique_ptr<XauthnMech> mechanismFor(kv_pam_handle_t* handle, unsigned long& status);

// The common items: addresses, protection, browser, credential, configuration.
bool addCommonData(const ytauthn_authn_info_t& info, xnvlist_t* list);

}  // namespace kvxglue

#endif
