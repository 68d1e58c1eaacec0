// A small status log for junction file conversions: one line per record,
// "STATUS: ", "SUCCESS: " or "FAILURE: ", a subject and a text.
#ifndef JUNCTIONS_MIGRATIONLOGGING_H
#define JUNCTIONS_MIGRATIONLOGGING_H

#include <cstdio>

enum migLogTypes { migLogStatus = 0, migLogSuccess = 1, migLogFailure = 2 };

class migrationLogging_ {
  public:
    // The stream stays the caller's.
    migrationLogging_(FILE* stream, int enabled) : enabled_(enabled), stream_(stream) {}

    void logMessage(int kind, const char* subject, const char* text);
    // format holds at most one "%s", filled with argument (which is data and
    // never read as a format).
    void logMessage(int kind, const char* subject, const char* format, const char* argument);

  private:
    int enabled_;
    FILE* stream_;
};

// Process-wide log and its stream; both stay NULL unless a program sets them.
extern FILE* migrationLogFile;
extern migrationLogging_* logObject;

#endif
