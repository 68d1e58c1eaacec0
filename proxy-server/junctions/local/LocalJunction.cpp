// The local junction's construction, building and conversion; serving
// requests lands with the request road.
#include "junctions/LocalJunction.h"

#include <cstring>

#include "junctions/jct_status.h"

LocalJunction::LocalJunction(const char* point, const char* rootDirectory)
    : Junction(point), rootDirectory_(rootDirectory != nullptr ? rootDirectory : "") {
    Junction::buildFrom();
}

unsigned long LocalJunction::buildFrom(const tarv_jct_s_t* record) {
    flags_ = record->local.flags;
    unsigned long st = Junction::buildFrom(record);
    if (st != 0) return st;
    if (record->local.local_dir == nullptr) return QNFWA1216E;
    rootDirectory_ = record->local.local_dir;
    if (record->local.virtual_host != nullptr) {
        virtualHost_ = record->local.virtual_host;
        if (isVirtualHost()) processVirtualHostname(virtualHost_.c_str());
    }
    return 0;
}

unsigned long LocalJunction::doGetAuthznInfo(ResourceInfo*, HTTPRequest*, std::string* objectName,
                                             uint32_t* flags) {
    if (objectName != nullptr) objectName->clear();
    if (flags != nullptr) *flags = 0;
    return QNFWA1072E;
}

unsigned long LocalJunction::doHandleRequest(h_s_t*, ResourceInfo*, tarv_client_ident_s_t*,
                                             HTTPRequest*, HTTPResponse*) {
    return QNFWA1072E;  // temporary: file serving comes with the request road
}

unsigned long LocalJunction::doConvert(tarv_jct_s_t* record) {
    record->type = JCT_TYPE_LOCAL;
    record->local.local_dir = strdup(rootDirectory_.c_str());
    record->local.flags = flags_;
    if (!virtualHost_.empty()) record->local.virtual_host = strdup(virtualHost_.c_str());
    return 0;
}
