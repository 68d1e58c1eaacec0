// The XML document a certificate-mapping rule works on: the certificate's
// subject as the principal and the elements the rule names as attributes.
#ifndef DVW_XML_CERTIFICATE_H
#define DVW_XML_CERTIFICATE_H

#include <string>

#include "DVWTlkitAttrMap.h"
#include "kv/ytauthn.h"

class DVWXMLCertificate {
public:
    static const char* const xmlPrefix_;
    static const char* const xmlSuffix_;

    // Rebuilds the document from the elements the map names.
    unsigned long import(const DVWTlkitAttrMap& map, const ytauthn_ssl_info_t* elements);
    // Appends the text escaped for XML, its "\XX" escapes as their bytes;
    // count -1: up to the NUL.
    void appendPrintable(const char* text, long count);
    const std::string& document() const { return document_; }

private:
    std::string document_;
};

#endif
