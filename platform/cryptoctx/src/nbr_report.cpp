// The context's reports go through the handle of the component whose
// messages they are; its owner stands above this library and gives the
// handle while it loads.
#include "nbr_report.h"

#include <atomic>
#include <mutex>

#include "kv/dvwnbr.h"
#include "kv/kv_msg.h"
#include "wyt_nbr_msgs.h"

namespace {

std::atomic<kv_svc_handle_t*> g_handle{nullptr};
std::atomic<unsigned int> g_subcomponent{0};

}  // namespace

namespace kvnbr {

kv_svc_handle_t report_handle()
{
    kv_svc_handle_t* handle = g_handle.load(std::memory_order_acquire);
    return handle != nullptr ? *handle : nullptr;
}

unsigned int report_subcomponent()
{
    return g_subcomponent.load(std::memory_order_relaxed);
}

void define_messages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        unsigned long status = 0;
        kv_msg_define_msg_table(kv_nbr_msg_table, kv_nbr_msg_table_count, &status);
    });
}

}  // namespace kvnbr

extern "C" void DVWNBRSetReportHandle(kv_svc_handle_t* handle, unsigned int subcomponent)
{
    g_subcomponent.store(subcomponent, std::memory_order_relaxed);
    g_handle.store(handle, std::memory_order_release);
}
