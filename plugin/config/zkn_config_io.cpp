// The configuration program's console and logs.
#include "zkn_config_io.h"

#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "kv/kv_printf.h"
#include "kv/kv_safe_path.h"
#include "nqe/nqe.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_log.h"
#include "zkn/zkn_path.h"
#include "zkn/zkn_printf.h"
#include "zkn_config.h"

namespace {

// Carries the dialogue of the configuration program: messages and prompts go to standard output,
// answers come from standard input, and both are copied to two logs, one in the local code page
// and one in UTF-8. Catalog texts are formatted in UTF-8 and pass through write, which converts
// them for the console. The retrieve methods prompt, read through readLine and return
// ZKNCFG_CANCEL when the input ends. m_atLineStart records whether the console stands at a line
// start, so a message with an identifier can begin on a fresh line.
constexpr size_t kLineBuffer = 200;

// The log directory is the proxy's account's, and the program runs as
// root: a link or a second name the account planted there is not written
// through (the log is then left out, as one that cannot be opened).
FILE* openLog(const char* name) {
    const char* dir = zkn_get_path(ZKN_VAR_LOG_DIR);
    const std::string path = std::string(dir != nullptr ? dir : "") + name;
    return kv_safe_fopen(path, "a", nullptr);
}

// The logs are opened for appending, so this heading separates one run from the last. A log that
// could not be opened arrives as null and is skipped.
void opening(FILE* f) {
    if (f == nullptr) return;
    char stamp[64] = "";
    ZKNLog::getTimeString(stamp);
    const std::string dashes(45, '-');
    fprintf(f, "\n%s%s\n%s\n\n", dashes.c_str(), stamp, dashes.c_str());
    fflush(f);
}

// The catalog text of a message in UTF-8; false when there is none.
bool messageText(unsigned long id, va_list args, std::string& out) {
    va_list copy;
    // Formatting uses up a va_list; working on a copy leaves the caller's list usable.
    va_copy(copy, args);
    char* text = kv_vsprintf_utf8(id, copy);
    va_end(copy);
    if (text == nullptr) return false;
    out = text;
    free(text);
    return true;
}

// out comes first because va_start needs the id as the last named parameter.
bool messageText(std::string* out, unsigned long id, ...) {
    va_list args;
    va_start(args, id);
    const bool ok = messageText(id, args, *out);
    va_end(args);
    return ok;
}

void writeOut(FILE* stream, const std::string& utf8) {
    // When the text cannot be converted, the UTF-8 bytes are written as they are.
    fputs(zkncfg_to_lcp(utf8).c_str(), stream);
}

// Removes every trailing line end, so "yes\r\n" becomes "yes"; blanks stay.
std::string trimLineEnds(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// A decimal number as the C library reads one: leading blanks, a sign,
// digits up to the first other character; 0 without digits. ok tells
// whether any digit was read.
long leadingNumber(const char* text, const char** end, bool* ok) {
    // strtol leaves stop at text when it finds no number, which tells "abc" from a typed "0".
    // "12abc" gives 12 with the end at "abc".
    char* stop = nullptr;
    const long value = strtol(text, &stop, 10);
    *ok = stop != text;
    if (end != nullptr) *end = stop;
    return *ok ? value : 0;
}

}  // namespace

ZKNConfigIO::ZKNConfigIO() {
    // Either pointer may be null afterwards; the program then runs on without that log, so test it
    // before each use.
    m_logFile = openLog("msg__kvzkncfg.log");
    m_utf8LogFile = openLog("msg__kvzkncfg_utf8.log");
    opening(m_logFile);
    opening(m_utf8LogFile);
}

ZKNConfigIO::~ZKNConfigIO() {
    if (m_logFile != nullptr) fclose(m_logFile);
    if (m_utf8LogFile != nullptr) fclose(m_utf8LogFile);
}

void ZKNConfigIO::logText(const std::string& utf8) {
    if (m_utf8LogFile != nullptr) {
        fputs(utf8.c_str(), m_utf8LogFile);
        // Flushed at once, so the log holds what was said even if the program ends abruptly.
        fflush(m_utf8LogFile);
    }
    if (m_logFile != nullptr) {
        std::string local;
        // A text the local code page cannot hold stays out of its log.
        if (zkncfg_to_lcp(utf8, local)) {
            fputs(local.c_str(), m_logFile);
            fflush(m_logFile);
        }
    }
}

void ZKNConfigIO::vlog(const char* format, va_list args) {
    char* text = nullptr;
    va_list copy;
    va_copy(copy, args);
    const int n = zkn_vasprintf_utf8(&text, format, copy);
    va_end(copy);
    // A line that cannot be formatted is dropped without notice, since logging has no status to
    // return.
    if (n < 0 || text == nullptr) return;
    logText(text);
    free(text);
}

void ZKNConfigIO::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

// Does not go through logText, because that leaves an unconvertible text out of the local log.
void ZKNConfigIO::vlogMessage(unsigned long messageId, va_list args) {
    std::string text;
    if (!messageText(messageId, args, text)) return;
    if (m_logFile != nullptr) {
        std::string local;
        // The message goes to the local log in UTF-8 when it cannot be converted.
        fputs(zkncfg_to_lcp(text, local) ? local.c_str() : text.c_str(), m_logFile);
        fflush(m_logFile);
    }
    if (m_utf8LogFile != nullptr) {
        fputs(text.c_str(), m_utf8LogFile);
        fflush(m_utf8LogFile);
    }
}

void ZKNConfigIO::logMessage(unsigned long messageId, ...) {
    va_list args;
    va_start(args, messageId);
    vlogMessage(messageId, args);
    va_end(args);
}

void ZKNConfigIO::debug(const char* format, ...) {
    if (!m_debug) return;
    // The line is built from three calls and gets its line end from the last, so the format needs
    // none.
    log("[DEBUG] ");
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
    log("\n");
}

void ZKNConfigIO::debugMessage(unsigned long messageId, ...) {
    if (!m_debug) return;
    std::string text;
    va_list args;
    va_start(args, messageId);
    const bool found = messageText(messageId, args, text);
    va_end(args);
    // The text is passed as an argument, not as the format, so percent signs in it are harmless.
    // Without a catalog text the id is logged in hexadecimal.
    if (found)
        log("[DEBUG] %s\n", text.c_str());
    else
        log("[DEBUG] %#lx\n", messageId);
}

// Runs before the base destructor closes the logs, so this last line end is logged too.
ZKNConfigConsoleIO::~ZKNConfigConsoleIO() {
    // The last message ends its line before the shell prompt comes back.
    if (!m_atLineStart) write("\n");
}

void ZKNConfigConsoleIO::write(const std::string& utf8) {
    // Besides saving work, this keeps back() below from being called on an empty string, which is
    // undefined.
    if (utf8.empty()) return;
    writeOut(stdout, utf8);
    fflush(stdout);
    logText(utf8);
    m_atLineStart = utf8.back() == '\n';
}

unsigned long ZKNConfigConsoleIO::display(unsigned long messageId, ...) {
    std::string text;
    va_list args;
    va_start(args, messageId);
    const bool found = messageText(messageId, args, text);
    va_end(args);
    // An id without catalog text shows nothing, leaves m_lastShown alone and still returns 0.
    if (!found) return 0;
    // A message with an identifier starts a line of its own: one shown
    // after a message or prompt that ended without a line end would
    // otherwise run into it.
    if (!m_atLineStart && text.compare(0, 3, "DVZ") == 0) write("\n");
    write(text);
    // Prompts and plain texts do not pass here, so lastShown() tells of catalog messages given to
    // display.
    m_lastShown = messageId;
    return 0;
}

// Goes to standard error, so m_atLineStart, which follows standard output, is left alone. The "
// ERROR " prefix is not logged.
unsigned long ZKNConfigConsoleIO::display(const char* utf8Text) {
    const std::string text = utf8Text != nullptr ? utf8Text : "";
    fprintf(stderr, " ERROR %s\n", zkncfg_to_lcp(text).c_str());
    fflush(stderr);
    log("%s", text.c_str());
    return 0;
}

void ZKNConfigConsoleIO::logAndDisplay(const char* format, ...) {
    char* text = nullptr;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first attempt works on a copy so that args is still unread for vfprintf in the fallback.
    // That call uses args up, which is why the log there starts a list of its own.
    va_copy(copy, args);
    const int n = zkn_vasprintf_utf8(&text, format, copy);
    va_end(copy);
    if (n >= 0 && text != nullptr) {
        fputs(text, stdout);
        log("%s", text);
        // An empty text has no last character to look at and leaves the position as it was.
        if (*text != '\0') m_atLineStart = text[strlen(text) - 1] == '\n';
        free(text);
    } else {
        vfprintf(stdout, format, args);
        va_list again;
        va_start(again, format);
        vlog(format, again);
        va_end(again);
    }
    va_end(args);
}

unsigned long ZKNConfigConsoleIO::displayBlankLine() {
    logAndDisplay("\n");
    return 0;
}

void ZKNConfigConsoleIO::prompt(unsigned long messageId) {
    std::string text;
    // Unlike display, this does not set m_lastShown and starts no new line; a missing message
    // prints nothing.
    if (messageText(&text, messageId)) write(text);
}

bool ZKNConfigConsoleIO::readLine(std::string& line, bool logIt) {
    fflush(stdout);
    char buffer[kLineBuffer];
    // The line end stays in the line, and callers rely on it: they compare with "x\n" or take a
    // length of 1 as an empty answer. At most 199 bytes are read at a time.
    if (fgets(buffer, sizeof buffer, stdin) == nullptr) {
        line.clear();
        return false;
    }
    line = buffer;
    // The answer ended the prompt's line (echoed by a terminal, or not
    // shown at all from a pipe).
    m_atLineStart = true;
    if (logIt) log("%s", line.c_str());
    return true;
}

unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, bool* value) {
    // Repeats until the answer is empty, yes or no. An empty answer returns 0 with *value
    // unchanged, so the caller's initial value is the default shown in brackets.
    for (;;) {
        prompt(messageId);
        logAndDisplay(" (y/n) [%s] : ", *value ? "y" : "n");
        std::string line;
        // At the end of the input the default stands.
        if (!readLine(line)) return ZKNCFG_CANCEL;
        line = trimLineEnds(line);
        if (line.empty()) return 0;
        // The line is compared as it was typed, unconverted, hence the local code page. Case is
        // ignored, so "Y" and "Yes" count.
        nqe_cs_t* cs = zknsvc_get_local_code_page();
        if (nqe_stricmp(cs, nullptr, line.c_str(), "y") == 0 || nqe_stricmp(cs, nullptr, line.c_str(), "yes") == 0) {
            *value = true;
            return 0;
        }
        if (nqe_stricmp(cs, nullptr, line.c_str(), "n") == 0 || nqe_stricmp(cs, nullptr, line.c_str(), "no") == 0) {
            *value = false;
            return 0;
        }
    }
}

