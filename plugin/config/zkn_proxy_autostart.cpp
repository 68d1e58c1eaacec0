// The proxy's line in the base runtime's start-up file.
#include "zkn/config/zkn_startup_line.h"
#include "zkn/zkn_sys_error.h"
#include "zkn_config_io.h"
#include "zkn_proxy_config.h"

// Adds the proxy's line to the start-up file and takes it out again, turning a failed edit into a
// displayed message and a status. Both steps pass the same path and the same line constant to the
// file helpers, so the two calls have to stay in step if either value changes.
bool ZKNProxyConfig::addLineToFile(const std::string& path, const std::string& line) {
    ZKNLineFileFailure failure;
    if (zkn_add_line_to_file(path, line, failure)) return true;
    m_io->display(DVZIC0005E, zkncfg_to_utf8(failure.path).c_str(), zkn_sys_error_utf8_string(failure.error),
                  failure.error);
    return false;
}

bool ZKNProxyConfig::removeLineFromFile(const std::string& path, const std::string& line) {
    ZKNLineFileFailure failure;
    if (zkn_remove_line_from_file(path, line, failure)) return true;
    // A copy that could not be made or read never replaces the file.
    if (failure.readFailed) {
        m_io->display(DVZCO0233E, zkncfg_to_utf8(failure.path).c_str());
        return false;
    }
    m_io->display(DVZIC0005E, zkncfg_to_utf8(failure.path).c_str(), zkn_sys_error_utf8_string(failure.error),
                  failure.error);
    return false;
}

unsigned long ZKNProxyConfig::configureAutoStart() {
    // The cause is already on display when the helper returns false; the status only tells the
    // calling step.
    return addLineToFile(zkn_startup_file(), kZknStartupLine) ? 0 : DVZCO0212E;
}

unsigned long ZKNProxyConfig::unconfigureAutoStart() {
    return removeLineFromFile(zkn_startup_file(), kZknStartupLine) ? 0 : DVZCO0212E;
}
