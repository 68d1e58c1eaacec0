// The process's code sets and locale. Names are determined once per process
// from the environment (independent of whether the program called
// setlocale); the code-set and locale objects are made per thread because
// the text-services objects are used without locks. The objects are made on
// first use, as the message set-up would make them, so that the layers that
// print messages without that set-up have working code sets.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "kv/kv_svc.h"
#include "zkn/zkn_code_pages.h"
#if KV_BUILD_DVS
#include "dvs/dvs_handles.h"
#include "wsc_msgs.h"
#else
#include "pic_msgs.h"
#endif

namespace {

struct ProcessNames {
    std::string locale_name;
    std::string code_page;
};

const ProcessNames& process_names() {
    static ProcessNames names = [] {
        ProcessNames n;
        n.locale_name = "C";
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = getenv(var);
            if (v && *v) {
                n.locale_name = v;
                break;
            }
        }
        char cs[128];
        n.code_page = nqe_os_cs_nam(cs, sizeof cs) == 0 ? cs : "ANSI_X3.4-1968";
        return n;
    }();
    return names;
}

// Frees a thread's objects when the thread ends.
template <typename T, void (*Free)(T*)>
struct PerThread {
    T* object = nullptr;
    bool tried = false;
    ~PerThread() {
        if (object) Free(object);
    }
};

nqe_cs_t* utf8_object = nullptr;
std::once_flag utf8_once;

}  // namespace

extern "C" {

nqe_cs_t* zknsvc_get_local_code_page(void) {
    thread_local PerThread<nqe_cs_t, nqe_cs_free> mine;
    if (!mine.tried) {
        mine.tried = true;
        const char* name = process_names().code_page.c_str();
        mine.object = nqe_cs_new(name);
        if (!mine.object) {
            int error = errno;
            char detail[160];
            snprintf(detail, sizeof detail, "nqe_cs_new(%s)", name);
#if KV_BUILD_DVS
            kv_svc_printf_withfile(dvqlv_client_svc_handle, __FILE__, __LINE__, "", 0, svc_c_sev_error,
                                   WMPSC0156E, detail, error);
#else
            kv_svc_printf_withfile(kv_zkn_svc_handle, __FILE__, __LINE__, "", 0, svc_c_sev_error,
                                   DVZIC0056E, detail, error);
#endif
        }
    }
    return mine.object;
}

void zknsvc_code_pages_init(void) {
    std::call_once(utf8_once, [] { utf8_object = nqe_cs_new("UTF8"); });
}

nqe_cs_t* zknsvc_get_utf8_code_page(void) {
    zknsvc_code_pages_init();
    return utf8_object;
}

nqe_loc_t* zknsvc_get_locale(void) {
    thread_local PerThread<nqe_loc_t, nqe_loc_free> mine;
    if (!mine.tried) {
        mine.tried = true;
        mine.object = nqe_loc_new(process_names().locale_name.c_str());
        if (!mine.object) mine.object = nqe_loc_new("C");
    }
    return mine.object;
}

const char* zknsvc_get_locale_name(void) { return process_names().locale_name.c_str(); }

}  // extern "C"