void ZKNConfigConsoleIO::showMenu(unsigned long messageId, const std::vector<std::string>& items,
                                  unsigned long choicePrompt) {
    prompt(messageId);
    int n = 1;
    // Entries are numbered from 1, while the choices handed back count from 0.
    for (const std::string& item : items) logAndDisplay("\t%d. %s\n", n++, item.c_str());
    prompt(choicePrompt);
}

unsigned long ZKNConfigConsoleIO::single(unsigned long messageId, const std::vector<std::string>& items,
                                         int* choice) {
    for (;;) {
        showMenu(messageId, items, ZKNCFG_SINGLE_CHOICE_PROMPT);
        std::string line;
        // Just "x" and a line end cancels; "X" is taken as a wrong answer and the menu comes
        // again.
        if (!readLine(line) || line == "x\n") return ZKNCFG_CANCEL;
        bool ok = false;
        *choice = static_cast<int>(leadingNumber(line.c_str(), nullptr, &ok)) - 1;
        // "3" gives index 2. Text without a number counts as 0, becomes -1 and is refused. *choice
        // is written before this test, so look at the status before using it.
        if (*choice >= 0 && *choice < static_cast<int>(items.size())) return 0;
        prompt(ZKNCFG_INVALID_RESPONSE);
    }
}

