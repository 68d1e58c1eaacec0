// Writes the body of a request: the operation element, its parameters and,
// through the type functions of generated message types, complex elements,
// arrays of them, attributes and raw text. Every text is escaped; a missing
// value or object is an empty element with xsi:nil="true"; a namespace gets
// a prefix ("ns1", "ns2" ...) declared on the first element that needs it.
#ifndef BEXSEC_AXISCPP_SOAPSERIALIZER_H
#define BEXSEC_AXISCPP_SOAPSERIALIZER_H

#include <string>
#include <string_view>
#include <utility>
#include <deque>
#include <vector>

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {

class SoapSerializer {
public:
    SoapSerializer();
    SoapSerializer(const SoapSerializer&) = delete;
    SoapSerializer& operator=(const SoapSerializer&) = delete;

    // The prefix of a namespace in this request (made on first use).
    const char* getNamespacePrefix(const char* ns);

    // What the type functions call. A name is a local name in `ns` (null or
    // empty: no namespace), or "prefix:local" with a prefix of this request
    // (then `ns` is not looked at). Each returns AXIS_SUCCESS, or AXIS_FAIL
    // for a missing name, a prefix this request does not have, an unknown
    // type or an attribute after content.
    int serializeAsElement(const char* name, const char* ns, const void* value, XSDTYPE type);
    int serializeAsAttribute(const char* name, const char* ns, const void* value, XSDTYPE type);
    int serializeCmplxElement(void* object, AXIS_SERIALIZE_FUNCT serialize, const char* name, const char* ns);
    int serializeCmplxArray(const Axis_Array* array, AXIS_SERIALIZE_FUNCT serialize, const char* name,
                            const char* ns);
    // Text written as it is (content the caller has made XML).
    int serializeRaw(const char* text, size_t length);

    // Used by the call: an element whose content follows, and its end.
    int startElement(const char* name, const char* ns);
    int endElement();
    void reset();
    bool inElement() const { return !open_.empty(); }
    // The body so far; only complete once every element has ended.
    const std::string& text() const { return out_; }

private:
    struct Open {
        std::string name;
        size_t declaredBefore;  // declared_.size() when it started
        bool content;
    };

    // `prefix` empty: no namespace.
    void start(std::string_view prefix, std::string_view local);
    void closeStartTag();
    bool declared(std::string_view prefix) const;
    int resolve(const char* name, const char* ns, std::string* prefix, std::string* local);
    std::string prefixOf(const char* ns);

    std::string out_;
    std::deque<std::pair<std::string, std::string>> namespaces_;  // namespace, prefix (stable texts)
    std::vector<std::string> declared_;                           // prefixes in scope
    std::vector<Open> open_;
    bool startTagOpen_ = false;
};

}  // namespace bexsec_axiscpp

#endif
