// Reads the children of one element of an answer by name, in order: each
// read looks from the current position for the next child of that name and
// moves past it, so fields are taken in the order the type lists them and
// an absent field leaves the position where it was. A name is matched with
// its namespace when one is given (an element without a namespace matches
// too, as servers differ in qualifying fields), else by local name alone.
#ifndef BEXSEC_AXISCPP_SOAPDESERIALIZER_H
#define BEXSEC_AXISCPP_SOAPDESERIALIZER_H

#include "bexsec_axiscpp/AxisTypes.h"

namespace bexsec_axiscpp {

class AnswerDocument;

class SoapDeserializer {
public:
    SoapDeserializer(const AnswerDocument& document, int element);
    SoapDeserializer(const SoapDeserializer&) = delete;
    SoapDeserializer& operator=(const SoapDeserializer&) = delete;

    // A new value (free a string with free(), delete an int or boolean), or
    // null when the element is absent or xsi:nil. A text that is not of the
    // type sets the status to AXISC_TYPE and gives null.
    int* getElementAsInt(const char* name, const char* ns);
    xsd__boolean* getElementAsBoolean(const char* name, const char* ns);
    char* getElementAsString(const char* name, const char* ns);
    // A new object made by create and read by deserialize; an xsi:nil
    // element gives an object whose fields are absent. Null when absent or
    // on failure (then the status is set and the object deleted).
    void* getCmplxObject(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                         AXIS_OBJECT_DELETE_FUNCT destroy, const char* name, const char* ns);
    // Every child of that name from the first one found on, as long as they
    // follow one another, read into one block of objects.
    Axis_Block getCmplxArray(AXIS_DESERIALIZE_FUNCT deserialize, AXIS_OBJECT_CREATE_FUNCT create,
                             AXIS_OBJECT_DELETE_FUNCT destroy, AXIS_OBJECT_SIZE_FUNCT size, const char* name,
                             const char* ns);

    // AXIS_SUCCESS, or the first failure's exception code.
    int getStatus() const { return status_; }

private:
    int take(const char* name, const char* ns);
    bool matches(int element, const char* name, const char* ns) const;
    bool readObject(int element, void* object, AXIS_DESERIALIZE_FUNCT deserialize);

    const AnswerDocument& document_;
    int next_;  // the next child to look at, -1 at the end
    int status_ = AXIS_SUCCESS;
};

}  // namespace bexsec_axiscpp

#endif