unsigned long ZKNConfigConsoleIO::multiple(unsigned long messageId, const std::vector<std::string>& items,
                                           std::string* choices) {
    for (;;) {
        showMenu(messageId, items, ZKNCFG_MULTI_CHOICE_PROMPT);
        // Emptied on every round, so the numbers accepted before a wrong one do not survive: with
        // three items "1,9" stores "0 " and is then refused.
        choices->clear();
        std::string line;
        if (!readLine(line) || line == "x\n") return ZKNCFG_CANCEL;
        if (line == "all\n") {
            // Three items give "0 1 2 ", the same form that typed numbers produce.
            for (size_t i = 0; i < items.size(); ++i) *choices += std::to_string(i) + " ";
            return 0;
        }
        const char* at = line.c_str();
        bool valid = true;
        for (;;) {
            bool ok = false;
            const char* end = nullptr;
            const long n = leadingNumber(at, &end, &ok);
            if (!ok || n - 1 < 0 || n - 1 >= static_cast<long>(items.size())) {
                valid = false;
                break;
            }
            *choices += std::to_string(n - 1) + " ";
            // "1, 3" reads 1, skips the comma and blank together, reads 3 and gives "0 2 ". The
            // last number is the one with no separator after it, so "1 " is refused because
            // nothing follows the blank. Repeated numbers stay repeated.
            const char* sep = strpbrk(end, ", ");
            if (sep == nullptr) break;
            at = sep + strspn(sep, ", ");
        }
        if (valid) return 0;
        prompt(ZKNCFG_INVALID_RESPONSE);
    }
}

