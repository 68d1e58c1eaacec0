// libpasscodeauth, mechanism "token-card": a user's passcode checked by the
// token-card agent, with its two follow-up dialogues: the next code (the
// dialogue waits in the pending-state cache for the second pass) and the
// new PIN. Passcodes and PINs are never written anywhere.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ace_cache.h"
#include "ace_wait.h"
#include "kv/olq.h"
#include "kvace/kvace.h"
#include "xauthn/kvxglue.h"
#include "xauthn/xauthn.h"

using passcode::aceEntryDelete;
using passcode::deferNewPin;
using passcode::expectStatus;
using passcode::kNoStatus;
using passcode::newWaitBlock;
using passcode::WaitBlock;
using passcode::waitForEvent;

namespace {

// xauthn statuses of this module.
constexpr unsigned long kOk = 0;
constexpr unsigned long kInitFailed = 2;
// Must equal the 4 that deferNewPin returns, because nextToken and firstPass pass that result on
// unchanged.
constexpr unsigned long kAgentFailure = 4;
// Must equal the 5 that newWaitBlock writes to *failure; the callers compare the two before they
// print the memory error.
constexpr unsigned long kNoMemory = 5;
constexpr unsigned long kPinChangeRefused = 10;
constexpr unsigned long kAuthFailed = 13;
constexpr unsigned long kAccessDenied = 14;
constexpr unsigned long kBadUser = 15;
constexpr unsigned long kNewPinRequired = 17;
constexpr unsigned long kNextTokenRequired = 22;
constexpr unsigned long kNewPinRejected = 29;
constexpr unsigned long kNoPasscode = 30;

// Pending next-code dialogues expire after 80 seconds.
constexpr int kPendingLimit = 80;

const char* const kMechInfo = "SecureId Cross Domain Authentication Service.";

// Module arguments (set while the adapter serialises initialisation).
bool newPinSupported = true;
bool registryIdentity = false;  // "BEXA": identities of type 2
// Stays set across repeated initialisation, so the agent is started once until shutdown; a failed
// start leaves it false and the next call tries again.
bool agentReady = false;

// One value of the list, copied; null when absent or empty.
char* copyItem(xnvlist_t* list, const char* name) {
    char* value = nullptr;
    int size = 0;
    // The copy belongs to the caller. An empty string is freed and reported as null, so callers
    // need one test for both cases.
    if (xnvlist_caselookup(list, name, &value, &size) != 0 || value == nullptr) return nullptr;
    if (*value == '\0') {
        std::free(value);
        return nullptr;
    }
    return value;
}

void wipeFree(char* secret) {
    if (secret == nullptr) return;
    // explicit_bzero because a plain memset just before free may be optimised away.
    explicit_bzero(secret, std::strlen(secret));
    std::free(secret);
}

// An asynchronous agent call of this dialogue and the wait for it: 0 and
// the status in *status, else 4 (with the line naming the call).
unsigned long await(const char* function, const char* call, WaitBlock* block, int rc, int32_t* status) {
    // KVACE_PROCESSING is the answer that promises a callback; waiting after any other could block
    // for good. The agent call has already run as an argument by the time this function starts.
    if (rc != KVACE_PROCESSING) {
        std::fprintf(stderr, "%s(): %s() failed (%d)\n", function, call, rc);
        return kAgentFailure;
    }
    if (waitForEvent(block) != 0) return kAgentFailure;
    *status = passcode::statusOf(block);
    return kOk;
}

// The first steps of every dialogue, up to the agent's check of the
// passcode: 0 and the check's status, or 4 (the dialogue stays for the
// caller to close).
unsigned long checkPasscode(const char* function, WaitBlock* block, const char* user, const char* passcode,
                            int32_t* status) {
    // The status has to be cleared before the agent call starts: the callback may come at once on
    // another thread, and a later clear would wipe its result.
    expectStatus(block);
    unsigned long st = await(function, "AceInit", block, AceInit(&block->handle, block, passcode::ace_callback), status);
    if (st != kOk) return st;
    // There are two results to test: the return code says whether the call was started, the status
    // how it ended.
    if (*status != KVACE_ACM_OK) {
        std::fprintf(stderr, "%s(): AceInit() failed (%d)\n", function, *status);
        return kAgentFailure;
    }
    int rc = AceSetUsername(block->handle, user);
    if (rc != KVACE_SUCCESS) {
        std::fprintf(stderr, "%s(): AceSetUsername() failed (%d)\n", function, rc);
        return kAgentFailure;
    }
    // The block is used again for each call, so the status of AceInit must go or it could pass for
    // that of AceLock.
    expectStatus(block);
    st = await(function, "AceLock", block, AceLock(block->handle, passcode::ace_callback), status);
    if (st != kOk) return st;
    if (*status != KVACE_ACM_OK) {
        std::fprintf(stderr, "%s(): AceLock() failed (%d)\n", function, *status);
        return kAgentFailure;
    }
    rc = AceSetPasscode(block->handle, passcode);
    if (rc != KVACE_SUCCESS) {
        std::fprintf(stderr, "%s(): AceSetPasscode failed (%d)\n", function, rc);
        return kAgentFailure;
    }
    expectStatus(block);
    // The status of the check is handed back without judgement, since a login and a PIN change
    // read the same status differently.
    return await(function, "AceCheck", block, AceCheck(block->handle, passcode::ace_callback), status);
}

unsigned long buildIdentity(const char* user, xauthn_identity* identity) {
    identity->type = registryIdentity ? 2 : 1;
    // The old strings are freed first, so the fields must be null or heap memory on entry.
    std::free(identity->name);
    std::free(identity->user_info);
    std::free(identity->mech_info);
    identity->name = strdup(user);
    identity->user_info = nullptr;
    identity->mech_info = strdup(kMechInfo);
    // On this path the identity keeps whichever string was allocated, for its owner to free.
    if (identity->name == nullptr || identity->mech_info == nullptr) return kNoMemory;
    // With the registry adapter the framework adds the tag attributes.
    if (olq_enabled() != 0) return kOk;
    unsigned long st = kOk;
    // Adds to the attributes already in the identity; its own status becomes the result.
    kvxauthn_utils_append_extcred_tags(user, &identity->attrs, &st);
    return st;
}

// The second pass of a next-code dialogue on the dialogue taken from the
// cache; the dialogue is closed on every path.
unsigned long nextToken(WaitBlock* block, const char* user, const char* token, xauthn_identity* identity) {
    int rc = AceSetNextPasscode(block->handle, token);
    if (rc != KVACE_SUCCESS) {
        std::fprintf(stderr, "next_token(): AceSetNextPasscode() failed (%d)\n", rc);
        aceEntryDelete(block);
        return kAgentFailure;
    }
    int32_t status = kNoStatus;
    expectStatus(block);
    unsigned long st =
        await("next_token", "AceSendNextPasscode", block, AceSendNextPasscode(block->handle, passcode::ace_callback),
              &status);
    if (st != kOk) {
        aceEntryDelete(block);
        return st;
    }
    if (status == KVACE_ACM_OK) {
        aceEntryDelete(block);
        return buildIdentity(user, identity);
    }
    if (status == KVACE_ACM_NEW_PIN_REQUIRED) {
        // The new-PIN dialogue is ended without a PIN before it is closed; the PIN change later
        // opens a dialogue of its own.
        st = deferNewPin(block);
        aceEntryDelete(block);
        if (st != kOk) return st;
        return newPinSupported ? kNewPinRequired : kAuthFailed;
    }
    aceEntryDelete(block);
    return kAuthFailed;
}

// The block is closed on each path but one: when a next code is required, the cache takes it over.
unsigned long firstPass(const char* user, const char* token, xauthn_identity* identity) {
    unsigned long failure = 0;
    WaitBlock* block = newWaitBlock(&failure);
    if (block == nullptr) {
        if (failure == kNoMemory) std::fprintf(stderr, "xauthn_authenticate(): memory allocation error\n");
        return failure;
    }
    int32_t status = kNoStatus;
    unsigned long st = checkPasscode("xauthn_authenticate", block, user, token, &status);
    if (st != kOk) {
        aceEntryDelete(block);
        return st;
    }
    switch (status) {
        case KVACE_ACM_OK:
            st = buildIdentity(user, identity);
            aceEntryDelete(block);
            return st;
        case KVACE_ACM_NEXT_CODE_REQUIRED: {
            // The open dialogue waits for the next code in the cache.
            pthread_mutex_t* mutex = ace_cache_mutex_get();
            pthread_mutex_lock(mutex);
            // The cache stores the handle and finds the block through the agent's user data. Once
            // the mutex is released a second pass may take the block and free it, so it must not
            // be touched after a successful add.
            const int rc = ace_cache_add(user, block->handle);
            pthread_mutex_unlock(mutex);
            if (rc != 0) {
                std::fprintf(stderr, "xauthn_authenticate(): ace_cache_add() failed (%d)\n", rc);
                // The failed add did not keep the dialogue, so it is still this function's to
                // close.
                aceEntryDelete(block);
                return kAgentFailure;
            }
            return kNextTokenRequired;
        }
        case KVACE_ACM_NEW_PIN_REQUIRED:
            // The user goes on to the PIN change with this identity.
            st = deferNewPin(block);
            if (st == kOk && newPinSupported) {
                buildIdentity(user, identity);
                st = kNewPinRequired;
            } else if (st == kOk) {
                st = kAuthFailed;
            }
            aceEntryDelete(block);
            return st;
        // A wrong code, a wrong PIN and an unknown user all end here with the same status.
        default:
            aceEntryDelete(block);
            return kAuthFailed;
    }
}

}  // namespace

