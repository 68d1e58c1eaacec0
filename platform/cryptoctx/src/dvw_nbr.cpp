// The process-wide toolkit context: compliance mode, the one initialisation
// and the reports of toolkit failures.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "kv/dvwnbr.h"
#include "nbr_report.h"
#include "wyt_nbr_msgs.h"

// The base runtime's configured security compliance mode ("fips", "none",
// "sp800-131-strict", ...), or NULL when none is configured. A program may
// answer the query itself, so it is looked up in the process first; a
// direct call would bind to the definition linked beside this one. Where
// the process has none in its global scope (a library loaded privately),
// that definition answers; it is referenced weakly, so a process without
// any behaves as one without a configured mode.
extern "C" const char* getCompliance(void) __attribute__((weak));
using ComplianceQuery = const char* (*)();

std::atomic<NBR_Context*> DVWNBR::m_ctx{nullptr};
std::atomic<unsigned char> DVWNBR::m_initialized{0};

namespace {

unsigned char g_fipsMode = 0;

bool g_fipsModeConfigured = false;

pthread_once_t g_loadFipsOnce = PTHREAD_ONCE_INIT;
// One block for every initialisation mode, so only the first request counts.
pthread_once_t g_initOnce = PTHREAD_ONCE_INIT;

void DVWNBROnceLoadFIPS()
{
    ComplianceQuery query = reinterpret_cast<ComplianceQuery>(dlsym(RTLD_DEFAULT, "getCompliance"));
    if (query == nullptr) query = getCompliance;
    const char* mode = query != nullptr ? query() : nullptr;
    if (mode == nullptr) return;
    g_fipsMode = std::strcmp(mode, "fips") == 0 ? 1 : 0;
    g_fipsModeConfigured = true;
}

void DVWNBROnceInitNonFIPS()
{
    if (!DVWNBR::init(false, false)) std::abort();
}

void DVWNBROnceInitFIPS()
{
    if (!DVWNBR::init(true, false)) std::abort();
}

void DVWNBROnceInitAutoFIPS()
{
    if (!DVWNBR::init(true, true)) std::abort();
}

void clear(NBR_Status& status)
{
    std::memset(&status, 0, sizeof status);
}

}  // namespace

bool DVWNBR::initialized()
{
    return m_initialized.load(std::memory_order_acquire) != 0;
}

NBR_Context* DVWNBR::getContext()
{
    if (!initialized()) {
        int fips = 1;  // FIPS unless the installation says otherwise
        DVWNBRConfiguredFIPSMode(&fips);
        DVWNBRInitAutoFips(fips);
    }
    return m_ctx.load(std::memory_order_acquire);
}

bool DVWNBR::init(bool fips, bool automatic)
{
    kvnbr::define_messages();
    NBR_Status status;
    clear(status);
    NBR_Context* ctx = NBR_Init(&status, nullptr);
    if (ctx == nullptr) {
        logInitError("NBR_Init", status);
        return false;
    }

    bool set = false;
    if (fips) {
        clear(status);
        NBR_SetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, "on");
        if (status.major == NBR_OK) {
            set = true;
        } else if (automatic && status.major == NBR_ERROR &&
                   status.minor == NBR_MINOR_FIPS_UNAVAILABLE) {
            KV_SVC_DEBUG(kvnbr::report_handle(), kvnbr::report_subcomponent(), 1,
                         "FIPS-approved mode is not available, continuing without it: %s",
                         status.description);
        } else {
            logInitError("NBR_SetValue(NBR_FIPS_APPROVED_MODE, on)", status);
            NBR_Terminate(&ctx);
            return false;
        }
    }
    if (!set) {
        clear(status);
        NBR_SetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, "off");
        if (status.major != NBR_OK) {
            logInitError("NBR_SetValue(NBR_FIPS_APPROVED_MODE, off)", status);
            NBR_Terminate(&ctx);
            return false;
        }
    }

    clear(status);
    NBR_Attach(ctx, &status);
    if (status.major == NBR_ERROR) {
        logInitError("NBR_Attach", status);
        NBR_Terminate(&ctx);
        return false;
    }
    m_ctx.store(ctx, std::memory_order_release);
    m_initialized.store(1, std::memory_order_release);
    return true;
}

void DVWNBR::logInitError(const char* call, const NBR_Status& status)
{
    kvnbr::define_messages();
    KV_SVC_MSG(kvnbr::report_handle(), kvnbr::report_subcomponent(), svc_c_sev_error, QNFYT1221E,
               call, status.description);
}

void DVWNBR::logError(const char* function)
{
    if (!initialized()) return;
    const char* name = function != nullptr ? function : "";
    const unsigned long code = NBR_ERR_get_error();
    kvnbr::define_messages();
    if (code != 0) {
        char text[512];
        NBR_ERR_error_string(code, text, sizeof text);
        KV_SVC_MSG(kvnbr::report_handle(), kvnbr::report_subcomponent(), svc_c_sev_error,
                   QNFYT1221E, name, text);
        // One failing call often queues several entries; the first says
        // why. Leaving the rest would pin them on the next unrelated failure.
        while (NBR_ERR_get_error() != 0) {
        }
    } else {
        KV_SVC_MSG(kvnbr::report_handle(), kvnbr::report_subcomponent(), svc_c_sev_error,
                   QNFYT1222E, name);
    }
}

extern "C" {

unsigned long DVWNBRInit(int fips)
{
    pthread_once(&g_initOnce, fips != 0 ? DVWNBROnceInitFIPS : DVWNBROnceInitNonFIPS);
    return 0;
}

unsigned long DVWNBRInitAutoFips(int fips)
{
    pthread_once(&g_initOnce, fips != 0 ? DVWNBROnceInitAutoFIPS : DVWNBROnceInitNonFIPS);
    return 0;
}

NBR_Context* DVWNBRGetContext(void)
{
    return DVWNBR::getContext();
}

int DVWNBRConfiguredFIPSMode(int* fips)
{
    pthread_once(&g_loadFipsOnce, DVWNBROnceLoadFIPS);
    if (!g_fipsModeConfigured) return 0;
    if (fips != nullptr) *fips = g_fipsMode;
    return 1;
}

void DVWNBRLogError(const char* function)
{
    DVWNBR::logError(function);
}

}  // extern "C"
