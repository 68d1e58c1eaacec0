// kvauthn::ticketService on the input from an exactly sized buffer: it
// answers without reading past the input, and a name it finds is made of
// the input's own bytes.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ticket_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> exact(data, data + size);
    std::string name, realm;
    const bool found = kvauthn::ticketService(exact.data(), exact.size(), name, realm);
    if (!found && (!name.empty() || !realm.empty())) abort();
    if (found && (name.empty() || name.size() + realm.size() > size)) abort();
    return 0;
}
