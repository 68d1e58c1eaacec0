// Xerces-C and Xalan-C are started once per process, by whichever user of
// the XSLT processor comes first, and never stopped: the processor's static
// state lives as long as the process.
#ifndef KX_HTTP_TRANSFORMATION_XSLT_PLATFORM_H
#define KX_HTTP_TRANSFORMATION_XSLT_PLATFORM_H

#include <string>

#include <xercesc/util/XMLString.hpp>

void xslt_platform_start();

// A processor text (UTF-16) as UTF-8.
std::string xslt_text(const XMLCh* text);

#endif
