// The task base: registration, parser selection and the helpers that every
// task (and the modules' tasks) use to answer.
#include "zkn/admin/zkn_admin_task_handler.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "azn.h"
#include "pic_msgs.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/zkn_msg_init.h"
#include "zkn/zkn_printf.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_string_compare.h"

const char* const zkn_azn_operation_server_admin = "s";

ZKNAdminTaskHandler::ZKNAdminTaskHandler() : ZKNAdminTaskHandler(ZKNStringRef("", 0), 0, ZKN_TASK_VISIBLE) {}

ZKNAdminTaskHandler::ZKNAdminTaskHandler(const ZKNStringRef& command, int usageMessage, zkn_task_hiding_level level)
    : m_command(command), m_usageMessage(usageMessage), m_level(level) {
    // A constructor cannot report a registration that failed: such a task
    // simply is never offered.
    ZKNAdminTaskManager::addTask(this);
}

ZKNAdminTaskHandler::~ZKNAdminTaskHandler() { ZKNAdminTaskManager::removeTask(this); }

unsigned long ZKNAdminTaskHandler::init(ZKNAdminTaskManager*) { return useUsageParser(); }

unsigned long ZKNAdminTaskHandler::initOnce(ZKNAdminTaskManager* manager, unsigned generation) {
    // A task registered while the manager exists is initialised here, on
    // its first use, not from its base's constructor, where its own init
    // would not be called yet.
    std::lock_guard lock(m_initLock);
    if (m_initGeneration != generation) {
        m_initStatus = init(manager);
        m_initGeneration = generation;
    }
    return m_initStatus;
}

unsigned long ZKNAdminTaskHandler::matchCommand(ZKNAdminTaskArguments& arguments,
                                                zkn_task_match_strength* strength) const {
    if (m_parser == nullptr) {
        *strength = ZKN_TASK_MATCH_NONE;
        return 0;
    }
    return m_parser->matchCommand(arguments, strength);
}

unsigned long ZKNAdminTaskHandler::setParser(ZKNAdminTaskParser* parser) {
    if (parser == nullptr) return DVZIC0012E;
    if (unsigned long st = parser->init(m_command)) {
        delete parser;
        return st;
    }
    m_parser.reset(parser);
    return 0;
}

unsigned long ZKNAdminTaskHandler::useExactParser() {
    return setParser(new (std::nothrow) ZKNAdminTaskExactParser());
}

unsigned long ZKNAdminTaskHandler::useUsageParser() {
    return setParser(new (std::nothrow) ZKNAdminTaskUsageParser());
}

unsigned long ZKNAdminTaskHandler::useGetoptParser() {
    return setParser(new (std::nothrow) ZKNAdminTaskGetoptParser());
}

int ZKNAdminTaskHandler::compare(const ZKNAdminTaskHandler& other) const {
    const int mine = m_command.getLen();
    const int theirs = other.m_command.getLen();
    const int common = mine < theirs ? mine : theirs;
    const int c = zkn_icase_strcmp.compare(m_command.getData(), other.m_command.getData(), static_cast<size_t>(common));
    if (c != 0) return c;
    return mine == theirs ? 0 : (mine < theirs ? -1 : 1);
}

unsigned long ZKNAdminTaskHandler::appendLocaleCatMsg(ZKNString& text, int code, const char* locale) {
    int mustFree = 0;
    unsigned long status = 0;
    char* message = zknmsg_get_utf8_locale_msg(static_cast<unsigned long>(static_cast<uint32_t>(code)), locale,
                                               &mustFree, &status);
    if (message == nullptr) return status != 0 ? status : DVZIC0002E;
    const int appended = text.append(message, -1);
    if (mustFree) zknmsg_free(message);
    return appended != 0 ? 0 : DVZIC0012E;
}

unsigned long ZKNAdminTaskHandler::appendFormattedLocaleCatMsg(ZKNString& text, int code, const char* locale, ...) {
    int mustFree = 0;
    unsigned long status = 0;
    char* format = zknmsg_get_utf8_locale_msg(static_cast<unsigned long>(static_cast<uint32_t>(code)), locale,
                                              &mustFree, &status);
    if (format == nullptr) return status != 0 ? status : DVZIC0002E;
    va_list args;
    va_start(args, locale);
    char* formatted = nullptr;
    const int length = zkn_vasprintf_utf8(&formatted, format, args);
    va_end(args);
    if (mustFree) zknmsg_free(format);
    if (length < 0 || formatted == nullptr) {
        if (formatted != nullptr) zkn_asprintf_free(formatted);
        return DVZIC0053E;
    }
    unsigned long result = 0;
    if (length > 0 && text.append(formatted, length) == 0) result = DVZIC0012E;
    zkn_asprintf_free(formatted);
    return result;
}

unsigned long ZKNAdminTaskHandler::setResults(const char* text, long outAttributes) {
    const azn_status_t st = azn_attrlist_add_entry(static_cast<azn_attrlist_h_t>(outAttributes),
                                                   azn_admin_svc_results, text != nullptr ? text : "");
    return st != 0 ? zkn_map_azn_status(st) : 0;
}

unsigned long ZKNAdminTaskHandler::checkPermission(long credential, const ZKNStringRef& object,
                                                   const ZKNStringRef& action) {
    const std::string objectText(object.getData(), static_cast<size_t>(object.getLen()));
    const std::string actionText(action.getData(), static_cast<size_t>(action.getLen()));
    int permission = 1;
    const azn_status_t st = azn_decision_access_allowed(static_cast<azn_creds_h_t>(credential), objectText.c_str(),
                                                        actionText.c_str(), &permission);
    if (st != 0) return zkn_map_azn_status(st);
    return permission != AZN_C_PERMITTED ? DVZIC0052E : 0;
}
