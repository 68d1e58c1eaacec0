// What the parts of the two HTML URL-rewriting stages share: the stream
// engine (comments, tag collection, tags, script blocks) is one, and the
// `advanced` flag of the state chooses the basic or the encoded-URL form of
// the script scanner, the attribute rewriting and the BASE rules.
#ifndef KX_HTTP_FILTERS_MODULES_HTML_FILTER_INTERNAL_H
#define KX_HTTP_FILTERS_MODULES_HTML_FILTER_INTERNAL_H

#include <cstdint>
#include <string>

#include "http/filters/html_filter.h"

namespace html_filter {

html_filter_state_s_t* newState(bool advanced, int scriptFiltering, Junction* junction, const char* clientScheme,
                                const char* host);
int handleHeaders(html_filter_state_s_t* state, HTTPResponse* response, unsigned long* status);
int handleData(html_filter_state_s_t* state, client_pipe_s_t* next, const char* data, uint64_t len,
               uint64_t* consumed, unsigned long* status);
void cleanup(common_filter_state_s_t* common, unsigned char aborted);

// Pushes bytes on; false when the next stage failed (its status is in *status).
bool push(client_pipe_s_t* next, const char* data, uint64_t length, unsigned long* status);
// Pushes the tag buffer and empties it.
bool pushTag(html_filter_state_s_t* state, client_pipe_s_t* next, unsigned long* status);

// The script scanners: consume bytes from p (at most to end) in script mode
// and return where they stopped (end, or just after a block's end string).
const char* scanScript(html_filter_state_s_t* state, client_pipe_s_t* next, const char* p, const char* end,
                       unsigned long* status);
const char* scanScript2(html_filter_state_s_t* state, client_pipe_s_t* next, const char* p, const char* end,
                        unsigned long* status);

// A BASE tag in the tag buffer: the base state it sets, and the tag as it
// is to be sent.
void baseTag(html_filter_state_s_t* state);

// The default scheme of the junction's URLs (98, 99 or -1).
int defaultScheme(const html_filter_state_s_t* state);
// What server-relative URLs of the junction get in front: the encoded
// point, or nothing for the root and transparent-path junctions.
std::string junctionPrefix(const html_filter_state_s_t* state);
bool isMutual(const html_filter_state_s_t* state);

// The base buffers as text.
inline std::string text(const expbuf_s_t& buffer) {
    return buffer.length != 0 ? std::string(buffer.data, buffer.length) : std::string();
}
void setText(expbuf_s_t* buffer, const char* data, uint64_t length);

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace html_filter

#endif
