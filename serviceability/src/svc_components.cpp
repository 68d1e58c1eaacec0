/*
 * Registers a list of components, skipping those whose handle is set, so a repeated call resumes
 * where an earlier one failed; the magic value picks kv_svc_register2.
 */
#include "svc_internal.h"

namespace kvsvc {

void register_own_components(const OwnComponent* components, size_t count, unsigned long magic,
                             unsigned long* status) {
    const auto reg = magic == kStartupMagic ? kv_svc_register2 : kv_svc_register;
    *status = 0;
    for (size_t i = 0; i < count; ++i) {
        if (*components[i].handle != nullptr) continue;
        *components[i].handle = reg(components[i].table, components[i].name, status);
        if (*status != 0) return;
    }
}

}  // namespace kvsvc
