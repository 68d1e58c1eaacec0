#include "pages/zkn_macro_elements.h"

namespace {

void take(ZKNString& field, const ZKNStringRef* text) {
    if (text == nullptr || text->getData() == nullptr) return;
    field.set(text->getData(), text->getLen());
}

}  // namespace

ZKNMacro::Elements::Elements(ZKNAllocator* allocator, int errorCode_, long credential_, const ZKNStringRef* userName_,
                             const ZKNStringRef* postURL_, const ZKNStringRef* custom_)
    : errorCode(errorCode_),
      userName(allocator),
      credential(credential_),
      custom(allocator),
      customEscape(true),
      postURL(allocator),
      pageURL(allocator),
      serverName(allocator),
      url(allocator),
      referrer(allocator),
      cookies(allocator),
      bodyEncoded(false),
      noBody(false),
      protocol(-1),
      hostName(allocator),
      port(-1),
      portText(allocator),
      oldSession(false),
      pageStatus(0) {
    take(userName, userName_);
    take(postURL, postURL_);
    take(custom, custom_);
}
