// The first byte picks the junction shape and the point's length; the rest
// is split into the point and the request path (or Host value). Beyond
// memory safety: a residual is always a suffix of the URL, and case folding
// never touches the point's own bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "junctions/JunctionTable.h"
#include "junctions/LocalJunction.h"
#include "junctions/jct_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = std::min<std::size_t>(data[1] % 16, rest.size());
    std::string point = "/" + rest.substr(0, cut);
    if (point.find('\0') != std::string::npos) return 0;
    std::string url = rest.substr(cut);
    url = url.substr(0, url.find('\0'));

    LocalJunction junction(point.c_str());
    uint32_t flags = 0;
    if (mode & 1) flags |= JCT_FLAG_TRANSPARENT_PATH;
    if (mode & 2) flags |= JCT_FLAG_VIRTUAL_HOST;
    if (mode & 4) flags |= JCT_FLAG_LOCAL_VHOST_HTTP;
    junction.setFlags(flags);

    std::string residual;
    junction.buildResidual(url.c_str(), &residual);
    if (residual.size() > url.size() || url.compare(url.size() - residual.size(), residual.size(), residual) != 0) {
        if (!(residual == "/" && url == point)) abort();
    }
    std::string path = url;
    if (junction.lowerCasePath(&path) == 0 && !(flags & JCT_FLAG_VIRTUAL_HOST)) {
        const std::size_t keep = std::min(point.size(), url.size());
        if (path.compare(0, keep, url, 0, keep) != 0) abort();
    }
    junction.processVirtualHostname(url.c_str());
    (void)JunctionTable::isPrefix(point, url.c_str());
    return 0;
}
