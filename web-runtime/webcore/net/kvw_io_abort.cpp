#include "webcore/kvw_io_abort.h"

namespace {

thread_local const std::atomic<bool>* t_abortFlag = nullptr;

}  // namespace

void kvw_io_abort_watch(const std::atomic<bool>* flag) { t_abortFlag = flag; }

bool kvw_io_abort_watched() { return t_abortFlag != nullptr; }

bool kvw_io_abort_raised() {
    const std::atomic<bool>* flag = t_abortFlag;
    return flag != nullptr && flag->load(std::memory_order_acquire);
}
