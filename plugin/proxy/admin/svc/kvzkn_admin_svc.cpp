// kvzkn_admin_svc: the administration-service plug-in that the
// authorization runtime loads into kvsarnikd, one instance per object-space
// branch. Its entries hand the administrators' requests to the task
// framework and the object-space manager of libkvzkn-proxy. The runtime
// may ask every instance for the same request, so the output list carries
// a marker that lets the work be done once: later instances see it and
// answer as the first did.
#include "azn.h"
#include "zkn/admin/zkn_admin_task_manager.h"
#include "zkn/admin/zkn_objectspace_task_manager.h"
#include "zkn/zkn_version.h"

ZKN_LIBRARY_VERSION_DATA()

namespace {

constexpr const char* kListedMarker = "kvsarnik-admin-service-has-seen-this";
constexpr const char* kResultMarker = "kvsarnik-admin-service-result";

}  // namespace

extern "C" {

__attribute__((visibility("default"))) azn_status_t azn_service_initialize(int, char**, azn_attrlist_h_t,
                                                                           azn_attrlist_h_t*) {
    return azn_util_errcode(0, 0);
}

__attribute__((visibility("default"))) azn_status_t azn_service_shutdown(void) { return azn_util_errcode(0, 0); }

__attribute__((visibility("default"))) azn_status_t azn_admin_get_tasklist(azn_creds_h_t creds,
                                                                           azn_const_string_t locale,
                                                                           azn_attrlist_h_t indata,
                                                                           azn_attrlist_h_t outdata) {
    unsigned long seen = 0;
    if (azn_attrlist_get_entry_ulong_value(outdata, kListedMarker, 0, &seen) == 0) return azn_util_errcode(0, 0);
    const azn_status_t st = zkn_admin_list_tasks(creds, locale, indata, outdata);
    azn_attrlist_add_entry_ulong(outdata, kListedMarker, 1);
    return st;
}

__attribute__((visibility("default"))) azn_status_t azn_admin_perform_task(azn_creds_h_t creds,
                                                                           azn_const_string_t locale,
                                                                           azn_const_string_t task,
                                                                           azn_attrlist_h_t indata,
                                                                           azn_attrlist_h_t outdata) {
    unsigned long earlier = 0;
    if (azn_attrlist_get_entry_ulong_value(outdata, kResultMarker, 0, &earlier) == 0)
        return static_cast<azn_status_t>(earlier);
    const azn_status_t st = zkn_admin_perform_task(creds, locale, task, indata, outdata);
    azn_attrlist_add_entry_ulong(outdata, kResultMarker, st & 0xffffffffu);
    return st;
}

__attribute__((visibility("default"))) azn_status_t azn_admin_get_objectlist(azn_creds_h_t creds,
                                                                             azn_const_string_t locale,
                                                                             azn_const_string_t object,
                                                                             azn_attrlist_h_t indata,
                                                                             azn_attrlist_h_t outdata) {
    return zkn_objectspace_admin_objectlist(creds, locale, object, indata, outdata);
}

__attribute__((visibility("default"))) azn_status_t azn_admin_get_object(azn_creds_h_t creds,
                                                                         azn_const_string_t locale,
                                                                         azn_const_string_t object,
                                                                         azn_attrlist_h_t indata,
                                                                         azn_attrlist_h_t outdata) {
    return zkn_objectspace_admin_object(creds, locale, object, indata, outdata);
}

}  // extern "C"
