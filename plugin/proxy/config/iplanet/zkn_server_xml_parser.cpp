// server.xml comes from the machine's web server and is parsed as outside
// input: no validation, no DTD or other external entity is ever loaded (an
// external entity refuses the file), and entity expansion is bounded.
#include "zkn/config/zkn_server_xml_parser.h"

#include <string.h>

#include <stdexcept>

#include <xercesc/framework/XMLGrammarPool.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUniDefs.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/config/zkn_xml_string.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_memory_types.h"

using namespace xercesc;

namespace {

constexpr uint32_t kCannotOpen = 0x35f02004;
constexpr uint32_t kOptionsMissing = 0x35e1e0ec;
constexpr uint32_t kUnknownException = 0x35f02012;
constexpr uint32_t kNoData = 0x35f02002;
constexpr XMLSize_t kEntityExpansionLimit = 1000;

// Every error stops the parse; the messages become the refusal's text.
class ThrowingErrorHandler : public HandlerBase {
public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException& e) override { throw e; }
    void fatalError(const SAXParseException& e) override { throw e; }
};

// No entity outside the document is resolved, whatever names it.
class RefusingResolver : public XMLEntityResolver {
public:
    InputSource* resolveEntity(XMLResourceIdentifier* id) override {
        ZKNXMLString message("an external entity is not allowed in this file");
        throw SAXParseException(message.xml(), id->getPublicId(), id->getSystemId(), 0, 0);
    }
};

const XMLCh* firstChildValue(const DOMNode* node) {
    const DOMNode* child = node->getFirstChild();
    return child != nullptr ? child->getNodeValue() : nullptr;
}

bool named(const DOMNode* node, const char* name) {
    ZKNXMLString n(name);
    return XMLString::equals(node->getNodeName(), n.xml());
}

std::string localText(const XMLCh* text) {
    if (text == nullptr) return {};
    ZKNXMLString s(text);
    return s.local();
}

struct XercesUse {
    XercesUse() { XMLPlatformUtils::Initialize(); }
    ~XercesUse() { XMLPlatformUtils::Terminate(); }
};

}  // namespace

uint32_t ZKNServerXmlParser::makeDocRootPath(const char* serverXml, const char* documentRoot, std::string* out) {
    if (documentRoot[0] == '/') {
        out->append(documentRoot);
        return 0;
    }
    const char* slash = strrchr(serverXml, '/');
    if (slash != nullptr) out->append(serverXml, static_cast<size_t>(slash - serverXml + 1));
    out->append(documentRoot);
    return 0;
}

uint32_t ZKNServerXmlParser::getNodeDocRoot(const DOMElement* element, const XMLCh* tag, const XMLCh* nameAttribute,
                                            const XMLCh* valueAttribute, const XMLCh* wanted, std::string* out) {
    out->clear();
    DOMNodeList* list = element->getElementsByTagName(tag);
    for (XMLSize_t i = 0; list != nullptr && i < list->getLength(); ++i) {
        const DOMElement* candidate = dynamic_cast<const DOMElement*>(list->item(i));
        if (candidate == nullptr || candidate->getParentNode() != element) continue;
        if (!candidate->hasAttribute(nameAttribute) ||
            !XMLString::equals(candidate->getAttribute(nameAttribute), wanted))
            continue;
        if (!candidate->hasAttribute(valueAttribute)) continue;
        *out = localText(candidate->getAttribute(valueAttribute));
        break;
    }
    return out->empty() ? kNoData : 0;
}

uint32_t ZKNServerXmlParser::initialize(const char* path) {
    if (path == nullptr || !zkn_file_exists(path)) return kCannotOpen;
    m_servers.clear();
    m_user.clear();
    m_version = 0;
    XercesUse xerces;
    uint32_t status = 0;
    try {
        SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        ThrowingErrorHandler errors;
        RefusingResolver resolver;
        XercesDOMParser parser;
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setSkipDTDValidation(true);
        parser.setDisableDefaultEntityResolution(true);
        parser.setXMLEntityResolver(&resolver);
        parser.setSecurityManager(&security);
        parser.setErrorHandler(&errors);
        try {
            parser.parse(path);
            DOMDocument* document = parser.getDocument();
            if (document == nullptr || document->getDocumentElement() == nullptr) throw std::runtime_error("empty");
            ZKNXMLString virtualServer("virtual-server");
            ZKNXMLString vsClass("VSCLASS");
            DOMNodeList* servers = document->getElementsByTagName(virtualServer.xml());
            if (servers != nullptr && servers->getLength() > 0) {
                status = processV70Configuration(path, document, servers);
            } else {
                DOMNodeList* classes = document->getElementsByTagName(vsClass.xml());
                if (classes != nullptr && classes->getLength() > 0)
                    status = processV61Configuration(path, document, classes);
            }
        } catch (const SAXParseException& e) {
            std::string text = localText(e.getMessage());
            if (e.getLineNumber() > 0) text += " (line " + std::to_string(e.getLineNumber()) + ")";
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1022E, path, text.c_str());
            status = kOptionsMissing;
        } catch (const XMLException& e) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1022E, path,
                            localText(e.getMessage()).c_str());
            status = kOptionsMissing;
        } catch (const DOMException& e) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1022E, path,
                            localText(e.getMessage()).c_str());
            status = kOptionsMissing;
        }
    } catch (...) {
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0018E);
        status = kUnknownException;
    }
    return status;
}

