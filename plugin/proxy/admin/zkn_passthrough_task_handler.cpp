// A task that recognises its command only to say that this service does
// not handle it.
#include "zkn/admin/zkn_passthrough_task_handler.h"

#include <new>

#include "zkn/admin/zkn_admin_task_manager.h"

// The task owns its parser; the creator's stays the creator's, so the task
// keeps this stand-in that forwards to it.
class ZKNPassthroughTaskHandler::Borrowed : public ZKNAdminTaskParser {
public:
    explicit Borrowed(ZKNAdminTaskParser* given) : m_given(given) {}
    unsigned long init(const ZKNStringRef& command) override { return m_given->init(command); }
    unsigned long matchCommand(ZKNAdminTaskArguments& arguments, zkn_task_match_strength* strength) override {
        return m_given->matchCommand(arguments, strength);
    }

private:
    ZKNAdminTaskParser* m_given;
};

ZKNPassthroughTaskHandler::ZKNPassthroughTaskHandler(const ZKNStringRef& command, int usageMessage,
                                                     zkn_task_hiding_level level, ZKNAdminTaskParser* parser)
    : ZKNAdminTaskHandler(command, usageMessage, level), m_given(parser) {}

ZKNPassthroughTaskHandler::~ZKNPassthroughTaskHandler() = default;

unsigned long ZKNPassthroughTaskHandler::init(ZKNAdminTaskManager*) {
    if (m_given == nullptr) return useUsageParser();
    return setParser(new (std::nothrow) Borrowed(m_given));
}

unsigned long ZKNPassthroughTaskHandler::performTask(ZKNAdminTaskArguments&, long, char*, long, long) {
    return ZKN_ADMIN_TASK_NOT_HANDLED;
}
