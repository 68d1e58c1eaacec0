#include "QLVAdminTaskHandler.h"

#include <stdarg.h>
#include <strings.h>

#include <new>

#include "QLVAdminTaskManager.h"
#include "dvs/dvs_services.h"
#include "wsc_msgs.h"
#include "zfc/ZException.h"
#include "zfc/ZFormat.h"

QLVAdminTaskHandler::QLVAdminTaskHandler() { QLVAdminTaskManager::m_taskManager.registerTask(this); }

QLVAdminTaskHandler::QLVAdminTaskHandler(const ZUTF8ConstString_7_0_0& grammar, int usage,
                                         qlv_task_hiding_level hiding)
    : grammar_(grammar), usage_(usage), hiding_(hiding) {
    QLVAdminTaskManager::m_taskManager.registerTask(this);
}

QLVAdminTaskHandler::~QLVAdminTaskHandler() { delete parser_; }

unsigned long QLVAdminTaskHandler::initialize() { return useUsageParser(); }

unsigned long QLVAdminTaskHandler::useUsageParser() {
    auto* parser = new (std::nothrow) QLVAdminTaskUsageParser();
    if (parser == nullptr) return WMPSC0151E;
    return setParser(parser);
}

unsigned long QLVAdminTaskHandler::setParser(QLVAdminTaskParser* parser) {
    const unsigned long st = parser->initialize(grammar_);
    if (st != 0) {
        delete parser;
        return st;
    }
    delete parser_;
    parser_ = parser;
    return 0;
}

unsigned long QLVAdminTaskHandler::matchCommand(ZArrayList_7_0_0& words, qlv_task_match_strength* strength) const {
    if (parser_ == nullptr) {
        *strength = 0;
        return 0;
    }
    return parser_->matchCommand(words, strength);
}

unsigned long QLVAdminTaskHandler::appendLocaleCatMsg(ZUTF8String_7_0_0& text, int id, const char* locale) {
    try {
        int allocated = 0;
        unsigned long status = 0;
        char* message = dvsmsg_get_utf8_locale_msg(static_cast<unsigned>(id), locale, &allocated, &status);
        if (message == nullptr) return status != 0 ? static_cast<unsigned long>(status) : WMPSC0153E;
        text.append(message);
        if (allocated) dvsmsg_free(message);
        return static_cast<unsigned long>(status);
    } catch (const ZException_7_0_0& e) {
        return e.status();
    }
}

unsigned long QLVAdminTaskHandler::appendFormattedLocaleCatMsg(ZUTF8String_7_0_0& text, int id, const char* locale, ...) {
    int allocated = 0;
    unsigned long status = 0;
    char* format = dvsmsg_get_utf8_locale_msg(static_cast<unsigned>(id), locale, &allocated, &status);
    if (format == nullptr) return status != 0 ? static_cast<unsigned long>(status) : WMPSC0153E;
    va_list args;
    va_start(args, locale);
    char* formatted = zvasprintf_7_0_0(format, args);
    va_end(args);
    if (allocated) dvsmsg_free(format);
    if (formatted == nullptr) return WMPSC0155E;
    try {
        text.append(formatted);
    } catch (const ZException_7_0_0& e) {
        zasprintf_free_7_0_0(formatted);
        return e.status();
    }
    zasprintf_free_7_0_0(formatted);
    return 0;
}

unsigned long QLVAdminTaskHandler::setResults(const char* text, long out) {
    return azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(out), azn_admin_svc_results, text) == 0 ? 0
                                                                                                         : WMPSC0151E;
}

unsigned long QLVAdminTaskHandler::checkPermission(long creds, const ZUTF8ConstString_7_0_0& object,
                                              const ZUTF8ConstString_7_0_0& action) {
    int permitted = AZN_C_NOT_PERMITTED;
    const azn_status_t st = azn_decision_access_allowed(static_cast<azn_creds_h_t>(creds), object.getChars(),
                                                        action.getChars(), &permitted);
    if (st != 0) return st;
    return permitted == AZN_C_PERMITTED ? 0 : 2;
}

int QLVAdminTaskHandler::compare(QLVAdminTaskHandler& other) const {
    return strcasecmp(grammar_.getChars(), other.grammar_.getChars());
}
