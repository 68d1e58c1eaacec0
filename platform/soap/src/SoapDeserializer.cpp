#include "bexsec_axiscpp/SoapDeserializer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AnswerDocument.h"
#include "bexsec_axiscpp/AxisException.h"

namespace bexsec_axiscpp {

namespace {

std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

SoapDeserializer::SoapDeserializer(const AnswerDocument& document, int element)
    : document_(document), next_(document.firstChild(element)) {}

bool SoapDeserializer::matches(int element, const char* name, const char* ns) const {
    if (document_.localName(element) != name) return false;
    if (ns == nullptr || *ns == '\0') return true;
    const std::string_view actual = document_.ns(element);
    return actual.empty() || actual == ns;
}

int SoapDeserializer::take(const char* name, const char* ns) {
    if (name == nullptr) return -1;
    for (int c = next_; c >= 0; c = document_.nextSibling(c)) {
        if (matches(c, name, ns)) {
            next_ = document_.nextSibling(c);
            return c;
        }
    }
    return -1;
}

int* SoapDeserializer::getElementAsInt(const char* name, const char* ns) {
    const int e = take(name, ns);
    if (e < 0 || document_.element(e).nil) return nullptr;
    const std::string text(trimmed(document_.text(e)));
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        if (status_ == AXIS_SUCCESS) status_ = AXISC_TYPE;
        return nullptr;
    }
    return new int(static_cast<int>(value));
}

xsd__boolean* SoapDeserializer::getElementAsBoolean(const char* name, const char* ns) {
    const int e = take(name, ns);
    if (e < 0 || document_.element(e).nil) return nullptr;
    const std::string_view text = trimmed(document_.text(e));
    if (text == "true" || text == "1") return new xsd__boolean(true_);
    if (text == "false" || text == "0") return new xsd__boolean(false_);
    if (status_ == AXIS_SUCCESS) status_ = AXISC_TYPE;
    return nullptr;
}

char* SoapDeserializer::getElementAsString(const char* name, const char* ns) {
    const int e = take(name, ns);
    if (e < 0 || document_.element(e).nil) return nullptr;
    const std::string_view text = document_.text(e);
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw AxisGenException(AXISC_NO_MEMORY, "no memory for an answer value");
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

bool SoapDeserializer::readObject(int element, void* object, AXIS_DESERIALIZE_FUNCT deserialize) {
    if (document_.element(element).nil) return true;  // an object without fields
    SoapDeserializer fields(document_, element);
    const int rc = deserialize(object, &fields);
    if (rc == AXIS_SUCCESS && fields.status_ == AXIS_SUCCESS) return true;
    if (status_ == AXIS_SUCCESS) status_ = fields.status_ != AXIS_SUCCESS ? fields.status_ : AXISC_TYPE;
    return false;
}

void* SoapDeserializer::getCmplxObject(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                                       AXIS_OBJECT_DELETE_FUNCT destroy, const char* name, const char* ns) {
    if (deserialize == nullptr || create == nullptr || destroy == nullptr) {
        if (status_ == AXIS_SUCCESS) status_ = AXISC_USAGE;
        return nullptr;
    }
    const int e = take(name, ns);
    if (e < 0) return nullptr;
    void* object = create(nullptr, false, 0);
    if (object == nullptr) throw AxisGenException(AXISC_NO_MEMORY, "no memory for an answer object");
    if (!readObject(e, object, deserialize)) {
        destroy(object, false, 0);
        return nullptr;
    }
    return object;
}

Axis_Block SoapDeserializer::getCmplxArray(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                                           AXIS_OBJECT_DELETE_FUNCT destroy, AXIS_OBJECT_SIZE_FUNCT size,
                                           const char* name, const char* ns) {
    Axis_Block out;
    if (deserialize == nullptr || create == nullptr || destroy == nullptr || size == nullptr || size() <= 0) {
        if (status_ == AXIS_SUCCESS) status_ = AXISC_USAGE;
        return out;
    }
    const int first = take(name, ns);
    if (first < 0) return out;
    int count = 1;
    int last = first;
    for (int c = document_.nextSibling(first); c >= 0 && matches(c, name, ns); c = document_.nextSibling(c)) {
        ++count;
        last = c;
    }
    next_ = document_.nextSibling(last);
    void* block = create(nullptr, true, count);
    if (block == nullptr) throw AxisGenException(AXISC_NO_MEMORY, "no memory for an answer array");
    const auto stride = static_cast<size_t>(size());
    int e = first;
    for (int i = 0; i < count; ++i, e = document_.nextSibling(e)) {
        if (!readObject(e, static_cast<char*>(block) + stride * static_cast<size_t>(i), deserialize)) {
            destroy(block, true, count);
            return out;
        }
    }
    out.block = block;
    out.count = count;
    return out;
}

}  // namespace bexsec_axiscpp
