// kvqlvclicfg: the session management command-line extension's client
// configuration program.
#include "DVSCLIConfigUtility.h"
#include "dvs/dvs_services.h"
#include "wsd_msgs.h"

int main(int argc, char** argv) {
    dvsmsg_init(argv[0], 0);
    unsigned long st = 0;
    {
        DVSCLIConfigUtility utility;
        st = utility.run(argc, const_cast<const char**>(argv));
    }
    if (st == wsd_configured) return 2;
    if (st == wsd_not_configured) return 0;
    return static_cast<int>(st & 0xff);
}
