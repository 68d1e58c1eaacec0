#include "xslt_platform.h"

#include <mutex>

#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

void xslt_platform_start() {
    static std::once_flag once;
    std::call_once(once, [] {
        xercesc::XMLPlatformUtils::Initialize();
        xalanc::XalanTransformer::initialize();
    });
}

std::string xslt_text(const XMLCh* text) {
    if (text == nullptr) return "";
    xercesc::TranscodeToStr utf8(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
}
