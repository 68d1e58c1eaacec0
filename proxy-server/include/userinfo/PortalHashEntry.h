// One key of the portal map: a junction URL, relative (a path under a
// junction point) or absolute (scheme, host and port of a virtual-host
// junction, and a path), with the protected object and actions it maps to.
#ifndef USERINFO_PORTAL_HASH_ENTRY_H
#define USERINFO_PORTAL_HASH_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class PortalHashEntry {
public:
    // A relative key.
    explicit PortalHashEntry(std::string path);
    // An absolute key; isHttp false for https.
    PortalHashEntry(bool isHttp, std::string host, uint16_t port, std::string path);

    // Of the path only, so that keys differing in the case of the host meet.
    size_t hash() const;
    // Relative keys before absolute ones; relative keys by path; absolute
    // keys by scheme (https first), port, host (any case), then path.
    int compare(const PortalHashEntry& other) const;
    std::unique_ptr<PortalHashEntry> clone() const;

    const std::string& path() const { return path_; }
    const std::string& protectedObject() const { return protectedObject_; }
    const std::string& actions() const { return actions_; }
    bool isAbsolute() const { return absolute_ != 0; }
    bool isHttp() const { return http_ != 0; }
    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    void setTarget(std::string protectedObject, std::string actions);

    // One trailing "/" dropped from a path longer than "/".
    static std::string trimPath(std::string path);

private:
    std::string path_;
    std::string protectedObject_;
    std::string actions_;
    int32_t absolute_ = 0;
    int32_t http_ = 0;
    std::string host_;
    uint16_t port_ = 0;
};

#endif
