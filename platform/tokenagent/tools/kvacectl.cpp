// kvacectl: makes and edits the token-card agent's file: its settings and
// its users (token secret, PIN, the next-code and new-PIN states). Secrets
// and PINs come from files (or standard input), never from the command
// line, and are never shown; the file is written 0600.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../src/agent_store.h"
#include "../src/pin_hash.h"
#include "../src/token_decisions.h"
#include "kv/tool_options.h"
#include "kvace/kvace.h"

#ifndef KVACECTL_VERSION
// Applies only when the build defines no version of its own.
#define KVACECTL_VERSION "0.0.0"
#endif

namespace {

const char* kUsage =
    "usage: kvacectl [--file FILE] COMMAND ...\n"
    "       kvacectl --help | --version\n"
    "FILE is the agent file (default: $KVACE_AGENT_FILE, else\n"
    "/opt/kvweb/etc/kvace/agent.conf below the installation root). Commands:\n"
    "  init                       a new file with the default settings (not over an existing one)\n"
    "  agent KEY VALUE            one setting: digits, time-step, window, max-wrong-codes,\n"
    "                             pin-min-length, pin-max-length, pin-characters (digits or\n"
    "                             alphanumeric), call-timeout, dialogue-timeout\n"
    "  add USER --secret-file F [--pin-file F]\n"
    "                             a user with a TOTP secret (hexadecimal, as oathtool --totp\n"
    "                             takes it) and a PIN; without a PIN the user sets one at the\n"
    "                             first login\n"
    "  set USER [--pin-file F] [--next-code-required yes|no] [--new-pin-required yes|no]\n"
    "  remove USER\n"
    "  list                       USER and its states, one a line (no secrets)\n"
    "A file name '-' is standard input; only its first line is read.\n";

// Thrown from any depth of run and caught in main, which prints the message and exits with status
// 2. It does not derive from std::exception, so a handler for that type would not catch it.
struct Failure {
    std::string message;
};

// Being noreturn, it can end yesNo and the lambda of 'remove', which have no value to return on
// that path.
[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Reads one line and strips carriage returns and blanks from its end only: "1234 \r" gives "1234",
// while leading blanks stay. The word in what names the item in messages, so that its content is
// never printed.
std::string firstLine(const std::string& path, const char* what) {
    std::string line;
    if (path == "-") {
        if (!std::getline(std::cin, line)) fail(std::string("no ") + what + " on standard input");
    } else {
        std::ifstream in(path);
        if (!in) fail(std::string("cannot read the ") + what + " file " + path);
        // The result is not tested here: an empty file leaves line empty, and the check below
        // reports it.
        std::getline(in, line);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Callers rely on a non-empty result, because an empty pin later means that no PIN was given.
    if (line.empty()) fail(std::string("the ") + what + " is empty");
    return line;
}

bool yesNo(const std::string& value, const char* option) {
    if (value == "yes") return true;
    if (value == "no") return false;
    fail(std::string("--") + option + " takes yes or no");
}

std::string lower(std::string text) {
    // tolower is defined only for EOF and values that fit an unsigned char, so a negative char has
    // to be converted first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int run(int argc, char** argv) {
    // The options without a letter start at 1000, above every character code, so they cannot
    // collide with 'f', 'h' or the ':' that getopt_long returns.
    enum { kFile = 'f', kSecret = 's', kPin = 'p', kNext = 1000, kNewPin, kHelp = 'h', kVersion = 'V' };
    static const option options[] = {{"file", required_argument, nullptr, kFile},
                                     {"secret-file", required_argument, nullptr, kSecret},
                                     {"pin-file", required_argument, nullptr, kPin},
                                     {"next-code-required", required_argument, nullptr, kNext},
                                     {"new-pin-required", required_argument, nullptr, kNewPin},
                                     {"help", no_argument, nullptr, kHelp},
                                     {"version", no_argument, nullptr, kVersion},
                                     {nullptr, 0, nullptr, 0}};
    // An empty string stands for an option that was not given. When an option is repeated, the
    // last value wins.
    std::string path, secretFile, pinFile, next, newPin;
    // Silences getopt's own messages, since the switch below reports errors itself. The leading
    // ':' in the option string makes a missing value come back as ':' instead of '?'.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", options, nullptr);
        if (c == -1) break;
        switch (c) {
            case kFile: path = optarg; break;
            case kSecret: secretFile = optarg; break;
            case kPin: pinFile = optarg; break;
            case kNext: next = optarg; break;
            case kNewPin: newPin = optarg; break;
            case kHelp: std::cout << kUsage; return 0;
            case kVersion: std::cout << "kvacectl " << KVACECTL_VERSION << "\n"; return 0;
            // optind has already moved past the option that lacks its value, so the word before it
            // is the one to name.
            case ':': fail(std::string("option ") + argv[optind - 1] + " needs a value");
            default: return kvtool::unknownOption(argv, "kvacectl", kUsage);
        }
    }
    // GNU getopt_long moves operands behind the options, so options may follow the command: "add
    // bob --secret-file F" leaves "add" and "bob" here.
    const std::vector<std::string> args(argv + optind, argv + argc);
    if (args.empty()) fail("missing command (see kvacectl --help)");
    const std::string& command = args[0];
    // Counts the words after the command: 'agent' expects 2, so args must hold 3. Each branch
    // calls this before it or its lambda uses args[1] or args[2].
    auto expect = [&](size_t words, const char* form) {
        if (args.size() != words + 1) fail(std::string("'") + command + "' is written: kvacectl " + form);
    };
    if (path.empty()) path = kvace::agentFilePath();
    const kvace::AgentStore store(path);
    std::string error;
    // The steady clock keeps the ten seconds unaffected when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);

    if (command == "init") {
        expect(0, "init");
        std::ifstream existing(path);
        if (existing) fail("the agent file " + path + " exists already");
        if (!store.create(kvace::AgentFile(), error)) fail(error);
        return 0;
    }
    if (command == "list") {
        expect(0, "list");
        kvace::AgentFile file;
        if (!store.load(file, error)) fail(error);
        for (const kvace::TokenUser& u : file.users) {
            // Shows whether a PIN hash is present, never the hash itself.
            std::cout << u.name << " pin=" << (u.pinHash.empty() ? "none" : "set")
                      << " next-code-required=" << (u.nextCodeRequired ? "yes" : "no")
                      << " new-pin-required=" << (u.newPinRequired ? "yes" : "no") << "\n";
        }
        return 0;
    }

    // Each editing command checks its words and reads its files first, then stores its edit here;
    // the one update call below applies it. The lambdas capture by reference, so args, secret and
    // pin must outlive that call.
    std::function<bool(kvace::AgentFile&)> change;
    std::string secret, pin;
    if (command == "agent") {
        expect(2, "agent KEY VALUE");
        // The parser is the judge of a setting: the file is written with it
        // only when it reads back.
        const std::string& key = args[1];
        const std::string& value = args[2];
        change = [&](kvace::AgentFile& f) {
            std::string text = kvace::formatAgentFile(f);
            // The line goes in at the newline before the first user section, so that it still
            // belongs to the settings. This needs a blank line there: "a = 1\n\n[user bob]"
            // becomes "a = 1\nKEY = VALUE\n\n[user bob]". Without users it goes at the end.
            const size_t users = text.find("\n[user ");
            text.insert(users == std::string::npos ? text.size() : users, key + " = " + value + "\n");
            kvace::AgentFile updated;
            unsigned line = 0;
            std::string why;
            // A repeated key: the later entry wins when read.
            if (!kvace::parseAgentFile(text, updated, why, line)) fail("bad setting " + key + " = " + value);
            // Reached only when the text parsed, so a refused setting leaves f as it was.
            f = updated;
            return true;
        };
    } else if (command == "add") {
        expect(1, "add USER --secret-file F [--pin-file F]");
        if (secretFile.empty()) fail("'add' needs --secret-file");
        // Hexadecimal digits are stored in lower case, so "3AF0" is kept as "3af0". The PIN keeps
        // its case.
        secret = lower(firstLine(secretFile, "secret"));
        if (!pinFile.empty()) pin = firstLine(pinFile, "PIN");
        change = [&](kvace::AgentFile& f) {
            if (f.find(args[1]) != nullptr) fail("the user " + args[1] + " exists already");
            kvace::TokenUser u;
            u.name = args[1];
            u.secretHex = secret;
            if (!pin.empty()) {
                // The rules come from the file being edited, so limits set earlier with 'agent'
                // apply. The check must precede hashing, which hides the PIN's length and
                // characters.
                if (kvace::checkPinRules(f.settings, pin) != KVACE_SUCCESS) fail("the PIN breaks the PIN rules");
                u.pinHash = kvace::hashPin(pin);
            }
            // A user added without a PIN has to set one, so the state follows from the missing
            // hash.
            u.newPinRequired = u.pinHash.empty();
            f.users.push_back(u);
            // Bad names or secrets are refused as the agent would refuse them.
            kvace::AgentFile check;
            unsigned line = 0;
            std::string why;
            if (!kvace::parseAgentFile(kvace::formatAgentFile(f), check, why, line)) fail(why);
            return true;
        };
    } else if (command == "set") {
        expect(1, "set USER [--pin-file F] [--next-code-required yes|no] [--new-pin-required yes|no]");
        if (!pinFile.empty()) pin = firstLine(pinFile, "PIN");
        if (pinFile.empty() && next.empty() && newPin.empty()) fail("'set' needs something to set");
        change = [&](kvace::AgentFile& f) {
            kvace::TokenUser* u = f.find(args[1]);
            if (u == nullptr) fail("no user " + args[1]);
            if (!pin.empty()) {
                if (kvace::checkPinRules(f.settings, pin) != KVACE_SUCCESS) fail("the PIN breaks the PIN rules");
                // Replaces the hash only. Whether a new PIN is required changes only through its
                // own option.
                u->pinHash = kvace::hashPin(pin);
            }
            if (!next.empty()) u->nextCodeRequired = yesNo(next, "next-code-required");
            if (!newPin.empty()) u->newPinRequired = yesNo(newPin, "new-pin-required");
            // Every successful 'set' also clears the count of wrong codes, even when it changes
            // just one state.
            u->wrongCodes = 0;
            return true;
        };
    } else if (command == "remove") {
        expect(1, "remove USER");
        change = [&](kvace::AgentFile& f) {
            for (auto it = f.users.begin(); it != f.users.end(); ++it) {
                if (it->name == args[1]) {
                    f.users.erase(it);
                    // Returns at once because erase invalidates the iterator, which the loop would
                    // otherwise advance.
                    return true;
                }
            }
            fail("no user " + args[1]);
        };
    } else {
        fail("unknown command '" + command + "' (see kvacectl --help)");
    }
    const bool done = store.update(change, deadline, error);
    std::fill(secret.begin(), secret.end(), '\0');
    std::fill(pin.begin(), pin.end(), '\0');
    if (!done) fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        // Errors go to standard error, which keeps them out of the output of 'list'.
        std::cerr << "kvacectl: " << failure.message << "\n";
        return 2;
    }
}
