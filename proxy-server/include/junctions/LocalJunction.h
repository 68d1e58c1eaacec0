// A junction that serves a directory of the proxy's own file system: files,
// generated directory listings and CGI programs, the methods that change
// files (PUT, DELETE), TRACE and OPTIONS. Every request looks its file up
// anew; nothing below the root directory is remembered between requests.
//
// A request can never reach a file outside the root directory: a path with
// a ".." segment is refused, and so is one whose real location (symbolic
// links followed) lies outside the root's real location.
#ifndef JUNCTIONS_LOCALJUNCTION_H
#define JUNCTIONS_LOCALJUNCTION_H

#include <string>

#include "junctions/Junction.h"

class FileContext;
class LocalResource;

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
    uint32_t getProtocolFlag() const override { return (flags_ & 0x4000000u) != 0 ? 2 : 4; }
    unsigned long doFindResource(HTTPRequest* request, ResourceInfo** info) override;
    unsigned long doGetAuthznInfo(ResourceInfo* info, HTTPRequest* request, std::string* objectName,
                                  uint32_t* flags) override;
    unsigned long doHandleRequest(h_s_t* h, ResourceInfo* info, tarv_client_ident_s_t* client,
                                  HTTPRequest* request, HTTPResponse* response) override;
    unsigned long doFindDir(const char* path, std::string* out) override;
    unsigned long doListDir(const char* path, tarv_dirlist_s_t* listing) override;
    unsigned long doConvert(tarv_jct_s_t* record) override;

    // The method handlers; each gets the resource doFindResource made.
    virtual unsigned long doGetMethod(h_s_t* h, LocalResource* resource,
                                      tarv_client_ident_s_t* client, HTTPRequest* request,
                                      HTTPResponse* response);
    virtual unsigned long doHeadMethod(h_s_t* h, LocalResource* resource,
                                       tarv_client_ident_s_t* client, HTTPRequest* request,
                                       HTTPResponse* response);
    virtual unsigned long doPostMethod(h_s_t* h, LocalResource* resource,
                                       tarv_client_ident_s_t* client, HTTPRequest* request,
                                       HTTPResponse* response);
    virtual unsigned long doPutMethod(h_s_t* h, LocalResource* resource,
                                      tarv_client_ident_s_t* client, HTTPRequest* request,
                                      HTTPResponse* response);
    virtual unsigned long doDeleteMethod(h_s_t* h, LocalResource* resource,
                                         tarv_client_ident_s_t* client, HTTPRequest* request,
                                         HTTPResponse* response);
    virtual unsigned long doTraceMethod(h_s_t* h, LocalResource* resource,
                                        tarv_client_ident_s_t* client, HTTPRequest* request,
                                        HTTPResponse* response);
    virtual unsigned long doOptionsMethod(h_s_t* h, LocalResource* resource,
                                          tarv_client_ident_s_t* client, HTTPRequest* request,
                                          HTTPResponse* response);

    const std::string& rootDirectory() const { return rootDirectory_; }

  private:
    // GET and HEAD: one routine, the body only for GET.
    unsigned long getOrHead(bool withBody, h_s_t* h, LocalResource* resource,
                            tarv_client_ident_s_t* client, HTTPRequest* request,
                            HTTPResponse* response);
    unsigned long listingPage(bool withBody, const FileContext& directory, HTTPRequest* request,
                              HTTPResponse* response);
    unsigned long runCGI(bool withBody, h_s_t* h, const FileContext& file,
                         tarv_client_ident_s_t* client, HTTPRequest* request,
                         HTTPResponse* response);
    // The file-system path of a request path below the junction; false when
    // it would leave the root directory.
    bool filePathOf(const std::string& residual, std::string* path) const;
    bool staysBelowRoot(const std::string& path) const;

    std::string rootDirectory_;
    std::string virtualHost_;
};

class LocalJunctionFactory : public JunctionFactory {
  public:
    bool handlesJunctionType(uint32_t type) const override { return type == JCT_TYPE_LOCAL; }
    Junction* newJunction(const char* point, uint32_t) override { return new LocalJunction(point); }
};

#endif
