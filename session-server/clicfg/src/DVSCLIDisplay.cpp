/*
 * Puts the configuration program's texts on the screen and into its log. Both forms of display()
 * format their text and pass it to show(), which prints or buffers it and logs it either way,
 * while log() writes to the log alone. The quiet flag is tested only when text is printed, so
 * show() goes on logging in a quiet run. The display constructed last is the one theDisplay()
 * hands out, until it is destroyed.
 */
#include "DVSCLIDisplay.h"

#include <stdarg.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "dvs/dvs_services.h"
#include "kv/kv_safe_path.h"
#include "wsd_msgs.h"

DVSCLIDisplay* DVSCLIDisplay::m_display = nullptr;

DVSCLIDisplay::DVSCLIDisplay() {
    const char* logs = dvs_get_path(DVS_LOG_DIR);
    const std::string path = std::string(logs != nullptr ? logs : "") + "msg__kvqlvclicfg.log";
    // Not through a link or a second name another account planted.
    int error = 0;
    // A log that cannot be opened does not stop the run: logText() then returns at once and the
    // screen output stays.
    log_ = kv_safe_fopen(path, "ae", &error);
    if (log_ != nullptr) {
        const std::string dashes(45, '-');
        char stamp[64] = "";
        const time_t now = time(nullptr);
        struct tm local {};
        if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%y-%m-%d-%H:%M:%S", &local);
        fprintf(log_, "\n%s\n%s\n%s\n\n", dashes.c_str(), stamp, dashes.c_str());
        fflush(log_);
    }
    unsigned long st = 0;
    dvs_svc_routing(("*:STDOUT:-;UTF8FILE:" + path).c_str(), &st);
    title_ = dvs_sprintf(wsd_ext_name);
    m_display = this;
}

DVSCLIDisplay::~DVSCLIDisplay() {
    // Text still in the buffer would be lost with the object, so it is shown first.
    flushOutputBuffer();
    if (log_ != nullptr) fclose(log_);
    free(title_);
    if (m_display == this) m_display = nullptr;
}

void DVSCLIDisplay::logText(const char* text) {
    if (log_ == nullptr) return;
    fputs(text, log_);
    fflush(log_);
}

void DVSCLIDisplay::show(const char* text) {
    // Buffering ends each text with a newline; a text printed directly goes out as it is.
    if (buffered_) {
        buffer_.append(text);
        buffer_.append('\n');
    } else {
        displayString(text);
    }
    logText(text);
}

void DVSCLIDisplay::displayString(const char* text) {
    if (!quiet_) fputs(text, stdout);
}

void DVSCLIDisplay::display(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    dvs_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    show(text);
}

void DVSCLIDisplay::display(int message, ...) {
    va_list args;
    va_start(args, message);
    char* text = dvs_vsprintf(static_cast<unsigned long>(message), args);
    va_end(args);
    // A null text is neither shown nor logged, and free() accepts null.
    if (text != nullptr) show(text);
    free(text);
}

void DVSCLIDisplay::log(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    dvs_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logText(text);
}

void DVSCLIDisplay::log(int message, ...) {
    va_list args;
    va_start(args, message);
    char* text = dvs_vsprintf(static_cast<unsigned long>(message), args);
    va_end(args);
    if (text != nullptr) logText(text);
    free(text);
}

void DVSCLIDisplay::flushOutputBuffer() {
    if (buffered_) {
        displayString(buffer_.getData());
        buffer_.set("");
    }
    fflush(stdout);
}
