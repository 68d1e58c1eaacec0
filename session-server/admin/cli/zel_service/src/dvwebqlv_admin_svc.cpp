// The administration-service plug-in's entry points: the runtime starts and
// stops it and hands it task lists and tasks; all go to the task manager.
#include "QLVAdminTaskManager.h"
#include "azn.h"

extern "C" {

// Default visibility and C linkage keep the plain, unmangled name exported from the shared
// library, so it can be looked up by name. The argument count, argument vector and output list
// stay unnamed because nothing here uses them; only init_data travels on, as a long, the form in
// which the manager takes handles.
__attribute__((visibility("default"))) azn_status_t azn_svc_initialize(int, char**, azn_attrlist_h_t init_data,
                                                                      azn_attrlist_h_t*) {
    return QLVAdminTaskManager::m_taskManager.initialize(static_cast<long>(init_data));
}

// Works on the same static m_taskManager that azn_svc_initialize set up, so both calls must reach
// the same loaded copy of the library.
__attribute__((visibility("default"))) azn_status_t azn_svc_shutdown(void) {
    return QLVAdminTaskManager::m_taskManager.shutdown();
}

__attribute__((visibility("default"))) azn_status_t azn_admin_get_tasklist(azn_creds_h_t creds,
                                                                          azn_const_string_t locale,
                                                                          azn_attrlist_h_t indata,
                                                                          azn_attrlist_h_t outdata) {
    // The const_cast only satisfies the manager's char* parameter. azn_const_string_t promises the
    // caller unchanged text, so nothing behind this call may write through the pointer.
    return QLVAdminTaskManager::m_taskManager.listTasks(static_cast<long>(creds), const_cast<char*>(locale),
                                                        static_cast<long>(indata), static_cast<long>(outdata));
}

__attribute__((visibility("default"))) azn_status_t azn_admin_perform_task(azn_creds_h_t creds,
                                                                          azn_const_string_t locale,
                                                                          azn_const_string_t task,
                                                                          azn_attrlist_h_t indata,
                                                                          azn_attrlist_h_t outdata) {
    // The status goes back untouched, so what performTask returns is what the caller of this entry
    // point sees.
    return QLVAdminTaskManager::m_taskManager.performTask(static_cast<long>(creds), const_cast<char*>(locale),
                                                          const_cast<char*>(task), static_cast<long>(indata),
                                                          static_cast<long>(outdata));
}

}  // extern "C"
