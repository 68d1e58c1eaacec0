#include "zkn/model/zkn_response.h"

#include "pic_msgs.h"

unsigned long ZKNResponse::getUTF8Header(const ZKNStringRef&, ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNResponse::getNCPHeader(const ZKNStringRef&, ZKNNCPStringRef*) { return DVZIC0001E; }
unsigned long ZKNResponse::getNextUTF8Header(ZKNStringRef*) { return DVZIC0001E; }
unsigned long ZKNResponse::getNextNCPHeader(ZKNNCPStringRef*) { return DVZIC0001E; }

unsigned long ZKNResponse::getCookie(const ZKNStringRef&, ZKNNCPStringRef*, ZKNNCPStringRef*,
                                     ZKNNCPStringRef*, ZKNNCPStringRef*, ZKNNCPStringRef*, int*, int*) {
    return DVZIC0001E;
}

unsigned long ZKNResponse::getBody(ZKNBuffer*) { return DVZIC0001E; }
unsigned long ZKNResponse::getHTTPBuffer(ZKNBuffer*) { return DVZIC0001E; }
unsigned long ZKNResponse::getCode(int*) { return DVZIC0001E; }
unsigned long ZKNResponse::getSubCode(int*) { return DVZIC0002E; }
unsigned long ZKNResponse::getContentType(ZKNNCPStringRef*) { return DVZIC0001E; }

unsigned long ZKNResponse::setKeepAlive() {
    unsigned long st = setHeader(ZKNStringRef("Connection"), ZKNStringRefT<char>("Keep-Alive"));
    if (st == 0) m_keepAlive = true;
    return st;
}

unsigned long ZKNResponse::setCaptureRsp(const ZKNStringRef&, const ZKNStringRef&, const ZKNStringRef&, int) {
    return DVZIC0001E;
}
