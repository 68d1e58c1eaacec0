// The HTML URL-rewriting stages of the response pipe. Links in pages from a
// junction's back ends are rewritten while the page streams: absolute URLs
// of any back-end server the proxy knows become that server's junction
// point, server-relative paths get the junction point in front, BASE and
// META refresh are honoured, and with script filtering URLs inside scripts
// are rewritten too. Pages of junctions with the junction-cookie option get
// the junction cookie script.
//
// Two stages share one design: the basic filter (init_html_filter, chosen
// with [server] disable-advanced-filtering = yes) and the advanced one
// (init_html2_filter, the default), which also recognises URLs written in
// any configured encoding (backslash-escaped, percent-encoded, character
// references) and writes their replacements in the same encoding, and
// honours the conditional entries of [filter-url].
//
// Only the bytes of one tag (at most 4096) or of one URL candidate inside a
// script are held back; all other text is pushed on as it arrives, without
// copying. The output does not depend on how the body is cut into chunks.
#ifndef KX_HTTP_FILTERS_HTML_FILTER_H
#define KX_HTTP_FILTERS_HTML_FILTER_H

#include <cstdint>

#include "dvweb/expbuf.h"
#include "http/filters/client_pipe.h"
#include "http/filters/common_filter.h"
#include "http/filters/html_scan.h"

class Junction;
class HTTPResponse;

// Scheme codes of the filters and of the junction layer's remap call.
constexpr int HTML_SCHEME_HTTP = 98;
constexpr int HTML_SCHEME_HTTPS = 99;
constexpr int HTML_SCHEME_JUNCTION = -1;
// A BASE scheme from [filter-schemes]: this plus the entry's index.
constexpr int HTML_SCHEME_LISTED = 1000;

// Tags longer than this pass unexamined.
constexpr unsigned long HTML_TAG_LIMIT = 4096;

// Kinds of a response body.
enum : int { HTML_KIND_UNKNOWN = 0, HTML_KIND_HTML = 1, HTML_KIND_SCRIPT = 2, HTML_KIND_PASS = 3 };

struct html_filter_state_s_t {
    int kind;
    expbuf_s_t tagBuffer;  // the tag or script candidate being collected
    Junction* junction;
    int statusCode;
    int clientScheme;        // 98, 99 or -1
    expbuf_s_t baseDirectory;  // directory of the BASE href in force, ending in "/"
    expbuf_s_t basePrefix;     // what a server-relative URL gets in front under a BASE
    int baseActive;
    int afterHeadEnd;
    int baseScheme;          // 98, 99, HTML_SCHEME_LISTED + index, or -1
    int inComment;
    int dash1;
    int dash2;
    int scriptFiltering;
    int cookiePending;
    int cookieTrailer;
    int cookieInHead;
    int scriptMode;
    int scanState;
    int inCDATA;
    int dataSeen;
    int partialTag;
    int block;               // -1 none, 0 script, 1 style
    char* absolutePrefix;    // "<scheme>://<host>" when an option writes it, else null
    char* host;              // copy of the host under the same condition
    // The advanced filter's own.
    char** encodedAbsolutePrefixes;  // per encoding entry, made on first use
    char** encodedHosts;
    int escapeStart;         // tag-buffer offset of an unfinished escape sequence, or -1
    int candidateEntry;      // encoding entry of the URL candidate, or -1
    int suffixPosition;      // bytes of the encoded separator matched
    unsigned int suffixMask; // encoding entries still matching
    // Bookkeeping of this implementation.
    int advanced;
    int matched;             // bytes of the script candidate matched so far
    int optionalS;           // the advanced candidate may still take its "s"
    html_attr_loc_t* locs;   // located attributes, kept between tags
    int locCapacity;
};

// Whether a stage set up with this script-filtering flag would take the
// response's body (filter it, or refuse its Content-Length) rather than
// pass it on untouched, read from the head as the stages' header step
// reads it: the pipe leaves the stage out of an answer it would only pass
// on, and so spares every image, script and download its set-up.
bool html_filter_takes_response(HTTPResponse* response, int scriptFiltering);

// --- the basic filter -------------------------------------------------------

// Never fails (*status = 0). host: the request's Host header, null for the
// server's own name.
void init_html_filter(client_pipe_s_t* stage, client_pipe_s_t* next, int scriptFiltering, Junction* junction,
                      const char* clientScheme, const char* host, unsigned long* status);
// 0 filter this response, 1 pass it through; QNFWA1964E for a Content-Length
// that is no number.
int html_filter_handle_hdr(void* state, HTTPResponse* response, unsigned long* status);
int html_filter_handle_data(void* state, client_pipe_s_t* next, const char* data, uint64_t len,
                            uint64_t* consumed, unsigned long* status);
void cleanup_for_html_filter(common_filter_state_s_t* stage, unsigned char aborted);
// Rewrites the URL (or, in script, the URLs) of the value at valueOffset of
// the buffer; 1 when a URL was given the junction point or the BASE prefix,
// or its server was mapped.
int zattempt_remap(expbuf_s_t* buf, html_filter_state_s_t* state, unsigned long valueOffset,
                   int isUrlAttribute, int quote, unsigned long* status);
// The next URL in the count bytes at *p: 1 with *offset its index.
int isURLscript(int count, char** p, int* offset, int isUrlAttribute, int quote);

// --- the advanced filter ----------------------------------------------------

void init_html2_filter(client_pipe_s_t* stage, client_pipe_s_t* next, int scriptFiltering, Junction* junction,
                       const char* clientScheme, const char* host, unsigned long* status);
int html2_filter_handle_hdr(void* state, HTTPResponse* response, unsigned long* status);
int html2_filter_handle_data(void* state, client_pipe_s_t* next, const char* data, uint64_t len,
                             uint64_t* consumed, unsigned long* status);
void cleanup_for_html2_filter(common_filter_state_s_t* stage, unsigned char aborted);
void zremap_tag_urls(html_filter_state_s_t* state, unsigned long* status);
int zattempt_remap(expbuf_s_t* buf, html_filter_state_s_t* state, unsigned long valueOffset,
                   int isUrlAttribute, int quote, int suffixIndex, unsigned long* status);
// Builds the encoding table of the advanced filter ([filter-advanced-encodings]).
void html2_filter_setup();

// The length of the script identifier ("javascript:", "document", "window",
// "location", "self") the text begins with, 0 for none.
int html_script_identifier(const char* text, unsigned long length);

#endif