namespace {

std::vector<std::string> messageItems(const std::vector<unsigned long>& ids) {
    std::vector<std::string> out;
    for (unsigned long id : ids) {
        // The -1 ends the list, so callers must put it last; ids after it are not shown.
        if (id == static_cast<unsigned long>(-1)) break;
        std::string text;
        // An id without text still adds an empty entry, so that the menu position keeps matching
        // the position in ids.
        messageText(&text, id);
        // A menu entry's own line end stands for the one the menu writes.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        out.push_back(text);
    }
    return out;
}

}  // namespace

unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, const std::vector<unsigned long>& items,
                                           int* choice) {
    // The index returned also fits the caller's id list, because messageItems makes one entry for
    // one id.
    return single(messageId, messageItems(items), choice);
}
unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, const std::vector<std::string>& items,
                                           int* choice) {
    return single(messageId, items, choice);
}
unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, const std::vector<unsigned long>& items,
                                           std::string* choices) {
    return multiple(messageId, messageItems(items), choices);
}
unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, const std::vector<std::string>& items,
                                           std::string* choices) {
    return multiple(messageId, items, choices);
}

unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, std::string* value, bool hidden) {
    // Echo goes off before the prompt is shown, so that an answer typed as
    // soon as the prompt appears is never echoed.
    termios saved {};
    bool echoOff = false;
    // Input from a pipe or file has no echo to turn off, so the terminal settings are left alone
    // there.
    if (hidden && isatty(0) && tcgetattr(0, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        echoOff = tcsetattr(0, TCSANOW, &quiet) == 0;
    }
    if (messageId != 0) {
        prompt(messageId);
        // A hidden value's default is not shown. With a messageId of 0 there is no prompt at all.
        if (!hidden && !value->empty()) logAndDisplay(" [%s]", value->c_str());
        logAndDisplay(" : ");
    }
    fflush(stdout);
    std::string line;
    // Logging is turned off in readLine because the answer may be hidden; the log line is written
    // further down, masked if need be.
    const bool read = readLine(line, false);
    if (echoOff) {
        // With ECHONL off the user's Enter moved nothing on the screen, so the line end is written
        // here. The settings are restored before the check for the end of input, so a cancelled
        // prompt leaves the terminal echoing too.
        fputs("\n", stdout);
        fflush(stdout);
        tcsetattr(0, TCSANOW, &saved);
    }
    const std::string utf8 = zkncfg_to_utf8(line);
    // A hidden answer never reaches a log.
    log("%s", hidden ? "****\n" : utf8.c_str());
    std::fill(line.begin(), line.end(), '\0');
    if (!read) return ZKNCFG_CANCEL;
    // A lone line end has size 1 and keeps the default, while "ab\n" stores "ab".
    if (utf8.size() > 1) *value = trimLineEnds(utf8);
    return 0;
}

unsigned long ZKNConfigConsoleIO::retrieve(unsigned long messageId, int* value) {
    if (messageId != 0) {
        prompt(messageId);
        // -1 stands for no default, so it is not offered in brackets.
        if (*value != -1) logAndDisplay(" [%d]", *value);
        logAndDisplay(" : ");
    }
    std::string line;
    if (!readLine(line)) return ZKNCFG_CANCEL;
    // Enter alone keeps *value. Otherwise "80" gives 80 and text without digits gives 0; the range
    // is left to the caller to check.
    if (line.size() != 1) {
        bool ok = false;
        *value = static_cast<int>(leadingNumber(line.c_str(), nullptr, &ok));
    }
    return 0;
}