uint32_t ZKNServerXmlParser::processV70Configuration(const char* path, DOMDocument* document, DOMNodeList* servers) {
    m_version = 2;
    ZKNXMLString userTag("user");
    DOMNodeList* users = document->getElementsByTagName(userTag.xml());
    if (users != nullptr && users->getLength() > 0) {
        if (const XMLCh* value = firstChildValue(users->item(0))) m_user = localText(value);
    } else {
        m_user = "root";
    }
    for (XMLSize_t i = 0; i < servers->getLength(); ++i) {
        std::string name;
        Server server;
        for (const DOMNode* child = servers->item(i)->getFirstChild(); child != nullptr;
             child = child->getNextSibling()) {
            if (child->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            const XMLCh* value = firstChildValue(child);
            if (value == nullptr) continue;
            if (named(child, "name"))
                name = localText(value);
            else if (named(child, "object-file"))
                server.objectFile = localText(value);
            else if (named(child, "document-root"))
                makeDocRootPath(path, localText(value).c_str(), &server.documentRoot);
        }
        if (name.empty()) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1023E, "name", path);
            return kOptionsMissing;
        }
        if (server.objectFile.empty()) server.objectFile = "obj.conf";
        if (server.documentRoot.empty()) makeDocRootPath(path, "../docs", &server.documentRoot);
        m_servers.emplace_back(name, server);
    }
    return 0;
}

uint32_t ZKNServerXmlParser::processV61Configuration(const char* path, DOMDocument* document, DOMNodeList* classes) {
    m_version = 1;
    ZKNXMLString property("PROPERTY");
    ZKNXMLString nameAttr("name");
    ZKNXMLString valueAttr("value");
    ZKNXMLString docroot("docroot");
    ZKNXMLString objectfile("objectfile");
    ZKNXMLString vsTag("VS");
    ZKNXMLString idAttr("id");
    std::string serverRoot;
    getNodeDocRoot(document->getDocumentElement(), property.xml(), nameAttr.xml(), valueAttr.xml(), docroot.xml(),
                   &serverRoot);
    for (XMLSize_t i = 0; i < classes->getLength(); ++i) {
        const DOMElement* vsclass = dynamic_cast<const DOMElement*>(classes->item(i));
        if (vsclass == nullptr) continue;
        if (!vsclass->hasAttribute(objectfile.xml())) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1023E, "objectfile", path);
            return kOptionsMissing;
        }
        const std::string objectFile = localText(vsclass->getAttribute(objectfile.xml()));
        std::string classRoot;
        getNodeDocRoot(vsclass, property.xml(), nameAttr.xml(), valueAttr.xml(), docroot.xml(), &classRoot);
        DOMNodeList* list = vsclass->getElementsByTagName(vsTag.xml());
        for (XMLSize_t j = 0; list != nullptr && j < list->getLength(); ++j) {
            const DOMElement* vs = dynamic_cast<const DOMElement*>(list->item(j));
            if (vs == nullptr) continue;
            if (!vs->hasAttribute(idAttr.xml())) {
                KV_SVC_MSG_UTF8(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC1023E, "id", path);
                return kOptionsMissing;
            }
            Server server;
            server.objectFile = objectFile;
            std::string own;
            getNodeDocRoot(vs, property.xml(), nameAttr.xml(), valueAttr.xml(), docroot.xml(), &own);
            server.documentRoot = !own.empty() ? own : !classRoot.empty() ? classRoot : serverRoot;
            m_servers.emplace_back(localText(vs->getAttribute(idAttr.xml())), server);
        }
    }
    return 0;
}
