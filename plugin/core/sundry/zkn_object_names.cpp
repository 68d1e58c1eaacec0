// Canonical host names and parents of object names.
#include "zkn/zkn_object_names.h"

#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

unsigned long zkn_resolve_server_name(const char* host, ZKNStringT<char>& name) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    struct addrinfo* result = nullptr;
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        if (result != nullptr) freeaddrinfo(result);
        return 0x35f0242bul;
    }
    unsigned long status = 0x35f0242bul;
    if (result->ai_canonname != nullptr) status = name.set(result->ai_canonname, -1) ? 0 : 0x35f0200cul;
    freeaddrinfo(result);
    return status;
}

int zkn_obj_get_parent(ZKNStringT<char>& name) {
    int len = name.getLen();
    const char* text = name.getData();
    if (len == 0 || text[0] != '/' || (len == 1)) return 0;
    int end = len;
    if (text[end - 1] == '/') --end;  // a trailing '/' is ignored
    int cut = end - 1;
    while (cut > 0 && text[cut] != '/') --cut;
    name.truncate(cut == 0 ? 1 : cut);
    name.changed();
    return 1;
}
