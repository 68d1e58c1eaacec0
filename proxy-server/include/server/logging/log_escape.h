// Values that go into log lines and audit texts come from clients: a byte
// below 0x20 or 0x7f in them is written as "\xHH", so that a value can never
// break a record's line or forge another one.
#ifndef KX_SERVER_LOGGING_LOG_ESCAPE_H
#define KX_SERVER_LOGGING_LOG_ESCAPE_H

#include <cstddef>
#include <string>

// Appends the value (length bytes; null appends nothing) escaped.
void kx_log_escape_append(std::string& out, const char* value, std::size_t length);
// Appends the text escaped (null appends nothing).
void kx_log_escape_append(std::string& out, const char* text);
// The text escaped; "" for null.
std::string kx_log_escaped(const char* text);

// The same for a URL, a query or a form body, with the value of every
// argument named as a secret field of the login forms
// (kvw_login_secret_field: "password", "passcode", the password-change
// form's old and new passwords) written as "****": a login sent by GET
// must not leave its password in a log. An argument's name starts the text or follows "?", "&" or ";"; its
// value runs to the next "&", ";", "#" or blank.
void kx_log_escape_append_masked(std::string& out, const char* value, std::size_t length);
// The same two written at dst, which has room for kx_log_escaped_room(length)
// bytes; the end of what was written.
char* kx_log_escape_copy(char* dst, const char* value, std::size_t length);
char* kx_log_escape_copy_masked(char* dst, const char* value, std::size_t length);
// The most either writes for a value of length bytes: an escaped byte
// takes four, and so does a masked value of one byte.
constexpr std::size_t kx_log_escaped_room(std::size_t length) { return 4 * length; }
// Whether escaping leaves the value as it is (it holds no byte to escape).
bool kx_log_plain(const char* value, std::size_t length);
// The value copied to dst (room for length bytes) when escaping leaves it
// as it is and, with noEquals, it holds no "=" (no argument to mask): the
// end of the copy. Null when it does not (dst then holds part of it).
char* kx_log_copy_plain(char* dst, const char* value, std::size_t length, bool noEquals);
// Masks those values in place (nothing else changes).
void kx_log_mask_arguments(std::string& text);

#endif
