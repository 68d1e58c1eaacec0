// A junction that serves a local directory of the proxy's host. Request
// handling comes with the request road; until then every request is
// answered "Not Implemented".
#ifndef JUNCTIONS_LOCALJUNCTION_H
#define JUNCTIONS_LOCALJUNCTION_H

#include <string>

#include "junctions/Junction.h"

class LocalJunction : public Junction {
  public:
    explicit LocalJunction(const char* point) : Junction(point) {}
    // The root junction on a document root, built with the server's settings.
    LocalJunction(const char* point, const char* rootDirectory);

    uint32_t getType() const override { return JCT_TYPE_LOCAL; }
    unsigned long buildFrom(const tarv_jct_s_t* record) override;
    bool filterHTML() const override { return false; }
    bool isCaseSensitive() const override { return true; }
    const char* getVhVirtualHostname(HTTPRequest*) const override { return virtualHost_.c_str(); }
    unsigned long setServerOp(const char*, int) override { return 0; }
    uint32_t getProtocolFlag() const override { return (flags_ & 0x4000000u) != 0 ? 2 : 1; }
    unsigned long doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request, std::string* objectName,
                                  uint32_t* flags) override;
    unsigned long doHandleRequest(h_s_t* h, ResourceInfo* info, tarv_client_ident_s_t* client,
                                  HTTPRequest* request, HTTPResponse* response) override;
    unsigned long doConvert(tarv_jct_s_t* record) override;

    const std::string& rootDirectory() const { return rootDirectory_; }

  private:
    std::string rootDirectory_;
    std::string virtualHost_;
};

class LocalJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_LOCAL; }
    Junction* newJunction(const char* point, uint32_t) override { return new LocalJunction(point); }
};

#endif
