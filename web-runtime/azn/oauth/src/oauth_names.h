// The OAuth plug-in's statuses, its trace and its message of the plug-in's
// own checks.
#ifndef OAUTH_OAUTH_NAMES_H
#define OAUTH_OAUTH_NAMES_H

class DVWSOAPTrace;

// The runtime's minor codes the plug-in answers with.
inline constexpr unsigned long kOAuthBadRequest = 0x1005B38A;
inline constexpr unsigned long kOAuthAttributeTrouble = 0x1005B606;
inline constexpr unsigned long kOAuthBadArguments = 0x1005B62C;
inline constexpr unsigned long kOAuthNoInfoList = 0x1005B62F;
inline constexpr unsigned long kOAuthMissingKey = 0x1005B3A6;
inline constexpr unsigned long kOAuthNoPermissionInfo = 0x1005B5EC;

extern "C" const char DVW_OAUTH_EAS_VER[];

DVWSOAPTrace* oauth_trace();
// The runtime's message with the plug-in's name, 0 and the reason.
void oauth_reason(const char* reason);

#endif
