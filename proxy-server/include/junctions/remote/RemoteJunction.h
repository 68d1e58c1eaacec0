// A junction whose requests go to one of its back-end servers. It decides
// which server gets a request (operational mode, health, load, round robin,
// the stateful server), sends the request, tries another server when one
// fails, and runs the request preparation and response processing that
// every remote kind shares. The kinds derive from ThirdPartyJunction.
#ifndef JUNCTIONS_REMOTE_REMOTEJUNCTION_H
#define JUNCTIONS_REMOTE_REMOTEJUNCTION_H

#include <cstddef>
#include <string>
#include <span>
#include <vector>

#include "junctions/Junction.h"
#include "junctions/remote/ServerSelector.h"
#include "kv_uuid.h"

class JunctionServer;
class RequestInfo;

class RemoteJunction : public Junction {
  public:
    explicit RemoteJunction(const char* point);
    // Deletes the servers (the list owns them).
    ~RemoteJunction() override;

    unsigned long buildFrom(const tarv_jct_s_t* record) override;
    void onActivate(JunctionTableEntry* entry) override;
    void onDeactivate() override;
    bool filterHTML() const override;
    // The first server's virtual host name; valid until the next call on
    // the same thread.
    const char* getVhVirtualHostname(HTTPRequest* request) const override;
    // serverId is the 36-character text of a server's identifier; no such
    // server: no effect and no error. The result is what the server records
    // with its new state: the time it was throttled (0 for other states).
    unsigned long setServerOp(const char* serverId, int operation) override;
    unsigned long doHandleRequest(h_s_t* h, ResourceInfo* info, tarv_client_ident_s_t* client,
                                  HTTPRequest* request, HTTPResponse* response) override;
    unsigned long doListDir(const char* path, tarv_dirlist_s_t* listing) override;
    void doGetAliases(std::vector<std::string>* list) override;
    unsigned long doConvert(tarv_jct_s_t* record) override;

    // Fills the back-end request from the client's; *server may name the
    // stateful server, *requestInfo gets the new per-request record (the
    // base makes none). A non-zero status ends the request; the response
    // is filled when the request was answered here.
    virtual unsigned long prepareRequest(h_s_t* h, HTTPRequest* clientRequest,
                                         HTTPRequest* backendRequest, JunctionServer** server,
                                         RequestInfo** requestInfo, HTTPResponse* response);
    // Adapts the back end's response for the client. *reprocess asks for
    // the request to be sent once more to the same server.
    virtual unsigned long processResponse(h_s_t* h, tarv_client_ident_s_t* identity,
                                          RequestInfo* requestInfo, JunctionServer* server,
                                          HTTPRequest* clientRequest, HTTPRequest* backendRequest,
                                          HTTPResponse* response, bool* reprocess);
    // A server of the junction's kind for the identifier.
    virtual JunctionServer* newServer(const kv_uuid_t& uuid) = 0;

    // The index of the chosen entry, count when none can be chosen.
    size_t selectServer(const JctServerScheduleInfo* infos, size_t count);
    // Points a Referer that names a page of this proxy back at the back end
    // that served it ([junction] adjust-referer).
    void unfilterReferer(HTTPRequest* backendRequest, const char* clientHost);

    const std::vector<JunctionServer*>& servers() const { return servers_; }

  protected:
    // The back-end server a stateful cookie names, or null.
    JunctionServer* findServer(const char* uuidText) const;

  private:
    void deleteServers();
    // The back end's path and query as buildResidual makes them, read in
    // place within the client's wire URL `url` when they are a suffix of it
    // that begins with "/"; else null.
    const char* residualInPlace(const std::string& url) const;
    // Fresh snapshots of every server not yet excluded, applying the
    // exclusions of offline and throttled servers.
    bool schedule(std::span<JctServerScheduleInfo> infos, int64_t sessionCreated) const;
    unsigned long sendLoop(h_s_t* h, tarv_client_ident_s_t* identity,
                           HTTPRequest* backendRequest, HTTPResponse* response,
                           std::span<JctServerScheduleInfo> infos, size_t chosen,
                           JunctionServer* stateful, RequestInfo* requestInfo,
                           int64_t sessionCreated, JunctionServer** served);
    unsigned long reprocess(h_s_t* h, tarv_client_ident_s_t* identity, RequestInfo* requestInfo,
                            JunctionServer* server, HTTPRequest* clientRequest,
                            HTTPRequest* backendRequest, HTTPResponse* response);

    std::vector<JunctionServer*> servers_;
    bool ownsServers_ = true;
    ServerSelector selector_;
};

#endif
