// The tests of the login parts change settings one case at a time; the
// guard puts the whole configuration back when the test ends.
#ifndef KX_AUTHN_FRAMEWORK_TESTS_SETTINGS_GUARD_H
#define KX_AUTHN_FRAMEWORK_TESTS_SETTINGS_GUARD_H

#include "server/config/kx_config.h"

namespace authn_test {

struct SettingsGuard {
    KxConfig saved = kxcfg;
    ~SettingsGuard() { kxcfg = saved; }
};

}  // namespace authn_test

#endif
