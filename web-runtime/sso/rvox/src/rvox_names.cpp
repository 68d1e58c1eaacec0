#include "rvox_names.h"

const RvoxNames& dvw_rvoxsso_init_statics() {
    // Made by the first caller (thread-safe static initialisation), kept to
    // the end of the process.
    static const RvoxNames* names = new RvoxNames();
    return *names;
}
