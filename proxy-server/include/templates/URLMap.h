// The map of back-end server URLs to junction points that the response
// filters and the junctions use to rewrite absolute back-end URLs into the
// client's URL space.
#ifndef KX_TEMPLATES_URLMAP_H
#define KX_TEMPLATES_URLMAP_H

#include "zfc/ZUTF8String.h"

class HTTPRequest;
class HTTPUrl;
class Junction;
struct tarv_client_ident_s_t;

class URLMap {
  public:
    // An absolute back-end URL whose server a junction publishes: its server
    // part is replaced by the junction prefix. False leaves it unchanged.
    static bool mapURL(Junction* current, ZUTF8String_7_0_0* url);
    // A URL found in a response of the junction, made relative to this
    // server (absolute ones through the map, "/..." under the junction
    // point, others against the request path's directory).
    static bool makeServerRelative(Junction* junction, const HTTPUrl& requestUrl,
                                   ZUTF8String_7_0_0* url);
    // The same, then made absolute with the client's scheme and Host (the
    // server's own name and, off the default port, the port without one).
    static bool makeAbsolute(const tarv_client_ident_s_t* client, HTTPRequest* request,
                             Junction* junction, ZUTF8String_7_0_0* url);
};

#endif
