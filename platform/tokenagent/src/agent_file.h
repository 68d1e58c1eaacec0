// The agent file: the agent's settings and its users, each with a token
// secret, a PIN (stored as a salted hash), the state of its dialogues
// ("next code required", "new PIN required", wrong codes in a row) and the
// counters of the codes it used lately, so that no code is accepted twice.
//
//   [agent]
//   digits = 6
//   [user alice]
//   secret = 3132333435363738393031323334353637383930
//   pin = pbkdf2-sha256:10000:<salt hex>:<hash hex>
//   next-code-required = no
//   new-pin-required = no
//   wrong-codes = 0
//   used-counters = 56789012,56789013
#ifndef KVACE_AGENT_FILE_H
#define KVACE_AGENT_FILE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvace {

struct AgentSettings {
    unsigned digits = 6;            // digits of a token code
    unsigned timeStep = 30;         // seconds per code
    unsigned window = 3;            // codes before and after the current one accepted
    unsigned maxWrongCodes = 3;     // wrong passcodes in a row before "next code required"
    unsigned pinMinLength = 4;
    unsigned pinMaxLength = 8;
    bool pinAlphanumeric = false;   // else digits only
    unsigned callTimeout = 10;      // seconds within which every call completes
    unsigned dialogueTimeout = 120; // an idle dialogue ends after this many seconds
};

struct TokenUser {
    std::string name;
    std::string secretHex;  // the TOTP key, hexadecimal
    std::string pinHash;    // empty: the user has no PIN yet
    bool nextCodeRequired = false;
    bool newPinRequired = false;
    unsigned wrongCodes = 0;
    // Counters of the codes accepted that are still inside the window.
    std::vector<uint64_t> usedCounters;
};

struct AgentFile {
    AgentSettings settings;
    std::vector<TokenUser> users;

    TokenUser* find(std::string_view name);
    const TokenUser* find(std::string_view name) const;
};

// Bounds of what the parser takes: the file comes from an administrator,
// but a damaged or hostile file may not make the agent read without end.
constexpr size_t kMaxLineLength = 4096;
constexpr size_t kMaxUsers = 100000;
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxSecretHexLength = 256;
constexpr size_t kMaxUsedCounters = 64;

// false with the reason and the 1-based line number.
bool parseAgentFile(std::string_view text, AgentFile& out, std::string& error, unsigned& line);
std::string formatAgentFile(const AgentFile& file);

}  // namespace kvace

#endif
