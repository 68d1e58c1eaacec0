// Random bytes of the session tools (user session identifiers), from the
// crypto toolkit's generator, one context per process.
#include <mutex>

#include "dvs/dvs_services.h"
#include "nbr/nbr.h"
#include "wsc_msgs.h"

namespace {

NBR_Context* g_context = nullptr;
std::once_flag g_once;

// Runs once per process. On failure g_context stays null, and since call_once does not run it
// again, later non-empty requests get WMPSC0151E.
void make_context() {
    NBR_Status status{};
    NBR_Context* context = NBR_Init(&status, nullptr);
    if (context == nullptr || status.major == NBR_ERROR) return;
    NBR_SetValue(context, &status, NBR_FIPS_APPROVED_MODE, "off");
    NBR_Attach(context, &status);
    // The context exists but could not be attached, so it is released here and not published.
    if (status.major == NBR_ERROR) {
        NBR_Terminate(&context);
        return;
    }
    g_context = context;
}

}  // namespace

// Returns 0 with the buffer filled, or a message code. A count of 0 is refused before the context
// is even looked at.
extern "C" unsigned long dvs_get_random_bytes(unsigned char* buffer, size_t count) {
    std::call_once(g_once, make_context);
    if (count == 0) return WMPSC0155E;
    if (g_context == nullptr) return WMPSC0151E;
    if (NBR_RAND_bytes(g_context, buffer, count) == 1) return 0;
    // The toolkit's error queue may be empty, so the log message comes with or without a reason;
    // the caller gets WMPSC0178E either way.
    if (const unsigned long error = NBR_ERR_get_error(); error != 0) {
        char text[256];
        NBR_ERR_error_string(error, text, sizeof text);
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_CORE, svc_c_sev_error, WMPSC0179E, "NBR_RAND_bytes", text);
    } else {
        KV_SVC_MSG(dvqlv_client_svc_handle, DVQLV_SVC_CORE, svc_c_sev_error, WMPSC0180E, "NBR_RAND_bytes");
    }
    return WMPSC0178E;
}
