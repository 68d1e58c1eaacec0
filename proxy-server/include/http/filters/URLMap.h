// The map of back-end server URLs to junction points: every alias of every
// back-end server of every regular junction ("http://backend",
// "https://backend:8443", lower case) paired with the point under which the
// proxy publishes that server. The response filters and the junctions use
// it to rewrite absolute back-end URLs into the client's URL space.
//
// One map per process, made by the junction set-up over the table of
// regular junctions; it rebuilds itself whenever that table changes.
// Look-ups run in parallel under a read lock; a rebuild reads the table
// without the map's lock and swaps the new list in under the write lock, so
// a look-up never waits for the junction table.
#ifndef KX_HTTP_FILTERS_URLMAP_H
#define KX_HTTP_FILTERS_URLMAP_H

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "junctions/JunctionTable.h"
#include "zfc/ZUTF8String.h"

class HTTPRequest;
class HTTPUrl;
class Junction;
struct tarv_client_ident_s_t;

struct URLMapEntry {
    std::string serverURL;       // one alias of one back-end server
    std::string junctionPrefix;  // the point, "" for "/" and transparent-path junctions
    std::string junctionName;    // the junction's name in the table
};

class URLMap : public JunctionTableListener {
  public:
    explicit URLMap(JunctionTable* table);
    ~URLMap() override;
    URLMap(const URLMap&) = delete;
    URLMap& operator=(const URLMap&) = delete;

    void junctionTableChanged(JunctionTable* table) override;
    // One complete pass over the table; a junction that cannot be held is
    // left out and a failed listing leaves the map empty (both logged).
    void rebuildMappings();
    // The look-up itself; the caller holds the read lock and *prefix points
    // into the entry. The current junction's own entry wins, else the last
    // matching one.
    bool getURLPrefix(Junction* current, const char* url, unsigned long urlLen, unsigned long* matchLen,
                      const char** prefix) const;
    std::vector<URLMapEntry> entries() const;

    // The number of URL bytes the server URL covers and a copy of its
    // junction prefix (freed with free()); false, 0 and null without a match.
    static bool mapURL(Junction* current, const char* url, unsigned long urlLen, unsigned long* matchLen,
                       char** prefixCopy);
    // The covered leading bytes of url replaced by the junction prefix.
    static bool mapURL(Junction* current, ZUTF8String_7_0_0* url);
    // A URL found in a response of the junction, relative to this server:
    // absolute ones through the map (false when no junction maps it), "/..."
    // under the junction point, others against the request path's directory.
    static bool makeServerRelative(Junction* junction, const HTTPUrl& requestUrl, ZUTF8String_7_0_0* url);
    // The same, then absolute with the client's scheme and Host (the
    // server's own name and, off the default port, the port without one).
    static bool makeAbsolute(const tarv_client_ident_s_t* client, HTTPRequest* request, Junction* junction,
                             ZUTF8String_7_0_0* url);

    // The length of the longest server URL: a look-up needs no more of a
    // URL than that and one byte.
    static unsigned long maxServerURLLength();

    static URLMap* map_;

  private:
    std::mutex rebuildMutex_;
    // Guards table_ only, so that (un)registering never nests in a map lock.
    std::mutex tableMutex_;
    JunctionTable* table_;
    std::vector<URLMapEntry> entries_;
    std::atomic<unsigned long> longest_{0};
    mutable std::shared_mutex lock_;
};

#endif
