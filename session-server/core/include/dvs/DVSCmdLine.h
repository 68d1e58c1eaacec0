// The session tools' argument parser: options ("-name [value]") from the
// argument vector and from one stanza of a response file, the options a
// program consumed, and those it never consumed or that were given more
// than once, for the program to refuse with its own messages.
#ifndef DVS_DVSCMDLINE_H
#define DVS_DVSCMDLINE_H

#include "dvs/DVSHashTable.h"
#include "dvs/DVSString.h"

class DVSCmdLine {
public:
    class Option {
    public:
        Option() = default;
        virtual ~Option() = default;
        DVSString value;
        bool validated = false;
        DVSString sourceFile;   // the response file it came from; empty for the command line
        DVSString sourceStanza;
    };
    using Table = DVSHashTable<DVSString, Option>;

    DVSCmdLine();
    ~DVSCmdLine();
    DVSCmdLine(const DVSCmdLine&) = delete;
    DVSCmdLine& operator=(const DVSCmdLine&) = delete;

    // 0, or 0x38c52097 when memory ran out.
    unsigned long initialize(int argc, const char** argv);
    // The opening status when the file cannot be opened, else 0.
    unsigned long loadRspFile(const DVSStringRef& fileName, const DVSStringRef& stanzaName);
    // 0 and the value of the first occurrence; 0x38c52099 when not given.
    unsigned long findOption(const DVSString& name, DVSStringRef* value);
    // 0 with true for "yes" and false for "no" (any case); 0x38c53137 for
    // another value; 0x38c52099 when not given (the flag then unchanged).
    unsigned long findOption(const DVSString& name, bool* value);
    void validated(const DVSStringRef& name);
    // Options given but never validated, as at the first call.
    Table& invalidOptions();
    // Second and later occurrences.
    Table& duplicateOptions() { return duplicates_; }
    int getNumOptions() const { return options_.count(); }
    unsigned long getCmdName(DVSStringRef* name);

private:
    unsigned long enter(const char* name, int nameLength, const char* value, const DVSStringRef* file,
                        const DVSStringRef* stanza);

    bool initialised_ = false;
    Table options_{29, true};
    Table duplicates_{29, true};
    bool invalidBuilt_ = false;
    Table invalid_{29, false};
    DVSString commandName_;
    bool hasCommandName_ = false;
};

#endif
