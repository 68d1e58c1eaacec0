// Everything the configuration program shows, asks and writes to its own
// log passes through one of these. Messages are named by their catalog code
// and formatted with their inserts.
#ifndef WEBCFG_WEBCONFIGIO_H
#define WEBCFG_WEBCONFIGIO_H

#include <cstdio>
#include <string>

namespace webcfg {

class WebConfigIO {
public:
    // The program's log file is opened at once, or (openNow false) by
    // openLog once the directory it lies in has been made.
    explicit WebConfigIO(bool openNow = true);
    void openLog();
    virtual ~WebConfigIO();
    WebConfigIO(const WebConfigIO&) = delete;
    WebConfigIO& operator=(const WebConfigIO&) = delete;

    virtual void display(unsigned long id, ...) = 0;
    virtual void displayAndLog(unsigned long id, ...) = 0;
    virtual void display(const char* text) = 0;
    virtual void displayBlankLine() {}
    virtual void retrieve(unsigned long id, int* number) = 0;
    virtual void retrieve(unsigned long id, std::string* value, unsigned hidden) = 0;
    virtual void retrieve(unsigned long id, const unsigned long* items, int* index) = 0;
    virtual void retrieve(unsigned long id, const unsigned long* items, std::string* selection) = 0;
    virtual void retrieve(unsigned long id, const char** items, std::string* selection) = 0;
    virtual void retrieve(unsigned long id, unsigned* flag) = 0;
    virtual int flushOutputBuffer() { return 0; }

    void setOutputBuffered(unsigned flag) { outputBuffered_ = flag; }
    void log(unsigned long id, ...);
    void logText(const char* text);
    bool hasLog() const { return log_ != nullptr; }

protected:
    std::FILE* log_ = nullptr;
    unsigned outputBuffered_ = 0;
    std::string logPath_;
};

// The terminal: messages on standard output, prompts read a line at a time
// from standard input.
class WebConfigConsoleIO : public WebConfigIO {
public:
    explicit WebConfigConsoleIO(bool openNow = true) : WebConfigIO(openNow) {}
    void display(unsigned long id, ...) override;
    void displayAndLog(unsigned long id, ...) override;
    void display(const char* text) override;
    void displayBlankLine() override;
    void retrieve(unsigned long id, int* number) override;
    void retrieve(unsigned long id, std::string* value, unsigned hidden) override;
    void retrieve(unsigned long id, const unsigned long* items, int* index) override;
    void retrieve(unsigned long id, const unsigned long* items, std::string* selection) override;
    void retrieve(unsigned long id, const char** items, std::string* selection) override;
    void retrieve(unsigned long id, unsigned* flag) override;
};

}  // namespace webcfg

#endif
