// Stand-in for the HTML filter's URL map until response filtering lands.
#include "junctions/jct_seams.h"

bool url_map_map_url(const char*, char** prefix, int* length) {
    *prefix = nullptr;
    *length = 0;
    return false;
}
