// Everything the configuration program says or asks: the abstract I/O with
// the program's two logs (local code page and UTF-8), and the console
// implementation over standard input, output and error.
#ifndef ZKN_CONFIG_IO_H
#define ZKN_CONFIG_IO_H

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

class ZKNConfigIO {
public:
    // Opens both logs for appending and writes their opening lines.
    ZKNConfigIO();
    virtual ~ZKNConfigIO();
    ZKNConfigIO(const ZKNConfigIO&) = delete;
    ZKNConfigIO& operator=(const ZKNConfigIO&) = delete;

    virtual unsigned long display(unsigned long messageId, ...) = 0;
    virtual unsigned long display(const char* utf8Text) = 0;
    virtual unsigned long displayBlankLine() { return 0; }
    // Integer prompt; -1 means no default.
    virtual unsigned long retrieve(unsigned long messageId, int* value) = 0;
    // Text prompt (the value is the default), hidden without echo.
    virtual unsigned long retrieve(unsigned long messageId, std::string* value, bool hidden) = 0;
    // Single choice over message items (ending at -1) or texts.
    virtual unsigned long retrieve(unsigned long messageId, const std::vector<unsigned long>& items, int* choice) = 0;
    virtual unsigned long retrieve(unsigned long messageId, const std::vector<std::string>& items, int* choice) = 0;
    // Multiple choice: the 0-based indices chosen, each followed by a blank.
    virtual unsigned long retrieve(unsigned long messageId, const std::vector<unsigned long>& items,
                                   std::string* choices) = 0;
    virtual unsigned long retrieve(unsigned long messageId, const std::vector<std::string>& items,
                                   std::string* choices) = 0;
    // Yes/no prompt; the value is the default.
    virtual unsigned long retrieve(unsigned long messageId, bool* value) = 0;
    virtual unsigned long flushOutputBuffer() { return 0; }

    // The message shown last (0 before any).
    unsigned long lastShown() const { return m_lastShown; }

    void setOutputBuffered(bool on) { m_outputBuffered = on; }
    void setDebug(bool on) { m_debug = on; }
    bool isDebug() const { return m_debug; }

    // Lines for the logs only, never the console.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vlog(const char* format, va_list args);
    void logMessage(unsigned long messageId, ...);
    void vlogMessage(unsigned long messageId, va_list args);
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void debugMessage(unsigned long messageId, ...);

protected:
    // Writes a text already formatted in UTF-8 to both logs.
    void logText(const std::string& utf8);

    bool m_outputBuffered = false;
    bool m_debug = false;
    unsigned long m_lastShown = 0;
    FILE* m_logFile = nullptr;
    FILE* m_utf8LogFile = nullptr;
};

class ZKNConfigConsoleIO : public ZKNConfigIO {
public:
    ZKNConfigConsoleIO() = default;
    ~ZKNConfigConsoleIO() override;
    unsigned long display(unsigned long messageId, ...) override;
    unsigned long display(const char* utf8Text) override;
    unsigned long displayBlankLine() override;
    unsigned long retrieve(unsigned long messageId, int* value) override;
    unsigned long retrieve(unsigned long messageId, std::string* value, bool hidden) override;
    unsigned long retrieve(unsigned long messageId, const std::vector<unsigned long>& items, int* choice) override;
    unsigned long retrieve(unsigned long messageId, const std::vector<std::string>& items, int* choice) override;
    unsigned long retrieve(unsigned long messageId, const std::vector<unsigned long>& items,
                           std::string* choices) override;
    unsigned long retrieve(unsigned long messageId, const std::vector<std::string>& items,
                           std::string* choices) override;
    unsigned long retrieve(unsigned long messageId, bool* value) override;

    void logAndDisplay(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // Standard output and both logs.
    void write(const std::string& utf8);
    // A catalog message as a prompt: on standard output, logged, no line end.
    void prompt(unsigned long messageId);
    void showMenu(unsigned long messageId, const std::vector<std::string>& items, unsigned long choicePrompt);
    // One line of standard input, logged unless hidden; false at its end.
    bool readLine(std::string& line, bool logIt = true);
    unsigned long single(unsigned long messageId, const std::vector<std::string>& items, int* choice);
    unsigned long multiple(unsigned long messageId, const std::vector<std::string>& items, std::string* choices);

    bool m_atLineStart = true;
};

#endif
