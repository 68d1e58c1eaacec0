#include "junctions/sso/FssoTransaction.h"

#include <cstring>

FssoTransaction::~FssoTransaction() {
    // The back-end password must not linger in freed memory.
    if (!vynPassword_.empty()) std::memset(vynPassword_.data(), 0, vynPassword_.size());
}

void FssoTransaction::setVynData(const char* user, const char* password) {
    vynUser_ = user != nullptr ? user : "";
    vynPassword_ = password != nullptr ? password : "";
    vynFetched_ = true;
}
