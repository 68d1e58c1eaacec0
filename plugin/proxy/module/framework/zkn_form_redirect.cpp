// The self-posting page: hidden fields of a form whose action is the
// target URL.
#include "zkn/module/zkn_form_redirect.h"

#include "model/zkn_proxy_transaction.h"
#include "pages/zkn_macro_elements.h"
#include "pages/zkn_proxy_i18n_response.h"
#include "pic_msgs.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_html.h"

namespace {

const char kFieldStart[] = "<INPUT TYPE='HIDDEN' NAME='";
const char kFieldValue[] = "' VALUE='";
const char kFieldEnd[] = "'>\n";

}  // namespace

struct ZKNFormRedirect::Field : public ZKNAllocated {
    ZKNStringRef name;
    ZKNStringRef value;
    Field* next = nullptr;
};

ZKNFormRedirect::ZKNFormRedirect(const ZKNStringRef& url, const ZKNProxyi18nMacroFile* pageFile,
                                 ZKNAllocator* allocator)
    : m_pageFile(pageFile), m_url(url.getData(), url.getLen()), m_allocator(allocator) {}

ZKNFormRedirect::~ZKNFormRedirect() {
    while (m_fields != nullptr) {
        Field* next = m_fields->next;
        delete m_fields;
        m_fields = next;
    }
}

uint32_t ZKNFormRedirect::addField(const ZKNStringRef& name, const ZKNStringRef& value) {
    auto* field = new (m_allocator) Field;
    if (field == nullptr) return DVZIC0012E;
    field->name.set(name.getData(), name.getLen());
    field->value.set(value.getData(), value.getLen());
    field->next = m_fields;
    m_fields = field;
    return 0;
}

uint32_t ZKNFormRedirect::send(ZKNProxyTransaction* transaction) const {
    ZKNString fields(transaction->cachingAllocator());
    for (const Field* f = m_fields; f != nullptr; f = f->next) {
        // Escaped so that a quote, "<", ">" or "&" cannot end the attribute.
        if (!fields.append(kFieldStart, -1) ||
            ZKNHTML::escape(ZKNStringRefT<char>(f->name.getData(), f->name.getLen()), &fields, true) != 0 ||
            !fields.append(kFieldValue, -1) ||
            ZKNHTML::escape(ZKNStringRefT<char>(f->value.getData(), f->value.getLen()), &fields, true) != 0 ||
            !fields.append(kFieldEnd, -1))
            return DVZIC0012E;
    }
    const ZKNStringRef custom(fields.getData(), fields.getLen());
    ZKNMacro::Elements elements(transaction->cachingAllocator(), -1, 0, nullptr, &m_url, &custom);
    // The fields are markup: the page takes them as they are.
    elements.customEscape = false;
    if (m_pageFile == nullptr) return DVZIC0016E;
    return static_cast<uint32_t>(m_pageFile->sendFile(transaction, &elements));
}
