#include "bexsec_axiscpp/SoapSerializer.h"

#include <cstring>

#include "SoapNames.h"
#include "XmlText.h"

namespace bexsec_axiscpp {

SoapSerializer::SoapSerializer() { reset(); }

void SoapSerializer::reset() {
    out_.clear();
    namespaces_.clear();
    open_.clear();
    startTagOpen_ = false;
    // The envelope declares these around every body.
    declared_ = {soapnames::kEnvelopePrefix, "xsd", "xsi"};
    namespaces_.emplace_back(soapnames::kEnvelopeNamespace, soapnames::kEnvelopePrefix);
    namespaces_.emplace_back(soapnames::kSchemaNamespace, "xsd");
    namespaces_.emplace_back(soapnames::kInstanceNamespace, "xsi");
}

const char* SoapSerializer::getNamespacePrefix(const char* ns) {
    if (ns == nullptr || *ns == '\0') return "";
    for (const auto& known : namespaces_)
        if (known.first == ns) return known.second.c_str();
    // The three of the envelope are always there; the others count from 1.
    namespaces_.emplace_back(ns, "ns" + std::to_string(namespaces_.size() - 2));
    return namespaces_.back().second.c_str();
}

std::string SoapSerializer::prefixOf(const char* ns) { return getNamespacePrefix(ns); }

bool SoapSerializer::declared(std::string_view prefix) const {
    for (const std::string& p : declared_)
        if (p == prefix) return true;
    return false;
}

void SoapSerializer::closeStartTag() {
    if (!startTagOpen_) return;
    out_ += '>';
    startTagOpen_ = false;
}

void SoapSerializer::start(std::string_view prefix, std::string_view local) {
    closeStartTag();
    if (!open_.empty()) open_.back().content = true;
    std::string name = prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
    out_ += '<';
    out_ += name;
    const size_t before = declared_.size();
    if (!prefix.empty() && !declared(prefix)) {
        for (const auto& known : namespaces_) {
            if (known.second != prefix) continue;
            out_ += " xmlns:";
            out_ += known.second;
            out_ += "=\"";
            xmltext::appendAttributeEscaped(out_, known.first);
            out_ += '"';
            declared_.emplace_back(prefix);
            break;
        }
    }
    open_.push_back({std::move(name), before, false});
    startTagOpen_ = true;
}

int SoapSerializer::endElement() {
    if (open_.empty()) return AXIS_FAIL;
    Open& top = open_.back();
    if (startTagOpen_) {
        out_ += "/>";
        startTagOpen_ = false;
    } else {
        out_ += "</";
        out_ += top.name;
        out_ += '>';
    }
    declared_.resize(top.declaredBefore);
    open_.pop_back();
    return AXIS_SUCCESS;
}

int SoapSerializer::resolve(const char* name, const char* ns, std::string* prefix, std::string* local) {
    if (name == nullptr || *name == '\0') return AXIS_FAIL;
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr) {
        *prefix = prefixOf(ns);
        *local = name;
        return AXIS_SUCCESS;
    }
    prefix->assign(name, static_cast<size_t>(colon - name));
    *local = colon + 1;
    if (prefix->empty() || local->empty() || std::strchr(colon + 1, ':') != nullptr) return AXIS_FAIL;
    for (const auto& known : namespaces_)
        if (known.second == *prefix) return AXIS_SUCCESS;
    return AXIS_FAIL;  // a prefix no namespace of this request has
}

int SoapSerializer::startElement(const char* name, const char* ns) {
    std::string prefix, local;
    if (resolve(name, ns, &prefix, &local) != AXIS_SUCCESS) return AXIS_FAIL;
    start(prefix, local);
    return AXIS_SUCCESS;
}

namespace {

// The value's text; false for an unknown type. A null value is nil.
bool valueText(const void* value, XSDTYPE type, std::string* text) {
    switch (type) {
        case XSD_INT: *text = std::to_string(*static_cast<const int*>(value)); return true;
        case XSD_BOOLEAN: *text = *static_cast<const xsd__boolean*>(value) != false_ ? "true" : "false"; return true;
        case XSD_STRING: *text = static_cast<const char*>(value); return true;
        default: return false;
    }
}

bool knownType(XSDTYPE type) { return type == XSD_INT || type == XSD_BOOLEAN || type == XSD_STRING; }

}  // namespace

int SoapSerializer::serializeAsElement(const char* name, const char* ns, const void* value, XSDTYPE type) {
    std::string prefix, local;
    if (!knownType(type) || resolve(name, ns, &prefix, &local) != AXIS_SUCCESS) return AXIS_FAIL;
    start(prefix, local);
    if (value == nullptr) {
        out_ += " xsi:nil=\"true\"";
        return endElement();
    }
    std::string text;
    valueText(value, type, &text);
    closeStartTag();
    open_.back().content = true;
    xmltext::appendEscaped(out_, text);
    return endElement();
}

int SoapSerializer::serializeAsAttribute(const char* name, const char* ns, const void* value, XSDTYPE type) {
    // Attributes belong to the start tag still being written.
    if (name == nullptr || *name == '\0' || !startTagOpen_ || !knownType(type)) return AXIS_FAIL;
    if (value == nullptr) return AXIS_SUCCESS;  // a missing attribute is left out
    const std::string prefix = prefixOf(ns);
    if (!prefix.empty() && !declared(prefix)) {
        out_ += " xmlns:";
        out_ += prefix;
        out_ += "=\"";
        xmltext::appendAttributeEscaped(out_, ns);
        out_ += '"';
        declared_.emplace_back(prefix);
    }
    std::string text;
    valueText(value, type, &text);
    out_ += ' ';
    if (!prefix.empty()) out_ += prefix + ":";
    out_ += name;
    out_ += "=\"";
    xmltext::appendAttributeEscaped(out_, text);
    out_ += '"';
    return AXIS_SUCCESS;
}

int SoapSerializer::serializeCmplxElement(void* object, AXIS_SERIALIZE_FUNCT serialize, const char* name,
                                          const char* ns) {
    std::string prefix, local;
    if (serialize == nullptr || resolve(name, ns, &prefix, &local) != AXIS_SUCCESS) return AXIS_FAIL;
    start(prefix, local);
    if (object == nullptr) {
        out_ += " xsi:nil=\"true\"";
        return endElement();
    }
    const size_t depth = open_.size();
    if (serialize(object, this) != AXIS_SUCCESS || open_.size() != depth) return AXIS_FAIL;
    return endElement();
}

int SoapSerializer::serializeCmplxArray(const Axis_Array* array, AXIS_SERIALIZE_FUNCT serialize, const char* name,
                                        const char* ns) {
    if (array == nullptr || array->count < 0 || (array->count > 0 && array->elements == nullptr)) return AXIS_FAIL;
    for (int i = 0; i < array->count; ++i)
        if (serializeCmplxElement(array->elements[i], serialize, name, ns) != AXIS_SUCCESS) return AXIS_FAIL;
    return AXIS_SUCCESS;
}

int SoapSerializer::serializeRaw(const char* text, size_t length) {
    if (text == nullptr) return length == 0 ? AXIS_SUCCESS : AXIS_FAIL;
    closeStartTag();
    if (!open_.empty()) open_.back().content = true;
    out_.append(text, length);
    return AXIS_SUCCESS;
}

}  // namespace bexsec_axiscpp
