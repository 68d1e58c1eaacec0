/*
 * Turns an authorization status into one line of English. The status is split into a major and a
 * minor code, each is looked up in its own switch, and the texts found are joined in a local
 * buffer that is then copied for the caller. Both lookups answer null for a code they do not list,
 * and the choice of output format rests on that answer, so a new code without an entry still gives
 * a usable, if poorer, text. No state is kept between calls.
 */
#include <cstdio>

#include "attr_list.h"

namespace {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
// The texts carry no capital or final stop because a minor text may follow after a colon.
const char* majorText(unsigned major) {
    switch (major) {
        case AZN_S_COMPLETE: return "success";
        case AZN_S_FAILURE: return "the authorization call failed";
        case AZN_S_INVALID_CREDS_HANDLE: return "invalid credential handle";
        case AZN_S_INVALID_NEW_CREDS_HANDLE: return "invalid new credential handle";
        case AZN_S_INVALID_ENTITLEMENTS_SVC: return "unknown entitlement service";
        case AZN_S_INVALID_MECHANISM_INFO: return "invalid identity information";
        case AZN_S_INVALID_PROTECTED_RESOURCE: return "invalid protected object name";
        case AZN_S_INVALID_OPERATION: return "invalid operation";
        case AZN_S_INVALID_PERMISSION_REF: return "no place for the permission";
        case AZN_S_INVALID_APP_CONTEXT: return "invalid application context";
        case AZN_S_INVALID_PAC: return "invalid exported credential";
        case AZN_S_INVALID_PAC_SVC: return "exported credentials are not available";
        case AZN_S_INVALID_SUBJECT_INDEX: return "invalid subject index";
        case AZN_S_INVALID_STRING_VALUE: return "the value is not a string";
        case AZN_S_INVALID_BUFFER: return "the value is not a buffer";
        case AZN_S_INVALID_ATTR_NAME: return "invalid attribute name";
        case AZN_S_INVALID_ATTRLIST_HANDLE: return "invalid attribute list handle";
        case AZN_S_ATTR_VALUE_NOT_PRESENT: return "the attribute value is not present";
        case AZN_S_INVALID_INTEGER_REF: return "the value is not an unsigned number";
        case AZN_S_INVALID_POBJ_VALUE: return "the value is not a protected object";
        case AZN_S_INVALID_CODE_SET: return "unknown code set";
        case AZN_S_AUTHENTICATION_FAILURE: return "authentication failed";
        case AZN_S_PASSWORD_CHANGE_FAILURE: return "the password could not be changed";
        case AZN_S_ACCOUNT_LOCKED: return "the account is locked";
        case AZN_S_INVALID_QUERY: return "invalid policy query";
        case AZN_S_ALREADY_INITIALIZED: return "the authorization runtime is already initialized";
        case AZN_S_API_UNINITIALIZED: return "the authorization runtime is not initialized";
        case AZN_S_SVC_INITIALIZATION_FAILURE: return "a service plug-in failed to initialize";
        case AZN_S_SVC_NOT_FOUND: return "the service plug-in is not loaded";
        case AZN_S_SVC_LOAD_FAILURE: return "a service plug-in could not be loaded";
        case AZN_S_ADMIN_SVC_TASK_NOT_FOUND: return "no administration service for the task";
        // Null, not a placeholder text, is what lets azn_error_get_string fall back to the minor
        // text or to the bare number.
        default: return nullptr;
    }
}

// Works like majorText on the other half of the status. These texts give the detail behind the
// major one, so they should read well after "major: " and also alone, as they are printed alone
// when the major code is not listed.
const char* minorText(unsigned minor) {
    switch (minor) {
        case AZN_MINOR_INVALID_OBJECT_NAME: return "invalid object name";
        // Joined to the major text for an invalid operation, this reads "invalid operation:
        // unknown permission".
        case AZN_MINOR_INVALID_OPERATION: return "unknown permission";
        case AZN_MINOR_REAUTHENTICATE: return "the credential must reauthenticate";
        case AZN_MINOR_UNKNOWN_USER: return "unknown user";
        case AZN_MINOR_BAD_PASSWORD: return "wrong user name or password";
        case AZN_MINOR_ACCOUNT_LOCKED: return "too many failed logins: the account is locked";
        case AZN_MINOR_EMPTY_PASSWORD: return "an empty password is never accepted";
        case AZN_MINOR_PASSWORD_EXPIRED: return "the password has expired";
        case AZN_MINOR_ACCOUNT_EXPIRED: return "the account has expired";
        case AZN_MINOR_ACCOUNT_DISABLED: return "the account is disabled";
        case AZN_MINOR_ACCOUNT_INACTIVATED: return "the account is inactivated";
        case AZN_MINOR_OUTSIDE_HOURS: return "logins are not allowed at this time of day";
        case AZN_MINOR_LOCKED_BY_FAILURE: return "this failed login locked the account";
        case AZN_MINOR_LOCKED_QUIETLY: return "the account is locked";
        case AZN_MINOR_PASSWORD_TOO_SHORT: return "the new password is too short";
        case AZN_MINOR_PASSWORD_REPEATED: return "the new password repeats a character too often";
        case AZN_MINOR_PASSWORD_FEW_ALPHA: return "the new password has too few letters";
        case AZN_MINOR_PASSWORD_FEW_OTHER: return "the new password has too few other characters";
        case AZN_MINOR_PASSWORD_SPACES: return "the new password may not hold blanks";
        case AZN_MINOR_PASSWORD_REUSED: return "the new password equals the old one";
        case AZN_MINOR_PAC_BAD_MAC: return "the exported credential is not signed by the shared key";
        case AZN_MINOR_PAC_BAD_VERSION: return "the exported credential has an unknown version";
        case AZN_MINOR_PAC_TRUNCATED: return "the exported credential is truncated or malformed";
        case AZN_MINOR_PAC_NO_KEY: return "no credential key is configured";
        case AZN_MINOR_PLUGIN_LOAD: return "a plug-in library could not be loaded";
        case AZN_MINOR_PLUGIN_SYMBOL: return "a plug-in library lacks an entry point";
        case AZN_MINOR_STORE_LOAD: return "the policy store could not be read";
        case AZN_MINOR_NO_POLICY: return "no policy is attached to the object";
        default: return nullptr;
    }
}

}  // namespace

