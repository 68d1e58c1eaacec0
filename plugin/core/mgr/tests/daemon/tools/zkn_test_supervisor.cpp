// A supervisor on the process manager for the tests: runs one child with
// the given flags and waits, writing the manager's messages to a log file.
//   zkn_test_supervisor LOG POLL_MS STEP_MS STEPS RESET_MS FLAGS CHILD_LOG PROGRAM [ARGS...]
#include <stdio.h>
#include <stdlib.h>

#include "kv/kv_svc.h"
#include "zkn/zkn_process_mgr.h"

int main(int argc, char** argv) {
    if (argc < 9) {
        fprintf(stderr, "usage: %s LOG POLL_MS STEP_MS STEPS RESET_MS FLAGS CHILD_LOG PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    unsigned long status = 0;
    kv_svc_init(0, &status);
    ZKNProcessMgr manager;
    ZKNProcessMgr::Timing timing;
    timing.pollMillis = atoi(argv[2]);
    timing.slowStepMillis = atoi(argv[3]);
    timing.slowSteps = atoi(argv[4]);
    timing.resetAfterMillis = atoll(argv[5]);
    manager.setTimingForTest(timing);
    if (manager.redirectStreams(argv[1]) != 0) return 3;
    if (manager.runChild(argv[8], argv + 8, argv[7], atoi(argv[6])) != 0) return 4;
    printf("monitoring\n");
    manager.monitorChildren();
    printf("monitor ended\n");
    return 0;
}
