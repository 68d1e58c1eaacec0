#include "upgrade_support.h"

#include "dvweb/kvweb_installdir.h"
#include "webcfg/webcfg_common.h"

namespace kvkx_upgrade {

std::string installDir() {
    const char* dir = get_kvweb_install_dir();
    std::string out = dir != nullptr ? dir : "";
    if (!out.empty() && out.back() != '/') out.push_back('/');
    return out;
}

std::optional<std::string> commonDir() { return webcfg::runtimeCommonDir(); }

}  // namespace kvkx_upgrade
