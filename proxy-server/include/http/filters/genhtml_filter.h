// The generic HTML stage: reads HTML as it streams past, without changing a
// byte of it, and reports the tags and attributes a plug-in asked for (a
// tag/attribute table) to the plug-in's callbacks. Forms single sign-on
// reads a back end's login form this way.
#ifndef KX_HTTP_FILTERS_GENHTML_FILTER_H
#define KX_HTTP_FILTERS_GENHTML_FILTER_H

#include <cstdint>

#include "dvweb/expbuf.h"
#include "http/filters/client_pipe.h"
#include "http/filters/html_scan.h"

// The plug-in's callbacks, each of which may be null.
struct genhtml_plugin_s_t {
    // Once per located value of a tag of interest, from the last to the
    // first; a status stops the tag and the body call.
    void (*attribute)(void* pluginState, const char* attrName, const expbuf_s_t* tagBuffer,
                      unsigned long valueOffset, unsigned long valueLength, unsigned long* status);
    // Before the attributes of a start tag: the name points into the tag
    // (null when the tag has none).
    void (*start_tag_begin)(void* pluginState, const char* name, unsigned long nameLength);
    void (*start_tag_done)(void* pluginState);
    // Before the attributes of an end tag: the name after "</".
    void (*end_tag_begin)(void* pluginState, const char* name, unsigned long nameLength);
    void (*end_tag_done)(void* pluginState);
    // At the end of the response (abort: it ended early).
    void (*cleanup)(void* pluginState, unsigned char abort);
    void* pluginState;
};

// Status 0; the stage copies the plug-in record. The table must outlive it.
void genhtml_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, html_tag_attribute_t table,
                         const genhtml_plugin_s_t* plugin, unsigned long* status);
// The plug-in state of a generic HTML stage; null for any other stage or
// one whose state is gone.
void* genhtml_filter_get_plugin_state(client_pipe_s_t* stage);
// The plug-in record of a generic HTML stage, null for any other stage.
const genhtml_plugin_s_t* genhtml_filter_get_plugin(client_pipe_s_t* stage);

#endif
