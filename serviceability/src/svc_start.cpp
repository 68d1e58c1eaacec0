// Start and stop of the plug-in core's serviceability.
#include "kv/kv_svc.h"
#include "nqe/nqe.h"

extern "C" {

void kv_svc__init(void) {
    unsigned long status = 0;
    kv_svc_init(0, &status);  // a failure leaves the plug-in's handles NULL: writers ignore them
    nqe_set_dir("/opt/Corvane/Bexolin/Wardkit/nls/NQE");
}

void kv_svc__fini(void) { kv_svc__shutdown(); }

}  // extern "C"
