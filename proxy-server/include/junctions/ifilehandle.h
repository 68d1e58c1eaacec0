// An object that lives in an XML element file: it knows its own element name,
// the element names that open it (entity tags), the names of its member
// elements and the object types it answers to; it writes itself and receives
// what the reader finds.
#ifndef JUNCTIONS_IFILEHANDLE_H
#define JUNCTIONS_IFILEHANDLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "zfc/ZUTF8String.h"

class ifile;

// Attribute values of a start tag, in document order (names dropped).
using ifileAttrValues = std::vector<ZUTF8String_7_0_0>;

class ifilehandle {
  public:
    ifilehandle() = default;
    ifilehandle(const ifilehandle&) = delete;
    ifilehandle& operator=(const ifilehandle&) = delete;
    virtual ~ifilehandle() = default;

    virtual void Write() = 0;
    virtual void Read() = 0;
    virtual void handleStartTag(const ZUTF8String_7_0_0& tag, const ifileAttrValues& values) = 0;
    // The whole text of one member element, once, after its end tag was read.
    virtual void handleData(const ZUTF8String_7_0_0& text) = 0;
    virtual void handleEndTag(const ZUTF8String_7_0_0& tag) = 0;
    virtual void handleChildEndTag(ifilehandle* child) = 0;
    virtual ZUTF8String_7_0_0 createStartTag() = 0;
    virtual void setToBeWritten() = 0;

    ZUTF8String_7_0_0 tag;
    ifile* file = nullptr;
    std::vector<const char*> entityTags;
    std::vector<const char*> memberTags;
    std::vector<const char*> objectTypes;
    ZUTF8String_7_0_0 currentElement;
    int32_t written = 0;
    ZUTF8String_7_0_0 place;
};

#endif
