#include "QLVAdminGeneralHandlers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "QLVAdminTaskManager.h"
#include "wsc_msgs.h"

QLVAdminHelpTaskHandler::QLVAdminHelpTaskHandler(const ZUTF8ConstString_7_0_0& grammar, int commandUsage, int usage,
                                                 int description)
    : QLVAdminTaskHandler(grammar, usage, 1), description_(description), commandUsage_(commandUsage) {}

unsigned long QLVAdminHelpTaskHandler::performTask(ZArrayList_7_0_0&, long, char* locale, long, long out) {
    ZUTF8String_7_0_0 text;
    unsigned long st = appendLocaleCatMsg(text, wsc_command, locale);
    if (st == 0) {
        text.append("\n\t");
        st = appendLocaleCatMsg(text, commandUsage_, locale);
    }
    if (st == 0) {
        text.append("\n\n");
        st = appendLocaleCatMsg(text, wsc_description, locale);
    }
    if (st == 0) st = appendLocaleCatMsg(text, description_, locale);
    if (st != 0) return st;
    return setResults(text.getChars(), out);
}

QLVAdminHelpCommandTaskHandler::QLVAdminHelpCommandTaskHandler() : QLVAdminTaskHandler("help", wsc_help_command, 2) {}

unsigned long QLVAdminHelpCommandTaskHandler::performTask(ZArrayList_7_0_0&, long, char* locale, long, long out) {
    ZUTF8String_7_0_0 format;
    if (const unsigned long st = appendLocaleCatMsg(format, wsc_general_help, locale); st != 0) return st;
    const char* server = QLVAdminTaskManager::m_taskManager.serverName();
    // Sized for the whole result, whatever the translation holds.
    const int length = snprintf(nullptr, 0, format.getChars(), server, server);
    if (length < 0) return WMPSC0155E;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return WMPSC0151E;
    snprintf(text, static_cast<size_t>(length) + 1, format.getChars(), server, server);
    setResults(text, out);
    free(text);
    return 0;
}

QLVAdminPassThruTaskHandler::QLVAdminPassThruTaskHandler(const ZUTF8ConstString_7_0_0& grammar,
                                                         QLVAdminTaskParser* parser)
    : QLVAdminTaskHandler(grammar, 0, 0), supplied_(parser) {}

// The supplied parser is its creator's: it is not deleted here.
QLVAdminPassThruTaskHandler::~QLVAdminPassThruTaskHandler() {
    if (parser_ == supplied_) parser_ = nullptr;
}

unsigned long QLVAdminPassThruTaskHandler::initialize() {
    if (supplied_ == nullptr) return useUsageParser();
    if (const unsigned long st = supplied_->initialize(grammar_); st != 0) return st;
    parser_ = supplied_;
    return 0;
}

unsigned long QLVAdminPassThruTaskHandler::performTask(ZArrayList_7_0_0&, long, char*, long, long) {
    return wsc_not_this_task;
}
