/*
 * Serves as both key and content of the portal map. Path, and for absolute URLs also scheme, host
 * and port, make up the identity that hash and compare use. The target set by setTarget stays
 * outside it, so two entries with different targets can still be equal.
 */
#include "userinfo/PortalHashEntry.h"

#include <strings.h>

#include <functional>
#include <utility>

PortalHashEntry::PortalHashEntry(std::string path) : path_(trimPath(std::move(path))) {}

PortalHashEntry::PortalHashEntry(bool isHttp, std::string host, uint16_t port, std::string path)
    : path_(trimPath(std::move(path))), absolute_(1), http_(isHttp ? 1 : 0), host_(std::move(host)),
      port_(port) {}

// One slash goes: "/a/" becomes "/a", "/a//" becomes "/a/", and "/" stays.
std::string PortalHashEntry::trimPath(std::string path) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path alone is enough, since equal entries have equal paths. Hosts compare without case, so
// hashing their raw text could separate equal keys.
size_t PortalHashEntry::hash() const { return std::hash<std::string>{}(path_); }

int PortalHashEntry::compare(const PortalHashEntry& other) const {
    if (absolute_ != other.absolute_) return absolute_ == 0 ? -1 : 1;
    if (absolute_ != 0) {
        if (http_ != other.http_) return http_ == 0 ? -1 : 1;
        if (port_ != other.port_) return port_ < other.port_ ? -1 : 1;
        const int byHost = strcasecmp(host_.c_str(), other.host_.c_str());
        if (byHost != 0) return byHost < 0 ? -1 : 1;
    }
    const int byPath = path_.compare(other.path_);
    return byPath < 0 ? -1 : byPath > 0 ? 1 : 0;
}

std::unique_ptr<PortalHashEntry> PortalHashEntry::clone() const {
    return std::make_unique<PortalHashEntry>(*this);
}

void PortalHashEntry::setTarget(std::string protectedObject, std::string actions) {
    protectedObject_ = std::move(protectedObject);
    actions_ = std::move(actions);
}
