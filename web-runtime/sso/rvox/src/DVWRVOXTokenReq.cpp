#include "DVWRVOXTokenReq.h"

#include <cstdio>
#include <memory>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLException.hpp>

#include "rvox_names.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"

XERCES_CPP_NAMESPACE_USE

namespace {

// Releases a DOM object however the build ends.
template <typename T>
struct Released {
    T* object = nullptr;
    ~Released() {
        if (object != nullptr) object->release();
    }
};

}  // namespace

unsigned long DVWRVOXTokenReq::initialize(const char* appliesTo, const char* serviceName, const char* issuer,
                                          const char* tokenType) {
    appliesTo_.setChars(appliesTo);
    serviceName_.setChars(serviceName);
    issuer_.setChars(issuer);
    tokenType_.setChars(tokenType);
    return createReq();
}

unsigned long DVWRVOXTokenReq::createReq() {
    const RvoxNames& n = dvw_rvoxsso_init_statics();
    std::string text;
    try {
        DOMImplementation* dom = DOMImplementationRegistry::getDOMImplementation(n.domImplementation.xml());
        if (dom == nullptr) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
            return STZ_E_NO_MEMORY;
        }
        Released<DOMDocument> document;
        document.object = dom->createDocument(n.wsTrust.xml(), n.requestSecurityToken.xml(), nullptr);
        if (document.object == nullptr) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
            return STZ_E_NO_MEMORY;
        }
        DOMDocument* doc = document.object;
        DOMElement* root = doc->getDocumentElement();
        auto element = [&](const DVWXMLString& ns, const DVWXMLString& name, DOMElement* parent) {
            DOMElement* e = doc->createElementNS(ns.xml(), name.xml());
            parent->appendChild(e);
            return e;
        };
        auto addText = [&](DOMElement* e, const DVWXMLString& value) { e->appendChild(doc->createTextNode(value.xml())); };

        DOMElement* appliesToElement = element(n.wsPolicy, n.appliesTo, root);
        DOMElement* reference = element(n.wsAddressing, n.endpointReference, appliesToElement);
        addText(element(n.wsAddressing, n.address, reference), appliesTo_);
        if (!serviceName_.empty()) addText(element(n.wsAddressing, n.serviceName, reference), serviceName_);
        DOMElement* issuerElement = element(n.wsTrust, n.issuerElement, root);
        addText(element(n.wsAddressing, n.address, issuerElement), issuer_);
        addText(element(n.wsTrust, n.requestType, root), n.issueRequestType);
        // The claims element is a plain one named with the root's prefix.
        DOMElement* claims = doc->createElement(n.claims.xml());
        root->appendChild(claims);
        claims->setAttribute(n.dialect.xml(), n.xrvox.xml());
        DOMElement* voxClaims = element(n.xrvox, n.voxClaims, claims);
        voxClaims->setAttribute(n.numberOfTokens.xml(), n.countPlaceholder.xml());
        addText(element(n.wsTrust, n.tokenType, root), tokenType_);

        Released<DOMLSSerializer> writer;
        writer.object = static_cast<DOMImplementationLS*>(dom)->createLSSerializer();
        Released<DOMLSOutput> output;
        output.object = static_cast<DOMImplementationLS*>(dom)->createLSOutput();
        if (writer.object == nullptr || output.object == nullptr) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
            return STZ_E_NO_MEMORY;
        }
        DOMConfiguration* settings = writer.object->getDomConfig();
        if (settings->canSetParameter(XMLUni::fgDOMXMLDeclaration, false))
            settings->setParameter(XMLUni::fgDOMXMLDeclaration, false);
        MemBufFormatTarget target(1023);
        output.object->setByteStream(&target);
        output.object->setEncoding(n.encoding.xml());
        if (!writer.object->write(root, output.object)) {
            KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
            return STZ_E_NO_MEMORY;
        }
        text.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    } catch (const XMLException&) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    } catch (const DOMException&) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_NO_MEMORY);
        return STZ_E_NO_MEMORY;
    }
    const size_t at = text.find(n.countPlaceholder.local());
    if (at == std::string::npos) {
        KV_SVC_MSG(webmisc_svc_handle, wwm_s_bas, svc_c_sev_error, STZ_E_UNKNOWN);
        return STZ_E_UNKNOWN;
    }
    prefix_ = text.substr(0, at);
    suffix_ = text.substr(at + std::string(n.countPlaceholder.local()).size());
    return 0;
}

unsigned long DVWRVOXTokenReq::formatRequest(int count, Request* request) const {
    std::snprintf(request->count_, sizeof request->count_, "%d", count);
    // The halves are only read; the engine writes the pieces as they are.
    request->pieces_[0] = const_cast<char*>(prefix_.c_str());
    request->pieces_[1] = request->count_;
    request->pieces_[2] = const_cast<char*>(suffix_.c_str());
    request->any_._array = request->pieces_;
    request->any_._size = 3;
    return 0;
}
