// policyctl's commands on account states, password rules and the registry
// adapter's settings; they touch the registry files of the store only.
#include <ctime>
#include <iostream>

#include "kv/kv_account.h"
#include "kv/kv_registry.h"
#include "policyctl.h"
#include "store_access.h"

namespace policyctl {
namespace {

// "never", a time as the registry files keep it (or a date, or
// "@seconds"), or "+DURATION"/"-DURATION" from now.
std::time_t timeOption(const char* option, const std::string& text) {
    // Zero is the stored form of "never"; timeText turns it back into the word when the account is
    // shown.
    if (text == "never") return 0;
    std::time_t when = 0;
    long offset = 0;
    // A sign is tried as an offset first: "+7d" gives now plus 604800 seconds, "-30m" gives now
    // minus 1800. When what follows the sign is no duration, the text falls through to the
    // timestamp parser, and only its refusal ends in the error.
    if (!text.empty() && (text[0] == '+' || text[0] == '-') && kvreg::parseDuration(text.substr(1), offset))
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
    // Checked before std::stoul, which would throw on letters and would wrap a negative number
    // instead of refusing it. With digits only and four characters at most, the value stays within
    // 0 to 9999, so the cast cannot lose anything: "0012" gives 12, "10000" and "-1" are refused.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        fail(std::string("--") + option + " takes a number from 0 to 9999, not '" + text + "'");
    return static_cast<unsigned>(std::stoul(text));
}

bool yesNoOption(const char* option, const std::string& text) {
    // Only the two lower-case words pass, so the comparison below can take everything that is not
    // "yes" as no.
    if (text != "yes" && text != "no") fail(std::string("--") + option + " takes yes or no, not '" + text + "'");
    return text == "yes";
}

// One of two opposite switches, or neither (-1).
int either(const Words& w, const char* on, const char* off) {
    // Callers test the result for >= 0 to learn whether a switch was given at all, then compare it
    // with 1 or 0 for which one. Giving both is an error, not a matter of which came last.
    if (w.has(on) && w.has(off)) fail(std::string("--") + on + " and --" + off + " exclude each other");
    return w.has(on) ? 1 : w.has(off) ? 0 : -1;
}

// The registry of the store for one command, held from before it is read
// until what changed is written.
class RegistryEdit {
public:
    // The store is loaded twice on purpose. The first load finds out that there is a store before
    // the hold is asked for; the second runs under the hold, so before_ is what the store contains
    // while nobody else holds it for an edit. Using the first load as before_ could miss a change
    // made between the two.
    explicit RegistryEdit(const Place& place) : place_(place) {
        loadStore(place);  // fails, naming the place, when there is no store
        std::string error;
        hold_ = storeSource(place).holdForEdit(error);
        if (hold_ == nullptr) fail(error);
        before_ = loadStore(place);
        // The commands change after_ only. before_ stays as it was read, so that save can hand the
        // store both states.
        after_ = before_;
    }
    // The reference points into after_, and so do the pointers the commands take from it: they are
    // valid only while this object lives, and what is set through them reaches the store only with
    // save.
    kvreg::Registry& registry() { return after_.registry; }
    void save() {
        std::string error;
        if (!storeSource(place_).save(before_, after_, error)) fail(error);
    }

private:
    // A reference, not a copy: the Place given to the constructor must outlive this object. Each
    // command builds it from its own parameter, which does.
    const Place& place_;
    // Owned here, so the hold lasts until the object is destroyed, whether the command ends
    // normally or by an exception from a refused option.
    std::unique_ptr<kvazn::EditHold> hold_;
    kvazn::PolicyStore before_, after_;
};

std::string timeText(std::time_t when) { return when == 0 ? "never" : kvreg::formatTimestamp(when); }

void showAccount(const kvreg::User& user) {
    // Indexed by the numeric value of what accountStatus returns: the order and number of these
    // texts must follow that enumeration, or a wrong state is printed or the array is read past
    // its end.
    static const char* states[] = {"usable", "disabled", "inactivated", "account expired", "outside login hours",
                                   "password expired"};
    // The state is worked out for the moment of the call, while the lines after it show the stored
    // fields. An account can therefore read "disabled = no" and still have the state "account
    // expired".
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

int account(const Place& place, const std::vector<std::string>& words) {
    const Words w("account", words,
                  {{"disable", false}, {"enable", false}, {"inactivate", false}, {"activate", false},
                   {"expires", true}, {"password-expires", true}, {"password-warning", true}, {"tod", true},
                   {"attribute", true}, {"cert-subject", true}, {"clear-attributes", false}},
                  1, 1);
    // The hold is taken even when the account is only shown, so showing fails too when the hold
    // cannot be had.
    RegistryEdit edit(place);
    kvreg::Registry& registry = edit.registry();
    kvreg::User* user = registry.findUser(w.at(0));
    if (user == nullptr) fail("unknown user '" + w.at(0) + "'");
    // The two pairs set fields of opposite sense: "enable" is the 1 that sets accountValid to
    // true, while "activate" is the 1 that sets inactivated to false. Hence the comparison with 1
    // for the first field and with 0 for the second.
    const int enabled = either(w, "enable", "disable");
    const int active = either(w, "activate", "inactivate");
    // Every option of the command has to be counted here. One left out would, given alone, show
    // the account and change nothing.
    const bool edits = enabled >= 0 || active >= 0 || w.has("expires") || w.has("password-expires") ||
                       w.has("password-warning") || w.has("tod") || w.has("attribute") || w.has("cert-subject") ||
                       w.has("clear-attributes");
    if (!edits) {
        showAccount(*user);
        return 0;
    }
    // From here on the user is changed in memory, option by option. A bad value further down ends
    // the command before save, so the store gets all the changes of a command or none.
    if (enabled >= 0) user->accountValid = enabled == 1;
    if (active >= 0) user->inactivated = active == 0;
    if (w.has("expires")) user->accountExpires = timeOption("expires", w.one("expires"));
    if (w.has("password-expires")) user->passwordExpires = timeOption("password-expires", w.one("password-expires"));
    if (w.has("password-warning")) user->passwordWarning = durationOption("password-warning", w.one("password-warning"));
    if (w.has("tod")) {
        // "any" empties the optional, which means no restriction on login hours and is shown as
        // "any" again. Other texts must parse before they replace the old value.
        if (w.one("tod") == "any") {
            user->tod.reset();
        } else {
            kvreg::TimeOfDay tod;
            std::string error;
            if (!kvreg::parseTimeOfDay(w.one("tod"), tod, error)) fail("--tod: " + error);
            user->tod = tod;
        }
    }
    // Cleared before the new ones are added, so that --clear-attributes together with --attribute
    // replaces the whole set. Certificate subjects are not touched by it.
    if (w.has("clear-attributes")) user->attributes.clear();
    for (const auto& attribute : w.all("attribute")) {
        const size_t eq = attribute.find('=');
        if (eq == 0 || eq == std::string::npos || attribute.find(':') < eq)
            fail("--attribute is written NAME=VALUE (no ':' in the name)");
        user->attributes.emplace_back(attribute.substr(0, eq), attribute.substr(eq + 1));
    }
    for (const auto& subject : w.all("cert-subject")) {
        if (subject.empty()) fail("--cert-subject needs a subject");
        user->certSubjects.push_back(subject);
    }
    edit.save();
    return 0;
}

int passwordPolicy(const Place& place, const std::vector<std::string>& words) {
    static const char* const counts[] = {"min-length", "min-alpha", "min-other", "max-repeated"};
    const Words w("password-policy", words,
                  {{"min-length", true}, {"min-alpha", true}, {"min-other", true}, {"max-repeated", true},
                   {"spaces", true}, {"max-age", true}},
                  0, 0);
    RegistryEdit edit(place);
    kvreg::Registry& registry = edit.registry();
    kvreg::PasswordRules& rules = registry.settings().rules;
    // Parallel to counts: the entry at an index there names the option whose number is stored
    // through the pointer at the same index here. A new count needs both arrays and the loop's
    // bound changed together.
    unsigned* targets[] = {&rules.minLength, &rules.minAlpha, &rules.minOther, &rules.maxRepeated};
    bool changed = false;
    for (size_t i = 0; i < 4; ++i) {
        if (!w.has(counts[i])) continue;
        *targets[i] = countOption(counts[i], w.one(counts[i]));
        changed = true;
    }
    if (w.has("spaces")) rules.spaces = yesNoOption("spaces", w.one("spaces"));
    if (w.has("max-age")) rules.maxAge = durationOption("max-age", w.one("max-age"));
    // changed covers the four counts only; the other two options are asked for again here. Without
    // any option the rules are printed instead, with max-age in plain seconds: 7d is shown as
    // 604800.
    if (changed || w.has("spaces") || w.has("max-age")) {
        edit.save();
        return 0;
    }
    std::cout << "password-policy\n  min-length = " << rules.minLength << "\n  min-alpha = " << rules.minAlpha
              << "\n  min-other = " << rules.minOther << "\n  max-repeated = " << rules.maxRepeated
              << "\n  spaces = " << (rules.spaces ? "yes" : "no") << "\n  max-age = " << rules.maxAge << "\n";
    return 0;
}

int registrySettings(const Place& place, const std::vector<std::string>& words) {
    const Words w("registry", words,
                  {{"type", true},
                   {"adapter", true},
                   {"adapter-library", true},
                   {"adapter-config", true},
                   {"ldap-uri", true},
                   {"ldap-bind-dn", true},
                   {"ldap-bind-pwd-file", true},
                   {"ldap-suffix", true},
                   {"ldap-user-attribute", true},
                   {"ldap-ca-file", true},
                   {"ldap-start-tls", true},
                   {"ldap-timeout", true},
                   {"ldap-max-connections", true},
                   {"ldap-off", false}},
                  0, 0);
    RegistryEdit edit(place);
    kvreg::Registry& registry = edit.registry();
    kvreg::RegistrySettings& settings = registry.settings();
    bool changed = false;
    if (w.has("type")) {
        const std::string type = w.one("type");
        // The type must be a single word: an empty text, blanks, line breaks, brackets, "=" and
        // "#" are refused, so "my type" fails at its blank.
        if (type.empty() || type.find_first_of(" \t\r\n[]=#") != std::string::npos)
            fail("--type takes a word such as local or Stub");
        settings.type = type;
        changed = true;
    }
    if (w.has("adapter")) {
        settings.adapterEnabled = yesNoOption("adapter", w.one("adapter"));
        changed = true;
    }
    for (const char* option : {"adapter-library", "adapter-config"}) {
        if (!w.has(option)) continue;
        const std::string value = w.one(option);
        // An empty value is let through on purpose and clears the path. Any other must start with
        // "/" and stay on one line.
        if (!value.empty() && (value[0] != '/' || value.find_first_of("\r\n") != std::string::npos))
            fail(std::string("--") + option + " takes an absolute path (or nothing to clear it)");
        (std::string(option) == "adapter-library" ? settings.adapterLibrary : settings.adapterConfig) = value;
        changed = true;
    }
    kvreg::LdapSettings& ldap = settings.ldap;
    // Shared by the one-line text settings. An empty value is accepted and clears the setting; for
    // the suffix, the check before saving decides whether that may stand.
    auto text = [&](const char* option, std::string& target) {
        if (!w.has(option)) return;
        const std::string value = w.one(option);
        if (value.find_first_of("\r\n") != std::string::npos) fail(std::string("--") + option + " takes one line");
        target = value;
        changed = true;
    };
    if (w.has("ldap-uri")) {
        ldap.uris.clear();
        for (const std::string& uri : w.all("ldap-uri")) {
            if (uri.rfind("ldap://", 0) != 0 && uri.rfind("ldaps://", 0) != 0)
                fail("--ldap-uri takes an ldap:// or ldaps:// URI");
            ldap.uris.push_back(uri);
        }
        changed = true;
    }
    text("ldap-bind-dn", ldap.bindDn);
    text("ldap-bind-pwd-file", ldap.bindPasswordFile);
    text("ldap-suffix", ldap.suffix);
    text("ldap-user-attribute", ldap.userAttribute);
    text("ldap-ca-file", ldap.caFile);
    if (w.has("ldap-start-tls")) {
        ldap.startTls = yesNoOption("ldap-start-tls", w.one("ldap-start-tls"));
        changed = true;
    }
    for (const char* option : {"ldap-timeout", "ldap-max-connections"}) {
        if (!w.has(option)) continue;
        const unsigned value = countOption(option, w.one(option));
        // countOption allows zero, which these two settings do not take, leaving 1 to 9999.
        if (value == 0) fail(std::string("--") + option + " takes a positive number");
        (std::string(option) == "ldap-timeout" ? ldap.timeout : ldap.maxConnections) = static_cast<int>(value);
        changed = true;
    }
    // Comes after the other directory options, so it wins when combined with them: the whole
    // directory part goes back to its defaults.
    if (w.has("ldap-off")) {
        ldap = kvreg::LdapSettings{};
        changed = true;
    }
    // Judged on the final state, after all options and before save. The order of options does not
    // matter, and a suffix stored by an earlier command is enough when only a URI is given now.
    if (ldap.configured() && ldap.suffix.empty()) fail("a directory needs --ldap-suffix");
    if (changed) {
        edit.save();
        return 0;
    }
    std::cout << "registry\n  type = " << settings.type << "\n  adapter-enabled = "
              << (settings.adapterEnabled ? "yes" : "no") << "\n";
    if (!settings.adapterLibrary.empty()) std::cout << "  adapter-library = " << settings.adapterLibrary << "\n";
    if (!settings.adapterConfig.empty()) std::cout << "  adapter-config = " << settings.adapterConfig << "\n";
    if (ldap.configured()) {
        std::cout << "ldap\n  uri =";
        for (const auto& u : ldap.uris) std::cout << " " << u;
        // Only the name of the bind password file is printed; the password is not read here.
        std::cout << "\n  bind-dn = " << ldap.bindDn << "\n  bind-pwd-file = " << ldap.bindPasswordFile
                  << "\n  suffix = " << ldap.suffix << "\n  user-attribute = " << ldap.userAttribute
                  << "\n  ca-file = " << ldap.caFile << "\n  start-tls = " << (ldap.startTls ? "yes" : "no")
                  << "\n  timeout = " << ldap.timeout << "\n  max-connections = " << ldap.maxConnections << "\n";
    }
    return 0;
}

}  // namespace

bool isAccountCommand(const std::string& command) {
    return command == "account" || command == "password-policy" || command == "registry";
}

int accountCommand(const Place& place, const std::string& command, const std::vector<std::string>& words) {
    // The caller has to ask isAccountCommand first: whatever is neither of the two names tested
    // here runs as "registry". A command added there needs its own line here.
    if (command == "account") return account(place, words);
    if (command == "password-policy") return passwordPolicy(place, words);
    return registrySettings(place, words);
}

}  // namespace policyctl
