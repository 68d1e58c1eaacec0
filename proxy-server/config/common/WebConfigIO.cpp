#include "webcfg/WebConfigIO.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "kv/kv_printf.h"
#include "kv/kv_safe_path.h"
#include "webcfg/webcfg_common.h"
#include "webcfg/webcfg_log.h"

namespace webcfg {

WebConfigIO::WebConfigIO(bool openNow) : logPath_(configLogFile()) {
    if (openNow) openLog();
}

void WebConfigIO::openLog() {
    if (log_ != nullptr) return;
    // The log directory is the daemon's account's, and the program runs as
    // root: a link or a second name planted there is not written through.
    int error = 0;
    log_ = kv_safe_fopen(logPath_, "a", &error);
    if (log_ == nullptr) {
        kv_printf_utf8(QNFCF0453E, logPath_.c_str(), error);
        std::fputc('\n', stdout);
    }
}

WebConfigIO::~WebConfigIO() {
    if (log_ != nullptr && std::fclose(log_) != 0) kv_printf_utf8(QNFCF0454E, logPath_.c_str(), errno);
}

void WebConfigIO::log(unsigned long id, ...) {
    if (log_ == nullptr) return;
    va_list ap;
    va_start(ap, id);
    char* text = kv_vsprintf_utf8(id, ap);
    va_end(ap);
    if (text == nullptr) return;
    std::fputs(text, log_);
    std::fputc('\n', log_);
    std::fflush(log_);
    std::free(text);
}

void WebConfigIO::logText(const char* text) {
    if (log_ == nullptr || text == nullptr || *text == '\0') return;
    std::fputs(text, log_);
    std::fputc('\n', log_);
    std::fflush(log_);
}

void WebConfigConsoleIO::display(unsigned long id, ...) {
    va_list ap;
    va_start(ap, id);
    kv_vprintf_utf8(id, ap);
    va_end(ap);
    std::fflush(stdout);
}

void WebConfigConsoleIO::displayAndLog(unsigned long id, ...) {
    va_list ap;
    va_start(ap, id);
    char* text = kv_vsprintf_utf8(id, ap);
    va_end(ap);
    if (text == nullptr) return;
    std::fputs(text, stdout);
    std::fflush(stdout);
    logText(text);
    std::free(text);
}

void WebConfigConsoleIO::display(const char* text) {
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
}

void WebConfigConsoleIO::displayBlankLine() {
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void WebConfigConsoleIO::retrieve(unsigned long id, int* number) {
    if (id != 0) {
        kv_printf_utf8(id);
        if (*number != -1) std::printf(" [%d]: ", *number);
    }
    std::string line;
    if (getInputValue(line, false) && !line.empty()) *number = std::atoi(line.c_str());
}

void WebConfigConsoleIO::retrieve(unsigned long id, std::string* value, unsigned hidden) {
    if (id != 0) {
        std::fputc('\n', stdout);
        kv_printf_utf8(id);
        if (!value->empty() && hidden == 0) std::printf(" [%s]", value->c_str());
        std::fputs(": ", stdout);
    }
    // The prompt reaches the terminal from the reading itself, after echo
    // is off for a hidden value: an answer typed as soon as it shows must
    // not be echoed.
    getInputValue(*value, hidden != 0);
}

void WebConfigConsoleIO::retrieve(unsigned long id, const unsigned long* items, int* index) {
    int count = 0;
    while (items[count] != static_cast<unsigned long>(-1)) ++count;
    for (;;) {
        kv_printf_utf8(id);
        std::fputc('\n', stdout);
        for (int i = 0; i < count; ++i) {
            std::printf("\t%d. ", i + 1);
            kv_printf_utf8(items[i]);
            std::fputc('\n', stdout);
        }
        std::string line;
        if (!getInputValue(line, false)) return;
        const int chosen = std::atoi(line.c_str()) - 1;
        if (chosen >= 0 && chosen < count) {
            *index = chosen;
            return;
        }
    }
}

namespace {
// "all", or numbers from 1 separated by commas or blanks: the zero-based
// indexes, each followed by a blank; false for a number outside the list.
bool selectionOf(const std::string& line, int count, std::string& out) {
    out.clear();
    if (line == "all") {
        for (int i = 0; i < count; ++i) out += std::to_string(i) + " ";
        return true;
    }
    std::string item;
    std::stringstream in(line);
    bool any = false;
    while (std::getline(in, item, ',')) {
        std::stringstream words(item);
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const long n = std::strtol(word.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > count) return false;
            out += std::to_string(n - 1) + " ";
            any = true;
        }
    }
    return any;
}
}  // namespace

void WebConfigConsoleIO::retrieve(unsigned long id, const unsigned long* items, std::string* selection) {
    int count = 0;
    while (items[count] != static_cast<unsigned long>(-1)) ++count;
    for (;;) {
        std::fputs("\t\t ", stdout);
        kv_printf_utf8(id);
        std::fputc('\n', stdout);
        for (int i = 0; i < count; ++i) {
            std::printf("\t%d. ", i + 1);
            kv_printf_utf8(items[i]);
            std::fputc('\n', stdout);
        }
        std::string line;
        if (!getInputValue(line, false)) return;
        if (selectionOf(line, count, *selection)) return;
    }
}

void WebConfigConsoleIO::retrieve(unsigned long id, const char** items, std::string* selection) {
    int count = 0;
    while (items[count] != nullptr) ++count;
    for (;;) {
        kv_printf_utf8(id);
        std::fputc('\n', stdout);
        for (int i = 0; i < count; ++i) std::printf("\t%d. %s\n", i + 1, items[i]);
        std::string line;
        if (!getInputValue(line, false)) return;
        if (selectionOf(line, count, *selection)) return;
    }
}

void WebConfigConsoleIO::retrieve(unsigned long id, unsigned* flag) {
    for (;;) {
        std::fputc('\n', stdout);
        kv_printf_utf8(id);
        std::printf(" (y/n) [%s]? ", *flag != 0 ? "y" : "n");
        std::fflush(stdout);
        std::string line;
        if (!getInputValue(line, false)) return;
        if (line.empty()) return;
        if (line == "y") {
            *flag = 1;
            return;
        }
        if (line == "n") {
            *flag = 0;
            return;
        }
        *flag = 0;
    }
}

}  // namespace webcfg
