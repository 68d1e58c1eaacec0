#include "zkn_owner_changes.h"

#include <unistd.h>

#include "kv/kv_base.h"
#include "zkn_config.h"
#include "zkn_config_io.h"

bool zkncfg_owner_changes_possible(ZKNConfigIO& io) {
    if (geteuid() == 0) return true;
    static bool warned = false;
    if (!warned) {
        warned = true;
        const char* root = kv_get_install_root();
        io.display(zkncfg_not_root_warning, root != nullptr ? root : "");
    }
    return false;
}
