// See qpxstats_adapter.h. The library names and message calls are resolved
// from the process that loads the add-on library.
#include "tarnel/qpxstats_adapter.h"

#include <cstdlib>

#include "dvweb/runtime_msg.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

unsigned long QpxStatsAdapter::load() {
    close();
    const char* path = kv_get_path(QPXSTATS_LIBRARY_PATH);
    char* error = nullptr;
    if (!kvw_shlib_open(path, &library, &error)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA2085E, QPXSTATS_DISPLAY_NAME,
                   error != nullptr ? error : "");
        std::free(error);
        library = nullptr;
        return QNFWA2083E;
    }
    struct Binding {
        const char* symbol;
        void** target;
    };
    const Binding bindings[] = {{"initialize", reinterpret_cast<void**>(&initialize)},
                                {"commitRecord", reinterpret_cast<void**>(&commitRecord)},
                                {"endCommit", reinterpret_cast<void**>(&endCommit)}};
    for (const Binding& b : bindings) {
        void* address = nullptr;
        error = nullptr;
        if (!kvw_shlib_resolve(library, b.symbol, &address, &error) || address == nullptr) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_error, QNFWA2086E, b.symbol, QPXSTATS_DISPLAY_NAME,
                       error != nullptr ? error : "");
            std::free(error);
            close();
            return QNFWA2084E;
        }
        *b.target = address;
    }
    return 0;
}

void QpxStatsAdapter::close() {
    if (library != nullptr) kvw_shlib_close(library);
    library = nullptr;
    initialize = nullptr;
    commitRecord = nullptr;
    endCommit = nullptr;
}
