// Walks a text split at one delimiter byte, skipping blanks in front of each
// token (blanks after a token belong to it). Over a DVSString that is not
// read-only it writes a terminator in place of each delimiter it consumes.
#ifndef DVS_DVSSTRINGITER_H
#define DVS_DVSSTRINGITER_H

#include "dvs/DVSString.h"

class DVSStringIter {
public:
    DVSStringIter();
    DVSStringIter(const DVSStringRef& text, char delimiter);
    DVSStringIter(DVSString& text, char delimiter, bool readOnly);
    virtual ~DVSStringIter();

    void initialize(const DVSStringRef& text, char delimiter);
    void initialize(DVSString& text, char delimiter, bool readOnly);

    bool next(DVSStringRef& token);
    // Tokens of the whole text (counted once per initialisation).
    int entries();
    // Whether a token at or after the cursor equals the key; the cursor stays.
    bool contains(DVSStringRef& key);

private:
    char delimiter_ = ',';
    bool readOnly_ = true;
    int entries_ = -1;
    const char* start_ = nullptr;
    int total_ = 0;
    const char* cursor_ = nullptr;
    char* writable_ = nullptr;
    int remaining_ = 0;
};

#endif