extern "C" {

unsigned long xauthn_initialize(int argc, const char** argv) {
    // Both flags go back to their defaults first, so an argument of an earlier call does not
    // linger when it is no longer given.
    newPinSupported = true;
    registryIdentity = false;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (std::strcmp(argv[i], "NO_NEW_PIN") == 0) newPinSupported = false;
        if (std::strcmp(argv[i], "BEXA") == 0) registryIdentity = true;
    }
    if (!agentReady) {
        if (AceInitialize() != 1) {
            std::fprintf(stderr, "xauthn_initialize: init_ace_funcs() failed.\n");
            return kInitFailed;
        }
        agentReady = true;
    }
    // A second create would fail with EEXIST, so an existing cache is kept along with its pending
    // dialogues.
    if (ace_cache_mutex_get() == nullptr) {
        // Both limits are 80, so they pass together: an entry added at second 1000 is found until
        // 1079. The 0 sets no maximum, so live entries are not evicted.
        const int rc = ace_cache_create(kPendingLimit, kPendingLimit, 0);
        if (rc != 0) {
            std::fprintf(stderr, "xauthn_initialize: ace_cache_create() failed (%d)\n", rc);
            return kInitFailed;
        }
    }
    return kOk;
}

unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity) {
    char* user = copyItem(list, "xauthn_username");
    if (user == nullptr) return kBadUser;
    char* token = copyItem(list, "xauthn_token");
    if (token == nullptr) {
        std::free(user);
        return kNoPasscode;
    }
    // May be null here: a first pass does not need it, while a second pass must carry the user
    // name in it.
    char* password = copyItem(list, "xauthn_password");

    kvace_handle_t handle = 0;
    pthread_mutex_t* mutex = ace_cache_mutex_get();
    if (mutex == nullptr) {
        std::free(user);
        wipeFree(token);
        std::free(password);
        return kAgentFailure;
    }
    pthread_mutex_lock(mutex);
    // The entry leaves the cache whatever the outcome, so a pending dialogue gets one try and a
    // wrong next code sends the user back to a first pass. The mutex covers just this call, not
    // the waits on the agent, so other logins go on meanwhile.
    const int pending = ace_cache_lookup_and_remove(user, &handle);
    pthread_mutex_unlock(mutex);

    unsigned long st = kOk;
    // The cache entry decides which pass this is, not the items sent: a next code that comes after
    // 80 seconds is checked as a first-pass passcode.
    if (pending != 0) {
        // The second pass names the user the caller kept from the first.
        void* data = nullptr;
        const int rc = AceGetUserData(handle, &data);
        auto* block = rc == KVACE_SUCCESS ? static_cast<WaitBlock*>(data) : nullptr;
        if (password == nullptr || std::strcmp(password, user) != 0) {
            // The removed dialogue is not used; nothing stays open.
            if (block != nullptr) aceEntryDelete(block);
            else AceClose(handle);
            st = kBadUser;
        } else if (block == nullptr) {
            std::fprintf(stderr, "next_token(): AceGetUserData() failed (%d)\n", rc);
            AceClose(handle);
            st = kAgentFailure;
        } else {
            st = nextToken(block, user, token, identity);
        }
    } else {
        st = firstPass(user, token, identity);
    }
    std::free(user);
    wipeFree(token);
    std::free(password);
    return st;
}

