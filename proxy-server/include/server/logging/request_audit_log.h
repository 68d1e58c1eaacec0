// The per-request records of the server: the request log (one line per
// request in [logging] request-log-format), the referer and agent logs, and
// the HTTP audit event of each request; and the owner of the audit sinks
// and of the named trace components.
//
// log_setup runs once at start-up and log_close at shut-down, on the main
// thread while no worker runs; in between the state they write is only
// read, so log_audit takes no lock of its own.
#ifndef KX_SERVER_LOGGING_REQUEST_AUDIT_LOG_H
#define KX_SERVER_LOGGING_REQUEST_AUDIT_LOG_H

#include <cstdint>
#include <string>
#include <vector>

#include "kv/kv_audit.h"

class HTTPRequest;
class HTTPResponse;
class KVLogText;
struct h_s_t;

// Bits of the logs that are written per request.
enum : uint32_t {
    KX_LOG_HTTP_AUDIT = 0x1,
    KX_LOG_REQUESTS = 0x2,
    KX_LOG_REFERERS = 0x4,
    KX_LOG_AGENTS = 0x8,
};

// Attaches the audit sinks, configures the request, referer and agent log
// agents, registers the five named trace components and builds the audit
// filters ([audit-mime-types], [audit-response-codes]). A trace component
// that cannot be registered (QNFWA0305E) or a MIME type the table refuses
// ends the process with exit status 1.
void log_setup();
// Detaches and destroys everything log_setup made (the logs are written
// out) and closes the timing trace.
void log_close();

// The request-log line and the HTTP audit event of a request that got a
// response. audit 0 suppresses the audit event; noCredential is non-zero
// when the request never obtained a credential.
void log_audit(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned audit,
               unsigned long status, unsigned noCredential);
// The transaction-timing record of the request (request and response may be
// null for internal requests).
void log_timing(h_s_t* h, HTTPResponse* response, HTTPRequest* request);

// What log_setup set up: the KX_LOG_ bits, and whether HTTP audit events
// carry the legacy fields.
uint32_t log_active_logs();
bool log_legacy_auditing();

// The audit sinks attached by log_setup (null before and after).
enum kx_audit_sink_e { KX_SINK_AUTHN_SUCCESS, KX_SINK_AUTHN_FAILURE, KX_SINK_HTTP_SUCCESS, KX_SINK_HTTP_FAILURE };
kv_audit_sink_t* kx_audit_sink(kx_audit_sink_e which);

// Format expansion, one step each: the value of a directive letter (name:
// the text between braces, "" for a plain directive) appended to out;
// the name of a variable directive starting at text ("{name}"), copied into
// name (size bytes; longer names give "") with the count of characters
// read; the character after a backslash.
void processDirective(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned long status,
                      char letter, std::string& out, const char* name);
std::size_t processVariableDirective(const char* text, char* name, std::size_t size);
void processEscapedCharacter(char ch, std::string& out);
// The whole request-log line of the format (without its line feed), the
// format read as it stands.
void kx_expand_log_format(h_s_t* h, HTTPRequest* request, HTTPResponse* response, unsigned long status,
                          const char* format, std::string& out);

// A request-log format taken apart once, when the configuration is read,
// into a list of steps: each writes one field's value and then the text
// that follows the field up to the next one (directives that write the
// same for every request are part of that text), so that a request's line
// costs only its values. write puts the line that kx_expand_log_format
// writes for the same format, byte for byte, and a line feed after it when
// asked, in place at the end of out.
class KxLogFormat {
public:
    using FieldWriter = void (*)(h_s_t* h, HTTPRequest* request, HTTPResponse* response, const char* name,
                                 KVLogText& out);

    KxLogFormat() = default;
    explicit KxLogFormat(const char* format);

    bool empty() const { return steps_.empty() && leadLength_ == 0; }
    void write(h_s_t* h, HTTPRequest* request, HTTPResponse* response, KVLogText& out,
               bool lineFeed = false) const;
    void write(h_s_t* h, HTTPRequest* request, HTTPResponse* response, std::string& out,
               bool lineFeed = false) const;

private:
    struct Step {
        FieldWriter field;
        uint32_t name;         // in text_, NUL-terminated ("" for a plain directive)
        uint32_t after;        // in text_: the text written after the field
        uint32_t afterLength;
    };
    // The text before the first field stands at the start of text_.
    uint32_t leadLength_ = 0;
    std::string text_;
    std::vector<Step> steps_;
};

#endif
