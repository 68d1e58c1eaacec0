/* The base of every administration task of the authorization proxy: its
 * command template (static text of the task's library), the catalog
 * message of its usage line, its hiding level and its parser, and the
 * helpers tasks share (catalog texts in the administrator's locale, the
 * result texts of the answer, the permission check).
 *
 * Constructing a task registers it with the task manager's registry and
 * destroying it removes it again; tasks are static objects of their
 * libraries. */
#ifndef ZKN_ADMIN_TASK_HANDLER_H
#define ZKN_ADMIN_TASK_HANDLER_H

#include <memory>
#include <mutex>

#include "zkn/admin/zkn_admin_task_arguments.h"
#include "zkn/admin/zkn_admin_task_parser.h"
#include "zkn/admin/zkn_admin_task_types.h"
#include "zkn/zkn_strings.h"

class ZKNAdminTaskManager;

class ZKNAdminTaskHandler {
public:
    /* Empty command, usage message 0, visible. */
    ZKNAdminTaskHandler();
    ZKNAdminTaskHandler(const ZKNStringRef& command, int usageMessage, zkn_task_hiding_level level);
    ZKNAdminTaskHandler(const ZKNAdminTaskHandler&) = delete;
    ZKNAdminTaskHandler& operator=(const ZKNAdminTaskHandler&) = delete;
    virtual ~ZKNAdminTaskHandler();

    /* Called once the manager exists; the default selects the usage
     * parser. */
    virtual unsigned long init(ZKNAdminTaskManager* manager);
    /* Runs the task on a complete match. credential is the administrator's
     * credential handle, locale the language of the answer, inAttributes
     * and outAttributes the attribute lists of the request and of the
     * answer. 0 or the task's failure (its text becomes the answer's). */
    virtual unsigned long performTask(ZKNAdminTaskArguments& arguments, long credential, char* locale,
                                      long inAttributes, long outAttributes) = 0;

    /* The parser's rating; without a parser ZKN_TASK_MATCH_NONE. */
    unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) const;
    /* Analyses the template with parser and keeps it; on failure the
     * parser is deleted, the current one stays and the failure returns. */
    unsigned long setParser(ZKNAdminTaskParser* parser);
    unsigned long useExactParser();
    unsigned long useUsageParser();
    unsigned long useGetoptParser();
    /* Orders by template, ignoring case; a proper prefix first. */
    int compare(const ZKNAdminTaskHandler& other) const;

    const ZKNStringRef& command() const { return m_command; }
    int usageMessage() const { return m_usageMessage; }
    zkn_task_hiding_level hidingLevel() const { return m_level; }

    /* Appends the UTF-8 text of the message in the locale: 0, the look-up's
     * status, or 0x35f0200c. */
    static unsigned long appendLocaleCatMsg(ZKNString& text, int code, const char* locale);
    /* The same text as a printf format of the arguments; 0x35f02035 when the
     * formatting fails. An empty result appends nothing. */
    static unsigned long appendFormattedLocaleCatMsg(ZKNString& text, int code, const char* locale, ...);
    /* Adds the text as one result of the answer. */
    static unsigned long setResults(const char* text, long outAttributes);
    /* 0 when the credential may perform action on object, 0x35f02034 when
     * not, or the authorization API's failure. */
    static unsigned long checkPermission(long credential, const ZKNStringRef& object, const ZKNStringRef& action);

    /* The manager's: initialises the task (its init) once per manager
     * made, the first time both the manager and the task exist. */
    unsigned long initOnce(ZKNAdminTaskManager* manager, unsigned generation);

private:
    ZKNStringRef m_command;
    std::unique_ptr<ZKNAdminTaskParser> m_parser;
    int m_usageMessage;
    zkn_task_hiding_level m_level;
    std::mutex m_initLock;
    unsigned m_initGeneration = 0;  // the manager it was initialised for
    unsigned long m_initStatus = 0;
};

/* The authorization API's server-administration operation: the permission
 * the built-in tasks need on a virtual host's branch. */
extern const char* const zkn_azn_operation_server_admin;

#endif
