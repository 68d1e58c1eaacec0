// The request-log line format: checked once at start-up so that a malformed
// format stops the server instead of producing broken log lines.
#ifndef KX_SERVER_LOGGING_REQUEST_LOG_FORMAT_H
#define KX_SERVER_LOGGING_REQUEST_LOG_FORMAT_H

// Checks [logging] request-log-format; a malformed format is reported and
// ends the process with exit status 1. Nothing happens when it is unset.
void validate_custom_log_format();
// The same check on any text: 0 when valid, else the status that
// validate_custom_log_format reports (the offending directive in *bad).
unsigned long kx_check_log_format(const char* format, char* bad);

#endif
