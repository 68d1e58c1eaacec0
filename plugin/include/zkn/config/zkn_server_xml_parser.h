// Reads the server.xml of the second web-server product: its virtual
// servers with their document roots and object files, and for the newer
// layout the user the server runs as. Two layouts are known: virtual-server
// elements with child elements (version 2 here), and VSCLASS and VS
// elements with PROPERTY children (version 1).
#ifndef ZKN_CONFIG_ZKN_SERVER_XML_PARSER_H
#define ZKN_CONFIG_ZKN_SERVER_XML_PARSER_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include <xercesc/dom/DOM.hpp>

class ZKNServerXmlParser {
public:
    struct Server {
        std::string documentRoot;
        std::string objectFile;
    };

    uint32_t initialize(const char* path);
    // 0 none recognised, 1 the older layout, 2 the newer one.
    int version() const { return m_version; }
    const std::string& user() const { return m_user; }
    // Virtual-server names and their records, in document order; names need
    // not be unique.
    const std::vector<std::pair<std::string, Server>>& servers() const { return m_servers; }

    static uint32_t makeDocRootPath(const char* serverXml, const char* documentRoot, std::string* out);
    static uint32_t getNodeDocRoot(const xercesc::DOMElement* element, const XMLCh* tag, const XMLCh* nameAttribute,
                                   const XMLCh* valueAttribute, const XMLCh* wanted, std::string* out);

private:
    uint32_t processV70Configuration(const char* path, xercesc::DOMDocument* document, xercesc::DOMNodeList* servers);
    uint32_t processV61Configuration(const char* path, xercesc::DOMDocument* document, xercesc::DOMNodeList* classes);

    int m_version = 0;
    std::string m_user;
    std::vector<std::pair<std::string, Server>> m_servers;
};

#endif