// The password item carries the user's passcode and the new-password item the PIN to set. The
// passcode is checked in a fresh dialogue, so nothing is taken from the pending cache.
unsigned long xauthn_change_password(xnvlist_t* list) {
    char* user = copyItem(list, "xauthn_username");
    if (user == nullptr) return kBadUser;
    char* current = copyItem(list, "xauthn_password");
    char* pin = copyItem(list, "xauthn_new_password");
    if (current == nullptr || pin == nullptr) {
        std::free(user);
        wipeFree(current);
        wipeFree(pin);
        return kNoPasscode;
    }
    unsigned long failure = 0;
    WaitBlock* block = newWaitBlock(&failure);
    // Holds 5 when the block could not be made and is returned as it is; otherwise checkPasscode
    // overwrites it.
    unsigned long st = failure;
    if (block == nullptr) {
        if (failure == kNoMemory) std::fprintf(stderr, "xauthn_change_password(): memory allocation error\n");
    } else {
        int32_t status = kNoStatus;
        st = checkPasscode("xauthn_change_password", block, user, current, &status);
        // Nothing to do here: st already holds the failure, and the shared clean-up below closes
        // the dialogue.
        if (st != kOk) {
        } else if (status == KVACE_ACM_NEW_PIN_REQUIRED) {
            const int rc = AceSetPin(block->handle, pin);
            if (rc != KVACE_SUCCESS) {
                std::fprintf(stderr, "xauthn_change_password(): AceSetPin failed (%d)\n", rc);
                st = rc == KVACE_ERR_INVALID_PIN ? kNewPinRejected : kAgentFailure;
                // The dialogue still expects a PIN, so it is cancelled. If the cancel fails too,
                // the agent failure replaces the rejected-PIN status.
                if (deferNewPin(block) != kOk) st = kAgentFailure;
            } else {
                expectStatus(block);
                // Not sent through await, because a send that fails to start also needs the
                // dialogue cancelled.
                const int sent = AceSendPin(block->handle, passcode::ace_callback);
                if (sent != KVACE_PROCESSING) {
                    std::fprintf(stderr, "xauthn_change_password(): AceSendPin failed (%d)\n", sent);
                    st = kAgentFailure;
                    // Its result is not needed: st already reports an agent failure.
                    deferNewPin(block);
                } else if (waitForEvent(block) != 0) {
                    st = kAgentFailure;
                } else {
                    status = passcode::statusOf(block);
                    // An accepted PIN does not log the user in: 22 asks for a next code, 29
                    // reports a PIN the agent rejected, and any other status leaves the new PIN
                    // still required (17).
                    st = status == KVACE_ACM_NEW_PIN_ACCEPTED   ? kNextTokenRequired
                         : status == KVACE_ACM_NEW_PIN_REJECTED ? kNewPinRejected
                                                                : kNewPinRequired;
                }
            }
        } else if (status == KVACE_ACM_ACCESS_DENIED) {
            st = kAccessDenied;
        } else {
            std::fprintf(stderr, "xauthn_change_password(): authentication failed (%d)\n", status);
            // This includes KVACE_ACM_OK: the passcode was right, but the agent asked for no new
            // PIN, so the change is refused with 10.
            st = kPinChangeRefused;
        }
        aceEntryDelete(block);
    }
    std::free(user);
    wipeFree(current);
    wipeFree(pin);
    return st;
}

// Exported: the adapter never calls it, but a host that is done with the
// module ends the token-card kit and the cache through it.
__attribute__((visibility("default"))) unsigned long xauthn_shutdown(void) {
    AceShutdown(passcode::ace_callback);
    // Cleared so that a later xauthn_initialize starts the agent again; it also makes a new cache,
    // since the destroy below leaves none.
    agentReady = false;
    ace_cache_destroy();
    return kOk;
}

}  // extern "C"
