// kvqlvadmin: the session management server's administration program.
#include <signal.h>

#include "QLVAdminUtility.h"
#include "dvs/dvs_services.h"

int main(int argc, char** argv) {
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // program.
    signal(SIGPIPE, SIG_IGN);
    dvsmsg_init(argv[0], 0);
    unsigned long st = 0;
    {
        QLVAdminUtility utility;
        const char** words = const_cast<const char**>(argv);
        if (!utility.answerOptions(argc, words, &st)) {
            st = utility.initialize();
            if (st == 0) st = utility.run(argc, words);
        }
    }
    // The shell sees only eight bits: 0x38c52099 ends as 0x99.
    return static_cast<int>(st & 0xff);
}
