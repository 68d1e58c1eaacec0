// Assertion reports of the session tools: a fatal message, then abort.
#include <stdlib.h>

#include <mutex>

#include "dvs/dvs_services.h"

namespace {

kv_svc_subcomp_t g_assert_table[] = {
    {"assert", "DCE assertion failures", 0, 0},
    {nullptr, nullptr, 0, 0},
};
kv_svc_handle_t g_assert_handle = nullptr;
std::once_flag g_once;

// The assertion report's code in the base message space ("dce").
constexpr unsigned long kAssertionReport = 0x106521fa;

}  // namespace

extern "C" void dvs___assert(kv_svc_handle_t handle, const char* expression, const char* file, int line) {
    if (handle == nullptr) {
        std::call_once(g_once, [] {
            unsigned long status = 0;
            g_assert_handle = kv_svc_register(g_assert_table, "dce", &status);
        });
        handle = g_assert_handle;
    }
    kv_svc_printf_withfile(handle, file, line, "%s%s%d", 0, svc_c_sev_fatal | svc_c_action_abort, kAssertionReport,
                           expression, file, line);
    abort();
}
