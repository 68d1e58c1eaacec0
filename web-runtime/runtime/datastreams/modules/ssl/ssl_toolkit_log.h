// The one warning every failing toolkit call of the junction TLS code logs.
#ifndef DVWEB_SSL_TOOLKIT_LOG_H
#define DVWEB_SSL_TOOLKIT_LOG_H

namespace dvwssl {

// Logs "Function call, <call>, failed error: <code> <text>"; a null text
// takes the toolkit's own.
void logToolkitFailure(const char* call, int code, const char* text = nullptr);

}  // namespace dvwssl

class DVWTLKAttr;
namespace dvwssl {

// The extra toolkit attributes of the junctions ([ssl] "jct-tlk-attr-name"),
// loaded by initSSL; null when none are loaded.
DVWTLKAttr* extraAttributes();

}  // namespace dvwssl

#endif
