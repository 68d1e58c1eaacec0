// The texts of the adapter's statuses, defined for the message look-up.
#include <mutex>

#include "bexa_msgs.h"
#include "kv/bexa_rescreds_admin.h"
#include "kv/kv_msg.h"

extern "C" void bexa_define_messages(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        unsigned long status = 0;
        kv_msg_define_msg_table(bexa_msg_table, bexa_msg_table_count, &status);
    });
}
