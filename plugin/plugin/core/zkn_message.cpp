#include "zkn/model/zkn_message.h"

#include "pic_msgs.h"
#include "zkn/zkn_number.h"

unsigned long ZKNMessage::finalizeHeader() { return DVZIC0001E; }

unsigned long ZKNMessage::finalizeBody() { return DVZIC0001E; }

unsigned long ZKNMessage::getContentLength(unsigned int* length) {
    ZKNStringRef value;
    unsigned long st = getUTF8Header(ZKNStringRef("Content-Length"), &value);
    if (st != 0) return st;
    int32_t used = 0;
    *length = static_cast<unsigned int>(zkn_strtoul(value, &used, 0));
    return used < value.getLen() ? DVZIC0053E : 0;
}
