// The agent's C calls, each handed to the process's agent.
#include "agent.h"

using kvace::Agent;

extern "C" {

// Returns 1 when the agent runs and 0 when its file cannot be loaded, whereas the calls below
// return KVACE codes, so this result must not be compared with KVACE_SUCCESS. Calling it again
// while the agent runs returns 1 and starts nothing.
int AceInitialize(void) { return Agent::instance().initialize(); }
// The callback is not called: the shutdown is complete when this returns.
int AceShutdown(kvace_callback_t) { return Agent::instance().shutdown(); }

// KVACE_PROCESSING means the call was queued. The outcome comes later: a worker thread calls the
// callback, unless the handle was closed first, and AceGetAuthenticationStatus then tells the
// result. After another return value no callback follows. The calls below that take a callback
// work the same way.
int AceInit(kvace_handle_t* handle, void* userData, kvace_callback_t callback) {
    return Agent::instance().open(handle, userData, callback);
}
int AceSetUsername(kvace_handle_t handle, const char* user) {
    return Agent::instance().set(handle, Agent::Field::user, user);
}
int AceLock(kvace_handle_t handle, kvace_callback_t callback) {
    return Agent::instance().start(handle, Agent::Step::lock, callback);
}
int AceSetPasscode(kvace_handle_t handle, const char* passcode) {
    return Agent::instance().set(handle, Agent::Field::passcode, passcode);
}
int AceCheck(kvace_handle_t handle, kvace_callback_t callback) {
    return Agent::instance().start(handle, Agent::Step::check, callback);
}
int AceSetNextPasscode(kvace_handle_t handle, const char* code) {
    return Agent::instance().set(handle, Agent::Field::nextCode, code);
}
int AceSendNextPasscode(kvace_handle_t handle, kvace_callback_t callback) {
    return Agent::instance().start(handle, Agent::Step::next, callback);
}
int AceSetPin(kvace_handle_t handle, const char* pin) { return Agent::instance().set(handle, Agent::Field::pin, pin); }
int AceSendPin(kvace_handle_t handle, kvace_callback_t callback) {
    return Agent::instance().start(handle, Agent::Step::sendPin, callback);
}
int AceCancelPin(kvace_handle_t handle, kvace_callback_t callback) {
    return Agent::instance().start(handle, Agent::Step::cancelPin, callback);
}
int AceGetUserData(kvace_handle_t handle, void** userData) { return Agent::instance().userData(handle, userData); }
int AceGetAuthenticationStatus(kvace_handle_t handle, int32_t* status) {
    return Agent::instance().status(handle, status);
}
int AceClose(kvace_handle_t handle) { return Agent::instance().close(handle); }
int kvace_open_dialogues(void) { return Agent::instance().openDialogues(); }

}  // extern "C"
