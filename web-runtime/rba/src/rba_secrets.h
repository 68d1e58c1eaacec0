// Names of request data whose values are credentials (authorization
// headers, cookies, tokens, passwords): their values never reach a trace.
#ifndef RBA_RBA_SECRETS_H
#define RBA_RBA_SECRETS_H

#include <string>

bool rba_secret_name(const char* name);
// The document with the values of such attributes covered with "*".
std::string rba_masked_document(const std::string& document);

#endif
