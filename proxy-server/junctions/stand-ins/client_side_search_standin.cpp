// Stand-in of the client-side junction search: without the junction cookie
// script no browser ever names its last junction, so the search finds none
// unless a test names one. The rewrite is the real one: it only puts the
// junction point in front of the path.
#include <mutex>
#include <string>

#include "http/http_request.h"
#include "junctions/Junction.h"
#include "junctions/client_side_search.h"
#include "junctions/jct_interface.h"

namespace {
std::mutex pointMutex;
std::string& namedPoint() {
    static std::string point;
    return point;
}
}  // namespace

void client_side_search_standin_set(const char* point) {
    std::lock_guard<std::mutex> hold(pointMutex);
    namedPoint() = point != nullptr ? point : "";
}

Junction* client_side_junction_search(h_s_t*, HTTPRequest*, unsigned long* status) {
    *status = 0;
    std::string point;
    {
        std::lock_guard<std::mutex> hold(pointMutex);
        point = namedPoint();
    }
    if (point.empty()) return nullptr;
    Junction* junction = nullptr;
    unsigned long st = 0;
    jct_lookup(point.c_str(), &junction, &st);
    return st == 0 ? junction : nullptr;
}

void client_side_filter_rewrite_request(h_s_t*, HTTPRequest* request, Junction* junction,
                                        unsigned long* status) {
    *status = 0;
    if (request == nullptr || junction == nullptr) return;
    request->url.prependPath(junction->encodedLocation().c_str(), junction->point().c_str());
}
