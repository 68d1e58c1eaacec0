// One-time set-up of the message layer, run by the first call that needs it.
#include <stdlib.h>

#include "msg_internal.h"

namespace {
pthread_mutex_t message_mutex_ = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t catalog_mutex_ = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t once = PTHREAD_ONCE_INIT;
bool no_catalogs = false;

void initialise() {
    const char* v = getenv("SVC_NOXPGCAT");
    if (v && *v) no_catalogs = strtol(v, nullptr, 10) != 0;
    kv_svc_nls_init();
}
}  // namespace

namespace kv_msg_detail {
void ensure_initialised() { pthread_once(&once, initialise); }
bool catalogs_switched_off() {
    ensure_initialised();
    return no_catalogs;
}
pthread_mutex_t* message_mutex() { return &message_mutex_; }
pthread_mutex_t* catalog_mutex() { return &catalog_mutex_; }
}  // namespace kv_msg_detail

extern "C" void kv_svc_nls_init(void) {
    // The UTF-8 code set is made once and shared by every conversion.
    (void)zknsvc_get_utf8_code_page();
}
