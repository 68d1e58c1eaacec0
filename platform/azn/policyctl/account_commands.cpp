#include "account_commands.h"

#include <getopt.h>

#include <ctime>
#include <iostream>
#include <stdexcept>

#include "kv/kv_account.h"
#include "kv/kv_registry.h"

namespace policyctl {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// "never", a time as the registry files keep it (or a date, or
// "@seconds"), or "+DURATION"/"-DURATION" from now.
std::time_t timeOption(const char* option, const std::string& text) {
    if (text == "never") return 0;
    std::time_t when = 0;
    long offset = 0;
    if ((text[0] == '+' || text[0] == '-') && kvreg::parseDuration(text.substr(1), offset))
        return std::time(nullptr) + (text[0] == '+' ? offset : -offset);
    if (!kvreg::parseTimestamp(text, when))
        fail(std::string("--") + option + " takes never, YYYY-MM-DD[THH:MM:SSZ], @SECONDS or +/-DURATION, not '" +
             text + "'");
    return when;
}

long durationOption(const char* option, const std::string& text) {
    long seconds = 0;
    if (!kvreg::parseDuration(text, seconds))
        fail(std::string("--") + option + " takes a duration such as 600, 30m, 12h or 7d, not '" + text + "'");
    return seconds;
}

unsigned countOption(const char* option, const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        fail(std::string("--") + option + " takes a number from 0 to 9999, not '" + text + "'");
    return static_cast<unsigned>(std::stoul(text));
}

bool yesNoOption(const char* option, const std::string& text) {
    if (text == "yes") return true;
    if (text == "no") return false;
    fail(std::string("--") + option + " takes yes or no, not '" + text + "'");
}

// getopt_long over the words; calls handle(index of the long option,
// argument or "") for each option and returns the words that are not options.
template <typename Handle>
std::vector<std::string> parse(const std::string& command, const std::vector<std::string>& words,
                               const option* options, Handle handle) {
    std::vector<std::string> copies{"policyctl " + command};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan (glibc)
    opterr = 0;
    int index = -1;
    for (;;) {
        index = -1;
        const int c = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "", options, &index);
        if (c == -1) break;
        if (c == '?' || index < 0) {
            const int at = optind - 1;
            const std::string word = at > 0 && at < static_cast<int>(argv.size() - 1) ? argv[at] : "";
            fail("unknown option or missing value '" + word + "' for " + command);
        }
        handle(index, optarg != nullptr ? std::string(optarg) : std::string());
    }
    // getopt_long moved the other words behind the options.
    std::vector<std::string> rest;
    for (int i = optind; i < static_cast<int>(argv.size() - 1); ++i) rest.emplace_back(argv[i]);
    return rest;
}

kvreg::Registry load(const std::string& dir) {
    kvreg::Registry registry;
    kvreg::LoadError error;
    if (!registry.load(dir, error)) fail(error.text());
    return registry;
}

void save(const kvreg::Registry& registry, const std::string& dir) {
    std::string error;
    if (!registry.save(dir, error)) fail(error);
}

std::string timeText(std::time_t when) { return when == 0 ? "never" : kvreg::formatTimestamp(when); }

void showAccount(const kvreg::User& user) {
    static const char* states[] = {"usable", "disabled", "inactivated", "account expired", "outside login hours",
                                   "password expired"};
    std::cout << "account " << user.name << "\n"
              << "  state = " << states[static_cast<int>(kvreg::accountStatus(user, std::time(nullptr)))] << "\n"
              << "  disabled = " << (user.accountValid ? "no" : "yes") << "\n"
              << "  inactivated = " << (user.inactivated ? "yes" : "no") << "\n"
              << "  account-expires = " << timeText(user.accountExpires) << "\n"
              << "  password-expires = " << timeText(user.passwordExpires) << "\n"
              << "  password-warning = " << user.passwordWarning << "\n"
              << "  tod = " << (user.tod ? user.tod->text : "any") << "\n";
    for (const auto& [name, value] : user.attributes) std::cout << "  attribute " << name << " = " << value << "\n";
    for (const auto& subject : user.certSubjects) std::cout << "  cert-subject = " << subject << "\n";
}

