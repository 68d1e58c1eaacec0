// One text in both the XML library's UTF-16 form and the local code page
// for the length of a scope: built from either, it makes the other through
// the library's transcoder and frees only what it made.
#ifndef ZKN_CONFIG_ZKN_XML_STRING_H
#define ZKN_CONFIG_ZKN_XML_STRING_H

#include <xercesc/util/XercesDefs.hpp>

class ZKNXMLString {
public:
    explicit ZKNXMLString(const XMLCh* text);
    explicit ZKNXMLString(const char* text);
    ~ZKNXMLString();
    ZKNXMLString(const ZKNXMLString&) = delete;
    ZKNXMLString& operator=(const ZKNXMLString&) = delete;

    const XMLCh* xml() const { return m_xml; }
    const char* local() const { return m_local; }

private:
    bool m_ownsXml;
    const XMLCh* m_xml;
    const char* m_local;
};

#endif
