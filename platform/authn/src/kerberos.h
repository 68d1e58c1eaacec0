// The built-in "kerberosv5" mechanism (MIT GSS-API).
#ifndef KV_AUTHN_KERBEROS_H
#define KV_AUTHN_KERBEROS_H

#include <string>

#include "kv/ytauthn.h"

namespace kvauthn {

// Mode 1: the exported acceptor credential of the record's principal; mode
// 0: a credential for the record's token. 0 or the framework's status.
unsigned long kerberos(ytauthn_authn_info_t& info, azn_creds_h_t& creds, void** outputToken);

// The registry user of a client principal as GSS-API displays it
// ("user@REALM"), given the accepting service's principal; empty when the
// principal may not log in.
std::string kerberosUser(const std::string& client, const std::string& acceptor, bool requireDomain);

}  // namespace kvauthn

#endif