int account(const std::string& dir, const std::vector<std::string>& words) {
    enum { kDisable, kEnable, kInactivate, kActivate, kExpires, kPasswordExpires, kWarning, kTod, kAttribute,
           kCertSubject, kClearAttributes };
    static const option options[] = {{"disable", no_argument, nullptr, 0},
                                     {"enable", no_argument, nullptr, 0},
                                     {"inactivate", no_argument, nullptr, 0},
                                     {"activate", no_argument, nullptr, 0},
                                     {"expires", required_argument, nullptr, 0},
                                     {"password-expires", required_argument, nullptr, 0},
                                     {"password-warning", required_argument, nullptr, 0},
                                     {"tod", required_argument, nullptr, 0},
                                     {"attribute", required_argument, nullptr, 0},
                                     {"cert-subject", required_argument, nullptr, 0},
                                     {"clear-attributes", no_argument, nullptr, 0},
                                     {nullptr, 0, nullptr, 0}};
    kvreg::Registry registry = load(dir);
    std::vector<std::pair<int, std::string>> changes;
    std::vector<std::string> rest =
        parse("account", words, options, [&](int index, std::string value) { changes.emplace_back(index, value); });
    if (rest.size() != 1) fail("account takes one user name");
    kvreg::User* user = registry.findUser(rest[0]);
    if (user == nullptr) fail("unknown user '" + rest[0] + "'");
    if (changes.empty()) {
        showAccount(*user);
        return 0;
    }
    for (const auto& [index, value] : changes) {
        switch (index) {
            case kDisable: user->accountValid = false; break;
            case kEnable: user->accountValid = true; break;
            case kInactivate: user->inactivated = true; break;
            case kActivate: user->inactivated = false; break;
            case kExpires: user->accountExpires = timeOption("expires", value); break;
            case kPasswordExpires: user->passwordExpires = timeOption("password-expires", value); break;
            case kWarning: user->passwordWarning = durationOption("password-warning", value); break;
            case kTod:
                if (value == "any") {
                    user->tod.reset();
                } else {
                    kvreg::TimeOfDay tod;
                    std::string error;
                    if (!kvreg::parseTimeOfDay(value, tod, error)) fail("--tod: " + error);
                    user->tod = tod;
                }
                break;
            case kAttribute: {
                const size_t eq = value.find('=');
                if (eq == 0 || eq == std::string::npos || value.find(':') < eq)
                    fail("--attribute is written NAME=VALUE (no ':' in the name)");
                user->attributes.emplace_back(value.substr(0, eq), value.substr(eq + 1));
                break;
            }
            case kCertSubject:
                if (value.empty()) fail("--cert-subject needs a subject");
                user->certSubjects.push_back(value);
                break;
            case kClearAttributes: user->attributes.clear(); break;
        }
    }
    save(registry, dir);
    return 0;
}

int passwordPolicy(const std::string& dir, const std::vector<std::string>& words) {
    static const option options[] = {{"min-length", required_argument, nullptr, 0},
                                     {"min-alpha", required_argument, nullptr, 0},
                                     {"min-other", required_argument, nullptr, 0},
                                     {"max-repeated", required_argument, nullptr, 0},
                                     {"spaces", required_argument, nullptr, 0},
                                     {"max-age", required_argument, nullptr, 0},
                                     {nullptr, 0, nullptr, 0}};
    kvreg::Registry registry = load(dir);
    kvreg::PasswordRules& rules = registry.settings().rules;
    bool changed = false;
    std::vector<std::string> rest = parse("password-policy", words, options, [&](int index, std::string value) {
        changed = true;
        const char* name = options[index].name;
        switch (index) {
            case 0: rules.minLength = countOption(name, value); break;
            case 1: rules.minAlpha = countOption(name, value); break;
            case 2: rules.minOther = countOption(name, value); break;
            case 3: rules.maxRepeated = countOption(name, value); break;
            case 4: rules.spaces = yesNoOption(name, value); break;
            case 5: rules.maxAge = durationOption(name, value); break;
        }
    });
    if (!rest.empty()) fail("password-policy takes options only, not '" + rest[0] + "'");
    if (changed) {
        save(registry, dir);
        return 0;
    }
    std::cout << "password-policy\n  min-length = " << rules.minLength << "\n  min-alpha = " << rules.minAlpha
              << "\n  min-other = " << rules.minOther << "\n  max-repeated = " << rules.maxRepeated
              << "\n  spaces = " << (rules.spaces ? "yes" : "no") << "\n  max-age = " << rules.maxAge << "\n";
    return 0;
}

int registrySettings(const std::string& dir, const std::vector<std::string>& words) {
    static const option options[] = {{"type", required_argument, nullptr, 0},
                                     {"adapter", required_argument, nullptr, 0},
                                     {nullptr, 0, nullptr, 0}};
    kvreg::Registry registry = load(dir);
    kvreg::RegistrySettings& settings = registry.settings();
    bool changed = false;
    std::vector<std::string> rest = parse("registry", words, options, [&](int index, std::string value) {
        changed = true;
        if (index == 0) {
            if (value.empty() || value.find_first_of(" \t\r\n[]=#") != std::string::npos)
                fail("--type takes a word such as local or Stub");
            settings.type = value;
        } else {
            settings.adapterEnabled = yesNoOption("adapter", value);
        }
    });
    if (!rest.empty()) fail("registry takes options only, not '" + rest[0] + "'");
    if (changed) {
        save(registry, dir);
        return 0;
    }
    std::cout << "registry\n  type = " << settings.type << "\n  adapter-enabled = "
              << (settings.adapterEnabled ? "yes" : "no") << "\n";
    return 0;
}

}  // namespace

bool isAccountCommand(const std::string& command) {
    return command == "account" || command == "password-policy" || command == "registry";
}

int runAccountCommand(const std::string& storeDirectory, const std::string& command,
                      const std::vector<std::string>& words) {
    if (command == "account") return account(storeDirectory, words);
    if (command == "password-policy") return passwordPolicy(storeDirectory, words);
    return registrySettings(storeDirectory, words);
}

const char* accountUsage() {
    return "  account NAME [--disable|--enable] [--inactivate|--activate] [--expires TIME|never]\n"
           "               [--password-expires TIME|never] [--password-warning DURATION] [--tod SPEC|any]\n"
           "               [--attribute NAME=VALUE]... [--cert-subject DN]... [--clear-attributes]\n"
           "    (TIME: YYYY-MM-DD, YYYY-MM-DDTHH:MM:SSZ, @SECONDS or +/-DURATION from now;\n"
           "     DURATION: 600, 30m, 12h, 7d; without options the account is shown)\n"
           "  password-policy [--min-length N] [--min-alpha N] [--min-other N] [--max-repeated N]\n"
           "                  [--spaces yes|no] [--max-age DURATION]\n"
           "  registry [--type TYPE] [--adapter yes|no]\n";
}

}  // namespace policyctl