extern "C" azn_status_t azn_error_get_string(azn_status_t status, azn_string_t* text) {
    // Checked first because the result is written through this pointer further down. The refusal
    // is itself a status that can be passed back to this function.
    if (text == nullptr) return kvazn::status(AZN_S_INVALID_STRING_REF);
    const char* major = majorText(azn_error_major(status));
    const char* minor = minorText(azn_error_minor(status));
    // Long enough for the longest major and minor texts together, which stay well under 150
    // characters. snprintf would cut a longer text and still terminate it, so a long new entry
    // loses its end but does not overrun.
    char buffer[256];
    // Four cases by which texts were found: both, major only, minor only, none. With both, a
    // failed login may read "authentication failed: unknown user". With none, the whole status is
    // printed in hexadecimal, so 42 gives "authorization status 0x2a".
    if (major != nullptr && minor != nullptr) std::snprintf(buffer, sizeof buffer, "%s: %s", major, minor);
    else if (major != nullptr) std::snprintf(buffer, sizeof buffer, "%s", major);
    else if (minor != nullptr) std::snprintf(buffer, sizeof buffer, "%s", minor);
    else std::snprintf(buffer, sizeof buffer, "authorization status 0x%lx", status);
    *text = kvazn::dupString(buffer);
    // A null copy is reported as a general failure, so the caller should look at the returned
    // status before using the text.
    return *text != nullptr ? 0 : kvazn::status(AZN_S_FAILURE);
}
