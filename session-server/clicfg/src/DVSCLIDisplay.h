// The client configuration program's output: texts and messages on the
// screen (unless quiet; gathered in a buffer when buffering), each also
// written to the program's log "msg__kvqlvclicfg.log" in the log directory,
// which gets a header line per run. The serviceability messages of the run
// go to the screen and, as UTF-8, to the same log.
#ifndef DVS_DVSCLIDISPLAY_H
#define DVS_DVSCLIDISPLAY_H

#include <stdio.h>

#include "dvs/DVSString.h"

class DVSCLIDisplay {
public:
    DVSCLIDisplay();
    virtual ~DVSCLIDisplay();
    DVSCLIDisplay(const DVSCLIDisplay&) = delete;
    DVSCLIDisplay& operator=(const DVSCLIDisplay&) = delete;

    void display(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void display(int message, ...);
    void displayBlankLine() { display("\n"); }
    void displayString(const char* text);
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(int message, ...);
    virtual void flushOutputBuffer();
    virtual void clearOutputBuffer() { buffer_.set(""); }
    void setOutputBuffered(bool on) { buffered_ = on; }
    void setQuiet(bool on) { quiet_ = on; }
    static DVSCLIDisplay* theDisplay() { return m_display; }

private:
    void show(const char* text);
    void logText(const char* text);

    char* title_ = nullptr;
    bool buffered_ = false;
    DVSString buffer_;
    FILE* log_ = nullptr;
    bool quiet_ = false;
    static DVSCLIDisplay* m_display;
};

#endif
