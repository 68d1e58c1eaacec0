/* The token-card agent: the client calls through which the token-card
 * module checks a user's passcode, the next-token dialogue and the new-PIN
 * dialogue. It stands in for a vendor's agent kit and answers from a local
 * agent file (see README: "The token-card agent") instead of an
 * authentication server.
 *
 * Calls that finish later return KVACE_PROCESSING and complete on one of
 * the agent's own threads, which then calls the dialogue's callback with
 * the handle; the authentication status is read with
 * AceGetAuthenticationStatus. Every such call completes within the agent
 * file's "call-timeout" (then with KVACE_ACM_TIME_OUT). Immediate calls
 * return KVACE_SUCCESS or an error code. */
#ifndef KVACE_KVACE_H
#define KVACE_KVACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVACE_API __attribute__((visibility("default")))

typedef int32_t kvace_handle_t;
typedef void (*kvace_callback_t)(kvace_handle_t handle);

/* Results of the calls. */
#define KVACE_SUCCESS 1
#define KVACE_PROCESSING 150
#define KVACE_ERR_NOT_INITIALIZED 101
#define KVACE_ERR_BAD_HANDLE 102
#define KVACE_ERR_BAD_ARGUMENT 103
#define KVACE_ERR_OUT_OF_ORDER 104 /* the dialogue is not at this step */
#define KVACE_ERR_BUSY 105         /* the dialogue has a call in progress */
#define KVACE_ERR_NO_MEMORY 106
#define KVACE_ERR_INVALID_PIN 800 /* the new PIN breaks the PIN rules */

/* Authentication statuses of a dialogue. */
#define KVACE_ACM_OK 0
#define KVACE_ACM_ACCESS_DENIED 1
#define KVACE_ACM_NEXT_CODE_REQUIRED 2
#define KVACE_ACM_NEW_PIN_REQUIRED 5
#define KVACE_ACM_NEW_PIN_ACCEPTED 6
#define KVACE_ACM_NEW_PIN_REJECTED 7
#define KVACE_ACM_TIME_OUT 8      /* the call did not finish in time */
#define KVACE_ACM_AGENT_FAILURE 9 /* the agent file could not be used */

/* Reads the agent file (the environment variable KVACE_AGENT_FILE, else
 * /opt/kvweb/etc/kvace/agent.conf below the installation root) and starts
 * the agent's threads. 1 on success; 0 when the file is missing,
 * unreadable, not a regular file, readable or writable by group or others,
 * or malformed (the reason goes to standard error). A later call after a
 * success does nothing and returns 1. */
KVACE_API int AceInitialize(void);
/* Ends every dialogue and stops the threads; calls in progress complete
 * with KVACE_ACM_TIME_OUT first. The callback is not used. */
KVACE_API int AceShutdown(kvace_callback_t callback);

/* A new dialogue with the caller's data; completes with status 0. */
KVACE_API int AceInit(kvace_handle_t* handle, void* userData, kvace_callback_t callback);
KVACE_API int AceSetUsername(kvace_handle_t handle, const char* user);
/* Reserves the user's token for this dialogue; completes with status 0. */
KVACE_API int AceLock(kvace_handle_t handle, kvace_callback_t callback);
/* PIN followed by the token code (or the code alone for a user without a
 * PIN). */
KVACE_API int AceSetPasscode(kvace_handle_t handle, const char* passcode);
KVACE_API int AceCheck(kvace_handle_t handle, kvace_callback_t callback);
/* The next token code of a next-code dialogue. */
KVACE_API int AceSetNextPasscode(kvace_handle_t handle, const char* code);
KVACE_API int AceSendNextPasscode(kvace_handle_t handle, kvace_callback_t callback);
/* A new PIN (KVACE_ERR_INVALID_PIN when it breaks the rules), then its
 * dispatch; or the end of the new-PIN dialogue without one. */
KVACE_API int AceSetPin(kvace_handle_t handle, const char* pin);
KVACE_API int AceSendPin(kvace_handle_t handle, kvace_callback_t callback);
KVACE_API int AceCancelPin(kvace_handle_t handle, kvace_callback_t callback);

KVACE_API int AceGetUserData(kvace_handle_t handle, void** userData);
KVACE_API int AceGetAuthenticationStatus(kvace_handle_t handle, int32_t* status);
/* Ends the dialogue (a call in progress still completes, without its
 * callback). */
KVACE_API int AceClose(kvace_handle_t handle);

/* Dialogues open now: what a caller left open. */
KVACE_API int kvace_open_dialogues(void);

#ifdef __cplusplus
}
#endif
#endif
