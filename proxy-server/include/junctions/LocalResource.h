// What a local junction found for one request: the file or directory, the
// path its permission is checked on, the permission the method needs, and
// whether a directory was asked for without its trailing slash.
#ifndef JUNCTIONS_LOCALRESOURCE_H
#define JUNCTIONS_LOCALRESOURCE_H

#include <cstdint>
#include <string>
#include <utility>

#include "junctions/FileContext.h"
#include "junctions/Junction.h"

// Authorization bits a local junction asks for.
inline constexpr uint32_t LOCAL_PERM_READ = 1;
inline constexpr uint32_t LOCAL_PERM_MODIFY = 2;
inline constexpr uint32_t LOCAL_PERM_EXECUTE = 4;
inline constexpr uint32_t LOCAL_PERM_LIST = 8;
inline constexpr uint32_t LOCAL_PERM_DELETE = 16;

class LocalResource : public ResourceInfo {
  public:
    LocalResource(std::string objectPath, const FileContext& file, uint32_t permission,
                  uint8_t redirect)
        : objectPath_(std::move(objectPath)), file_(file), permission_(permission),
          redirect_(redirect) {
        // A redirect answer is about this request's spelling of the URL:
        // never cache it nor answer it from the cache.
        setBypassCache(redirect);
    }

    const std::string& objectPath() const { return objectPath_; }
    FileContext& file() { return file_; }
    const FileContext& file() const { return file_; }
    uint32_t permission() const { return permission_; }
    uint8_t redirect() const { return redirect_; }

  private:
    std::string objectPath_;
    FileContext file_;
    uint32_t permission_;
    uint8_t redirect_;
};

#endif
