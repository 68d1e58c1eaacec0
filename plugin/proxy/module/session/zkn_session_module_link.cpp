/* What a session asks of its module, answered by the module framework's
 * classes: the key manager of the module's library, the module's success
 * audit sink, and the listeners' handling of session events. Installed when
 * the library is loaded. */
#if __has_include("zkn/module/zkn_module_if.h") && __has_include("zkn/module/zkn_module.h")
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"

namespace {

const ZKNSessionModuleLink kModuleLink{
    [](ZKNModuleIF* module) -> ZKNSessionDataKeyManager* {
        return module != nullptr && module->getModule() != nullptr ? module->getModule()->keyManager() : nullptr;
    },
    [](ZKNModuleIF* module) -> struct kv_audit_sink* { return module != nullptr ? module->successAuditSink() : nullptr; },
    [](ZKNModuleIF* listener, int event, ZKNSession* session, ZKNProxyTransaction* transaction) -> uint32_t {
        return listener != nullptr ? listener->handleEvent(event, session, transaction) : 0;
    }};

struct Install {
    Install() { ZKNSession::setModuleLink(&kModuleLink); }
} g_install;

}  // namespace
#endif
