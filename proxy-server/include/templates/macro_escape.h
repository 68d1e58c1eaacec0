// How macro values are made safe for the pages they are written into. Each
// function has a normal and a strict form ([content] strict-macro-filtering):
// the strict form escapes everything that could end an HTML attribute or
// text, and keeps URL values to this server's paths or plain http/https
// origins.
#ifndef KX_TEMPLATES_MACRO_ESCAPE_H
#define KX_TEMPLATES_MACRO_ESCAPE_H

#include <cstddef>
#include <string>

// '<' and '>' become entities; in strict mode also bytes below 0x20, '"',
// '\'', ':', '\\' and '&' ("&#" decimal ";").
std::string entity_encode_macro(const char* text, bool strict);

// The length of a leading "http://" or "https://" (any case) with the host
// name characters and one ':' after it; 0 when the text has no such start.
std::size_t skip_scheme_host_port(const char* text);

// A URL for an HTML page. Normal: '"', '<' and '>' are percent-escaped.
// Strict: a text that is neither an http(s) URL nor begins with '/' becomes
// "/"; after the scheme and host, bytes below 0x20, '"', '\'', ':', '<', '>'
// and '\\' are percent-escaped.
std::string quote_html_in_url(const char* text, bool strict);

// A URL as a URL-encoded value (uri_encode_location). Strict: only the part
// after the scheme and host (or "/"), and the apostrophe is escaped too.
std::string quote_url_macro(const char* text, bool strict);

// The value as a page receives it: in the local code page or in UTF-8 as
// [content] check-lcp-template-macros and utf8-template-macros-enabled say.
void write_macro_value(std::string& out, const char* value, bool checkLcp, bool utf8Enabled);

#endif
