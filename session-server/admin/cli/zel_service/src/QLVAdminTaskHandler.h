// One task of the administration-service plug-in: its usage grammar, the
// message of its usage line and its hiding level (0 listed, 1 only in usage
// lists, 2 never shown). A handler registers itself with the task manager
// when it is constructed, compiles its grammar when the plug-in starts and
// does its work in performTask.
#ifndef QLV_QLVADMINTASKHANDLER_H
#define QLV_QLVADMINTASKHANDLER_H

#include <stdint.h>

#include "QLVAdminTaskParser.h"
#include "azn.h"
#include "zfc/ZArrayList.h"
#include "zfc/ZUTF8ConstString.h"
#include "zfc/ZUTF8String.h"

typedef int qlv_task_hiding_level;

class QLVAdminTaskHandler {
public:
    QLVAdminTaskHandler();
    QLVAdminTaskHandler(const ZUTF8ConstString_7_0_0& grammar, int usage, qlv_task_hiding_level hiding);
    virtual ~QLVAdminTaskHandler();
    QLVAdminTaskHandler(const QLVAdminTaskHandler&) = delete;
    QLVAdminTaskHandler& operator=(const QLVAdminTaskHandler&) = delete;

    // Words, credential, locale, input list, output list.
    virtual unsigned long performTask(ZArrayList_7_0_0& words, long creds, char* locale, long in, long out) = 0;
    virtual unsigned long initialize();
    virtual unsigned long shutdown() { return 0; }

    unsigned long useUsageParser();
    unsigned long setParser(QLVAdminTaskParser* parser);
    unsigned long matchCommand(ZArrayList_7_0_0& words, qlv_task_match_strength* strength) const;

    // The message in the locale, as UTF-8, appended; the fetch's status.
    static unsigned long appendLocaleCatMsg(ZUTF8String_7_0_0& text, int id, const char* locale);
    // The message used as a printf format over the arguments; 0x38c5209b
    // when it cannot be formatted.
    static unsigned long appendFormattedLocaleCatMsg(ZUTF8String_7_0_0& text, int id, const char* locale, ...);
    // An azn_admin_svc_results entry; 0x38c52097 when refused.
    static unsigned long setResults(const char* text, long out);
    // 0 when permitted, 2 when not, else the runtime's status.
    static unsigned long checkPermission(long creds, const ZUTF8ConstString_7_0_0& object, const ZUTF8ConstString_7_0_0& action);
    int compare(QLVAdminTaskHandler& other) const;

    int usage() const { return usage_; }
    qlv_task_hiding_level hiding() const { return hiding_; }
    const ZUTF8ConstString_7_0_0& grammar() const { return grammar_; }

protected:
    ZUTF8ConstString_7_0_0 grammar_;
    QLVAdminTaskParser* parser_ = nullptr;
    int usage_ = 0;
    qlv_task_hiding_level hiding_ = 0;
};

#endif
