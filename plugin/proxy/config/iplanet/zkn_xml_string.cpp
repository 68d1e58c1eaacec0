#include "zkn/config/zkn_xml_string.h"

#include <xercesc/util/XMLString.hpp>

using xercesc::XMLString;

namespace {
const XMLCh kEmptyXml[1] = {0};
}

// The users expect a valid text in both forms, also when the transcoder
// gives none: an empty one stands in.
ZKNXMLString::ZKNXMLString(const XMLCh* text) : m_ownsXml(false), m_xml(text != nullptr ? text : kEmptyXml) {
    char* local = XMLString::transcode(m_xml);
    m_local = local != nullptr ? local : XMLString::replicate("");
}

ZKNXMLString::ZKNXMLString(const char* text) : m_ownsXml(true), m_local(text != nullptr ? text : "") {
    XMLCh* xml = XMLString::transcode(m_local);
    m_xml = xml != nullptr ? xml : XMLString::transcode("");
}

ZKNXMLString::~ZKNXMLString() {
    if (m_ownsXml) {
        XMLCh* xml = const_cast<XMLCh*>(m_xml);
        XMLString::release(&xml);
    } else {
        char* local = const_cast<char*>(m_local);
        XMLString::release(&local);
    }
}
