// Covers credentials in text bound for a trace line (every trace but the
// network snoop, whose raw dumps record the traffic by design). Covered
// bytes become '*', so a line keeps its length and shape:
//   - the value of a query or form argument whose name holds "password",
//     "passwd", "token" or "secret" (any case), or is a secret field of the
//     login forms (kvw_login_secret_field), up to the next "&", ";",
//     blank, quote or bracket (a quoted value up to its closing quote);
//   - the value of "<name>=" for the names given to
//     kvw_trace_mask_set_names (session cookies wherever they show);
//   - the rest of the line after a "cookie:" or "authorization:" header
//     name (any case; Set-Cookie and Proxy-Authorization included).
#ifndef WEBCORE_KVW_TRACE_MASK_H
#define WEBCORE_KVW_TRACE_MASK_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// True for the secret fields of the login forms, by their whole name (any
// case): "password", the token form's "passcode" and the password-change
// form's "old", "new", "new1" and "new2".
bool kvw_login_secret_field(std::string_view name);

// True for an argument name whose value is a credential: the login forms'
// secret fields and the names above.
bool kvw_trace_secret_argument(std::string_view name);

// Further names (any case, whole name) whose "name=value" values are
// covered: the server's session cookie names. Set at start-up; a later call
// replaces the list.
void kvw_trace_mask_set_names(const std::vector<std::string>& names);

// The query arguments that carry single sign-on tokens (bearer logins):
// covered in traces and in the request logs. Set at start-up; a later call
// replaces the list.
void kvw_trace_mask_set_token_arguments(const std::vector<std::string>& names);
// Adds names to that list (each once), for modules that learn their token
// arguments from their own configuration.
void kvw_trace_mask_add_token_arguments(const std::vector<std::string>& names);
// True for what the request logs cover: the login forms' secret fields and
// the token arguments.
bool kvw_log_secret_argument(std::string_view name);
// Covers the values of secret arguments only (for URL and query texts).
void kvw_trace_mask_arguments(char* text, size_t length);
// Covers secret arguments and secret header values.
void kvw_trace_mask_secrets(char* text, size_t length);
void kvw_trace_mask_secrets(std::string& text);

#endif
