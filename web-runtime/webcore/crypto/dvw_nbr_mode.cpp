// The web runtime's side of the crypto context: the context reports with
// this library's "wyt" handle, given while the library loads, and the
// configured compliance mode is answered with the runtime's own status.
#include "webcore/dvwnbr.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

[[maybe_unused]] const bool g_given = (DVWNBRSetReportHandle(&webcore_svc_handle, wyt_s_general), true);

}  // namespace

extern "C" unsigned long DVWNBRLoadFIPSMode(int* fips)
{
    return DVWNBRConfiguredFIPSMode(fips) ? 0 : QNFYT0156E;
}
