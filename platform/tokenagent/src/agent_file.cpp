/*
 * Translates between the agent file's text and an AgentFile. parseAgentFile() walks the text line
 * by line, remembers the current section and hands entries to agentSetting() or userSetting(),
 * which check ranges and refuse unknown keys. Rules that span several lines are checked at the
 * end. formatAgentFile() writes the same keys back, so a key added on one side needs its
 * counterpart on the other.
 */
#include "agent_file.h"

#include <cctype>
#include <charconv>

namespace kvace {
namespace {

// The result is a view into the caller's text, which must outlive it. The casts are needed because
// isspace() is undefined for negative char values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool number(std::string_view text, uint64_t max, uint64_t& out) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "3x" stops before the end and is refused, as are an empty
    // text, a sign and a value too big for 64 bits. out changes only on success.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

bool yesNo(std::string_view text, bool& out) {
    if (text == "yes") return out = true, true;
    if (text == "no") return out = false, true;
    return false;
}

bool hexText(std::string_view text) {
    // Two digits make one byte, so an odd count is refused. The limit of 256 digits allows a key
    // of up to 128 bytes.
    if (text.empty() || text.size() % 2 != 0 || text.size() > kMaxSecretHexLength) return false;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

bool unsignedSetting(std::string_view value, uint64_t min, uint64_t max, unsigned& out) {
    uint64_t n = 0;
    if (!number(value, max, n) || n < min) return false;
    // The cast loses nothing as long as callers pass a max that fits an unsigned; the largest used
    // here is 1000000.
    out = static_cast<unsigned>(n);
    return true;
}

// Returning false for an unknown key makes the parser refuse the file, so a misspelt setting does
// not go unnoticed. A missing key keeps its default, and of a repeated key the last value stands.
bool agentSetting(AgentSettings& s, std::string_view key, std::string_view value) {
    if (key == "digits") return unsignedSetting(value, 6, 8, s.digits);
    if (key == "time-step") return unsignedSetting(value, 1, 3600, s.timeStep);
    if (key == "window") return unsignedSetting(value, 0, 20, s.window);
    if (key == "max-wrong-codes") return unsignedSetting(value, 1, 100, s.maxWrongCodes);
    // The two PIN lengths are only checked one by one here, since either may come first in the
    // file; parseAgentFile() compares them at the end.
    if (key == "pin-min-length") return unsignedSetting(value, 1, 64, s.pinMinLength);
    if (key == "pin-max-length") return unsignedSetting(value, 1, 64, s.pinMaxLength);
    if (key == "pin-characters") {
        if (value == "digits") return s.pinAlphanumeric = false, true;
        if (value == "alphanumeric") return s.pinAlphanumeric = true, true;
        return false;
    }
    if (key == "call-timeout") return unsignedSetting(value, 1, 300, s.callTimeout);
    if (key == "dialogue-timeout") return unsignedSetting(value, 1, 86400, s.dialogueTimeout);
    return false;
}

bool userSetting(TokenUser& u, std::string_view key, std::string_view value) {
    if (key == "secret") {
        if (!hexText(value)) return false;
        u.secretHex = std::string(value);
        return true;
    }
    if (key == "pin") {
        // The hash's own form is checked where it is used.
        if (value.size() > 512) return false;
        // "none" and an empty hash are the same state in two forms; formatAgentFile() turns it
        // back.
        u.pinHash = value == "none" ? std::string() : std::string(value);
        return true;
    }
    if (key == "next-code-required") return yesNo(value, u.nextCodeRequired);
    if (key == "new-pin-required") return yesNo(value, u.newPinRequired);
    if (key == "wrong-codes") return unsignedSetting(value, 0, 1000000, u.wrongCodes);
    if (key == "used-counters") {
        u.usedCounters.clear();
        // For "5, 7" the first round stores 5 and leaves " 7", and the second finds no comma,
        // stores 7 and stops. An empty value gives an empty list, which is how formatAgentFile()
        // writes a user without counters. "5," and "5,,7" are refused, and so is a 65th counter.
        while (!value.empty()) {
            const size_t comma = value.find(',');
            uint64_t n = 0;
            if (!number(trim(value.substr(0, comma)), UINT64_MAX, n) || u.usedCounters.size() >= kMaxUsedCounters)
                return false;
            u.usedCounters.push_back(n);
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
            if (value.empty()) return false;
        }
        return true;
    }
    return false;
}

}  // namespace

// Names are compared byte for byte, so case matters. The pointer leads into the users vector and
// is no longer valid once users are added or removed.
TokenUser* AgentFile::find(std::string_view name) {
    for (TokenUser& u : users)
        if (u.name == name) return &u;
    return nullptr;
}

const TokenUser* AgentFile::find(std::string_view name) const {
    // Casting const away is harmless here because the other overload changes nothing.
    return const_cast<AgentFile*>(this)->find(name);
}

bool parseAgentFile(std::string_view text, AgentFile& out, std::string& error, unsigned& line) {
    // The result is reset first, so nothing of an earlier parse stays. On failure out may be
    // partly filled and must not be used.
    out = AgentFile();
    line = 0;
    enum class Section { none, agent, user } section = Section::none;
    bool sawAgent = false;
    size_t pos = 0;
    while (pos < text.size()) {
        ++line;
        const size_t end = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A last line without a newline moves pos to the end of the text, which ends the loop. The
        // '\r' of a CRLF line ending is removed by trim().
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (raw.size() > kMaxLineLength) return error = "line too long", false;
        const std::string_view l = trim(raw);
        if (l.empty() || l.front() == '#') continue;
        if (l.front() == '[') {
            if (l.back() != ']') return error = "a section header must end with ']'", false;
            // The subtraction cannot wrap: a lone '[' has already failed the test for ']', so at
            // least two characters are present.
            const std::string_view name = trim(l.substr(1, l.size() - 2));
            if (name == "agent") {
                if (sawAgent) return error = "[agent] appears twice", false;
                sawAgent = true;
                section = Section::agent;
                continue;
            }
            // The space or tab after "user" is part of the comparison. "[user]" without a name
            // therefore counts as an unknown section.
            if (name.substr(0, 5) != "user " && name.substr(0, 5) != "user\t")
                return error = "unknown section '" + std::string(name) + "'", false;
            const std::string_view user = trim(name.substr(5));
            if (user.empty() || user.size() > kMaxNameLength || user.find_first_of("[]") != std::string_view::npos)
                return error = "a user section needs a name of at most 256 characters without brackets", false;
            if (out.find(user) != nullptr) return error = "user '" + std::string(user) + "' appears twice", false;
            if (out.users.size() >= kMaxUsers) return error = "too many users", false;
            out.users.push_back(TokenUser{});
            out.users.back().name = std::string(user);
            section = Section::user;
            continue;
        }
        // The first '=' splits the entry, so a value may itself contain one.
        const size_t equals = l.find('=');
        if (equals == std::string_view::npos) return error = "an entry is written: key = value", false;
        const std::string_view key = trim(l.substr(0, equals));
        const std::string_view value = trim(l.substr(equals + 1));
        bool good = false;
        // User entries go to the last user in the list, which is the one whose section header was
        // read most recently.
        if (section == Section::agent) good = agentSetting(out.settings, key, value);
        else if (section == Section::user) good = userSetting(out.users.back(), key, value);
        else return error = "entry outside a section", false;
        // The message names the key but not the value, which may be a token secret or a PIN hash.
        if (!good) return error = "bad entry '" + std::string(key) + "'", false;
    }
    // What only the whole file shows has no line of its own.
    line = 0;
    // This can be judged only after the last line, as the secret may stand anywhere in a user's
    // section.
    for (const TokenUser& u : out.users) {
        if (u.secretHex.empty()) return error = "user '" + u.name + "' has no secret", false;
    }
    if (out.settings.pinMinLength > out.settings.pinMaxLength)
        return error = "pin-min-length is above pin-max-length", false;
    return true;
}

// Settings are written out even where they equal the defaults. Comments and blank lines an
// administrator put in the file are lost on a rewrite, because AgentFile does not carry them.
std::string formatAgentFile(const AgentFile& file) {
    const AgentSettings& s = file.settings;
    std::string out =
        "# Token-card agent file: keep it 0600 (it holds the users' token secrets).\n"
        "[agent]\n";
    auto entry = [&out](const char* key, const std::string& value) { out += std::string(key) + " = " + value + "\n"; };
    entry("digits", std::to_string(s.digits));
    entry("time-step", std::to_string(s.timeStep));
    entry("window", std::to_string(s.window));
    entry("max-wrong-codes", std::to_string(s.maxWrongCodes));
    entry("pin-min-length", std::to_string(s.pinMinLength));
    entry("pin-max-length", std::to_string(s.pinMaxLength));
    entry("pin-characters", s.pinAlphanumeric ? "alphanumeric" : "digits");
    entry("call-timeout", std::to_string(s.callTimeout));
    entry("dialogue-timeout", std::to_string(s.dialogueTimeout));
    for (const TokenUser& u : file.users) {
        out += "\n[user " + u.name + "]\n";
        entry("secret", u.secretHex);
        entry("pin", u.pinHash.empty() ? "none" : u.pinHash);
        entry("next-code-required", u.nextCodeRequired ? "yes" : "no");
        entry("new-pin-required", u.newPinRequired ? "yes" : "no");
        entry("wrong-codes", std::to_string(u.wrongCodes));
        std::string used;
        // The separator goes before a number unless it is the first, so 5 and 7 become "5,7"
        // without the trailing comma the parser refuses.
        for (uint64_t c : u.usedCounters) used += (used.empty() ? "" : ",") + std::to_string(c);
        entry("used-counters", used);
    }
    return out;
}

}  // namespace kvace
