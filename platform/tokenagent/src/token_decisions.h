// What the agent answers at each step of a dialogue, decided on the agent
// file's record of the user (which the step may change: codes used, wrong
// codes counted, states set and cleared, a new PIN).
#ifndef KVACE_TOKEN_DECISIONS_H
#define KVACE_TOKEN_DECISIONS_H

#include <ctime>
#include <string_view>

#include "agent_file.h"

namespace kvace {

// A passcode (PIN and code, or the code alone for a user without a PIN):
// OK, ACCESS_DENIED, NEXT_CODE_REQUIRED or NEW_PIN_REQUIRED. Wrong
// passcodes are counted; at the file's limit the user must give a next
// code after the next good passcode.
// *counter is the counter of the code accepted.
int decidePasscode(AgentFile& file, std::string_view user, std::string_view passcode, time_t now, uint64_t* counter);
// The next code of a next-code dialogue, one of a later step than the
// passcode's (`after`): OK, NEW_PIN_REQUIRED (the user must also set a PIN)
// or ACCESS_DENIED.
int decideNextCode(AgentFile& file, std::string_view user, std::string_view code, time_t now, uint64_t after);
// KVACE_SUCCESS, or KVACE_ERR_INVALID_PIN when the PIN breaks the rules.
int checkPinRules(const AgentSettings& settings, std::string_view pin);
// The new PIN of a new-PIN dialogue: NEW_PIN_ACCEPTED (a next code is then
// required at the next login) or NEW_PIN_REJECTED (the old PIN again, or
// the PIN could not be stored).
int decideNewPin(AgentFile& file, std::string_view user, std::string_view pin);

}  // namespace kvace

#endif
